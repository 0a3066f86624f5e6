/*
 * Checks HttpFetch against a small scripted server, and the cachefile functions against files in a
 * temporary folder. A case sets routes on the server, calls the blocking get(), and compares the
 * returned body or the HttpFailure thrown with what the server recorded. get() runs the event loop
 * while it waits, so signals and timers fire inside the call, and several cases abort, nest or
 * delete the fetcher from there. The cache cases need no server: they check that a replacement is
 * complete or leaves the old file untouched.
 */
#include "platform/cachefile.h"
#include "platform/httpfetch.h"

#include "support/minihttpserver.h"
#include "support/testcertificates.h"

#include <QFile>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <sys/resource.h>

// The failure tables hold the kind as a column, so the type must be known to Qt's meta-type
// system. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(HttpFailure::Kind)

namespace {

using Route = MiniHttpServer::Route;
using Mode = MiniHttpServer::Mode;

// Every notification of a fetcher, in order: "connected", "begin", "work", "disconnected".
struct Recorder {
    // Repeated "work" signals are folded into one entry, so the list does not depend on how the
    // network splits the body: connected, begin, work, work, work is stored as three entries.
    QStringList events;
    qint64 lastCount = 0;

    explicit Recorder(HttpFetch& fetch) {
        QObject::connect(&fetch, &HttpFetch::connected, [this] { events << "connected"; });
        QObject::connect(&fetch, &HttpFetch::workBegin, [this] { events << "begin"; });
        QObject::connect(&fetch, &HttpFetch::work, [this](qint64 n) {
            if (events.isEmpty() || events.last() != "work")
                events << "work";
            // Kept for every signal, folded or not, so after a fetch it holds the last count
            // announced.
            lastCount = n;
        });
        QObject::connect(&fetch, &HttpFetch::disconnected, [this] { events << "disconnected"; });
    }
};

// Port 0 makes the system pick a free port. Closing the listener again leaves a number where a
// connection is refused. Returns 0 when listening fails.
quint16 closedPort() {
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 0;
    const quint16 port = server.serverPort();
    server.close();
    return port;
}

// The i / 251 term breaks the period of i * 7, which alone repeats every 256 bytes. Byte 0 is 0,
// while byte 256 is 1792 + 1 = 1793, which is 1 as a char, so a lost or swapped block changes the
// comparison.
QByteArray pattern(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char(i * 7 + i / 251);
    return bytes;
}

} // namespace

// Cases that need a server create their own, so request counts start from zero in each. A slot
// ending in _data fills the table for the slot of the same name, which then runs once per row.
class TestHttpFetch : public QObject {
    Q_OBJECT

private slots:
    void fetchesBodyWithNotifications() {
        MiniHttpServer server;
        QVERIFY(server.start());
        Route route;
        route.body = pattern(100000);
        route.mode = Mode::Pieces;
        route.pieces = 5;
        server.setRoute("/brisvosrv.dat", route);

        HttpFetch fetch;
        Recorder recorder(fetch);
        int workCalls = 0;
        connect(&fetch, &HttpFetch::work, this, [&] { ++workCalls; });
        const QByteArray body = fetch.get(QUrl(QString::fromLatin1(server.url("/brisvosrv.dat"))));
        QCOMPARE(body, route.body);
        // Only a lower bound is checked, because pieces sent separately may arrive together and be
        // announced once.
        QVERIFY2(workCalls >= 2, "each piece is announced");
        // The signal carries the running total, not the size of the latest piece: the last value
        // is 100000, not 20000.
        QCOMPARE(recorder.lastCount, route.body.size());
        // No "disconnected" yet: a successful get() leaves the connection open.
        QCOMPARE(recorder.events, (QStringList{"connected", "begin", "work"}));
        QCOMPARE(server.requestCount("/brisvosrv.dat"), 1);
        QVERIFY(!server.requests().first().headers.toLower().contains("cookie"));

        // The connection stays until close(), which announces its end.
        QTRY_COMPARE(server.openConnections(), 1);
        fetch.close();
        QCOMPARE(recorder.events.last(), QStringLiteral("disconnected"));
        // The server learns of the closing through the event loop, so the count is polled rather
        // than compared once.
        QTRY_COMPARE(server.openConnections(), 0);
    }

