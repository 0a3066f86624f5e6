/*
 * Finds web addresses in a text and turns a link's text into the URL it opens. find takes
 * candidates from one pattern, cuts closing punctuation off each and keeps it only if
 * webLinkToOpen accepts it, so marking and opening follow the same rule.
 */
#include "core/weblinks.h"

#include <QRegularExpression>

namespace {

const QRegularExpression& linkPattern() {
    static const QRegularExpression re(
        QStringLiteral("(?:(?:https?|ftp)://|www\\.)[^\\s<>\"'\\x{FFFC}]+"),
        QRegularExpression::CaseInsensitiveOption);
    return re;
}

// A sentence's closing punctuation is not part of the address before it.
qsizetype linkLength(QStringView text, qsizetype start, qsizetype length) {
    static const QString closing = QStringLiteral(".,;:!?");
    while (length > 0 && closing.contains(text.at(start + length - 1)))
        --length;
    return length;
}

} // namespace

namespace weblinks {

QList<Span> find(QStringView text) {
    QList<Span> links;
    // Most text holds no address at all; the pattern runs only where one may start.
    if (!text.contains(u"://") && !text.contains(u"www.", Qt::CaseInsensitive))
        return links;
    auto it = linkPattern().globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        const qsizetype length = linkLength(text, m.capturedStart(), m.capturedLength());
        if (length == 0 ||
            !webLinkToOpen(text.sliced(m.capturedStart(), length).toString()).isValid())
            continue;
        links.append(Span{m.capturedStart(), length});
    }
    return links;
}

} // namespace weblinks

QUrl webLinkToOpen(const QString& linkText) {
    QString text = linkText.trimmed();
    if (text.startsWith(QLatin1String("www."), Qt::CaseInsensitive))
        text.prepend(QLatin1String("http://"));
    QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https") &&
         scheme != QLatin1String("ftp")))
        return QUrl();
    return url;
}
