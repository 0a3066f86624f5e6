#include "platform/keyboardlayout.h"

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QGuiApplication>
#include <QList>

#include <xcb/xcb.h>

// The X headers come last: they define macros (None, Bool, Status, ...) that clash with Qt.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

constexpr int kMaxGroups = XkbNumKbdGroups;

// A layout name of the keymap ("us", "ru", "de", ...) as the identifier the buttons use.
QStringView identifierFor(const QByteArray& layout) {
    if (layout == "us")
        return KeyboardLayout::kUsEnglish;
    if (layout == "ru")
        return KeyboardLayout::kRussian;
    return KeyboardLayout::kOtherLayout;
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
    QList<QByteArray> layouts(kMaxGroups);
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
        if (group >= 1 && group <= kMaxGroups && layouts[group - 1].isEmpty())
            layouts[group - 1] = part;
    }
    while (!layouts.isEmpty() && layouts.last().isEmpty())
        layouts.removeLast();
    return layouts;
}

} // namespace

// The group table is read once and then kept until the keymap changes, and the active group
// is kept as the X server last told it. Neither is polled for: the server announces a new
// keymap (a new keyboard, new names, new rules names on the root window) and every change of
// the keyboard state on Qt's connection. The filter below marks the table stale, so the next
// query re-reads it, and takes the group from each state announcement, so an ordinary layout
// query asks the server nothing.
struct KeyboardLayout::X11 final : QAbstractNativeEventFilter {
    Display* display = nullptr;
    Window root = 0;
    int xkbEventBase = -1;
    XkbDescPtr names = nullptr; // holds the symbols name while the table is read
    Atom rulesNames = 0;
    bool stale = true;
    std::array<QStringView, kMaxGroups> groups{};
    int usGroup = -1;
    int ruGroup = -1;
    int group = 0; // the effective group, as last announced or asked for

    ~X11() override {
        if (names)
            XkbFreeKeyboard(names, 0, True);
    }

    // The real keyboard is driven when it has at least one of the two layouts; a press for
    // the one it lacks then changes nothing, and the active layout stays shown.
    bool usable() const { return usGroup >= 0 || ruGroup >= 0; }

    // Asks the server for the events that announce a new keymap or a new group. Qt's own keyboard
    // handling selects XKB events too; XkbSelectEvents touches only the event types it is given, so
    // Qt's choice of the others stays as it was, and the root window keeps its event mask
    // with property changes added.
    void watchKeymap() {
        constexpr unsigned long keymapEvents = XkbNewKeyboardNotifyMask | XkbNamesNotifyMask;
        XkbSelectEvents(display, XkbUseCoreKbd, keymapEvents, keymapEvents);
        // State announcements for a change of the effective group; the other details Qt
        // asked for stay selected.
        XkbSelectEventDetails(display, XkbUseCoreKbd, XkbStateNotify, XkbGroupStateMask,
                              XkbGroupStateMask);
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display, root, &attributes) &&
            !(attributes.your_event_mask & PropertyChangeMask))
            XSelectInput(display, root, attributes.your_event_mask | PropertyChangeMask);
        XFlush(display);
    }

    // Runs on every event of Qt's connection: a few compares, never consumes the event.
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
        if (eventType != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        const int type = event->response_type & 0x7f;
        if (type == xkbEventBase) {
            // Every XKB event carries its kind in the byte after the event code.
            const int kind = reinterpret_cast<const uint8_t*>(message)[1];
            if (kind == XkbNewKeyboardNotify || kind == XkbNamesNotify)
                stale = true;
            // A state announcement carries the whole state; its effective group is the byte
            // after the device and the four modifier bytes.
            else if (kind == XkbStateNotify)
                group = reinterpret_cast<const uint8_t*>(message)[13];
        } else if (type == XCB_PROPERTY_NOTIFY) {
            const auto* change = static_cast<const xcb_property_notify_event_t*>(message);
            if (change->window == root && change->atom == rulesNames)
                stale = true;
        }
        return false;
    }

    // Asks the server for the effective group: at the start, after a new keymap (which may
    // have moved the group) and after a lock of our own, so the layout shows it at once.
    void readGroup() {
        XkbStateRec state;
        if (XkbGetState(display, XkbUseCoreKbd, &state) == Success)
            group = state.group;
    }

    // Reads the group table of the current keymap, and the group.
    void refresh() {
        stale = false;
        readGroup();
        groups.fill(KeyboardLayout::kOtherLayout);
        usGroup = ruGroup = -1;

        QList<QByteArray> layouts = layoutsFromRulesNames(display, rulesNames);
        if (layouts.isEmpty() && XkbGetNames(display, XkbSymbolsNameMask, names) == Success &&
            names->names && names->names->symbols != 0) {
            if (char* text = XGetAtomName(display, names->names->symbols)) {
                layouts = layoutsFromSymbolsName(QByteArray(text));
                XFree(text);
            }
        }
        for (int g = 0; g < kMaxGroups && g < layouts.size(); ++g) {
            groups[g] = identifierFor(layouts[g].trimmed());
            if (groups[g] == KeyboardLayout::kUsEnglish && usGroup < 0)
                usGroup = g;
            if (groups[g] == KeyboardLayout::kRussian && ruGroup < 0)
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
    x11->root = DefaultRootWindow(display);
    x11->xkbEventBase = event;
    x11->names = XkbAllocKeyboard();
    if (!x11->names)
        return;
    x11->rulesNames = XInternAtom(display, "_XKB_RULES_NAMES", False);
    // Watch first, then read: a change between the two marks the table stale again.
    qGuiApp->installNativeEventFilter(x11.get());
    x11->watchKeymap();
    x11->refresh();
    x11_ = std::move(x11);
}

KeyboardLayout::~KeyboardLayout() = default;

void KeyboardLayout::activate(QStringView layoutName) {
    if (layoutName != kUsEnglish && layoutName != kRussian)
        return;
    choice_ = layoutName == kUsEnglish ? kUsEnglish : kRussian;
    // A press is rare: the table is read afresh, so a keymap loaded a moment ago whose
    // announcement has not been handled yet still gets the right group.
    if (!drivesSystemKeyboard())
        return;
    const int group = choice_ == kUsEnglish ? x11_->usGroup : x11_->ruGroup;
    if (group < 0)
        return; // the layout cannot be loaded: the one active stays
    XkbLockGroup(x11_->display, XkbUseCoreKbd, unsigned(group));
    x11_->readGroup();
}

QStringView KeyboardLayout::activeLayout() {
    if (!x11_)
        return choice_;
    if (x11_->stale)
        x11_->refresh();
    if (!x11_->usable())
        return choice_;
    const int group = x11_->group;
    return group >= 0 && group < kMaxGroups ? x11_->groups[group] : kOtherLayout;
}

bool KeyboardLayout::drivesSystemKeyboard() {
    if (!x11_)
        return false;
    x11_->refresh();
    return x11_->usable();
}
