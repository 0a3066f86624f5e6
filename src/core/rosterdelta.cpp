/*
 * Keeps a client's copy of the nick and version lists and turns single joins and leaves back into
 * whole list texts. take() either replaces one list from a whole text or edits both for a change,
 * and rosterText() and versionsText() rebuild the texts from what is held. The two lists are
 * parallel: an entry's index ties a nick to its version.
 */
#include "core/rosterdelta.h"

#include "core/cp1251.h"
#include "core/wire.h"

namespace rosterdelta {

namespace {

// The entries of a list command after its two-character code: each ends with ";"; what
// follows the last ";" is no entry.
QList<QByteArray> entries(const QByteArray& text) {
    QList<QByteArray> out;
    qsizetype from = 2;
    for (qsizetype end = text.indexOf(';', from); end >= 0; end = text.indexOf(';', from)) {
        out.append(text.mid(from, end - from));
        from = end + 1;
    }
    return out;
}

QByteArray listText(const QByteArray& code, const QList<QByteArray>& items) {
    qsizetype size = code.size();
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

const QByteArray& rosterCode() {
    // A roster with no nicks serves as the bare code, both to recognise a whole list in take() and
    // to begin a rebuilt one.
    static const QByteArray code = cp1251::encode(wire::roster({}));
    return code;
}

const QByteArray& versionsCode() {
    static const QByteArray code = cp1251::encode(wire::versions({}));
    return code;
}

} // namespace

bool Lists::take(const QByteArray& text) {
    if (text.startsWith(rosterCode())) {
        nicks_ = entries(text);
        return false;
    }
    if (text.startsWith(versionsCode())) {
        versions_ = entries(text);
        return false;
    }
    QByteArray nick;
    QByteArray version;
    switch (wire::rosterChange(text, &nick, &version)) {
    case wire::RosterChange::Joined:
        nicks_.append(nick);
        versions_.append(version);
        return true;
    case wire::RosterChange::Left: {
        // The index is looked up before either removal, since it is the only link to the version
        // entry.
        const qsizetype at = nicks_.indexOf(nick);
        if (at >= 0) {
            nicks_.removeAt(at);
            // The lists arrive in separate texts, so versions_ may be shorter than nicks_.
            if (at < versions_.size())
                versions_.removeAt(at);
        }
        // An unknown nick leaves both lists as they were but still counts as a change.
        return true;
    }
    case wire::RosterChange::None:
        break;
    }
    return false;
}

QByteArray Lists::rosterText() const {
    return listText(rosterCode(), nicks_);
}

QByteArray Lists::versionsText() const {
    return listText(versionsCode(), versions_);
}

void Lists::clear() {
    nicks_.clear();
    versions_.clear();
}

} // namespace rosterdelta
