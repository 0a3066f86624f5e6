#pragma once

#include <QList>
#include <QString>
#include <QStringView>
#include <QUrl>

// Web links in chat text: which stretches of a text are marked as links, and which address a
// marked link may open. The conversation views mark links by this rule and the emoticon
// scanner leaves the same stretches alone, so a code inside an address never breaks it.
namespace weblinks {

struct Span {
    qsizetype start = 0;
    qsizetype length = 0;
    bool operator==(const Span&) const = default;
};

// The web links of text, in order: an http, https or ftp address with a host, or a www.
// address, up to the next blank, quote, angle bracket or picture; closing punctuation of a
// sentence after it is not part of it.
QList<Span> find(QStringView text);

} // namespace weblinks

// The address a marked link opens: http, https and ftp addresses with a host, and www.
// addresses as http. Anything else (file:, javascript:, mailto:, a bare word) gives an empty
// URL and must not be opened.
QUrl webLinkToOpen(const QString& linkText);
