#pragma once

#include <QObject>

class Options;
class QProgressBar;
class QTimer;
class QToolButton;

// The ban state: a flag the composer obeys (kept with the options, which store it), a
// countdown that lifts a timed ban by itself, and the indicators that show it.
class BanState : public QObject {
    Q_OBJECT
public:
    struct Controls {
        QToolButton* banImage = nullptr; // BanImage
        QProgressBar* banBar = nullptr;  // ProgressBarBan
    };
    BanState(Options& options, const Controls& controls, QObject* parent);

    bool isBanned() const;
    // The duration of the last timed ban, in milliseconds.
    qint32 duration() const { return duration_; }

    void banWithoutEnd();
    void lift();
    // Fails for a duration below the bar's range; the flag is set all the same.
    void timedBan(qint32 duration);
    // The ban picture follows the flag while connected.
    void showIndicator();
    // Disconnected: both indicators go.
    void hideIndicators();

private slots:
    // One step of the countdown (TimerBan, every 100 ms).
    void onTick();

private:
    Options& options_;
    Controls c_;
    QTimer* timer_ = nullptr;
    qint32 duration_ = 0;
};
