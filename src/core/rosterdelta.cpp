#include "core/rosterdelta.h"

namespace rosterdelta {

namespace {

// The entries of a list command after its code: each ends with ";"; what follows the last
// ";" is no entry.
QList<QByteArray> entries(const QByteArray& text) {
    QList<QByteArray> out;
    qsizetype from = 2;
    for (qsizetype end = text.indexOf(';', from); end >= 0; end = text.indexOf(';', from)) {
        out.append(text.mid(from, end - from));
        from = end + 1;
    }
    return out;
}

QByteArray listText(const char* code, const QList<QByteArray>& items) {
    qsizetype size = 2;
    for (const QByteArray& item : items)
        size += item.size() + 1;
    QByteArray out;
    out.reserve(size);
    out += code;
    for (const QByteArray& item : items) {
        out += item;
        out += ';';
    }
    return out;
}

} // namespace

QByteArray rosterOffer() {
    return QByteArrayLiteral("#Qroster");
}

QByteArray joined(const QByteArray& nick, const QByteArray& version) {
    return "#Q+" + nick + ';' + version;
}

QByteArray left(const QByteArray& nick) {
    return "#Q-" + nick;
}

bool isChange(const QByteArray& text) {
    return text.startsWith("#Q+") || text.startsWith("#Q-");
}

bool Lists::take(const QByteArray& text) {
    if (text.startsWith("#U")) {
        nicks_ = entries(text);
        return false;
    }
    if (text.startsWith("#L")) {
        versions_ = entries(text);
        return false;
    }
    if (text.startsWith("#Q+")) {
        // A nick never holds ";": the version is everything after the first one.
        const qsizetype split = text.indexOf(';', 3);
        if (split < 0) {
            nicks_.append(text.mid(3));
            versions_.append(QByteArray());
        } else {
            nicks_.append(text.mid(3, split - 3));
            versions_.append(text.mid(split + 1));
        }
        return true;
    }
    if (text.startsWith("#Q-")) {
        const qsizetype at = nicks_.indexOf(text.mid(3));
        if (at >= 0) {
            nicks_.removeAt(at);
            if (at < versions_.size())
                versions_.removeAt(at);
        }
        return true;
    }
    return false;
}

QByteArray Lists::rosterText() const {
    return listText("#U", nicks_);
}

QByteArray Lists::versionsText() const {
    return listText("#L", versions_);
}

void Lists::clear() {
    nicks_.clear();
    versions_.clear();
}

} // namespace rosterdelta
