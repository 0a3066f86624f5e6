// "Обновить" in the connect dialog against a real local HTTP responder: the downloaded list,
// its cache file, the bar and the count, the failures, and the dialog and the chat connection
// staying usable after them.
#include "minihttpserver.h"
#include "testsupport.h"

#include "core/cp1251.h"
#include "core/systemserver.h"
#include "platform/clientsocket.h"
#include "platform/httpfetch.h"
#include "platform/richview.h"
#include "ui/connect/connectdialog.h"
#include "ui/main/connection.h"
#include "ui/main/mainwindow.h"
#include "ui/options/options.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionHeader>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <csignal>
#include <memory>
#include <sys/resource.h>

namespace {

// The exact text missingCacheAfterTheWait expects in the dialog's own box.
const QString kNoServersText = QStringLiteral(
    "Сервера для подключения не доступны в данный момент, попробуйте повторить попытку позднее!");
// The position in this array is the icon number of the list file, so the order matters: 0 is the
// globe, 4 the network.
const char* const kIconFiles[] = {"globe", "prohibited", "house", "gear", "network"};
// A valid one-line cache. Loading it would give two rows with the local network one, so a list
// that still has its nine built-in rows was not refilled from it.
const QByteArray kOldCache = "Old|old.example|2009|Нет|0|\r\n";

// The list icon a row shows: its index 0 to 4, or -1 for no picture.
int iconIndex(const QTreeWidgetItem* item) {
    // QIcon has no comparison of its own, so the icon is recognised by its pixels: the row's
    // picture and the known files are drawn at 16 by 16 and compared as images.
    const QIcon icon = item->icon(0);
    if (icon.isNull())
        return -1;
    const QImage shown = icon.pixmap(16, 16).toImage();
    for (int i = 0; i < int(std::size(kIconFiles)); ++i) {
        const QIcon known(QStringLiteral(":/resources/icons/%1.svg").arg(kIconFiles[i]));
        if (known.pixmap(16, 16).toImage() == shown)
            return i;
    }
    // A picture that matches none of the files. It differs from -1 on purpose, so a wrong picture
    // cannot pass for a missing one.
    return -2;
}

// Each row as "name|host|port|online|icon" (icon -1 for none).
QStringList rowsOf(const ConnectDialog& dialog) {
    const ConnectDialogControls ui = connectControls(&dialog);
    QStringList rows;
    for (int i = 0; i < ui.serverList->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = ui.serverList->topLevelItem(i);
        // The call with four strings fills %1 to %4 in one pass, and the number then takes %5. A
        // row A, h1, 2009, x with the globe becomes "A|h1|2009|x|0".
        rows << QStringLiteral("%1|%2|%3|%4|%5")
                    .arg(item->text(0), item->text(1), item->text(2), item->text(3))
                    .arg(iconIndex(item));
    }
    return rows;
}

// The row the dialog adds itself after the last downloaded line. Its absence from an expected list
// means that the fill stopped early.
const QString kLocalRow = QStringLiteral("Локальная сеть|localhost|2009|Нет данных|4");

QByteArray readFile(const QString& path) {
    QFile file(path);
    // The marker keeps a file that cannot be opened apart from an empty one, which is a valid
    // result when the downloaded body is empty.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    // QVERIFY leaves only this helper: the test is marked as failed, but its function goes on
    // after the call.
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// The folder Data beside the executable, which a real copy of the program always has.
void withDataFolder(const ProgramFixture& program) {
    QDir().mkpath(program.folder() + QStringLiteral("/Data"));
}

// A port on 127.0.0.1 where nothing listens.
quint16 closedPort() {
    QTcpServer probe;
    // Port 0 lets the system pick an unused port. Once the listener is closed again, a connection
    // to that number is refused.
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

} // namespace

// Lets a Route travel as a column of a test data table, as failedDownload_data needs.
Q_DECLARE_METATYPE(MiniHttpServer::Route)

class tst_ServerRefresh : public QObject {
    Q_OBJECT

    // Each test function has a program of its own, in a fresh folder and store; it starts
    // it when its settings are in place.
    std::unique_ptr<ProgramFixture> program_;

    // Created in init() and deleted in cleanup(), so every test function has a responder with its
    // own port and request count.
    MiniHttpServer* http_ = nullptr;

    // The responder is the first system-server base, so the default setting fetches from it.
    void useBases(const QStringList& bases) { systemserver::setBaseAddressesForTests(bases); }

private slots:
    void init() {
        // Shortens the pause between the download and the filling of the list to 60 ms. Tests that
        // look at the pause itself set a longer one before they press the button.
        ConnectDialog::setRefreshWaitForTests(60);
        http_ = new MiniHttpServer;
        // The responder has to listen before its address is put among the bases, since the address
        // carries the port.
        QVERIFY(http_->start());
        useBases({QString::fromLatin1(http_->base()), QStringLiteral("http://tolvane.example.org"),
                  QStringLiteral("http://tolvane.example.net")});
        // Only the fixture is made here. The test calls start() itself, so it can preset settings
        // or change the bases first.
        program_ = std::make_unique<ProgramFixture>();
    }

    void cleanup() {
        // The program goes first, while the responder it may still be connected to exists. The
        // base addresses are shared by the whole process and are cleared last, so that the next
        // test does not inherit a dead port.
        program_.reset();
        delete http_;
        http_ = nullptr;
        useBases({});
    }

    // A line holds name, host, port, online time and icon number, with a bar after each field, the
    // last one included. The rows give the list as rowsOf prints it, and conversionError says
    // whether an error box is expected.
    void fillFromDownload_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<bool>("conversionError");
        QTest::newRow("two lines")
            << cp1251::encode(
                   QStringLiteral("A|h1|2009|Нет данных|0|\r\nB|h2|2222|10.00 - 20.00|3|\r\n"))
            << QStringList{QStringLiteral("A|h1|2009|Нет данных|0"),
                           QStringLiteral("B|h2|2222|10.00 - 20.00|3"), kLocalRow}
            << false;
        // No lines is a complete fill, not an error: the local network row alone is left.
        QTest::newRow("empty file") << QByteArray() << QStringList{kLocalRow} << false;
        // What follows the fifth bar is ignored.
        QTest::newRow("trailing word")
            << QByteArray("A|h|2009|x|2|extra") << QStringList{"A|h|2009|x|2", kLocalRow} << false;
        // Spaces around a field belong to it and reach the list unchanged.
        QTest::newRow("untrimmed spaces") << QByteArray(" A | h |2009| x |1|")
                                          << QStringList{" A | h |2009| x |1", kLocalRow} << false;
        // 7 is a number but has no picture, so the row stays without one and the fill goes on to
        // the local network row.
        QTest::newRow("icon 7") << QByteArray("A|h|2009|x|7|\n")
                                << QStringList{"A|h|2009|x|-1", kLocalRow} << false;
        // A lone line feed ends a line too, and the last line needs no end at all.
        QTest::newRow("bare line feeds, no end")
            << QByteArray("A|h|1|x|0|\nB|h|2|y|4|")
            << QStringList{"A|h|1|x|0", "B|h|2|y|4", kLocalRow} << false;
        // Without its closing bar the icon field does not count. The four texts are already in the
        // row, which keeps no icon, and the fill ends there without the local network row.
        QTest::newRow("no closing bar")
            << QByteArray("A|h|2009|x|2") << QStringList{"A|h|2009|x|-1"} << true;
        // The fill stops at the bad line: the row after it never appears.
        QTest::newRow("bad line in the middle")
            << QByteArray("A|h|1|x|0|\r\nnonsense\r\nC|h|1|x|0|\r\n")
            << QStringList{"A|h|1|x|0", "||||-1"} << true;
        // An empty line is a bad line like any other: it leaves a row with four empty texts and no
        // icon, and C is not reached.
        QTest::newRow("empty line") << QByteArray("A|h|1|x|0|\r\n\r\nC|h|1|x|0|\r\n")
                                    << QStringList{"A|h|1|x|0", "||||-1"} << true;
        // The 14 bytes are three for the name, nine for the fields and bars and two for the line
        // end. 0x98 has no character in Windows-1251, so the expected name is taken from the
        // decoder instead of being spelled out.
        QTest::newRow("control bytes and 0x98")
            << QByteArray("\x01\x98\xff|h|1|x|3|\r\n", 14)
            << QStringList{cp1251::decode(QByteArray("\x01\x98\xff")) + "|h|1|x|3", kLocalRow}
            << false;
    }

    // The first refresh on a machine without a cache file: the download is stored byte for
    // byte and shown; the local network row ends a complete fill; a bad icon field stops it.
    void fillFromDownload() {
        QFETCH(QByteArray, body);
        QFETCH(QStringList, rows);
        QFETCH(bool, conversionError);
        // Set before the program starts, so the responder has its answer ready whenever a request
        // comes.
        http_->setBody("/brisvosrv.dat", body);
        program_->start();
        withDataFolder(*program_);
        ConnectDialog dialog(options(), mainWindow());
        const ConnectDialogControls ui = connectControls(&dialog);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        const QString cache = program_->folder() + QStringLiteral("/Data/Servers.dat");
        QCOMPARE(ConnectDialog::serverCacheFile(), cache);
        // The file must be absent now, or the comparison after the refresh could not show that the
        // download created it.
        QVERIFY(!QFileInfo::exists(cache));

        // The press returns only when the whole refresh is over, download and pause included,
        // because the dialog runs the event loop meanwhile. The checks can therefore follow
        // directly.
        QTest::mouseClick(ui.refreshButton, Qt::LeftButton);

        QCOMPARE(http_->requestCount(), 1);
        QCOMPARE(http_->requests()[0].path, QByteArray("/brisvosrv.dat"));
        // Compared as raw bytes: a bad line ends the fill but does not change what is stored.
        QCOMPARE(readFile(cache), body);
        QCOMPARE(rowsOf(dialog), rows);
        QCOMPARE(program_->boxes.size(), conversionError ? 1 : 0);
        if (conversionError) {
            QCOMPARE(program_->boxes[0].icon, msgbox::Icon::Error);
            QCOMPARE(program_->boxes[0].title, QStringLiteral("Tolvane"));
            // Only the presence of a text is required here, not its wording.
            QVERIFY(!program_->boxes[0].text.isEmpty());
        }
        QVERIFY(!ui.serverListProgress->isVisible());
        // The count is renewed by a timer, so it may lag behind the list for a moment. The local
        // network row is counted too: two downloaded lines show 3.
        QTRY_COMPARE_WITH_TIMEOUT(ui.serverCountLabel->text(),
                                  QStringLiteral("Всего серверов: %1").arg(rows.size()), 100);
    }

    // What the user sees during a refresh: the bar while the list comes in, "Поиск
    // серверов..." per piece, an empty list with the bar during the wait, then the count.
    void refreshSequence() {
        MiniHttpServer::Route route;
        route.body = "A|h1|2009|x|0|\r\nB|h2|2222|y|3|\r\nC|h3|3333|z|1|\r\n";
        // Three pieces 120 ms apart leave gaps longer than the 100 ms of the count timer, so both
        // texts of the label get their turn.
        route.mode = MiniHttpServer::Mode::Pieces;
        route.pieces = 3;
        route.pieceIntervalMs = 120;
        http_->setRoute("/brisvosrv.dat", route);
        // Long enough for the look at the list 120 ms into the pause to fall well inside it.
        ConnectDialog::setRefreshWaitForTests(300);
        program_->start();
        withDataFolder(*program_);
        ConnectDialog dialog(options(), mainWindow());
        const ConnectDialogControls ui = connectControls(&dialog);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QVERIFY(!ui.serverListProgress->isVisible());

        QStringList labels;
        int piecesWithBar = 0;
        int pieces = 0;
        // Counts the pieces and, separately, those that arrived with the bar on screen; the two
        // numbers must agree in the end.
        connect(ui.serverFetch, &HttpFetch::work, &dialog, [&] {
            ++pieces;
            piecesWithBar += ui.serverListProgress->isVisible();
        });
        bool waitSeen = false;
        bool barDuringWait = false;
        int rowsDuringWait = -1;
        connect(ui.serverFetch, &HttpFetch::disconnected, &dialog, [&] {
            // Only the first disconnect schedules the look at the list, so a later one cannot
            // overwrite what was seen.
            if (waitSeen)
                return;
            waitSeen = true;
            // The look is delayed because at the moment of the disconnect the pause has not yet
            // begun to show.
            QTimer::singleShot(120, &dialog, [&] {
                barDuringWait = ui.serverListProgress->isVisible();
                rowsDuringWait = ui.serverList->topLevelItemCount();
            });
        });
        // The press below blocks, so the label is watched by a timer that runs inside the refresh.
        // A text is noted only when it differs from the last one, which gives the order of the
        // changes.
        QTimer sampler;
        connect(&sampler, &QTimer::timeout, &dialog, [&] {
            if (labels.isEmpty() || labels.last() != ui.serverCountLabel->text())
                labels << ui.serverCountLabel->text();
        });
        sampler.start(5);

        QTest::mouseClick(ui.refreshButton, Qt::LeftButton);
        sampler.stop();

        // Two of the three pieces may arrive in one read, so fewer signals than pieces are
        // accepted, but a single one would show no sequence.
        QVERIFY(pieces >= 2);
        QCOMPARE(piecesWithBar, pieces);
        // The per-piece text and the dialog's 100 ms count take turns while pieces arrive.
        const qsizetype searching = labels.indexOf(QStringLiteral("Поиск серверов..."));
        QVERIFY2(searching >= 0, qPrintable(labels.join(u',')));
        // The count found after the searching text is still 9, the built-in rows: the old list
        // stays in place while the download runs.
        QVERIFY2(labels.indexOf(QStringLiteral("Всего серверов: 9"), searching) > searching,
                 qPrintable(labels.join(u',')));
        QVERIFY(waitSeen);
        QVERIFY(barDuringWait);
        // The list is emptied before the pause, and the new rows come only after it.
        QCOMPARE(rowsDuringWait, 0);
        // Three downloaded rows and the local network row.
        QCOMPARE(ui.serverList->topLevelItemCount(), 4);
        QVERIFY(!ui.serverListProgress->isVisible());
        QCOMPARE(ui.serverCountLabel->text(), QStringLiteral("Всего серверов: 4"));
        QVERIFY(program_->boxes.isEmpty());
    }

    void secondPressDuringARefresh_data() {
        QTest::addColumn<bool>("duringDownload");
        QTest::newRow("during the download") << true;
        QTest::newRow("during the wait") << false;
    }

    // Pressing "Обновить" again while a refresh runs neither fetches again nor fills the
    // list twice.
    void secondPressDuringARefresh() {
        // The responder holds its answer until release(), so the test decides how long the
        // download lasts and where the second press falls.
        QFETCH(bool, duringDownload);
        MiniHttpServer::Route held;
        held.body = "A|h|1|x|0|\r\nB|h|2|y|3|\r\n";
        held.mode = MiniHttpServer::Mode::Hold;
        http_->setRoute("/brisvosrv.dat", held);
        // Leaves room for the second press, which comes 50 ms after the disconnect in the second
        // case.
        ConnectDialog::setRefreshWaitForTests(200);
        program_->start();
        withDataFolder(*program_);
        ConnectDialog dialog(options(), mainWindow());
        const ConnectDialogControls ui = connectControls(&dialog);
        dialog.show();
        // Tells that the request has reached the responder. In the first case the second press
        // follows at once; in the other case this is only noted.
        bool pressed = false;
        QTimer poll;
        connect(&poll, &QTimer::timeout, &dialog, [&] {
            if (pressed || http_->requestCount() == 0)
                return;
            // Set before the press, which may run the event loop and bring the next tick in here
            // again.
            pressed = true;
            if (duringDownload) {
                QTest::mouseClick(ui.refreshButton, Qt::LeftButton);
                // Released only after the second press, so that press surely meets a running
                // download.
                http_->release();
            }
        });
        poll.start(5);
        // In the second case the empty list shows that the pause has begun, and the press is
        // placed 50 ms into it.
        connect(ui.serverFetch, &HttpFetch::disconnected, &dialog, [&] {
            if (!duringDownload && ui.serverList->topLevelItemCount() == 0)
                QTimer::singleShot(50, &dialog,
                                   [&] { QTest::mouseClick(ui.refreshButton, Qt::LeftButton); });
        });
        // Scheduled before the first press, as nothing after that press runs until the refresh is
        // over.
        if (!duringDownload)
            QTimer::singleShot(100, &dialog, [this] { http_->release(); });

        QTest::mouseClick(ui.refreshButton, Qt::LeftButton);
        poll.stop();

        QVERIFY(pressed);
        // One request shows that the second press fetched nothing. The rows below, listed once,
        // show that it did not fill the list again either.
        QCOMPARE(http_->requestCount(), 1);
        QVERIFY(program_->boxes.isEmpty());
        QCOMPARE(rowsOf(dialog), (QStringList{"A|h|1|x|0", "B|h|2|y|3", kLocalRow}));
        QVERIFY(!ui.serverListProgress->isVisible());
    }

    void settingNamesNoBase_data() {
        // The %1 is replaced by the responder's port, so both texts lead to a live server and
        // differ from its base only in spelling.
        QTest::addColumn<QString>("setting");
        QTest::newRow("letter case") << QStringLiteral("HTTP://127.0.0.1:%1");
        QTest::newRow("trailing slash") << QStringLiteral("http://127.0.0.1:%1/");
    }

    // Only a text equal to a configured base downloads: nothing reaches the responder and
    // the list and the cache stay as they were.
    void settingNamesNoBase() {
        QFETCH(QString, setting);
        // A usable answer is ready, so a request sent by mistake would be counted and would change
        // the list.
        http_->setBody("/brisvosrv.dat", "A|h|1|x|0|");
        program_->start();
        withDataFolder(*program_);
        options().setSystemServer(setting.arg(http_->serverPort()));
        // Something must be in the cache for the test to see that it was left alone.
        writeFile(ConnectDialog::serverCacheFile(), kOldCache);
        ConnectDialog dialog(options(), mainWindow());
        const ConnectDialogControls ui = connectControls(&dialog);
        dialog.show();
        QTest::mouseClick(ui.refreshButton, Qt::LeftButton);
        // Gives a request sent by mistake the time to arrive before the count is read.
        pump(100);
        QCOMPARE(http_->requestCount(), 0);
        QCOMPARE(ui.serverList->topLevelItemCount(), 9);
        QCOMPARE(readFile(ConnectDialog::serverCacheFile()), kOldCache);
        QVERIFY(!ui.serverListProgress->isVisible());
        QVERIFY(program_->boxes.isEmpty());
    }

    void failedDownload_data() {
        QTest::addColumn<QString>("base"); // empty: the responder
        QTest::addColumn<MiniHttpServer::Route>("route");
        QTest::addColumn<QString>("textPart");
        MiniHttpServer::Route notFound;
        notFound.status = 404;
        notFound.reason = "Not Found";
        // The body is a valid list, so a refresh that ignored the status would fill the list and
        // be noticed.
        notFound.body = "A|h|1|x|0|";
        QTest::newRow("HTTP 404") << QString() << notFound << "404";
        // The last column is a part of the expected message, so the wording around it may change.
        QTest::newRow("refused") << QStringLiteral("http://127.0.0.1:%1").arg(closedPort())
                                 << MiniHttpServer::Route() << "отклонил";
        // The top-level name .invalid is reserved and does not resolve, so the lookup fails
        // without depending on a real host.
        QTest::newRow("unknown host") << QStringLiteral("http://tolvane-nohost.invalid")
                                      << MiniHttpServer::Route() << "tolvane-nohost.invalid";
        MiniHttpServer::Route huge;
        // One byte over the limit, the smallest body that must be refused.
        huge.body = QByteArray(HttpFetch::kMaxBodySize + 1, 'x');
        QTest::newRow("oversize, declared") << QString() << huge << "МиБ";
        // The same body without its length: the excess can then be noticed only while the data
        // comes in, not from the header.
        huge.sendLength = false;
        QTest::newRow("oversize, undeclared") << QString() << huge << "МиБ";
        MiniHttpServer::Route silent;
        silent.mode = MiniHttpServer::Mode::CloseAtOnce;
        QTest::newRow("closed without an answer") << QString() << silent << "";
    }

    // A failed download reaches the error box with its own text; the cache keeps every byte,
    // the list its rows; the dialog refreshes fine afterwards and the chat goes on.
    void failedDownload() {
        QFETCH(QString, base);
        QFETCH(MiniHttpServer::Route, route);
        QFETCH(QString, textPart);
        if (!base.isEmpty())
            useBases({base});
        // The route is put on the responder in every case, but with a base of its own the row
        // never asks for it.
        http_->setRoute("/brisvosrv.dat", route);
        program_->start();
        withDataFolder(*program_);
        FakeServer chat;
        // An open chat connection, so that the end of the test can show it outlived the failed
        // download.
        QVERIFY(connectTo(chat, QStringLiteral("bob")));
        writeFile(ConnectDialog::serverCacheFile(), kOldCache);
        ConnectDialog dialog(options(), mainWindow());
        const ConnectDialogControls ui = connectControls(&dialog);
        dialog.show();

        QTest::mouseClick(ui.refreshButton, Qt::LeftButton);

        // Exactly one box: a failure must not also lead to a second message about the list.
        QCOMPARE(program_->boxes.size(), 1);
        QCOMPARE(program_->boxes[0].icon, msgbox::Icon::Error);
        QVERIFY2(program_->boxes[0].text.contains(textPart), qPrintable(program_->boxes[0].text));
        QCOMPARE(readFile(ConnectDialog::serverCacheFile()), kOldCache);
        // Nine built-in rows: the list is neither emptied nor filled from the old cache when the
        // download fails.
        QCOMPARE(ui.serverList->topLevelItemCount(), 9);
        QVERIFY(!ui.serverListProgress->isVisible());
        QCOMPARE(ui.serverCountLabel->text(), QStringLiteral("Всего серверов: 9"));
        QVERIFY(dialog.isVisible());
        QVERIFY(chatSocket()->isOpen());
        QVERIFY(chat.hasClient());

        // Usable again: the next refresh from a working system server fills the list.
        useBases({QString::fromLatin1(http_->base())});
        // Base and setting are changed together, because a refresh downloads only when the setting
        // equals a configured base.
        options().setSystemServer(QString::fromLatin1(http_->base()));
        // Takes the place of the failing answer at the same path.
        http_->setBody("/brisvosrv.dat", "New|n.example|2222|x|2|\r\n");
        QTest::mouseClick(ui.refreshButton, Qt::LeftButton);
        // Still the one box from the failure, so the second refresh raised none.
        QCOMPARE(program_->boxes.size(), 1);
        QCOMPARE(rowsOf(dialog), (QStringList{"New|n.example|2222|x|2", kLocalRow}));
        QCOMPARE(readFile(ConnectDialog::serverCacheFile()),
                 QByteArray("New|n.example|2222|x|2|\r\n"));
        // A message from the server that reaches the chat window shows more than an open socket:
        // the program still reads from it.
        chat.sendText(QStringLiteral("#Malice;still here"));
        QTRY_VERIFY(
            control<RichView>("Memo1")->textAsReceived().contains(QStringLiteral("still here")));
    }

    // "Отмена" during the download cuts it short: a failed fetch, the cache untouched, the
    // chat connection closed as "Отмена" always does, and the dialog ends with result 2.
    void cancelAbortsTheDownload() {
        MiniHttpServer::Route held;
        held.body = "A|h|1|x|0|\r\nB|h|1|x|0|\r\n";
        // The answer is never released in this download, so only the cancel button can end it.
        held.mode = MiniHttpServer::Mode::Hold;
        http_->setRoute("/brisvosrv.dat", held);
        program_->start();
        withDataFolder(*program_);
        FakeServer chat;
        QVERIFY(connectTo(chat, QStringLiteral("bob")));
        writeFile(ConnectDialog::serverCacheFile(), kOldCache);
        ConnectDialog dialog(options(), mainWindow());
        const ConnectDialogControls ui = connectControls(&dialog);
        // The dialog is made by the test, so the link from its cancel signal to the chat
        // connection is made here as well.
        QObject::connect(&dialog, &ConnectDialog::cancelled, &mainWindow()->connection(),
                         &Connection::closeSocket);
        // exec() below blocks until the dialog ends, so the presses are prepared here and run from
        // timers inside its loop.
        whenConnectDialogShown([this](ConnectDialog* d) {
            const ConnectDialogControls ui = connectControls(d);
            // The press blocks for the whole refresh. Posting it lets this function finish first,
            // so the poll timer below exists when the download begins.
            QTimer::singleShot(0, d, [ui] { QTest::mouseClick(ui.refreshButton, Qt::LeftButton); });
            auto* poll = new QTimer(d);
            connect(poll, &QTimer::timeout, d, [this, ui, poll] {
                // Both conditions together mean that the download is under way: the request has
                // arrived and the dialog shows its bar.
                if (http_->requestCount() > 0 && ui.serverListProgress->isVisible()) {
                    // Stopped before the press, so that a tick during the cancelling does not
                    // press again.
                    poll->stop();
                    QTest::mouseClick(ui.cancelButton, Qt::LeftButton);
                }
            });
            poll->start(10);
        });
        // Ends a dialog that hangs. The result 99 then fails the comparison below instead of
        // blocking the run.
        QTimer::singleShot(5000, &dialog, [&dialog] { dialog.done(99); });
        QCOMPARE(dialog.exec(), 2);

        // The aborted fetch is reported like any failed one, with one error box.
        QCOMPARE(program_->boxes.size(), 1);
        QCOMPARE(program_->boxes[0].icon, msgbox::Icon::Error);
        QVERIFY2(program_->boxes[0].text.contains(QStringLiteral("прервана")),
                 qPrintable(program_->boxes[0].text));
        QCOMPARE(readFile(ConnectDialog::serverCacheFile()), kOldCache);
        QCOMPARE(ui.serverList->topLevelItemCount(), 9);
        QVERIFY(!ui.serverListProgress->isVisible());
        QVERIFY(!chatSocket()->isOpen());
        // The responder learns of the closed connection through the event loop, a little later
        // than the dialog.
        QTRY_COMPARE(http_->openConnections(), 0);

        // The same dialog, shown again, downloads normally.
        http_->setBody("/brisvosrv.dat", "A|h|1|x|0|\r\n");
        // Shown without exec() this time; the press alone runs the refresh to its end.
        dialog.show();
        QTest::mouseClick(ui.refreshButton, Qt::LeftButton);
        QCOMPARE(rowsOf(dialog), (QStringList{"A|h|1|x|0", kLocalRow}));
    }

    void cacheNotWritable_data() {
        QTest::addColumn<QString>("blocker");
        QTest::newRow("a file where the folder Data must be") << "file as folder";
        QTest::newRow("a folder where the cache file must be") << "folder as file";
        QTest::newRow("the write cut off half way") << "size limit";
        QTest::newRow("no folder Data") << "no folder";
    }

    // A cache that cannot be written: the error box, the old cache byte for byte, no
    // temporary file left behind, and the list not refilled.
    void cacheNotWritable() {
        QFETCH(QString, blocker);
        // 14 bytes repeated 2000 times make 28000, far above the 4096 bytes allowed in the size
        // limit case, so that write breaks off in the middle.
        const QByteArray body = QByteArray("Big|h|1|x|0|\r\n").repeated(2000);
        http_->setBody("/brisvosrv.dat", body);
        const QString data = program_->folder() + QStringLiteral("/Data");
        program_->start();
        withDataFolder(*program_);
        const QString cache = ConnectDialog::serverCacheFile();
        if (blocker == QLatin1String("file as folder")) {
            // The folder has to go before a file can take its name.
            QDir(data).removeRecursively();
            writeFile(data, kOldCache);
        } else if (blocker == QLatin1String("no folder")) {
            QVERIFY(QDir(data).removeRecursively());
        } else if (blocker == QLatin1String("folder as file")) {
            // mkpath makes the cache path itself a folder, so no file can be put in its place.
            QVERIFY(QDir().mkpath(cache));
        } else {
            writeFile(cache, kOldCache);
        }
        // Hidden names are included, so a temporary file left behind would show up whatever it is
        // called.
        const QStringList before =
            QDir(data).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        ConnectDialog dialog(options(), mainWindow());
        const ConnectDialogControls ui = connectControls(&dialog);
        dialog.show();

        rlimit saved{};
        if (blocker == QLatin1String("size limit")) {
            // Exceeding the size limit raises SIGXFSZ, which ends the process by default. Ignored,
            // it lets the write fail with an error the program can report.
            std::signal(SIGXFSZ, SIG_IGN);
            getrlimit(RLIMIT_FSIZE, &saved);
            rlimit small = saved;
            // Only the soft limit is lowered. The hard one stays, so the process may raise the
            // soft one again.
            small.rlim_cur = 4096;
            setrlimit(RLIMIT_FSIZE, &small);
        }
        QTest::mouseClick(ui.refreshButton, Qt::LeftButton);
        // Put back before the checks, because the limit holds for the whole process, the test's
        // own output files included.
        if (blocker == QLatin1String("size limit"))
            setrlimit(RLIMIT_FSIZE, &saved);

        // The download itself went through, so the error box can only come from storing the file.
        QCOMPARE(http_->requestCount(), 1);
        QCOMPARE(program_->boxes.size(), 1);
        QCOMPARE(program_->boxes[0].icon, msgbox::Icon::Error);
        QVERIFY2(program_->boxes[0].text.contains(QStringLiteral("Servers.dat")),
                 qPrintable(program_->boxes[0].text));
        if (blocker == QLatin1String("file as folder"))
            QCOMPARE(readFile(data), kOldCache);
        else if (blocker == QLatin1String("folder as file"))
            QVERIFY(QFileInfo(cache).isDir());
        else if (blocker == QLatin1String("no folder"))
            QVERIFY(!QFileInfo::exists(data));
        else
            QCOMPARE(readFile(cache), kOldCache);
        // Where Data is a file or is missing there is no folder to list, so the comparison is left
        // out.
        if (QFileInfo(data).isDir())
            QCOMPARE(QDir(data).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                     before);
        QCOMPARE(ui.serverList->topLevelItemCount(), 9);
        QVERIFY(!ui.serverListProgress->isVisible());
        QCOMPARE(ui.serverCountLabel->text(), QStringLiteral("Всего серверов: 9"));
    }

    // The cache file gone by the end of the wait: the dialog's own information box, and the
    // list stays empty.
    void missingCacheAfterTheWait() {
        http_->setBody("/brisvosrv.dat", "A|h|1|x|0|\r\n");
        program_->start();
        withDataFolder(*program_);
        // Keeps the icon and the parent of the real QMessageBox, since this box is checked as the
        // dialog's own.
        struct Seen {
            QString text, title;
            QMessageBox::Icon icon;
            QWidget* owner;
        };
        QList<Seen> seen;
        // Takes the place of the fixture's observer, so the box is noted in seen and closed here
        // instead of being added to the fixture's boxes.
        msgbox::setObserver([&seen](const msgbox::Shown& shown) {
            seen.append({shown.text, shown.title, shown.box->icon(), shown.box->parentWidget()});
            shown.box->accept();
        });
        ConnectDialog dialog(options(), mainWindow());
        const ConnectDialogControls ui = connectControls(&dialog);
        dialog.show();
        // The fetch has succeeded and only the pause remains, so the file is missing exactly when
        // the dialog wants to read it.
        connect(ui.serverFetch, &HttpFetch::disconnected, &dialog,
                [] { QFile::remove(ConnectDialog::serverCacheFile()); });

        QTest::mouseClick(ui.refreshButton, Qt::LeftButton);

        QCOMPARE(seen.size(), 1);
        QCOMPARE(seen[0].text, kNoServersText);
        QCOMPARE(seen[0].title, QStringLiteral("Сообщение"));
        QCOMPARE(seen[0].icon, QMessageBox::Information);
        QCOMPARE(seen[0].owner, &dialog);
        // The list was emptied before the pause and nothing was read, so even the local network
        // row is absent.
        QCOMPARE(ui.serverList->topLevelItemCount(), 0);
        QVERIFY(!ui.serverListProgress->isVisible());
        QCOMPARE(ui.serverCountLabel->text(), QStringLiteral("Всего серверов: 0"));
    }

    // The built-in rows carry their pictures: the local network two computers, the switched
    // off server the prohibition sign, the others globe, house or gear.
    void builtInIcons() {
        program_->start();
        withDataFolder(*program_);
        ConnectDialog dialog(options(), mainWindow());
        const ConnectDialogControls ui = connectControls(&dialog);
        // Among the built-in rows the local network comes first, while after a download it comes
        // last.
        QCOMPARE(iconIndex(ui.serverList->topLevelItem(0)), 4);
        for (int i = 1; i < ui.serverList->topLevelItemCount(); ++i) {
            const QTreeWidgetItem* item = ui.serverList->topLevelItem(i);
            // A switched-off row must have icon 1. For another row the value is its own icon, so
            // the range check below is what tests it: it rejects a missing picture, an unknown one
            // and the network icon.
            const int expected = item->text(3) == QStringLiteral("Отключен") ? 1 : iconIndex(item);
            QCOMPARE(iconIndex(item), expected);
            QVERIFY(expected >= 0 && expected <= 3);
        }
    }

    void columnsFitTheirHeaders_data() {
        QTest::addColumn<QString>("skin"); // empty: skinning off
        QTest::newRow("unskinned") << QString();
        // One data row for each skin the program offers, so a new skin is tested without a change
        // here.
        for (const QString& skin : Options::skinCaptions())
            QTest::newRow(qPrintable(skin)) << skin;
    }

    // Every header text fits its column; the given widths stay where they are wide enough.
    void columnsFitTheirHeaders() {
        QFETCH(QString, skin);
        // The skin is read from the store, so it has to be written before start().
        program_->presetSetting(QStringLiteral("Skin"), skin.isEmpty() ? "0" : "1");
        if (!skin.isEmpty())
            program_->presetSetting(QStringLiteral("SkinName"), skin);
        program_->start();
        withDataFolder(*program_);
        ConnectDialog dialog(options(), mainWindow());
        const ConnectDialogControls ui = connectControls(&dialog);
        dialog.show();
        // The widths are measured only after the window is on screen, when the style and the
        // layout have been applied.
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QHeaderView* header = ui.serverList->header();
        // The widths the columns are meant to have, in pixels, from name to online time.
        const int given[] = {170, 125, 38, 102};
        for (int column = 0; column < 4; ++column) {
            // The room the style leaves for the label inside the section as it is now.
            QStyleOptionHeader option;
            // Takes state, font and palette from the header, so the style measures as it would for
            // drawing.
            option.initFrom(header);
            option.rect = QRect(0, 0, header->sectionSize(column), header->height());
            option.section = column;
            option.text = ui.serverList->headerItem()->text(column);
            // The label area is smaller than the section by the margins of the style, so comparing
            // with the section width would miss a clipped text.
            const QRect label =
                header->style()->subElementRect(QStyle::SE_HeaderLabel, &option, header);
            const int textWidth = header->fontMetrics().horizontalAdvance(option.text);
            QVERIFY2(textWidth <= label.width(), qPrintable(QStringLiteral("%1: %2 > %3")
                                                                .arg(option.text)
                                                                .arg(textWidth)
                                                                .arg(label.width())));
            // A column may be wider than given, never narrower.
            QVERIFY(header->sectionSize(column) >= given[column]);
            // Where the hint fits, the width must be exactly the given one: a first column that
            // asks for 90 stays at 170, while one that asks for 180 may grow. The last column is
            // held only to its minimum.
            if (column < 3 && header->sectionSizeHint(column) <= given[column])
                QCOMPARE(header->sectionSize(column), given[column]);
        }
    }
};

// The test class with Q_OBJECT is defined in this source file, so its moc output has to be
// included after it.
QTEST_MAIN(tst_ServerRefresh)
#include "tst_serverrefresh.moc"
