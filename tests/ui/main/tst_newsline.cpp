// The news line with a real chat server and a real local HTTP responder standing in for the
// system server.
#include "minihttpserver.h"
#include "testsupport.h"

#include "contrast.h"
#include "core/cp1251.h"
#include "core/newsfile.h"
#include "core/systemserver.h"
#include "platform/clientsocket.h"
#include "platform/httpfetch.h"
#include "ui/main/connection.h"
#include "ui/main/conversationviews.h"
#include "ui/main/mainwindow.h"
#include "ui/main/newsline.h"
#include "ui/options/options.h"

#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

// Runs the whole program against a local chat server and a local HTTP responder, and checks what a
// connection to the chat does to the news line. Opening the chat starts a fetch of /news.dat.
// After a wait, the fetched body goes into the cache file, the info memo, the label's caption and
// the link that a click opens. Most cases fetch known news first, then reconnect with a different
// answer, so that a kept line and a replaced one can be told apart. The list of base addresses and
// the wait are static settings, so init sets both again before each row.
Q_DECLARE_METATYPE(MiniHttpServer::Route)

namespace {

// Looked up on each call, because every row builds a new program and a kept pointer would outlive
// its window.
QLabel* newsLabel() {
    return control<QLabel>("LabelInformation");
}
NewsLine& news() {
    return mainWindow()->news();
}

// A file that cannot be opened gives the same empty result as an empty file, so a caller that
// expects empty bytes has to check that the file exists as well.
QByteArray fileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

MiniHttpServer::Route bodyRoute(const QByteArray& body) {
    MiniHttpServer::Route route;
    route.body = body;
    return route;
}

// Runs f once from inside the fetch, after the download has finished and while the fetch
// waits before it updates the line.
void duringNewsWait(std::function<void()> f) {
    // The timer belongs to the application, not to the caller's frame. Whatever f captures by
    // reference must therefore stay alive until the fetch is over.
    auto* timer = new QTimer(qApp);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, f] {
        // The timer may tick while there is no main window, hence the first test. Fetching with
        // the download no longer running is what marks the wait.
        if (mainWindow() && news().isFetching() && !control<HttpFetch>("IdHTTPInfo")->isRunning()) {
            // Stopped before f runs: f spins event loops of its own, and a timer still ticking
            // there would enter f a second time.
            timer->stop();
            timer->deleteLater();
            f();
        }
    });
    timer->start();
}

} // namespace

class tst_NewsLine : public QObject {
    Q_OBJECT

public slots:
    // QDesktopServices calls this by its name, so it has to remain a slot called "open". It is a
    // public slot because QTest takes the private ones for test cases.
    void open(const QUrl& url) { opened_.append(url.toString()); }

private slots:
    void init();
    void cleanup();

    void defaultsBeforeTheFirstConnection();
    void newsFromTheSystemServer_data();
    void newsFromTheSystemServer();
    void unmatchedSettingFetchesNothing_data();
    void unmatchedSettingFetchesNothing();
    void failuresAreSilent_data();
    void failuresAreSilent();
    void chatGoesOnDuringTheWait();
    void droppedConnectionDuringTheWait();
    void lookOfTheLine();
    void coloursReadableUnderEverySkin_data();
    void coloursReadableUnderEverySkin();
    // Last: quitting leaves the application's event loops unable to run again.
    void quittingDuringTheDownloadKeepsTheCache();

private:
    // Opens the chat and returns once the fetch that the connection started is over.
    void connectAndFetch(int requestsBefore);
    void reconnect();
    // Asked of the running program each time, since the path comes from a news line that is
    // rebuilt for every row.
    QString cache() const { return news().cacheFile(); }

    std::unique_ptr<ProgramFixture> program_;
    std::unique_ptr<FakeServer> chat_;
    std::unique_ptr<MiniHttpServer> http_;
    // Links that would have gone to a browser, in the order of the clicks.
    QStringList opened_;
};

