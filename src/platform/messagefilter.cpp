#include "platform/messagefilter.h"

#include <QString>
#include <QtGlobal>
#include <cstring>

namespace {

QtMessageHandler previousHandler = nullptr;

void filterMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (isExpectedConditionMessage(type, context, message))
        return;
    // Qt hands back its own default handler when none was installed, so there always is one.
    if (previousHandler)
        previousHandler(type, context, message);
}

} // namespace

bool isExpectedConditionMessage(QtMsgType type, const QMessageLogContext& context,
                                const QString& message) {
    // A critical or fatal message is never an expected condition.
    if (type != QtDebugMsg && type != QtInfoMsg && type != QtWarningMsg)
        return false;
    // The audio back end's own categories report missing devices and sound servers.
    if (context.category && std::strncmp(context.category, "qt.multimedia", 13) == 0)
        return true;
    // No sound server running (PulseAudio or a stand-in), or no device at all: a cue then
    // falls back to the beep.
    if (message.startsWith(QLatin1String("PulseAudioService: ")) ||
        message == QLatin1String("No audio device detected"))
        return true;
    // A session without a runtime folder; Qt makes one of its own under /tmp.
    if (message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set")))
        return true;
    return false;
}

void installMessageFilter() {
    const QtMessageHandler previous = qInstallMessageHandler(filterMessage);
    if (previous != filterMessage)
        previousHandler = previous;
}
