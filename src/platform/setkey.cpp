#include "platform/setkey.h"

#include <QApplication>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>

void setKey(int key) {
    QTimer::singleShot(0, qApp, [key] {
        QPointer<QWidget> target = QApplication::focusWidget();
        if (!target)
            return;
        // The leading release is what an extended-key keystroke starts with; a widget that
        // sees a release without a press ignores it.
        QKeyEvent release1(QEvent::KeyRelease, key, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &release1);
        if (!target)
            return;
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &press);
        if (!target)
            return;
        QKeyEvent release2(QEvent::KeyRelease, key, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &release2);
    });
}