void tst_NewsLine::init() {
    http_ = std::make_unique<MiniHttpServer>();
    QVERIFY(http_->start());
    // The responder has to be listening by now, because its address carries the port it was given.
    // The other two entries only fill the list.
    systemserver::setBaseAddressesForTests({QString::fromLatin1(http_->base()),
                                            QStringLiteral("http://tolvane.example.org"),
                                            QStringLiteral("http://tolvane.example.net")});
    // Short enough to keep most cases quick. A case that needs a longer wait sets it after init
    // and before connecting, and the next init puts this one back.
    NewsLine::setWaitForTests(20);
    program_ = std::make_unique<ProgramFixture>();
    program_->start();
    // The program's folder carries Data/ (its sounds are there).
    QVERIFY(QDir().mkpath(program_->folder() + QStringLiteral("/Data")));
    // The same string as the first base address above; with any difference between the two,
    // nothing would be fetched.
    options().setSystemServer(QString::fromLatin1(http_->base()));
    chat_ = std::make_unique<FakeServer>();
    QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "open");
    opened_.clear();
}

void tst_NewsLine::cleanup() {
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    // The program goes first, while both servers it may still be talking to exist.
    program_.reset();
    chat_.reset();
    http_.reset();
    systemserver::setBaseAddressesForTests({});
}

void tst_NewsLine::connectAndFetch(int requestsBefore) {
    QVERIFY(connectTo(*chat_, QStringLiteral("alice")));
    // The count has to pass requestsBefore because isFetching() is also false before a fetch has
    // begun. Pass the number of requests already answered: 0 for the first connection, 1 after one
    // fetch. A number too low would be satisfied by the old request.
    QTRY_VERIFY(http_->requestCount() > requestsBefore && !news().isFetching());
}

void tst_NewsLine::reconnect() {
    mainWindow()->connection().closeConnection();
    // Waits until the server has seen the old client leave, so that the next connection cannot be
    // mistaken for it.
    QTRY_VERIFY(!chat_->hasClient());
    // Drops the sounds of the first connection and of this disconnect, so that later checks see
    // those of the next connection alone.
    program_->cues.clear();
    program_->boxes.clear();
}

void tst_NewsLine::defaultsBeforeTheFirstConnection() {
    const newsfile::News defaults = newsfile::defaults();
    QCOMPARE(newsLabel()->text(), defaults.caption);
    QCOMPARE(news().link(), defaults.link);
    QTest::mouseClick(newsLabel(), Qt::LeftButton);
    QCOMPARE(opened_, QStringList{QStringLiteral("http://") + defaults.link});
}

// Each row comes after earlier news has replaced the defaults.
void tst_NewsLine::newsFromTheSystemServer_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("lines"); // MemoInfo

    const newsfile::News defaults = newsfile::defaults();
    // The line break that ends the file adds no empty third line to the memo.
    QTest::newRow("caption and link with a path")
        << cp1251::encode(QStringLiteral("Новая версия!\r\nnews.example.org/v2/notes\r\n"))
        << "Новая версия!"
        << "news.example.org/v2/notes"
        << "Новая версия!\nnews.example.org/v2/notes";
    QTest::newRow("one line: empty link") << QByteArray("Only a caption") << "Only a caption"
                                          << ""
                                          << "Only a caption";
    QTest::newRow("lines after the second ignored")
        << QByteArray("First\r\nsecond.example/x\r\nthird\r\nfourth") << "First"
        << "second.example/x"
        << "First\nsecond.example/x\nthird\nfourth";
    // A lone LF separates lines just as CR LF does.
    QTest::newRow("caption shown as plain text")
        << QByteArray("<b>bold</b> <a href='x'>y</a>\nz.example") << "<b>bold</b> <a href='x'>y</a>"
        << "z.example"
        << "<b>bold</b> <a href='x'>y</a>\nz.example";
    // 600 letters, far wider than the window: the row that puts the minimum width check to the
    // test.
    const QString longCaption = QString(600, u'Ж');
    QTest::newRow("long caption") << cp1251::encode(longCaption +
                                                    QStringLiteral("\r\nlong.example"))
                                  << longCaption << "long.example"
                                  << longCaption + QStringLiteral("\nlong.example");
    // An empty caption discards the whole item: the link on the second line is ignored too, and
    // both defaults return. The memo still shows the file as it came, with its empty first line.
    QTest::newRow("empty first line: defaults again")
        << QByteArray("\r\nignored.example\r\n") << defaults.caption << defaults.link
        << "\nignored.example";
    QTest::newRow("empty file: defaults again")
        << QByteArray() << defaults.caption << defaults.link << "";
}

