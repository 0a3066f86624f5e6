#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <functional>

class QSoundEffect;

// Plays a WAV file without waiting. A newer cue cuts off the one still playing; a file that
// cannot be played gives the system's default sound instead.
class WavePlayer : public QObject {
    Q_OBJECT
public:
    explicit WavePlayer(QObject* parent = nullptr);

    void setFileName(const QString& fileName) { fileName_ = fileName; }
    QString fileName() const { return fileName_; }
    void play();

    // Tests record cues instead of playing them. The program never calls this.
    using Observer = std::function<void(const QString& fileName)>;
    static void setObserver(Observer observer);

private:
    QString fileName_;
    QHash<QString, QSoundEffect*> effects_;
    QSoundEffect* current_ = nullptr;
};
