#pragma once

#include <QObject>
#include <QString>

class WavePlayer;

// The sound cues: WAV files in the program's Data/Sounds folder, played by name.
class CuePlayer : public QObject {
    Q_OBJECT
public:
    explicit CuePlayer(QObject* parent = nullptr);

    void play(const QString& fileName);
    // The file of the last cue played, with its folder.
    QString fileName() const;

private:
    WavePlayer* player_ = nullptr;
};
