// Transliteration, layout recoding and the keyboard-language toggles. The conversion tables
// and the layout switch are not wired in yet; the controls are in place.
#include "main/main.h"

void TForm1::TranslitClick() {}
void TForm1::RecodeClick() {}
void TForm1::TimerLngTimer() {}
void TForm1::LanguageRuClick() {}
void TForm1::LanguageEnClick() {}
