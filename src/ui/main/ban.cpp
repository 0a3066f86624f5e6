// The ban state: a flag the composer obeys, a countdown that lifts a timed ban by itself,
// and the indicators that show it.
#include "ui/main/mainwindow.h"

#include "core/errors.h"

#include <QProgressBar>
#include <QTimer>

void MainWindow::banWithoutEnd()
{
    BanFlag = true;
    ProgressBarBan->hide();
    TimerBan->stop();
}

void MainWindow::liftBan()
{
    BanFlag = false;
    ProgressBarBan->hide();
    TimerBan->stop();
}

void MainWindow::timedBan(qint32 duration)
{
    BanDuration = duration;
    BanFlag = true;
    if (duration < ProgressBarBan->minimum())
        throw Failure(QStringLiteral("Недопустимая длительность бана: %1.").arg(duration));
    ProgressBarBan->setMaximum(duration);
    ProgressBarBan->setValue(duration);
    ProgressBarBan->show();
    TimerBan->start();
}

void MainWindow::TimerBanTimer()
{
    // The bar keeps its position within its range.
    ProgressBarBan->setValue(qMax(ProgressBarBan->minimum(), ProgressBarBan->value() - 100));
    if (ProgressBarBan->value() > ProgressBarBan->minimum())
        return;
    BanFlag = false;
    TimerBan->stop();
    ProgressBarBan->hide();
}