    void emptyBodyAndExactBound_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("sendLength");
        QTest::newRow("empty") << QByteArray() << true;
        QTest::newRow("exactly the bound") << pattern(HttpFetch::kMaxBodySize) << true;
        // With no declared length the limit can only be applied by counting received bytes. A body
        // of exactly kMaxBodySize must still pass; the failure rows use one byte more.
        QTest::newRow("exactly the bound, no length") << pattern(HttpFetch::kMaxBodySize) << false;
    }

    void emptyBodyAndExactBound() {
        QFETCH(QByteArray, body);
        QFETCH(bool, sendLength);
        MiniHttpServer server;
        QVERIFY(server.start());
        Route route;
        route.body = body;
        route.sendLength = sendLength;
        server.setRoute("/f", route);
        HttpFetch fetch;
        QCOMPARE(fetch.get(QUrl(QString::fromLatin1(server.url("/f")))), body);
    }

    // No route is set for "/missing", so the server's own 404 answers it. The other paths are set
    // up in failures().
    void failures_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<HttpFailure::Kind>("kind");
        QTest::addColumn<QString>("textPart");
        QTest::newRow("404") << "/missing" << HttpFailure::Kind::HttpStatus << "HTTP 404";
        QTest::newRow("500") << "/broken" << HttpFailure::Kind::HttpStatus << "HTTP 500";
        QTest::newRow("redirect not followed")
            << "/moved" << HttpFailure::Kind::Redirect << "перенаправления не выполняются";
        QTest::newRow("closed without answer")
            << "/silent" << HttpFailure::Kind::Network << "закрыл соединение";
        QTest::newRow("length over the bound")
            << "/huge" << HttpFailure::Kind::TooLarge << "больше 16 МиБ";
        QTest::newRow("body over the bound, no length")
            << "/stream" << HttpFailure::Kind::TooLarge << "больше 16 МиБ";
    }

    void failures() {
        QFETCH(QString, path);
        QFETCH(HttpFailure::Kind, kind);
        QFETCH(QString, textPart);

        MiniHttpServer server;
        QVERIFY(server.start());
        server.setBody("/broken", "oops", 500);
        Route moved;
        moved.status = 301;
        moved.reason = "Moved Permanently";
        moved.headers = {"Location: " + server.url("/elsewhere")};
        server.setRoute("/moved", moved);
        // The redirect target really exists, so following it would succeed and be counted. The
        // zero count for this path further down shows that it was not requested.
        server.setBody("/elsewhere", "redirected body");
        Route silent;
        silent.mode = Mode::CloseAtOnce;
        server.setRoute("/silent", silent);
        // A length over the bound is refused before the body is read.
        Route huge;
        huge.body = "small";
        // The server's own length header is switched off so that the false one below is the only
        // one sent.
        huge.sendLength = false;
        huge.mode = Mode::Hold;
        huge.headers = {"Content-Length: " + QByteArray::number(HttpFetch::kMaxBodySize + 1)};
        server.setRoute("/huge", huge);
        Route stream;
        // One byte over the limit with no length announced, so the excess shows only while the
        // body is being received.
        stream.body = pattern(HttpFetch::kMaxBodySize + 1);
        stream.sendLength = false;
        server.setRoute("/stream", stream);

        HttpFetch fetch;
        Recorder recorder(fetch);
        try {
            fetch.get(QUrl(QString::fromLatin1(server.url(path.toLatin1()))));
            QFAIL("the fetch should fail");
        } catch (const HttpFailure& failure) {
            QCOMPARE(failure.kind(), kind);
            QVERIFY2(failure.text().contains(textPart), qPrintable(failure.text()));
        }
        QCOMPARE(server.requestCount("/elsewhere"), 0);
        // Body progress may be announced only when the body itself is the problem. The text "oops"
        // of the 500 answer, for example, must not produce a "work" event.
        QVERIFY(!recorder.events.contains("work") || kind == HttpFailure::Kind::TooLarge);
        // A failure after the connection gives it up and says so.
        if (recorder.events.contains("connected"))
            QCOMPARE(recorder.events.last(), QStringLiteral("disconnected"));
        QVERIFY(!fetch.isRunning());
        // The fetcher is usable again.
        server.setBody("/ok", "fine");
        QCOMPARE(fetch.get(QUrl(QString::fromLatin1(server.url("/ok")))), QByteArray("fine"));
    }

    // An https address is fetched with the certificate verified against the trust store (here
    // the test authority alone) for the host name.
    void httpsIsVerified_data() {
        QTest::addColumn<bool>("trusted");
        QTest::newRow("certificate of a trusted authority") << true;
        QTest::newRow("self-signed certificate") << false;
    }

    void httpsIsVerified() {
        QFETCH(bool, trusted);
        TestCertificates certs;
        QVERIFY2(certs.make(), qPrintable(certs.error()));
        QSslConfiguration store = QSslConfiguration::defaultConfiguration();
        // This replaces the list of authorities instead of adding to it, so the system's own ones
        // do not count. The default configuration is process-wide and stays in force for the cases
        // that run afterwards.
        store.setCaCertificates(QSslCertificate::fromPath(certs.authorityFile));
        QSslConfiguration::setDefaultConfiguration(store);

        const TestCertificates::Pair& pair = trusted ? certs.trusted : certs.self;
        MiniHttpServer server;
        server.setTls(pair.certificate(), pair.key());
        QVERIFY(server.start());
        server.setBody("/news.dat", "secure news");
        HttpFetch fetch;
        const QUrl url(QString::fromLatin1(server.url("/news.dat")));
        // Guards the case itself: over plain http the body would arrive without any certificate
        // being checked.
        QCOMPARE(url.scheme(), QStringLiteral("https"));
        if (trusted) {
            QCOMPARE(fetch.get(url), QByteArray("secure news"));
            return;
        }
        try {
            fetch.get(url);
            QFAIL("an unverified certificate must fail the fetch");
        } catch (const HttpFailure& failure) {
            QCOMPARE(failure.kind(), HttpFailure::Kind::Network);
            QVERIFY2(failure.text().startsWith(QStringLiteral(
                         "Не удалось установить защищённое соединение с localhost:")),
                     qPrintable(failure.text()));
        }
        // The handshake fails before any HTTP request is sent, so the server has nothing to count.
        QCOMPARE(server.requestCount(), 0);
    }

    void unreachable_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<HttpFailure::Kind>("kind");
        QTest::addColumn<QString>("textPart");
        const QString port = QString::number(closedPort());
        QTest::newRow("refused") << "http://127.0.0.1:" + port + "/news.dat"
                                 << HttpFailure::Kind::Refused << "127.0.0.1:" + port;
        // The .invalid top-level domain is reserved and never resolves, so this row does not
        // depend on the network.
        QTest::newRow("unknown host") << "http://no-such-host.invalid/news.dat"
                                      << HttpFailure::Kind::HostNotFound << "no-such-host.invalid";
        QTest::newRow("not a web address")
            << "file:///etc/hostname" << HttpFailure::Kind::Network << "Неверный адрес";
    }

    void unreachable() {
        QFETCH(QString, url);
        QFETCH(HttpFailure::Kind, kind);
        QFETCH(QString, textPart);
        HttpFetch fetch;
        Recorder recorder(fetch);
        try {
            fetch.get(QUrl(url));
            QFAIL("the fetch should fail");
        } catch (const HttpFailure& failure) {
            QCOMPARE(failure.kind(), kind);
            QVERIFY2(failure.text().contains(textPart), qPrintable(failure.text()));
        }
        // The two notifications go in pairs: with no connection made, no end of one may be
        // announced.
        QVERIFY(!recorder.events.contains("connected"));
        QVERIFY(!recorder.events.contains("disconnected"));
    }

    void noCookiesKept() {
        MiniHttpServer server;
        QVERIFY(server.start());
        Route a;
        a.body = "a";
        // Path=/ makes the cookie valid for /b as well, so a fetcher that kept cookies would send
        // it with the second request.
        a.headers = {"Set-Cookie: session=secret; Path=/"};
        server.setRoute("/a", a);
        server.setBody("/b", "b");
        HttpFetch fetch;
        fetch.get(QUrl(QString::fromLatin1(server.url("/a"))));
        fetch.get(QUrl(QString::fromLatin1(server.url("/b"))));
        QCOMPARE(server.requestCount(), 2);
        QVERIFY(!server.requests().last().headers.contains("secret"));
    }

    // While get() waits, other handlers run; abort() from one of them ends the fetch.
    void abortFromAHandlerDuringTheWait() {
        MiniHttpServer server;
        QVERIFY(server.start());
        Route held;
        held.body = pattern(1000);
        held.mode = Mode::Hold;
        server.setRoute("/held", held);

        HttpFetch fetch;
        Recorder recorder(fetch);
        bool timerRan = false;
        connect(&fetch, &HttpFetch::work, this, [&] {
            // The delay moves abort() out of the signal handler and into the event loop that get()
            // runs while waiting for the held rest of the body.
            QTimer::singleShot(50, this, [&] {
                timerRan = true;
                fetch.abort();
            });
        });
        try {
            fetch.get(QUrl(QString::fromLatin1(server.url("/held"))));
            QFAIL("the fetch should be aborted");
        } catch (const HttpFailure& failure) {
            QCOMPARE(failure.kind(), HttpFailure::Kind::Aborted);
            QVERIFY(failure.text().contains(QStringLiteral("прервана")));
        }
        QVERIFY(timerRan);
        QCOMPARE(recorder.events.last(), QStringLiteral("disconnected"));
        QTRY_COMPARE(server.openConnections(), 0);
    }

    // While get() waits, timers and other handlers run; the body completes afterwards.
    void otherHandlersRunDuringTheWait() {
        MiniHttpServer server;
        QVERIFY(server.start());
        Route held;
        held.body = pattern(5000);
        held.mode = Mode::Hold;
        server.setRoute("/news.dat", held);
        HttpFetch fetch;
        int ticks = 0;
        QTimer tick;
        // The third tick, after about 60 ms, releases the rest of the body. If get() blocked the
        // event loop, no tick would come and the body would never be complete.
        connect(&tick, &QTimer::timeout, this, [&] {
            if (++ticks == 3)
                server.release();
        });
        tick.start(20);
        QCOMPARE(fetch.get(QUrl(QString::fromLatin1(server.url("/news.dat")))), held.body);
        QVERIFY(ticks >= 3);
    }

    void nestedGetIsRefused() {
        MiniHttpServer server;
        QVERIFY(server.start());
        Route slow;
        slow.body = pattern(4000);
        slow.mode = Mode::Pieces;
        server.setRoute("/slow", slow);
        HttpFetch fetch;
        QString nestedFailure;
        // The signal arrives while the outer get() is still running. The exception is caught
        // within the handler because it must not travel through Qt's signal delivery.
        connect(&fetch, &HttpFetch::workBegin, this, [&] {
            try {
                fetch.get(QUrl(QString::fromLatin1(server.url("/slow"))));
            } catch (const HttpFailure& failure) {
                nestedFailure = failure.text();
            }
        });
        QCOMPARE(fetch.get(QUrl(QString::fromLatin1(server.url("/slow")))), slow.body);
        QCOMPARE(nestedFailure, QStringLiteral("Загрузка уже выполняется"));
        // The nested call is refused before it sends anything, and the outer fetch still returns
        // its whole body.
        QCOMPARE(server.requestCount(), 1);
    }

    void destroyedDuringTheWait() {
        MiniHttpServer server;
        QVERIFY(server.start());
        Route held;
        held.body = "half and half";
        held.mode = Mode::Hold;
        server.setRoute("/held", held);
        // QPointer turns null when the object is deleted, which the last check relies on.
        QPointer<HttpFetch> fetch = new HttpFetch;
        // The deletion runs from the event loop, not inside the signal, while get() is still on
        // the stack. With the fetcher as the timer's context, a further pending timer is dropped
        // once the object is gone.
        connect(fetch, &HttpFetch::work, this,
                [&] { QTimer::singleShot(0, fetch, [&] { delete fetch; }); });
        try {
            fetch->get(QUrl(QString::fromLatin1(server.url("/held"))));
            QFAIL("the fetch should be aborted");
        } catch (const HttpFailure& failure) {
            QCOMPARE(failure.kind(), HttpFailure::Kind::Aborted);
        }
        QVERIFY(fetch.isNull());
    }

    void cacheReplaced() {
        QTemporaryDir dir;
        const QString path = dir.filePath("Servers.dat");
        // A missing file gives nullopt, while an empty file, checked below, gives an empty array.
        // Callers can tell the two apart.
        QCOMPARE(cachefile::read(path), std::nullopt);
        cachefile::replace(path, "first\r\n");
        QCOMPARE(cachefile::read(path), QByteArray("first\r\n"));
        cachefile::replace(path, QByteArray());
        QCOMPARE(cachefile::read(path), QByteArray());
        // Hidden files are listed too, so a leftover temporary file from the replacement would
        // show up.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{"Servers.dat"});
    }

    void failedCacheWriteKeepsTheOldFile() {
        QTemporaryDir dir;
        // A regular file where the folder must be: the file cannot be created there.
        QFile blocker(dir.filePath("Data"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        try {
            cachefile::replace(dir.filePath("Data/Servers.dat"), "x");
            QFAIL("the write should fail");
        } catch (const Failure& failure) {
            QVERIFY2(failure.text().contains("Data/Servers.dat"), qPrintable(failure.text()));
        }

        // A write cut off half way (the file size limit) leaves the old file as it was.
        const QString path = dir.filePath("News.dat");
        const QByteArray old = pattern(3000);
        cachefile::replace(path, old);
        // By default this signal ends the process when a write passes the size limit. Ignored, it
        // lets the write fail with an error that replace() can report.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit saved{};
        getrlimit(RLIMIT_FSIZE, &saved);
        rlimit small = saved;
        // Only the soft limit is lowered, so it can be raised again without privileges. The old
        // 3000 bytes fit under 4096; the new 100000 do not.
        small.rlim_cur = 4096;
        setrlimit(RLIMIT_FSIZE, &small);
        bool failed = false;
        try {
            cachefile::replace(path, pattern(100000));
        } catch (const Failure& failure) {
            failed = failure.text().contains("News.dat");
        }
        // Restored before any check, since a failing QVERIFY returns from the function and would
        // leave the limit on for the rest of the run. For the same reason the catch block only
        // stores its result.
        setrlimit(RLIMIT_FSIZE, &saved);
        QVERIFY(failed);
        QCOMPARE(cachefile::read(path), old);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
                 (QStringList{"Data", "News.dat"}));
    }

    // A folder in the file's place exists but cannot be read as a file. That must throw, not pass
    // as the nullopt of a missing file.
    void unreadableCacheFails() {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir("News.dat"));
        QVERIFY_THROWS_EXCEPTION(Failure, cachefile::read(dir.filePath("News.dat")));
    }
};

// The guiless main creates a QCoreApplication: sockets and timers get their event loop, and no
// display is needed.
QTEST_GUILESS_MAIN(TestHttpFetch)
#include "tst_httpfetch.moc"
