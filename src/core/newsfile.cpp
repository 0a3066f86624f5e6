/*
 * Decodes cached news bytes, splits them into lines and takes a caption and link from them, with a
 * fixed pair standing in when there is no caption.
 */
#include "core/newsfile.h"

#include "core/cp1251.h"
#include "core/textlines.h"

#include <QCoreApplication>

namespace newsfile {

News defaults() {
    return {QCoreApplication::translate("newsfile", "Сайт Tolvane: новости и советы"),
            QStringLiteral("tolvane.example.org")};
}

News fromCache(const QByteArray& cacheBytes) {
    const QStringList lines = textlines::split(cp1251::decode(cacheBytes));
    if (lines.isEmpty() || lines.first().isEmpty())
        return defaults();
    // value(1) yields an empty link for a one-line text, where plain indexing would run past the
    // list.
    return {lines.first(), lines.value(1)};
}

QString openAddress(const QString& link) {
    return QStringLiteral("http://") + link;
}

} // namespace newsfile
