/*
 * Downloads the news file, stores it in the cache file, and after a wait reads that file back to
 * fill the text box and the label. The label starts with built-in news, which stays until a fetch
 * succeeds. An event filter on the label turns mouse events into the hover colour and link
 * opening, and style events into a fresh choice of colour.
 */
#include "ui/main/newsline.h"

#include "core/cp1251.h"
#include "core/systemserver.h"
#include "core/textlines.h"
#include "platform/cachefile.h"
#include "platform/delay.h"
#include "platform/httpfetch.h"
#include "platform/programfolder.h"
#include "ui/options/options.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QUrl>

#include <exception>

namespace {

// Shared by every NewsLine, which is why the static setter can change it.
int waitMilliseconds = 4000;

// Blue and red that stay readable on the background the skin gives the footer.
bool darkBackground(const QWidget* widget) {
    // The parent's palette is asked because the label is drawn over it; a label without a parent
    // is judged by its own.
    const QWidget* behind = widget->parentWidget() ? widget->parentWidget() : widget;
    // Lightness runs from 0 to 1: a #202020 window gives about 0.13 and counts as dark, #f0f0f0
    // gives about 0.94 and does not.
    return behind->palette().color(QPalette::Window).lightnessF() < 0.5;
}

} // namespace

NewsLine::NewsLine(const Options& options, const Controls& controls, QObject* parent)
    : QObject(parent), options_(options), c_(controls), http_(new HttpFetch(this)),
      news_(newsfile::defaults()) {
    http_->setObjectName(QStringLiteral("IdHTTPInfo"));
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(11); // 8 points
    font.setBold(true);
    c_.label->setFont(font);
    c_.label->setTextFormat(Qt::PlainText);
    c_.label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    c_.label->setCursor(Qt::PointingHandCursor);
    // Without tracking, MouseMove would arrive only while a button is held.
    c_.label->setMouseTracking(true);
    c_.label->installEventFilter(this);
    show(news_);
    applyColour();
}

NewsLine::~NewsLine() = default;

void NewsLine::setWaitForTests(int milliseconds) {
    waitMilliseconds = milliseconds;
}

QString NewsLine::cacheFile() const {
    return programFolder() + QStringLiteral("/Data/News.dat");
}

// A count, not a flag: events run during the wait, so a second fetch can start inside the first,
// and isFetching() must hold until both end.
void NewsLine::fetch() {
    const QString address = systemserver::newsAddress(options_.systemServer());
    if (address.isNull())
        return;
    ++fetching_;
    try {
        const QByteArray body = http_->get(QUrl(address));
        cachefile::replace(cacheFile(), body);
        QCoreApplication::processEvents();
        http_->close();
        delay(waitMilliseconds);
        // What is shown comes from the file, not from body, so an overlapping fetch that replaced
        // the file meanwhile wins. An unreadable file leaves the line as it was.
        if (const std::optional<QByteArray> bytes = cachefile::read(cacheFile())) {
            c_.lines->setPlainText(textlines::split(cp1251::decode(*bytes)).join(u'\n'));
            show(newsfile::fromCache(*bytes));
        }
    } catch (const std::exception&) {
        // The news is a courtesy: a failed download, write or read changes nothing shown.
    }
    // Reached after a caught failure too, so the count returns to 0.
    --fetching_;
}

void NewsLine::show(const newsfile::News& news) {
    news_ = news;
    c_.label->setText(news_.caption);
    c_.label->setAccessibleName(news_.caption);
}

void NewsLine::openLink() {
    // Always a web address: the link is put after "http://", so nothing else can open.
    const QUrl target(newsfile::openAddress(news_.link));
    if (target.scheme() != QLatin1StringView("http"))
        return;
    QDesktopServices::openUrl(target);
}

bool NewsLine::eventFilter(QObject* watched, QEvent* event) {
    if (watched != c_.label)
        return QObject::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseMove:
    case QEvent::Enter:
        setUnderMouse(true);
        break;
    case QEvent::Leave:
        setUnderMouse(false);
        break;
    // A press dragged off the label and released outside it opens nothing.
    case QEvent::MouseButtonRelease: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton &&
            c_.label->rect().contains(mouse->position().toPoint()))
            openLink();
        break;
    }
    case QEvent::StyleChange:
    case QEvent::ParentChange:
    case QEvent::Show:
        applyColour();
        break;
    default:
        break;
    }
    // The event is only observed here; the label still handles it itself.
    return QObject::eventFilter(watched, event);
}

void NewsLine::setUnderMouse(bool under) {
    if (underMouse_ == under)
        return;
    underMouse_ = under;
    applyColour();
}

// The label's own style sheet wins over the skin's rule for labels, so the colour and the
// bold face hold under every skin and with the skins off.
void NewsLine::applyColour() {
    // Setting the style sheet raises StyleChange, which comes back here through the event filter;
    // the flag ends that recursion.
    if (colouring_)
        return;
    colouring_ = true;
    const bool dark = darkBackground(c_.label);
    const char* colour =
        underMouse_ ? (dark ? "#ff7070" : "#d00000") : (dark ? "#7ab8ff" : "#0000ff");
    const QString sheet =
        QStringLiteral(
            "QLabel { color: %1; font-family: Tahoma; font-size: 11px; font-weight: bold; }")
            .arg(QLatin1StringView(colour));
    if (c_.label->styleSheet() != sheet)
        c_.label->setStyleSheet(sheet);
    colouring_ = false;
}
