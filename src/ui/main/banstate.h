#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <utility>

class Options;
class QProgressBar;
class QTimer;
class QToolButton;

// The ban state: a flag the composer obeys (kept with the options, which store it), a
// countdown that lifts a timed ban by itself, and the indicators that show it. A ban belongs
// to the server that gave it and holds only there.
class BanState : public QObject {
    Q_OBJECT
public:
    struct Controls {
        QToolButton* banImage = nullptr; // BanImage
        QProgressBar* banBar = nullptr;  // ProgressBarBan
    };
    BanState(Options& options, const Controls& controls, QObject* parent);

    // The server of the connection, current or last: the one a ban comes from and the one
    // sending goes to.
    using Server = std::pair<QString, int>;
    void setServerSource(std::function<Server()> source) { server_ = std::move(source); }

    // Banned on the current server.
    bool isBanned() const;
    // The duration of the last timed ban, in milliseconds.
    qint32 duration() const { return duration_; }

    void banWithoutEnd();
    // Lifts the ban of the current server; another server's ban stays.
    void lift();
    // Fails for a duration below the bar's range, changing nothing.
    void timedBan(qint32 duration);
    // The ban picture follows the flag while connected.
    void showIndicator();
    // Disconnected: both indicators go.
    void hideIndicators();

private slots:
    // One step of the countdown (TimerBan, every 100 ms).
    void onTick();

private:
    Server server() const;

    Options& options_;
    Controls c_;
    std::function<Server()> server_;
    QTimer* timer_ = nullptr;
    qint32 duration_ = 0;
};
