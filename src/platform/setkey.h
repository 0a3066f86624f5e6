#pragma once

// Synthesises one keystroke (release, press, release) of a key (a Qt::Key). It is delivered
// after the current handler returns, to whichever control has the focus at that moment.
void setKey(int key);
