#pragma once

class QWidget;

// What the desktop session lets the program do with its windows. Under a Wayland compositor
// the program is a native Wayland client: the compositor alone places top-level windows and
// decides what stays on top, a window cannot take the focus by itself, and there is no X11
// to call.
namespace desktopsession {

// Whether the program runs as a native Wayland client.
bool isWayland();

// Brings a window back in front: raised, and made active where the platform lets a program
// activate its own window (not on Wayland, where only the compositor hands out the focus).
void bringToFront(QWidget* window);

} // namespace desktopsession
