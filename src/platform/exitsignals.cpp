#include "platform/exitsignals.h"

#include <QSocketNotifier>

#include <array>
#include <cerrno>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr std::array kExitSignals{SIGTERM, SIGINT, SIGHUP};

// Written by the handler, read on the GUI thread.
int writeEnd = -1;
volatile std::sig_atomic_t signalled = 0;

// Async-signal-safe only: a flag, write(2), signal(2), raise(3).
extern "C" void onExitSignal(int signal) {
    if (signalled != 0) {
        std::signal(signal, SIG_DFL);
        std::raise(signal);
        return;
    }
    signalled = 1;
    const int savedErrno = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(writeEnd, &byte, 1);
    errno = savedErrno;
}

} // namespace

void installExitSignals(QObject* parent, std::function<void()> onSignal) {
    std::array<int, 2> ends{-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends.data()) != 0)
        return; // the signals keep their default effect
    writeEnd = ends[0];
    const int readEnd = ends[1];
    auto* notifier = new QSocketNotifier(readEnd, QSocketNotifier::Read, parent);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier,
                     [notifier, readEnd, onSignal = std::move(onSignal)] {
                         char byte = 0;
                         while (::read(readEnd, &byte, 1) > 0) {
                         }
                         // Once: a later signal never reaches here, the handler ends the
                         // program itself.
                         notifier->setEnabled(false);
                         onSignal();
                     });
    struct sigaction action {};
    action.sa_handler = onExitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : kExitSignals) {
        // A signal ignored from the start (nohup) stays ignored.
        struct sigaction previous {};
        if (sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN)
            continue;
        sigaction(signal, &action, nullptr);
    }
}
