#pragma once

#include <QObject>
#include <QString>
#include <functional>

class CueBackend;

// Plays a WAV file without waiting. A newer cue cuts off the one still playing; a file that
// cannot be played gives the system's default sound instead.
//
// The audio stack lives in a module of its own beside the executable (tolvane-audio.so),
// loaded when the first cue plays, so that starting the program does not pay for it. When
// the module cannot be loaded, every cue gives the default sound.
class WavePlayer : public QObject {
    Q_OBJECT
public:
    explicit WavePlayer(QObject* parent = nullptr);

    void setFileName(const QString& fileName) { fileName_ = fileName; }
    QString fileName() const { return fileName_; }
    void play();

    // True once this process has loaded the audio module.
    static bool audioModuleLoaded();

    // Tests record cues instead of playing them. The program never calls this.
    using Observer = std::function<void(const QString& fileName)>;
    static void setObserver(Observer installed);
    // Tests look for the audio module in another folder (the executable's by default). The
    // program never calls this.
    static void setAudioModuleFolder(const QString& folder);

signals:
    // The system's default sound was given in place of a cue.
    void defaultSoundPlayed();

private:
    static void backendFailed(void* player);
    void playDefaultSound();
    CueBackend* backend();

    QString fileName_;
    CueBackend* backend_ = nullptr;
};
