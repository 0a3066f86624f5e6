/*
 * Turns a ClientSocket's signals into one list of words, so that a test can compare order, repeats
 * and absence of notifications in a single check.
 */
#pragma once
// Every notification of a chat socket, in the order it came, as "lookup", "connecting",
// "connected", "encrypted", "readyRead", "disconnected" or "error:<number>".
#include "platform/clientsocket.h"

#include <QObject>
#include <QString>
#include <QStringList>

struct Recorder {
    QStringList events;

    // The connections have no context object and end only with sock, so this object must not be
    // copied, moved or destroyed while sock can still emit.
    explicit Recorder(ClientSocket& sock) {
        QObject::connect(&sock, &ClientSocket::lookup, [this] { events << "lookup"; });
        QObject::connect(&sock, &ClientSocket::connecting, [this] { events << "connecting"; });
        QObject::connect(&sock, &ClientSocket::connected, [this] { events << "connected"; });
        QObject::connect(&sock, &ClientSocket::encrypted, [this] { events << "encrypted"; });
        QObject::connect(&sock, &ClientSocket::readyRead, [this] { events << "readyRead"; });
        QObject::connect(&sock, &ClientSocket::disconnected, [this] { events << "disconnected"; });
        QObject::connect(&sock, &ClientSocket::error,
                         [this](int code) { events << QStringLiteral("error:%1").arg(code); });
    }
    // Matches whole entries: "error" does not count "error:111".
    qsizetype count(const QString& event) const { return events.count(event); }
};
