#pragma once

#include <QStringList>
#include <QStringView>

namespace textlines {

// Splits a text into its lines the way the program's text files and text boxes are read:
// CR LF or a bare LF ends a line, a line break after the last line does not make an empty
// line, and an empty text has no lines. A lone CR stays part of its line.
QStringList split(QStringView text);

} // namespace textlines
