/*
 * Holds the option values and moves them between the settings store, the setters and the change
 * signals. One static table describes each stored value by pointers to its member and its signal,
 * so loading, saving and the generic setters are loops or single steps over descriptors with no
 * option named in them. load() first fills the fields without signalling, then announces them in a
 * set order. After that a value changes either through a descriptor or through its named setter,
 * and both paths write the same field.
 */
#include "ui/options/options.h"

#include "core/systemserver.h"
#include "platform/settingsstore.h"
#include "platform/skinmanager.h"

#include <algorithm>
#include <limits>
#include <vector>

Options::Options(QObject* parent) : QObject(parent) {}

// A plain literal and not tr(): this text is what save() writes under Smiles, so a caption that
// varied with the language would no longer match a value stored earlier.
QString Options::modernSetCaption() {
    return QStringLiteral("Современные");
}
QString Options::classicSetCaption() {
    return QStringLiteral("Классические");
}
QString Options::noSetCaption() {
    return QStringLiteral("Не использовать");
}

QStringList Options::systemServers() {
    return systemserver::baseAddresses();
}

QStringList Options::skinCaptions() {
    return SkinManager::skinCaptions();
}

// A row must set the member pointer of its own kind, because load(), save() and the setters follow
// that pointer without checking it. A Text row needs textDefault too, since load() calls it even
// when the store holds a value. The key is the name in the store: if it is renamed, the value
// saved under the old name is no longer read.
std::span<const Options::Descriptor> Options::descriptors() {
    using K = Kind;
    using P = Page;
    using C = Control;
    // Built once, on the first call, so the returned span and pointers to its rows stay valid
    // until the program ends; load() relies on this when it sorts pointers. Defaults and item
    // lists are functions, so their strings are made when asked for and not while the table is
    // built.
    static const Descriptor table[] = {
        {.key = "Sounds",
         .kind = K::Flag,
         .flag = &Options::sounds_,
         .flagDefault = true,
         .page = P::General,
         .control = C::CheckBox,
         .objectName = "CheckBoxSounds",
         .caption = QT_TRANSLATE_NOOP("OptionsDialog", "Использовать звуки")},
        {.key = "Skin",
         .kind = K::Flag,
         .flag = &Options::skin_,
         .flagDefault = true,
         .page = P::General,
         .control = C::CheckBox,
         .objectName = "CheckBoxSkin",
         .caption = QT_TRANSLATE_NOOP("OptionsDialog", "Использовать скин"),
         .applyOrder = 1,
         .flagChanged = &Options::skinChanged},
        {.key = "SkinName",
         .kind = K::Text,
         .text = &Options::skinName_,
         .textDefault = [] { return QStringLiteral("Blue Skin"); },
         .page = P::General,
         .control = C::ListBeside,
         .objectName = "ComboBoxSkin",
         .items = &skinCaptions,
         .applyOrder = 5,
         .textChanged = &Options::skinNameChanged},
        {.key = "AlwaysOnTop",
         .kind = K::Flag,
         .flag = &Options::alwaysOnTop_,
         .flagDefault = true,
         .page = P::General,
         .control = C::CheckBox,
         .objectName = "CheckBoxOnTop",
         .caption = QT_TRANSLATE_NOOP("OptionsDialog", "Поверх всех окон"),
         .applyOrder = 2,
         .flagChanged = &Options::alwaysOnTopChanged},
        {.key = "Smiles",
         .kind = K::Text,
         .text = &Options::smiles_,
         .textDefault = &modernSetCaption,
         .page = P::General,
         .control = C::ListInForm,
         .objectName = "ComboBoxSmiles",
         .caption = QT_TRANSLATE_NOOP("OptionsDialog", "Смайлы:"),
         .items =
             [] {
                 // These same functions supply the default and the stored text, so the list offers
                 // exactly the strings that Smiles is compared with.
                 return QStringList{modernSetCaption(), classicSetCaption(), noSetCaption()};
             },
         .applyOrder = 4,
         .textChanged = &Options::smilesChanged},
        {.key = "Font",
         .kind = K::Text,
         .text = &Options::font_,
         .textDefault = [] { return QStringLiteral("Tahoma"); },
         .page = P::General,
         .control = C::FontInForm,
         .objectName = "FontComboBox1",
         .caption = QT_TRANSLATE_NOOP("OptionsDialog", "Шрифт:"),
         .applyOrder = 6,
         .textChanged = &Options::fontChanged},

        {.key = "Files",
         .kind = K::Flag,
         .flag = &Options::files_,
         .page = P::Connection,
         .control = C::CheckBox,
         .objectName = "CheckBoxFiles",
         .caption = QT_TRANSLATE_NOOP("OptionsDialog", "Разрешить передачу файлов")},
        {.key = "AutoConnect",
         .kind = K::Flag,
         .flag = &Options::autoConnect_,
         .page = P::Connection,
         .control = C::CheckBox,
         .objectName = "CheckBoxAutoConnect",
         .caption = QT_TRANSLATE_NOOP("OptionsDialog", "Держать связь"),
         .applyOrder = 3,
         .flagChanged = &Options::autoConnectChanged},
        {.key = "SystemServer",
         .kind = K::Text,
         .text = &Options::systemServer_,
         .textDefault = [] { return systemServers().first(); },
         .page = P::Connection,
         .control = C::ListBelowLabel,
         .objectName = "ComboBoxServer",
         .caption = QT_TRANSLATE_NOOP("OptionsDialog", "Системный сервер:"),
         .items = &systemServers},

        {.key = "NewUser",
         .kind = K::Flag,
         .flag = &Options::newUser_,
         .flagDefault = true,
         .page = P::Contacts,
         .control = C::CheckBox,
         .objectName = "CheckBoxNewUser",
         .caption = QT_TRANSLATE_NOOP("OptionsDialog", "Оповещать о новом пользователе в сети")},
        {.key = "TimeOnChat",
         .kind = K::Flag,
         .flag = &Options::timeOnChat_,
         .flagDefault = true,
         .page = P::Contacts,
         .control = C::CheckBox,
         .objectName = "CheckBoxTimeOnChat",
         .caption = QT_TRANSLATE_NOOP("OptionsDialog", "Добавлять время в разговор")},
        {.key = "SendYouWrite",
         .kind = K::Flag,
         .flag = &Options::sendYouWrite_,
         .flagDefault = true,
         .page = P::Contacts,
         .control = C::CheckBox,
         .objectName = "CheckBoxSendYouWrite",
         .caption = QT_TRANSLATE_NOOP("OptionsDialog", "Посылать запрос \"Вы печатаете\"")},
        {.key = "SendWeWrite",
         .kind = K::Flag,
         .flag = &Options::sendWeWrite_,
         .flagDefault = true,
         .page = P::Contacts,
         .control = C::CheckBox,
         .objectName = "CheckBoxSendWeWrite",
         .caption = QT_TRANSLATE_NOOP("OptionsDialog", "Принимать запрос \"Вам печатают\"")},

        {.key = "History",
         .kind = K::Flag,
         .flag = &Options::history_,
         .flagDefault = true,
         .page = P::Other,
         .control = C::CheckBox,
         .objectName = "CheckBoxHistory",
         .caption = QT_TRANSLATE_NOOP("OptionsDialog", "Сохранять историю")},
        {.key = "CountMessages",
         .kind = K::Number,
         .number = &Options::countMessages_,
         .numberDefault = 30,
         .minimum = 1,
         .maximum = 5000,
         .page = P::Other,
         .control = C::NumberInRow,
         .objectName = "SpinEditCount",
         .caption = QT_TRANSLATE_NOOP("OptionsDialog", "Кол-во сообщений в окне чата:")},
        {.key = "PrivateChat",
         .kind = K::Flag,
         .flag = &Options::privateChat_,
         .page = P::Other,
         .control = C::CheckBox,
         .objectName = "CheckBoxPrivateChat",
         .caption = QT_TRANSLATE_NOOP("OptionsDialog", "Личные сообщения в отдельном чате"),
         .applyOrder = 7,
         .flagChanged = &Options::privateChatChanged},
        {.key = "SystemNotifications",
         .kind = K::Flag,
         .flag = &Options::systemNotifications_,
         .flagDefault = true,
         .page = P::Other,
         .control = C::CheckBox,
         .objectName = "CheckBoxSystemNotifications",
         .caption = QT_TRANSLATE_NOOP("OptionsDialog", "Системные уведомления"),
         .toolTip = QT_TRANSLATE_NOOP(
             "OptionsDialog",
             "Оповещения показывает служба уведомлений рабочего стола, если она есть")},
        // Set with the zoom keys of the main window, not in the dialog.
        {.key = "Zoom",
         .kind = K::Number,
         .number = &Options::zoom_,
         .numberDefault = 100,
         .minimum = minZoom(),
         .maximum = maxZoom(),
         .applyOrder = 8,
         .numberChanged = &Options::zoomChanged},

        // Chat state stored with the options.
        {.key = "Record",
         .kind = K::Number,
         .number = &Options::userRecord_,
         .numberDefault = 4,
         .minimum = std::numeric_limits<int>::min(),
         .maximum = std::numeric_limits<int>::max()},
        {.key = "Ban", // not a command: the stored name
         .kind = K::Flag,
         .flag = &Options::banned_},
        // The server that gave the ban: it holds only there.
        {.key = "BanHost",
         .kind = K::Text,
         .text = &Options::banHost_,
         .textDefault = [] { return QString(); }},
        {.key = "BanPort",
         .kind = K::Number,
         .number = &Options::banPort_,
         .numberDefault = 0,
         .minimum = 0,
         .maximum = 65535},
    };
    return table;
}

