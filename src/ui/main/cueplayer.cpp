/*
 * Turns a cue's bare name into a path under Data/Sounds in the data folder and plays it through
 * one reused WavePlayer.
 */
#include "ui/main/cueplayer.h"

#include "platform/programfolder.h"
#include "platform/waveplayer.h"

CuePlayer::CuePlayer(QObject* parent) : QObject(parent), player_(new WavePlayer(this)) {}

void CuePlayer::play(const QString& fileName) {
    player_->setFileName(dataFolder() + QStringLiteral("/Data/Sounds/") + fileName);
    player_->play();
}

QString CuePlayer::fileName() const {
    return player_->fileName();
}