void tst_NewsLine::newsFromTheSystemServer() {
    QFETCH(QByteArray, body);
    QFETCH(QString, caption);
    QFETCH(QString, link);
    QFETCH(QString, lines);

    // Without this first item the "defaults again" rows would also pass if the second fetch had
    // changed nothing.
    http_->setBody("/news.dat", "Earlier news\r\nearlier.example\r\n");
    connectAndFetch(0);
    QCOMPARE(newsLabel()->text(), QStringLiteral("Earlier news"));
    QCOMPARE(news().link(), QStringLiteral("earlier.example"));

    // A new connection fetches again.
    reconnect();
    http_->setBody("/news.dat", body);
    // Measured while the short earlier caption is shown, then compared once the new one is in
    // place.
    const int narrowest = mainWindow()->minimumSizeHint().width();
    connectAndFetch(1);
    QCOMPARE(mainWindow()->minimumSizeHint().width(), narrowest); // no caption widens the window
    // One request for the earlier news and one for this row's.
    QCOMPARE(http_->requestCount("/news.dat"), 2);
    // The cache holds the body byte for byte, in the server's encoding and with its line breaks.
    QCOMPARE(fileBytes(cache()), body);
    // Needed for the empty body, where a missing file would have passed the comparison above.
    QVERIFY(QFileInfo(cache()).exists());
    QCOMPARE(newsLabel()->text(), caption);
    QCOMPARE(newsLabel()->textFormat(), Qt::PlainText);
    QCOMPARE(news().link(), link);
    QCOMPARE(control<QPlainTextEdit>("MemoInfo")->toPlainText(), lines);
    QVERIFY(program_->boxes.isEmpty());

    QTest::mouseClick(newsLabel(), Qt::LeftButton);
    QCOMPARE(opened_, QStringList{QStringLiteral("http://") + link});
}

// Only a base equal to the setting character for character is fetched from.
void tst_NewsLine::unmatchedSettingFetchesNothing_data() {
    QTest::addColumn<QString>("setting");
    // %1 stands for the port, which the test fills in: the rows are made before init has started a
    // responder.
    QTest::newRow("scheme in capitals") << "HTTP://127.0.0.1:%1";
    QTest::newRow("trailing slash") << "http://127.0.0.1:%1/";
    QTest::newRow("leading blank") << " http://127.0.0.1:%1";
    QTest::newRow("empty") << "";
}

void tst_NewsLine::unmatchedSettingFetchesNothing() {
    QFETCH(QString, setting);
    // Differs from both the defaults and the responder's news, so the checks below show that the
    // cache is neither overwritten nor put on the line.
    const QByteArray cacheBefore = "Old\r\nold.example\r\n";
    QFile file(cache());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(cacheBefore);
    file.close();
    http_->setBody("/news.dat", "Fresh\r\nfresh.example\r\n");
    // The empty setting has no place for a port, and arg() would warn about it.
    options().setSystemServer(setting.contains(u'%') ? setting.arg(http_->serverPort()) : setting);

    QVERIFY(connectTo(*chat_, QStringLiteral("alice")));
    QVERIFY(!news().isFetching());
    // Gives a request that starts late the time to reach the responder before the count is
    // checked.
    pump(100);
    QCOMPARE(http_->requestCount(), 0);
    QCOMPARE(fileBytes(cache()), cacheBefore);
    QCOMPARE(newsLabel()->text(), newsfile::defaults().caption);
}

void tst_NewsLine::failuresAreSilent_data() {
    QTest::addColumn<MiniHttpServer::Route>("route");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<bool>("blockCache");

    MiniHttpServer::Route notFound;
    notFound.status = 404;
    notFound.reason = "Not Found";
    // A body that would make valid news, so a fetch that overlooked the status would show up in
    // the caption.
    notFound.body = "Missing\r\nmissing.example\r\n";
    QTest::newRow("HTTP 404") << notFound << false << false;
    MiniHttpServer::Route closed;
    closed.mode = MiniHttpServer::Mode::CloseAtOnce;
    QTest::newRow("closed without an answer") << closed << false << false;
    // The body is never asked for: the test points the program at a closed port instead.
    QTest::newRow("connection refused") << bodyRoute("x") << true << false;
    // One byte over the limit, the smallest body that has to be refused.
    QTest::newRow("body over 16 MiB")
        << bodyRoute(QByteArray(HttpFetch::kMaxBodySize + 1, 'a')) << false << false;
    QTest::newRow("cache file cannot be replaced")
        << bodyRoute("Fresh\r\nfresh.example\r\n") << false << true;
}

