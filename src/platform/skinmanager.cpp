#include "platform/skinmanager.h"

#include "platform/settingsstore.h"

#include <QApplication>
#include <QFile>
#include <QWidget>

#include <exception>

namespace {
struct Skin {
    const char* name;
    const char* caption;
    const char* palette;
};
const Skin kSkins[] = {
    {"Office2007 Black (internal)", "Black Skin", ":/resources/skins/black.palette"},
    {"Office2007 Blue (internal)", "Blue Skin", ":/resources/skins/blue.palette"},
    {"DarkGlass (internal)", "Dark Glass", ":/resources/skins/darkglass.palette"},
    {"Neutral3 (internal)", "Easy Neutral Skin", ":/resources/skins/neutral.palette"},
    {"Pulsar (internal)", "Pulsar", ":/resources/skins/pulsar.palette"},
};
const char kDefaultSkin[] = "Office2007 Blue (internal)";

// What applyStoredSkin() put in force, for the managers created after it.
struct State {
    bool active = true;
    QString name = QString::fromLatin1(kDefaultSkin);
};
State& startupState() {
    static State state;
    return state;
}

QString readResource(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

// Taking the application's sheet away leaves some widgets marked as styled by a sheet, and
// Qt 6.4 then hands them no font from their window: they fall back to the application's
// default font. Unmark those that no sheet styles any more, then make every window hand
// its font down again.
void restoreInheritedFonts() {
    auto styledBySheet = [](const QWidget* widget) {
        for (; widget; widget = widget->parentWidget()) {
            if (!widget->styleSheet().isEmpty())
                return true;
        }
        return false;
    };
    for (QWidget* widget : QApplication::allWidgets()) {
        if (widget->testAttribute(Qt::WA_StyleSheet) && !styledBySheet(widget))
            widget->setAttribute(Qt::WA_StyleSheet, false);
    }
    for (QWidget* window : QApplication::topLevelWidgets()) {
        // A font that differs from the present one makes the window resolve its children's
        // fonts again; then the window's own font goes back.
        const QFont own = window->font();
        const bool explicitFont = window->testAttribute(Qt::WA_SetFont);
        QFont different = own;
        different.setStretch(own.stretch() == QFont::Unstretched ? QFont::Condensed
                                                                 : QFont::Unstretched);
        window->setFont(different);
        window->setFont(explicitFont ? own : QFont());
    }
}

// The application's sheet, replaced only when it differs: setting even an equal sheet
// restyles every widget of the program.
void setApplicationSheet(const QString& sheet) {
    if (!qApp || qApp->styleSheet() == sheet)
        return;
    const bool removed = sheet.isEmpty();
    qApp->setStyleSheet(sheet);
    if (removed)
        restoreInheritedFonts();
}

QString sheetFor(bool active, const QString& name) {
    return active ? SkinManager::styleSheet(name) : QString();
}
} // namespace

SkinManager::SkinManager(QObject* parent)
    : QObject(parent), active_(startupState().active), skinName_(startupState().name) {}

QStringList SkinManager::internalSkinNames() {
    QStringList names;
    for (const Skin& skin : kSkins)
        names << QString::fromLatin1(skin.name);
    return names;
}

QStringList SkinManager::skinCaptions() {
    QStringList captions;
    for (const Skin& skin : kSkins)
        captions << QString::fromLatin1(skin.caption);
    return captions;
}

QString SkinManager::internalNameForCaption(const QString& caption) {
    for (const Skin& skin : kSkins) {
        if (caption == QLatin1String(skin.caption))
            return QString::fromLatin1(skin.name);
    }
    return {};
}

QHash<QString, QString> SkinManager::parsePalette(const QString& text) {
    QHash<QString, QString> palette;
    for (const QString& rawLine : text.split(QLatin1Char('\n'))) {
        const QString line = rawLine.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1String("//")))
            continue;
        // The first colon ends the slot's name; gradients have colons of their own.
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        if (colon <= 0)
            continue;
        palette.insert(line.left(colon).trimmed(), line.mid(colon + 1).trimmed());
    }
    return palette;
}

// A slot is "@" and a name: a letter, then letters, digits and "-". Scanned by hand: the
// sheet is filled at start, and a regular expression would load its engine for this alone.
QString SkinManager::fillTemplate(const QString& templateText,
                                  const QHash<QString, QString>& palette) {
    auto isLetter = [](QChar c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); };
    auto isNameChar = [&](QChar c) { return isLetter(c) || (c >= u'0' && c <= u'9') || c == u'-'; };
    const QStringView text(templateText);
    QString filled;
    filled.reserve(text.size() + text.size() / 4);
    qsizetype from = 0;
    for (qsizetype at = text.indexOf(u'@'); at >= 0; at = text.indexOf(u'@', at + 1)) {
        if (at + 1 >= text.size() || !isLetter(text[at + 1]))
            continue;
        qsizetype end = at + 2;
        while (end < text.size() && isNameChar(text[end]))
            ++end;
        filled += text.mid(from, at - from);
        const auto value = palette.constFind(text.mid(at + 1, end - at - 1).toString());
        filled += value != palette.constEnd() ? QStringView(*value) : text.mid(at, end - at);
        from = end;
        at = end - 1;
    }
    filled += text.mid(from);
    return filled;
}

bool SkinManager::isDark(const QString& internalName) {
    for (const Skin& skin : kSkins) {
        if (internalName == QLatin1String(skin.name))
            return parsePalette(readResource(QString::fromLatin1(skin.palette)))
                       .value(QStringLiteral("arrow-tone")) == QLatin1String("light");
    }
    return false;
}

QString SkinManager::styleSheet(const QString& internalName) {
    // Each sheet is filled in once and kept: a skin switch then costs only the restyle.
    static QHash<QString, QString> sheets;
    const auto cached = sheets.constFind(internalName);
    if (cached != sheets.constEnd())
        return *cached;
    for (const Skin& skin : kSkins) {
        if (internalName != QLatin1String(skin.name))
            continue;
        static const QString templateText =
            readResource(QStringLiteral(":/resources/skins/template.qss"));
        QString sheet = fillTemplate(templateText,
                                     parsePalette(readResource(QString::fromLatin1(skin.palette))));
        sheets.insert(internalName, sheet);
        return sheet;
    }
    return {};
}

void SkinManager::loadStoredSkin() {
    SettingsStore store;
    store.open();
    const bool active = store.readBool(QStringLiteral("Skin"), true);
    const QString caption =
        store.readString(QStringLiteral("SkinName"), QStringLiteral("Blue Skin"));
    // Only read here, before any window could show a failure: a store that cannot be
    // written is reported when the options are saved at exit.
    try {
        store.close();
    } catch (const std::exception&) {
    }
    State& state = startupState();
    state.active = active;
    state.name = internalNameForCaption(caption);
}

void SkinManager::applyStoredSkin() {
    loadStoredSkin();
    setApplicationSheet(sheetFor(startupState().active, startupState().name));
}

void SkinManager::setActive(bool active) {
    active_ = active;
    apply();
}

void SkinManager::setSkinName(const QString& name) {
    if (!internalSkinNames().contains(name))
        return;
    skinName_ = name;
    apply();
}

void SkinManager::setSkin(bool active, const QString& name) {
    active_ = active;
    skinName_ = internalSkinNames().contains(name) ? name : QString();
    apply();
}

void SkinManager::apply() {
    setApplicationSheet(sheetFor(active_, skinName_));
}
