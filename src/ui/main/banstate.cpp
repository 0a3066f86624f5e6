/*
 * Keeps the ban flag in the options and uses the progress bar itself as the clock. timedBan loads
 * the bar with the duration, onTick drains it, and reaching the minimum clears the flag.
 */
#include "ui/main/banstate.h"

#include "core/errors.h"
#include "platform/errorbox.h"
#include "ui/options/options.h"

#include <QProgressBar>
#include <QTimer>
#include <QToolButton>

BanState::BanState(Options& options, const Controls& controls, QObject* parent)
    : QObject(parent), options_(options), c_(controls), timer_(new QTimer(this)) {
    timer_->setObjectName(QStringLiteral("TimerBan"));
    timer_->setInterval(100);
    connect(timer_, &QTimer::timeout, this, handler(this, &BanState::onTick));
}

bool BanState::isBanned() const {
    return options_.banned();
}

void BanState::banWithoutEnd() {
    options_.setBanned(true);
    c_.banBar->hide();
    // A timed ban still counting down would otherwise lift this one when its bar ran out.
    timer_->stop();
}

void BanState::lift() {
    options_.setBanned(false);
    c_.banBar->hide();
    timer_->stop();
}

void BanState::timedBan(qint32 duration) {
    duration_ = duration;
    options_.setBanned(true);
    if (duration < c_.banBar->minimum())
        throw Failure(tr("Недопустимая длительность бана: %1.").arg(duration));
    c_.banBar->setMaximum(duration);
    c_.banBar->setValue(duration);
    c_.banBar->show();
    timer_->start();
}

// The timer fires every 100 ms and takes 100 off the bar. With a minimum of 0, a duration of 250
// goes 150, 50, 0, so the third tick lifts the ban.
void BanState::onTick() {
    // The bar keeps its position within its range.
    c_.banBar->setValue(qMax(c_.banBar->minimum(), c_.banBar->value() - 100));
    if (c_.banBar->value() > c_.banBar->minimum())
        return;
    options_.setBanned(false);
    timer_->stop();
    c_.banBar->hide();
}

void BanState::showIndicator() {
    c_.banImage->setVisible(isBanned());
    c_.banImage->update();
}

void BanState::hideIndicators() {
    c_.banImage->hide();
    c_.banBar->hide();
}