// The line keeps the earlier news, the cache keeps its bytes, nothing is shown or played,
// and the chat goes on.
void tst_NewsLine::failuresAreSilent() {
    QFETCH(MiniHttpServer::Route, route);
    QFETCH(bool, refused);
    QFETCH(bool, blockCache);

    const QByteArray earlier = "Earlier news\r\nearlier.example\r\n";
    http_->setBody("/news.dat", earlier);
    connectAndFetch(0);
    QCOMPARE(newsLabel()->text(), QStringLiteral("Earlier news"));
    reconnect();

    http_->setRoute("/news.dat", route);
    if (blockCache) {
        // A folder where the file must go: it cannot be replaced.
        QVERIFY(QFile::remove(cache()));
        // The entry inside keeps the folder from being removed as an empty one to make way for the
        // file.
        QVERIFY(QDir().mkpath(cache() + QStringLiteral("/inside")));
    }
    if (refused) {
        QTcpServer closedPort;
        // Port 0 lets the system choose a free port. Once the socket is closed nothing listens
        // there, and a connection to it is refused.
        QVERIFY(closedPort.listen(QHostAddress::LocalHost, 0));
        const QString base = QStringLiteral("http://127.0.0.1:%1").arg(closedPort.serverPort());
        closedPort.close();
        // List and setting change together. If they differed, no fetch would start and the row
        // would pass without any refusal.
        systemserver::setBaseAddressesForTests({base});
        options().setSystemServer(base);
        QVERIFY(connectTo(*chat_, QStringLiteral("alice")));
        // connectAndFetch would time out here, since the responder's count stays at 1.
        QTRY_VERIFY(!news().isFetching());
    } else {
        connectAndFetch(1);
    }

    QCOMPARE(newsLabel()->text(), QStringLiteral("Earlier news"));
    QCOMPARE(news().link(), QStringLiteral("earlier.example"));
    if (blockCache)
        QVERIFY(QFileInfo(cache()).isDir());
    else
        QCOMPARE(fileBytes(cache()), earlier);
    QVERIFY(program_->boxes.isEmpty());
    // Just the sound of the connection itself, with none added for the failed fetch.
    QCOMPARE(program_->cues, QStringList{QStringLiteral("Complete.wav")});
    QCOMPARE(control<QLabel>("LabelStatus")->text(), QStringLiteral("Соединение выполнено"));

    // Still connected: a message goes out and one comes in.
    QVERIFY(mainWindow()->connection().isOpen());
    control<QPlainTextEdit>("Edit1")->setPlainText(QStringLiteral("still here"));
    control<QPushButton>("Button1")->click();
    QVERIFY(chat_->waitForBytes("#Malice;still here"));
    chat_->sendText(QStringLiteral("#MBob;welcome back"));
    QTRY_VERIFY(mainWindow()->views().publicText().contains(QStringLiteral("welcome back")));
}

