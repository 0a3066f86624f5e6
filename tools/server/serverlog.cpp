/*
 * Writes lines to standard error under one mutex, so threads do not mix their output. Limited
 * lines go through a table keyed by kind and address, which decides whether a line is written or
 * only counted. flushCounts() reports the counts still open and erases quiet records, so the table
 * does not keep old addresses.
 */
#include "serverlog.h"

#include <QElapsedTimer>
#include <QHash>
#include <QMutex>
#include <QTextStream>

namespace {

constexpr qint64 kEveryMs = 1000;

struct Record {
    qint64 writtenAt = 0; // ms on the clock
    qint64 triedAt = 0;   // the last line of this kind and address, written or not
    int left = 0;         // lines left out since
};

struct State {
    QMutex mutex;
    QElapsedTimer clock;
    QHash<QString, Record> records; // by kind and address
    State() { clock.start(); }
};

State& state() {
    static State s;
    return s;
}

void write(const QString& text) {
    QTextStream(stderr) << text << Qt::endl;
}

QString leftOut(int count, const QString& kind, const QString& address) {
    return QStringLiteral("%1 more \"%2\" lines about %3 not written")
        .arg(count)
        .arg(kind, address);
}

} // namespace

namespace serverlog {

void line(const QString& text) {
    QMutexLocker lock(&state().mutex);
    write(text);
}

void limited(const QString& kind, const QString& address, const QString& text) {
    State& s = state();
    QMutexLocker lock(&s.mutex);
    const qint64 now = s.clock.elapsed();
    const QString key = kind + QLatin1Char('\n') + address;
    auto it = s.records.find(key);
    // The second runs from the last written line: with lines at 0, 400, 900 and 1000 ms, the first
    // is written, two are counted, and the last is written with "2 more".
    if (it != s.records.end() && now - it->writtenAt < kEveryMs) {
        ++it->left;
        it->triedAt = now;
        return;
    }
    if (it == s.records.end())
        it = s.records.insert(key, {});
    write(it->left > 0 ? QStringLiteral("%1 (%2 more like it not written)").arg(text).arg(it->left)
                       : text);
    it->writtenAt = now;
    it->triedAt = now;
    it->left = 0;
}

void flushCounts() {
    State& s = state();
    QMutexLocker lock(&s.mutex);
    const qint64 now = s.clock.elapsed();
    for (auto it = s.records.begin(); it != s.records.end();) {
        // While lines keep coming, the count goes with the next one written.
        if (now - it->triedAt < kEveryMs) {
            ++it;
            continue;
        }
        if (it->left > 0) {
            // The first newline ends the kind, so a kind must not contain one.
            const qsizetype split = it.key().indexOf(QLatin1Char('\n'));
            write(leftOut(it->left, it.key().left(split), it.key().mid(split + 1)));
        }
        // erase() returns the next record, so this path needs no step.
        it = s.records.erase(it);
    }
}

} // namespace serverlog
