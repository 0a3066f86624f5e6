// The audio module: cues played through QtMultimedia's QSoundEffect.
#include "audio/cuebackend.h"

#include <QHash>
#include <QObject>
#include <QSoundEffect>
#include <QString>
#include <QUrl>

namespace {

class SoundEffectBackend : public QObject, public CueBackend {
public:
    SoundEffectBackend(QObject* parent, CueFailureCallback failed, void* context)
        : QObject(parent), failed_(failed), context_(context) {
        setObjectName(QStringLiteral("CueBackend"));
    }

    void play(const QString& path) override {
        // Without an audio device QSoundEffect can claim to be playing forever, so the old
        // cue is always stopped rather than trusted to have ended.
        stop();
        QSoundEffect*& effect = effects_[path];
        if (!effect) {
            effect = new QSoundEffect(this);
            effect->setSource(QUrl::fromLocalFile(path));
            connect(effect, &QSoundEffect::statusChanged, this, [this, effect] {
                if (effect->status() == QSoundEffect::Error)
                    failed_(context_);
            });
        }
        if (effect->status() == QSoundEffect::Error) {
            failed_(context_);
            return;
        }
        current_ = effect;
        effect->play();
    }

    void stop() override {
        if (current_)
            current_->stop();
        current_ = nullptr;
    }

private:
    CueFailureCallback failed_;
    void* context_;
    QHash<QString, QSoundEffect*> effects_;
    QSoundEffect* current_ = nullptr;
};

} // namespace

extern "C" Q_DECL_EXPORT CueBackend*
tolvaneCreateCueBackend(QObject* parent, CueFailureCallback failed, void* context) {
    return new SoundEffectBackend(parent, failed, context);
}
