#pragma once

#include "core/textconversion.h"

#include <QString>
#include <QStringView>

#include <array>
#include <memory>

// The keyboard layout of the program: switching between US English and Russian, and the
// name of the active layout as the language buttons need it ("00000409" US English,
// "00000419" Russian, OtherLayout for any other).
//
// On X11 (the xcb platform) it drives the real keyboard through the XKB extension: it finds
// the keymap group whose layout is "us" or "ru" and locks it, and reads the locked group
// back. A keymap with only one of the two groups is driven as well: the other layout cannot
// be loaded, so a press for it changes nothing and the active one stays shown. Where the
// keyboard cannot be reached that way (another platform, no X keyboard extension, a keymap
// with neither an "us" nor a "ru" group) it keeps the program's own choice, so the buttons
// and the tools behave the same without it.
class KeyboardLayout {
public:
    static constexpr QStringView kUsEnglish = textconversion::kUsEnglishLayout;
    static constexpr QStringView kRussian = textconversion::kRussianLayout;
    static constexpr QStringView kOtherLayout = u"00000000";

    KeyboardLayout();
    ~KeyboardLayout();
    KeyboardLayout(const KeyboardLayout&) = delete;
    KeyboardLayout& operator=(const KeyboardLayout&) = delete;

    // Makes the layout active: UsEnglish or Russian; any other name is ignored. The result
    // is not reported; activeLayout() shows what is active afterwards.
    void activate(QStringView layoutName);

    // The active layout's name. Cheap enough for a 100 ms timer: on X11 it asks the X server
    // nothing. The group is the one the server last announced (a switch from outside is seen
    // when Qt's event loop handles X events) or the one activate() has just locked; the group
    // table is re-read only after the server has announced a new keymap.
    QStringView activeLayout();

    // Whether the real keyboard is driven (true) or the program's own choice is kept. Reads
    // the group table afresh, so it answers for the keymap of this moment.
    bool drivesSystemKeyboard();

private:
    struct X11;
    std::unique_ptr<X11> x11_;      // null when not on X11 with the keyboard extension
    QStringView choice_ = kRussian; // the program's own choice, and the start
};
