#pragma once

// The windows that live from start-up to exit, created in this order and destroyed in the
// reverse order (the connect dialog comes and goes with each use).
class MainWindow;
class OptionsDialog;
class AboutDialog;
class InfoDialog;

extern MainWindow* Form1;
extern OptionsDialog* OptionsF;
extern AboutDialog* AboutChatF;
extern InfoDialog* InfoF;

// The live option values: the options dialog's controls.
OptionsDialog& options();

// Start-up steps after the application exists: the main window, the options dialog, the
// about and information dialogs, all created hidden.
void createWindows();
// Exit steps after the event loop: destroys the dialogs and the main window in reverse order
// of creation; the options dialog and the main window write their values on the way. A store
// that cannot be written is reported in the generic error box.
void destroyWindows();