// Flags and numbers return from inside the switch; only Text leaves it and reaches the call of
// textDefault, which is null in rows of the other kinds.
QString Options::storedDefault(const Descriptor& d) {
    switch (d.kind) {
    case Kind::Flag:
        return d.flagDefault ? QStringLiteral("1") : QStringLiteral("0");
    case Kind::Number:
        return QString::number(d.numberDefault);
    case Kind::Text:
        break;
    }
    return d.textDefault();
}

// Works in three steps: read every field, emit loaded(), then emit the change signals. The fields
// are written directly and not through the setters, so no handler runs while some values are still
// the old ones.
void Options::load() {
    SettingsStore store;
    store.open();
    for (const Descriptor& d : descriptors()) {
        const QString key = QLatin1String(d.key);
        switch (d.kind) {
        case Kind::Flag:
            this->*d.flag = store.readBool(key, d.flagDefault);
            break;
        case Kind::Number:
            // The clamp covers values stored out of range: a CountMessages of 9000 becomes 5000
            // and one of 0 becomes 1. Record spans the whole int range, so its value passes
            // unchanged.
            this->*d.number = qBound(d.minimum, store.readInt(key, d.numberDefault), d.maximum);
            break;
        case Kind::Text:
            this->*d.text = store.readString(key, d.textDefault());
            break;
        }
    }
    // A ban's server goes with the ban.
    if (!banned_) {
        // Without this a host and port left in the store would stay in memory with no ban and be
        // written back by the next save().
        banHost_.clear();
        banPort_ = 0;
    }
    store.close();

    // The store is closed by now, so a handler that calls save() doesn't meet it still open here.
    emit loaded();
    // The table follows the dialog's layout, so the order of effects needs its own list. SkinName,
    // for example, stands second among the reacting rows but has applyOrder 5 and is signalled
    // after Smiles with 4.
    std::vector<const Descriptor*> acting;
    for (const Descriptor& d : descriptors())
        if (d.applyOrder > 0)
            acting.push_back(&d);
    // std::sort doesn't keep the order of equal elements, so each reacting row needs a number of
    // its own; 1 to 8 are taken.
    std::sort(acting.begin(), acting.end(), [](const Descriptor* a, const Descriptor* b) {
        return a->applyOrder < b->applyOrder;
    });
    for (const Descriptor* d : acting) {
        // Emits whether or not the value differs from the one before load(), unlike the setters.
        // The field is read at the moment of its signal, so a change made by an earlier handler is
        // the value that goes out.
        if (d->flagChanged)
            emit(this->*d->flagChanged)(this->*d->flag);
        else if (d->numberChanged)
            emit(this->*d->numberChanged)(this->*d->number);
        else if (d->textChanged)
            emit(this->*d->textChanged)(this->*d->text);
    }
}

