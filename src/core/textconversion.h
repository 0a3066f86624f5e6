#pragma once

#include <QString>
#include <QStringView>

// The text tools of the input box: transliteration and the repair of text typed with the
// wrong keyboard layout. Each table maps one character to one or two characters; a
// character the table does not list is copied unchanged.
namespace textconversion {

// Cyrillic letters to Latin letters ("Привет" → "Privet", "Щука" → "Chuka").
QString translit(QStringView text);

// A Russian letter to the character on the same key of the US English layout.
QString layoutRuToEn(QStringView text);

// A US English key character to the Russian letter on the same key.
QString layoutEnToRu(QStringView text);

using Converter = QString (*)(QStringView);

// Converts a text line by line and gives the converted lines each followed by lineEnd (CR LF
// unless told), the last one included. A text that ends with a line break has no empty line
// after it, and an empty text stays empty, so running a tool twice adds no line.
QString applyByLines(const QString& text, Converter convert, QStringView lineEnd = u"\r\n");

// The keyboard layout identifiers of the two language buttons.
inline constexpr QStringView kUsEnglishLayout = u"00000409";
inline constexpr QStringView kRussianLayout = u"00000419";

// Whether the English button is down for a layout name: only for US English; every other
// layout shows as Russian.
bool englishButtonFor(QStringView layoutName);

// The converter of "Перекодировать": with the English button down the text is taken as
// Russian typed on US keys (EnToRu), in every other case RuToEn.
Converter recodeConverter(bool englishButtonDown);

} // namespace textconversion
