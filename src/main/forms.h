#pragma once

// The windows that live from start-up to exit, created in this order and destroyed in the
// reverse order (the connect dialog comes and goes with each use).
class TForm1;
class TOptionsF;
class TAboutChatF;
class TInfoF;

extern TForm1* Form1;
extern TOptionsF* OptionsF;
extern TAboutChatF* AboutChatF;
extern TInfoF* InfoF;

// The live option values: the options dialog's controls.
TOptionsF& options();

// Start-up steps after the application exists: the main window, the options dialog, the
// about and information dialogs, all created hidden.
void createWindows();
// Exit steps after the event loop: destroys the dialogs and the main window in reverse order
// of creation; the options dialog and the main window write their values on the way. A store
// that cannot be written is reported in the generic error box.
void destroyWindows();
