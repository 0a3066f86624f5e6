#pragma once

class QString;
class QWidget;

// What the desktop session lets the program do with its windows. Under a Wayland compositor
// the program is a native Wayland client: the compositor alone places top-level windows and
// decides what stays on top, a window cannot take the focus by itself, and there is no X11
// to call.
namespace desktopsession {

// Whether the program runs as a native Wayland client.
bool isWayland();

// Brings a window back in front: raised, and made active where the platform lets a program
// activate its own window. On Wayland only the compositor hands out the focus: the window
// asks for it only with a token the desktop gave for that (see setActivationToken).
void bringToFront(QWidget* window);

// A token of the Wayland compositor's activation protocol, handed over by a desktop service
// (a notification's action); the next bringToFront presents it.
void setActivationToken(const QString& token);

} // namespace desktopsession