// Writes the fields as they are, without clamping; a number out of bounds would be corrected only
// by the next load().
void Options::save() const {
    SettingsStore store;
    store.open();
    for (const Descriptor& d : descriptors()) {
        const QString key = QLatin1String(d.key);
        switch (d.kind) {
        case Kind::Flag:
            store.writeBool(key, this->*d.flag);
            break;
        case Kind::Number:
            store.writeInt(key, this->*d.number);
            break;
        case Kind::Text:
            store.writeString(key, this->*d.text);
            break;
        }
    }
    store.close();
}

// Ban, host and port change together, and lifting the ban drops the server even if the caller
// passes one. A ban set with the default arguments has an empty host and so holds everywhere.
void Options::setBanned(bool banned, const QString& host, int port) {
    banned_ = banned;
    banHost_ = banned ? host : QString();
    banPort_ = banned ? port : 0;
}

bool Options::bannedOn(const QString& host, int port) const {
    if (!banned_)
        return false;
    // The port isn't looked at in this case: a ban without a host matches every host and port.
    if (banHost_.isEmpty())
        return true;
    // Case is ignored because host names don't depend on it. A ban on "Host" with port 5000 holds
    // for "host" with 5000, but not for "host" with 5001.
    return banHost_.compare(host, Qt::CaseInsensitive) == 0 && banPort_ == port;
}

