#pragma once

// The meeting point of the sound player (platform/waveplayer) and the audio module
// (tolvane-audio.so beside the executable). The module holds everything that needs the
// audio stack, so the program maps that stack only when the first cue plays.

class QObject;
class QString;

class CueBackend {
public:
    virtual ~CueBackend() = default;
    // Starts the file (an absolute path) without waiting, cutting off the cue still
    // playing. When the file turns out not to be playable, now or later, the failure
    // callback given at creation runs.
    virtual void play(const QString& absoluteFilePath) = 0;
    // Cuts off the cue still playing, if any.
    virtual void stop() = 0;
};

using CueFailureCallback = void (*)(void* context);

// The module's one exported function, found by name.
#define TOLVANE_CUE_BACKEND_FACTORY "tolvaneCreateCueBackend"
using CreateCueBackend = CueBackend* (*)(QObject* parent, CueFailureCallback failed, void* context);
