// Transliteration, layout recoding and the keyboard-language toggles. The conversion tables
// and the layout switch are not wired in yet; the controls are in place.
#include "ui/main/mainwindow.h"

void MainWindow::TranslitClick() {}
void MainWindow::RecodeClick() {}
void MainWindow::TimerLngTimer() {}
void MainWindow::LanguageRuClick() {}
void MainWindow::LanguageEnClick() {}
