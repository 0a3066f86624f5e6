#include "platform/waveplayer.h"

#include <QApplication>
#include <QFileInfo>
#include <QSoundEffect>
#include <QUrl>

namespace {
WavePlayer::Observer& observer()
{
    static WavePlayer::Observer o;
    return o;
}
} // namespace

WavePlayer::WavePlayer(QObject* parent) : QObject(parent) {}

void WavePlayer::setObserver(Observer o) { observer() = std::move(o); }

void WavePlayer::play()
{
    if (observer()) {
        observer()(fileName_);
        return;
    }
    // Without an audio device QSoundEffect can claim to be playing forever, so the old cue
    // is always stopped rather than trusted to have ended.
    if (current_)
        current_->stop();
    const QFileInfo file(fileName_);
    if (!file.isFile() || !file.isReadable()) {
        QApplication::beep();
        current_ = nullptr;
        return;
    }
    QSoundEffect*& effect = effects_[file.absoluteFilePath()];
    if (!effect) {
        effect = new QSoundEffect(this);
        effect->setSource(QUrl::fromLocalFile(file.absoluteFilePath()));
        connect(effect, &QSoundEffect::statusChanged, this, [effect] {
            if (effect->status() == QSoundEffect::Error)
                QApplication::beep();
        });
    }
    if (effect->status() == QSoundEffect::Error) {
        QApplication::beep();
        return;
    }
    current_ = effect;
    effect->play();
}
