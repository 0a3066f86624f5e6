/*
 * Polls a clock, alternating event handling with short sleeps.
 */
#include "platform/delay.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

void delay(int milliseconds) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < milliseconds) {
        // Handlers run in here and may change the caller's state.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
}