// The descriptor must be of the Flag kind; in other rows the member pointer is null. The field is
// written before the signal, so a handler that reads the option sees the new value.
void Options::setFlag(const Descriptor& d, bool on) {
    if (this->*d.flag == on)
        return;
    this->*d.flag = on;
    if (d.flagChanged)
        emit(this->*d.flagChanged)(on);
}

void Options::setNumber(const Descriptor& d, int value) {
    // Clamping comes before the comparison: with Zoom at 300, a request for 310 becomes 300,
    // equals the field and signals nothing.
    value = qBound(d.minimum, value, d.maximum);
    if (this->*d.number == value)
        return;
    this->*d.number = value;
    if (d.numberChanged)
        emit(this->*d.numberChanged)(value);
}

// Text is taken as given: it isn't checked against the row's item list, so any string can be
// stored.
void Options::setText(const Descriptor& d, const QString& value) {
    if (this->*d.text == value)
        return;
    this->*d.text = value;
    if (d.textChanged)
        emit(this->*d.textChanged)(value);
}

namespace {

// A reacting option's setter: a new value is stored and signalled; the value it already has
// changes nothing and signals nothing.
template <class T, class Signal>
void change(Options* options, T& field, const T& value, Signal changed) {
    // This test also ends loops: when a control answers the signal by setting the same value
    // again, the second call stops here.
    if (field == value)
        return;
    field = value;
    emit(options->*changed)(value);
}

} // namespace

void Options::setSkin(bool on) {
    change(this, skin_, on, &Options::skinChanged);
}

void Options::setAlwaysOnTop(bool on) {
    change(this, alwaysOnTop_, on, &Options::alwaysOnTopChanged);
}

void Options::setAutoConnect(bool on) {
    change(this, autoConnect_, on, &Options::autoConnectChanged);
}

void Options::setPrivateChat(bool on) {
    change(this, privateChat_, on, &Options::privateChatChanged);
}

void Options::setSmiles(const QString& caption) {
    change(this, smiles_, caption, &Options::smilesChanged);
}

void Options::setSkinName(const QString& caption) {
    change(this, skinName_, caption, &Options::skinNameChanged);
}

// The bounds repeat those of the CountMessages row, which load() and setNumber() use, so change
// both places together. No signal goes out, as the value is read when needed.
void Options::setCountMessages(int count) {
    countMessages_ = qBound(1, count, 5000);
}

// Unlike the setters built on change(), this one doesn't compare with the old value. A family
// typed with apply false is already in font_, so choosing that same family afterwards would
// otherwise never be signalled.
void Options::setFont(const QString& family, bool apply) {
    font_ = family;
    if (apply)
        emit fontChanged(family);
}

// The bounds come from the same functions as the Zoom row's, so the two paths agree. qBound
// returns a reference, perhaps to a temporary, which lives until change() has returned.
void Options::setZoom(int percent) {
    change(this, zoom_, qBound(minZoom(), percent, maxZoom()), &Options::zoomChanged);
}