// While the fetch waits, received messages are shown, the user types and sends, and the line
// is updated only once the wait is over.
void tst_NewsLine::chatGoesOnDuringTheWait() {
    // Has to leave room for the whole exchange below, which normally takes a small part of it.
    NewsLine::setWaitForTests(1500);
    http_->setBody("/news.dat", "After the wait\r\nafter.example\r\n");
    // Results are only recorded inside the callback and checked afterwards, because a failing
    // QVERIFY in there would leave the callback and not the test.
    bool shownDuringWait = false, sentDuringWait = false, stillWaiting = false;
    QString captionDuringWait;
    duringNewsWait([&] {
        chat_->sendText(QStringLiteral("#MBob;привет во время ожидания"));
        shownDuringWait = QTest::qWaitFor(
            [] {
                return mainWindow()->views().publicText().contains(
                    QStringLiteral("привет во время ожидания"));
            },
            1000);
        QTest::keyClicks(control<QPlainTextEdit>("Edit1"), QStringLiteral("hi"));
        QTest::keyClick(control<QPlainTextEdit>("Edit1"), Qt::Key_Return);
        sentDuringWait = chat_->waitForBytes("#Malice;hi", 1000);
        captionDuringWait = newsLabel()->text();
        // Read last: if the fetch is still on at this point, everything before it happened during
        // the wait.
        stillWaiting = news().isFetching();
    });

    // Returns only when the fetch is over, so the callback has run by then and its references to
    // the locals here were still valid.
    connectAndFetch(0);
    QVERIFY(shownDuringWait);
    QVERIFY(sentDuringWait);
    QVERIFY(stillWaiting);
    QCOMPARE(captionDuringWait, newsfile::defaults().caption);
    QCOMPARE(newsLabel()->text(), QStringLiteral("After the wait"));
    QTRY_COMPARE(control<QPlainTextEdit>("Edit1")->toPlainText(), QString());
}

// The server drops the chat in the middle of the fetch: the disconnected handling runs then,
// and the fetch still completes.
void tst_NewsLine::droppedConnectionDuringTheWait() {
    // Longer than the 900 ms the callback allows, so that the disconnected state has to appear
    // before the wait ends.
    NewsLine::setWaitForTests(1000);
    http_->setBody("/news.dat", "After the drop\r\ndrop.example\r\n");
    bool idleDuringWait = false;
    duringNewsWait([&] {
        chat_->closeClient();
        idleDuringWait = QTest::qWaitFor(
            [] {
                return control<QLabel>("LabelStatus")->text() == QStringLiteral("Разьединено") &&
                       control<QToolButton>("Button2")->isEnabled() &&
                       !control<QToolButton>("Button3")->isEnabled();
            },
            900);
    });

    // Opened by hand: the connection is gone by the time the fetch returns.
    Connection& link = mainWindow()->connection();
    link.setNick(QStringLiteral("alice"));
    chatSocket()->setHost(QStringLiteral("127.0.0.1"));
    chatSocket()->setPort(chat_->port());
    chatSocket()->open();
    QTRY_VERIFY(http_->requestCount() == 1 && !news().isFetching());
    QVERIFY(idleDuringWait);
    QVERIFY(!mainWindow()->connection().isOpen());
    // Only looked for among the cues, since the connection may have played a sound of its own
    // first.
    QVERIFY(program_->cues.contains(QStringLiteral("Offline.wav")));
    QCOMPARE(newsLabel()->text(), QStringLiteral("After the drop"));
    QCOMPARE(news().link(), QStringLiteral("drop.example"));
    QVERIFY(program_->boxes.isEmpty());
}

// Bold, right-aligned, a hand cursor; blue, red while the mouse moves over it, blue again
// once it has left.
void tst_NewsLine::lookOfTheLine() {
    QLabel* label = newsLabel();
    QCOMPARE(label->cursor().shape(), Qt::PointingHandCursor);
    QVERIFY(label->font().bold());
    QCOMPARE(label->font().family(), QStringLiteral("Tahoma"));
    QVERIFY(label->alignment() & Qt::AlignRight);
    // The label reaches to within 10 pixels of the footer's right edge, so right-aligned text does
    // end up at the right.
    QVERIFY(label->geometry().right() >= label->parentWidget()->width() - 10);

    auto colour = [label] { return label->palette().color(label->foregroundRole()); };
    options().setSkin(false);
    QEvent leave(QEvent::Leave);
    // Starts from the colour without the mouse, wherever the pointer happens to be.
    QApplication::sendEvent(label, &leave);
    QCOMPARE(colour(), QColor(Qt::blue));
    QTest::mouseMove(label, label->rect().center());
    QTRY_COMPARE(colour().name(), QColor(0xd0, 0, 0).name());
    QApplication::sendEvent(label, &leave);
    QCOMPARE(colour(), QColor(Qt::blue));
}

