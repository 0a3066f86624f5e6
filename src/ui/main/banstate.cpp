/*
 * Keeps the ban in Options together with the server it came from, and decides whether it holds by
 * comparing it with the current host and port at each question. A timed ban fills the bar with its
 * milliseconds and starts a 100 ms timer. Each tick takes 100 off, so the bar's value is itself
 * the time left, and at the bar's minimum the ban is cleared.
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

BanState::Server BanState::server() const {
    return server_ ? server_() : Server();
}

bool BanState::isBanned() const {
    const Server s = server();
    return options_.bannedOn(s.first, s.second);
}

void BanState::banWithoutEnd() {
    const Server s = server();
    options_.setBanned(true, s.first, s.second);
    c_.banBar->hide();
    // A countdown left from an earlier timed ban would otherwise lift this one when it ran out.
    timer_->stop();
}

void BanState::lift() {
    // The clearing below names no server, so a ban stored for another one has to be kept by
    // leaving here.
    if (options_.banned() && !isBanned())
        return;
    options_.setBanned(false);
    c_.banBar->hide();
    timer_->stop();
}

void BanState::timedBan(qint32 duration) {
    // A duration the bar cannot count down changes nothing: no ban without end by mistake.
    if (duration < c_.banBar->minimum())
        throw Failure(tr("Недопустимая длительность бана: %1.").arg(duration));
    duration_ = duration;
    const Server s = server();
    options_.setBanned(true, s.first, s.second);
    // The maximum goes first: QProgressBar ignores a value outside its range, so a ban longer than
    // the last would not fill the bar.
    c_.banBar->setMaximum(duration);
    c_.banBar->setValue(duration);
    c_.banBar->show();
    timer_->start();
}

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
