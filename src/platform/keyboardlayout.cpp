#include "platform/keyboardlayout.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QList>

// The X headers come last: they define macros (None, Bool, Status, ...) that clash with Qt.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

constexpr int MaxGroups = XkbNumKbdGroups;

// A layout name of the keymap ("us", "ru", "de", ...) as the identifier the buttons use.
QStringView identifierFor(const QByteArray& layout) {
    if (layout == "us")
        return KeyboardLayout::UsEnglish;
    if (layout == "ru")
        return KeyboardLayout::Russian;
    return KeyboardLayout::OtherLayout;
}

// The layouts of the groups from the rules names that set up the keymap: the root window
// property _XKB_RULES_NAMES holds "rules\0model\0layouts\0variants\0options\0", the layouts
// separated by commas in group order.
QList<QByteArray> layoutsFromRulesNames(Display* display, Atom rulesNames) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, remaining = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, DefaultRootWindow(display), rulesNames, 0, 1024, False,
                           XA_STRING, &type, &format, &items, &remaining, &data) != Success ||
        !data)
        return {};
    const QByteArray value(reinterpret_cast<const char*>(data), qsizetype(items));
    XFree(data);
    const QList<QByteArray> fields = value.split('\0');
    if (type != XA_STRING || format != 8 || fields.size() < 3 || fields[2].isEmpty())
        return {};
    return fields[2].split(',');
}

// The layouts of the groups from the keymap's symbols name, as in "pc+us+ru:2+inet(evdev)":
// the first part is the base, a part with ":N" is the layout of group N, and the first
// other part after the base is the layout of group 1; a part's variant "(...)" is dropped.
QList<QByteArray> layoutsFromSymbolsName(const QByteArray& symbols) {
    QList<QByteArray> layouts(MaxGroups);
    bool firstSet = false;
    const QList<QByteArray> parts = symbols.split('+');
    for (qsizetype i = 1; i < parts.size(); ++i) {
        QByteArray part = parts[i];
        int group = 1;
        const qsizetype colon = part.indexOf(':');
        if (colon >= 0) {
            group = part.mid(colon + 1).toInt();
            part.truncate(colon);
        } else if (firstSet) {
            continue;
        } else {
            firstSet = true;
        }
        const qsizetype paren = part.indexOf('(');
        if (paren >= 0)
            part.truncate(paren);
        if (group >= 1 && group <= MaxGroups && layouts[group - 1].isEmpty())
            layouts[group - 1] = part;
    }
    while (!layouts.isEmpty() && layouts.last().isEmpty())
        layouts.removeLast();
    return layouts;
}

} // namespace

struct KeyboardLayout::X11 {
    Display* display = nullptr;
    XkbDescPtr names = nullptr; // holds the symbols name between queries
    Atom rulesNames = 0;
    Atom symbols = 0; // the keymap the table was read from
    bool tableRead = false;
    std::array<QStringView, MaxGroups> groups{};
    int usGroup = -1;
    int ruGroup = -1;

    ~X11() {
        if (names)
            XkbFreeKeyboard(names, 0, True);
    }

    bool usable() const { return usGroup >= 0 && ruGroup >= 0; }

    // Re-reads the group table when the keymap is not the one it was read from.
    void refresh() {
        if (XkbGetNames(display, XkbSymbolsNameMask, names) != Success || !names->names)
            return;
        const Atom current = names->names->symbols;
        if (tableRead && current == symbols)
            return;
        tableRead = true;
        symbols = current;
        groups.fill(KeyboardLayout::OtherLayout);
        usGroup = ruGroup = -1;

        QList<QByteArray> layouts = layoutsFromRulesNames(display, rulesNames);
        if (layouts.isEmpty() && current != 0) {
            if (char* text = XGetAtomName(display, current)) {
                layouts = layoutsFromSymbolsName(QByteArray(text));
                XFree(text);
            }
        }
        for (int g = 0; g < MaxGroups && g < layouts.size(); ++g) {
            groups[g] = identifierFor(layouts[g].trimmed());
            if (groups[g] == KeyboardLayout::UsEnglish && usGroup < 0)
                usGroup = g;
            if (groups[g] == KeyboardLayout::Russian && ruGroup < 0)
                ruGroup = g;
        }
    }
};

KeyboardLayout::KeyboardLayout() {
    if (QGuiApplication::platformName() != QLatin1StringView("xcb"))
        return;
    auto* native = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    Display* display = native ? native->display() : nullptr;
    if (!display)
        return;
    int opcode = 0, event = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    if (!XkbQueryExtension(display, &opcode, &event, &error, &major, &minor))
        return;
    auto x11 = std::make_unique<X11>();
    x11->display = display;
    x11->names = XkbAllocKeyboard();
    if (!x11->names)
        return;
    x11->rulesNames = XInternAtom(display, "_XKB_RULES_NAMES", False);
    x11->refresh();
    m_x11 = std::move(x11);
}

KeyboardLayout::~KeyboardLayout() = default;

void KeyboardLayout::activate(QStringView layoutName) {
    if (layoutName != UsEnglish && layoutName != Russian)
        return;
    m_choice = layoutName == UsEnglish ? UsEnglish : Russian;
    if (!drivesSystemKeyboard())
        return;
    const int group = m_choice == UsEnglish ? m_x11->usGroup : m_x11->ruGroup;
    XkbLockGroup(m_x11->display, XkbUseCoreKbd, unsigned(group));
    XFlush(m_x11->display);
}

QStringView KeyboardLayout::activeLayout() {
    if (!drivesSystemKeyboard())
        return m_choice;
    XkbStateRec state;
    if (XkbGetState(m_x11->display, XkbUseCoreKbd, &state) != Success)
        return m_choice;
    const int group = state.group;
    return group >= 0 && group < MaxGroups ? m_x11->groups[group] : OtherLayout;
}

bool KeyboardLayout::drivesSystemKeyboard() {
    if (!m_x11)
        return false;
    m_x11->refresh();
    return m_x11->usable();
}