void tst_NewsLine::coloursReadableUnderEverySkin_data() {
    QTest::addColumn<QString>("skin");
    // The rows come from the program's own list, so a skin added there is tested without a change
    // here.
    for (const QString& skin : Options::skinCaptions())
        QTest::newRow(qPrintable(skin)) << skin;
}

// Under every skin the line stays a blue that reads against the footer, and turns a red that
// reads too.
void tst_NewsLine::coloursReadableUnderEverySkin() {
    QFETCH(QString, skin);
    options().setSkin(true);
    options().setSkinName(skin);
    QLabel* label = newsLabel();
    // Read after the skin is set, because the footer's colour changes with it.
    const QColor background = label->parentWidget()->palette().color(QPalette::Window);
    auto colour = [label] { return label->palette().color(label->foregroundRole()); };
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(label, &leave);

    const QColor blue = colour();
    // Blue must exceed 4/3 of the larger of red and green: with 120 as the larger, 2 * 120 / 1.5
    // is 160, so blue has to be at least 161. The red further down has to be more than twice the
    // others.
    QVERIFY2(blue.blue() > 2 * qMax(blue.red(), blue.green()) / 1.5, qPrintable(blue.name()));
    // 4.5 is the WCAG minimum contrast for text of normal size.
    QVERIFY2(contrast::ratio(blue, background) >= 4.5,
             qPrintable(blue.name() + " on " + background.name()));
    // An earlier row may have left the pointer on the label; going to the corner first makes the
    // next move a real entry.
    QTest::mouseMove(mainWindow(), QPoint(1, 1));
    QTest::mouseMove(label, label->rect().center());
    QTRY_VERIFY(colour() != blue);
    const QColor red = colour();
    QVERIFY2(red.red() > 2 * qMax(red.green(), red.blue()), qPrintable(red.name()));
    QVERIFY2(contrast::ratio(red, background) >= 4.5,
             qPrintable(red.name() + " on " + background.name()));
}

// The window is closed while the body is still arriving: the download ends there, and the
// cache keeps the file it had.
void tst_NewsLine::quittingDuringTheDownloadKeepsTheCache() {
    const QByteArray earlier = "Earlier news\r\nearlier.example\r\n";
    QFile file(cache());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(earlier);
    file.close();
    // News that must reach neither the cache nor the line, since the download is cut off before it
    // is complete.
    MiniHttpServer::Route held = bodyRoute("Half of it\r\nhalf.example\r\n");
    held.mode = MiniHttpServer::Mode::Hold;
    http_->setRoute("/news.dat", held);
    NewsLine::setWaitForTests(4000);
    bool closedDuringDownload = false;
    // duringNewsWait does not fit here: it fires after the download, while this case has to close
    // the window during it.
    auto* timer = new QTimer(this);
    timer->setInterval(10);
    connect(timer, &QTimer::timeout, timer, [&closedDuringDownload, timer, this] {
        if (http_->requestCount() > 0 && control<HttpFetch>("IdHTTPInfo")->isRunning()) {
            timer->stop();
            closedDuringDownload = true;
            mainWindow()->close();
            // Under exec() the quit that the close asks for ends every event loop; the test
            // runs outside exec(), where only exit() does that.
            QCoreApplication::exit(0);
        }
    });
    timer->start();

    Connection& link = mainWindow()->connection();
    link.setNick(QStringLiteral("alice"));
    chatSocket()->setHost(QStringLiteral("127.0.0.1"));
    chatSocket()->setPort(chat_->port());
    QElapsedTimer clock;
    // Started before the connection opens, so the time covers the entire fetch. A wait of 4000 ms
    // that still ran would exceed the 3000 allowed below, although the QTRY_VERIFY with its 5
    // seconds would let it through.
    clock.start();
    chatSocket()->open();
    QTRY_VERIFY(closedDuringDownload && !news().isFetching());
    QVERIFY2(clock.elapsed() < 3000, "the 4000 ms wait still ran after the quit");
    QCOMPARE(fileBytes(cache()), earlier);
    QCOMPARE(newsLabel()->text(), newsfile::defaults().caption);
}

// QTest runs the private slots in the order of their declaration in the class, so moving a
// definition changes nothing, but a new case has to be declared before the quitting one.
QTEST_MAIN(tst_NewsLine)
#include "tst_newsline.moc"
