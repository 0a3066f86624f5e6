#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <utility>

// The room's members in roster order (the order in which they came; a rename or a new
// version puts a member last), with the changes since they were last taken, so that clients
// that take roster changes get only those and the others the whole lists.
class Roster {
public:
    void add(const QString& nick, const QString& version);
    // False when no member has that nick.
    bool remove(const QString& nick);
    bool contains(const QString& nick) const { return indexOf(nick) >= 0; }
    void clear();

    QStringList nicks() const;
    int size() const { return int(members_.size()); }

    // The whole "#U" and "#L" commands, Windows-1251; built once per change.
    const QByteArray& rosterBytes() const;
    const QByteArray& versionBytes() const;

    // The changes ("#Q+"/"#Q-") since the last call, in order; empty after markWhole().
    QList<QByteArray> takeChanges();
    // The members were replaced at once: every client gets the whole lists next.
    void markWhole() { whole_ = true; }
    bool takeWhole() { return std::exchange(whole_, false); }
    bool changed() const { return !changes_.isEmpty(); }

private:
    struct Member {
        QString nick;
        QString version;
    };
    qsizetype indexOf(const QString& nick) const;
    void build() const;

    QList<Member> members_;
    QList<QByteArray> changes_;
    bool whole_ = false;
    mutable bool built_ = false;
    mutable QByteArray roster_;
    mutable QByteArray versions_;
};
