#include "platform/waveplayer.h"

#include "audio/cuebackend.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QLibrary>
#include <QStringList>

#include "platform/installlayout.h"

namespace {

WavePlayer::Observer& observer() {
    static WavePlayer::Observer o;
    return o;
}

// The module is loaded once for the process and never unloaded: the backends it made live
// until their players go.
struct AudioModule {
    QString folder; // empty: the executable's folder
    bool tried = false;
    CreateCueBackend factory = nullptr;
    QLibrary* library = nullptr; // kept for the process, never deleted
};

AudioModule& audioModule() {
    static AudioModule module;
    return module;
}

CreateCueBackend backendFactory() {
    AudioModule& module = audioModule();
    if (!module.tried) {
        module.tried = true;
        // Beside the executable (a build or portable copy), else where an install keeps it.
        QStringList folders;
        if (module.folder.isEmpty()) {
            const QString bin = QCoreApplication::applicationDirPath();
            folders << bin << bin + QStringLiteral("/" TOLVANE_MODULES_FROM_BINDIR);
        } else {
            folders << module.folder;
        }
        for (const QString& folder : folders) {
            const QString path = folder + QStringLiteral("/tolvane-audio.so");
            if (!QFileInfo::exists(path))
                continue;
            auto* library = new QLibrary(path);
            module.factory =
                reinterpret_cast<CreateCueBackend>(library->resolve(TOLVANE_CUE_BACKEND_FACTORY));
            if (module.factory) {
                module.library = library;
                break;
            }
            delete library;
        }
    }
    return module.factory;
}

// A file too short for a WAV header, or without one, can never play; the audio stack is not
// even asked (it would wait on such a file for ever without reporting an error).
bool looksLikeWav(const QFileInfo& file) {
    if (!file.isFile() || file.size() < 44)
        return false;
    QFile wav(file.absoluteFilePath());
    if (!wav.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = wav.read(12);
    return head.size() == 12 && head.startsWith("RIFF") && head.endsWith("WAVE");
}

} // namespace

WavePlayer::WavePlayer(QObject* parent) : QObject(parent) {}

void WavePlayer::setObserver(Observer installed) {
    observer() = std::move(installed);
}

void WavePlayer::setAudioModuleFolder(const QString& folder) {
    AudioModule& module = audioModule();
    module.folder = folder;
    // A module already loaded stays; a failed attempt is tried again in the new folder.
    if (!module.factory)
        module.tried = false;
}

bool WavePlayer::audioModuleLoaded() {
    return audioModule().factory != nullptr;
}

void WavePlayer::backendFailed(void* player) {
    static_cast<WavePlayer*>(player)->playDefaultSound();
}

void WavePlayer::playDefaultSound() {
    QApplication::beep();
    emit defaultSoundPlayed();
}

CueBackend* WavePlayer::backend() {
    if (!backend_) {
        if (const CreateCueBackend create = backendFactory())
            backend_ = create(this, &WavePlayer::backendFailed, this);
    }
    return backend_;
}

void WavePlayer::play() {
    if (observer()) {
        observer()(fileName_);
        return;
    }
    const QFileInfo file(fileName_);
    CueBackend* output = looksLikeWav(file) ? backend() : nullptr;
    if (!output) {
        // A missing file still cuts off the cue that is playing, as a newer cue does.
        if (backend_)
            backend_->stop();
        playDefaultSound();
        return;
    }
    output->play(file.absoluteFilePath());
}
