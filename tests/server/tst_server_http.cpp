// The system server of tolvane-server and its command line.

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include "core/version.h"
#include "serverprocess.h"

namespace {

// Tests the server program from outside: what its HTTP port answers and how its command line
// exits. get() makes ordinary requests, RawClient sends the ones a proper HTTP client would not,
// and writeFile() prepares files whose paths go in as options. The HTTP tests each start a server
// of their own and check ok() before they use its ports. The command line tests run the program
// directly through QProcess and wait for it to end.
struct HttpResult {
    // Stays 0 when no HTTP answer came, since a missing status attribute converts to 0; a
    // comparison with 200 or 404 then simply fails.
    int status = 0;
    QByteArray body;
};

// Makes the asynchronous request synchronous by running a local event loop until the reply has
// finished. It sets no time limit of its own.
HttpResult get(quint16 port, const QString& path) {
    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path)));
    QNetworkReply* reply = manager.get(request);
    QEventLoop loop;
    // Must be connected before exec(), as nothing else ends the loop.
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    // Status and body are copied out here, before the reply is released and the manager goes out
    // of scope.
    HttpResult result{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                      reply->readAll()};
    reply->deleteLater();
    return result;
}

// Opened without the Text flag, so line ends are written as given. The file is closed when the
// function returns, so its content is complete before a server is started on the path.
QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
    QFile file(dir.filePath(name));
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    return file.fileName();
}

} // namespace

class TestServerHttp : public QObject {
    Q_OBJECT
private slots:
    void serverListNamesThisServerFirst();
    void serverListAddsTheServersFile();
    void defaultNews();
    void newsFileIsServedByteForByte();
    void otherPathsAreNotFound_data();
    void otherPathsAreNotFound();
    void oversizedAndSilentRequestsAreCut();
    void helpAndBadCommandLines_data();
    void helpAndBadCommandLines();
    void helpStartsWithRunningARoom();
};

void TestServerHttp::serverListNamesThisServerFirst() {
    // The name given here takes the place of "Tolvane", which heads the entry in the next test.
    ServerProcess server({QStringLiteral("--name"), QStringLiteral("Наш чат")});
    QVERIFY(server.ok());
    const HttpResult list = get(server.httpPort, QStringLiteral("/brisvosrv.dat"));
    QCOMPARE(list.status, 200);
    QCOMPARE(list.body,
             w(QStringLiteral("Наш чат|127.0.0.1|%1|Круглосуточно|0|\r\n").arg(server.chatPort)));
}

void TestServerHttp::serverListAddsTheServersFile() {
    QTemporaryDir dir;
    // LF and CR LF lines, an empty line (which would stop the client's list) and no line end
    // after the last line.
    const QString file =
        writeFile(dir, QStringLiteral("servers.txt"),
                  w(QStringLiteral("A|h1|2009|Нет данных|0|\n\r\nB|h2|2222|10.00 - 20.00|3|")));
    ServerProcess server({QStringLiteral("--servers"), file, QStringLiteral("--host"),
                          QStringLiteral("chat.example.org")});
    QVERIFY(server.ok());
    const HttpResult list = get(server.httpPort, QStringLiteral("/brisvosrv.dat"));
    QCOMPARE(list.status, 200);
    // The file's entries come out with uniform CR LF ends: the lone LF is replaced, the empty line
    // is dropped and the last line gains an end.
    QCOMPARE(list.body, w(QStringLiteral("Tolvane|chat.example.org|%1|Круглосуточно|0|\r\n"
                                         "A|h1|2009|Нет данных|0|\r\n"
                                         "B|h2|2222|10.00 - 20.00|3|\r\n")
                              .arg(server.chatPort)));
}

// Without a --news file the server makes up the news itself: the caption, then its own address
// with the HTTP port, not the chat port.
void TestServerHttp::defaultNews() {
    ServerProcess server({QStringLiteral("--news-caption"), QStringLiteral("Новости чата")});
    QVERIFY(server.ok());
    const HttpResult news = get(server.httpPort, QStringLiteral("/news.dat"));
    QCOMPARE(news.status, 200);
    QCOMPARE(news.body,
             w(QStringLiteral("Новости чата\r\n127.0.0.1:%1/\r\n").arg(server.httpPort)));
}

void TestServerHttp::newsFileIsServedByteForByte() {
    QTemporaryDir dir;
    // Mixed line ends, a surplus line, a zero byte and 0xff would not survive handling as text.
    // The zero is appended as a char because a "\0" literal would count as an empty string.
    const QByteArray bytes =
        w(QStringLiteral("Заголовок\nexample.org/путь\r\nлишняя\r\n")) + '\0' + "\xff";
    ServerProcess server({QStringLiteral("--news"), writeFile(dir, QStringLiteral("news"), bytes)});
    QVERIFY(server.ok());
    QCOMPARE(get(server.httpPort, QStringLiteral("/news.dat")).body, bytes);
}

void TestServerHttp::otherPathsAreNotFound_data() {
    QTest::addColumn<QString>("path");
    // Differs from the served path only in its capital N, so paths are matched by case.
    QTest::newRow("case") << QStringLiteral("/News.dat");
    QTest::newRow("sub") << QStringLiteral("/news.dat/x");
    QTest::newRow("dots") << QStringLiteral("/../etc/passwd");
}

void TestServerHttp::otherPathsAreNotFound() {
    QFETCH(QString, path);
    ServerProcess server;
    QVERIFY(server.ok());
    QCOMPARE(get(server.httpPort, path).status, 404);
}

void TestServerHttp::oversizedAndSilentRequestsAreCut() {
    ServerProcess server;
    QVERIFY(server.ok());
    RawClient big(server.httpPort);
    // The header never ends with a blank line, so the 431 must come from the size alone, without
    // waiting for the rest.
    big.send("GET /news.dat HTTP/1.1\r\nX: " + QByteArray(20000, 'a'));
    QVERIFY(big.waitForClose());
    // The answer may arrive in several reads, so they are joined before the status line is
    // checked.
    QVERIFY(big.reads.join().startsWith("HTTP/1.1 431"));

    RawClient garbage(server.httpPort);
    // The blank line completes the request, so the 400 is for its first line and not for missing
    // data.
    garbage.send("hello\r\n\r\n");
    QVERIFY(garbage.waitForClose());
    QVERIFY(garbage.reads.join().startsWith("HTTP/1.1 400"));

    RawClient post(server.httpPort);
    // A complete request for a path that GET can fetch, which leaves the method as the only reason
    // for the 405.
    post.send("POST /news.dat HTTP/1.1\r\nContent-Length: 0\r\n\r\n");
    QVERIFY(post.waitForClose());
    QVERIFY(post.reads.join().startsWith("HTTP/1.1 405"));

    // Connections beyond the limit get a busy answer; the server keeps answering the others.
    QList<RawClient*> idle;
    // These connections send nothing and just hold their places. One 503 among the 70 is enough,
    // so the test does not depend on the exact limit.
    for (int i = 0; i < 70; ++i)
        idle << new RawClient(server.httpPort);
    QVERIFY(QTest::qWaitFor([&] {
        return std::any_of(idle.begin(), idle.end(),
                           [](RawClient* c) { return c->reads.join().startsWith("HTTP/1.1 503"); });
    }));
    // Deleting the clients closes their sockets, which gives the places back.
    qDeleteAll(idle);
    // Once the server has seen the idle connections close it answers again.
    QVERIFY(QTest::qWaitFor(
        [&] { return get(server.httpPort, QStringLiteral("/news.dat")).status == 200; }));
}

// Help and version exit with 0, a bad command line with 2. The output column is a fragment that
// must occur somewhere in the text.
void TestServerHttp::helpAndBadCommandLines_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("output");
    QTest::newRow("help") << QStringList{QStringLiteral("--help")} << 0 << QByteArray("SYNOPSIS");
    QTest::newRow("help on bans") << QStringList{QStringLiteral("--help")} << 0
                                  << QByteArray("add --address to ban its address too");
    QTest::newRow("help on nicks")
        << QStringList{QStringLiteral("--help")} << 0 << QByteArray("Two nicks are the same nick");
    QTest::newRow("help on shares")
        << QStringList{QStringLiteral("--help")} << 0 << QByteArray("--max-per-address N");
    QTest::newRow("help on the state")
        << QStringList{QStringLiteral("--help")} << 0 << QByteArray("--state DIR");
    QTest::newRow("help on console texts") << QStringList{QStringLiteral("--help")} << 0
                                           << QByteArray("would take as a further command");
    // The macro is a string literal, joined with its neighbours at compile time, so the expected
    // line follows the version built in.
    QTest::newRow("version") << QStringList{QStringLiteral("--version")} << 0
                             << QByteArray("tolvane-server (Tolvane) " TOLVANE_VERSION "\n");
    // The version request wins over the bad option after it; "--bogus" alone exits with 2, as a
    // row below shows.
    QTest::newRow("version before a bad option")
        << QStringList{QStringLiteral("--version"), QStringLiteral("--bogus")} << 0
        << QByteArray("tolvane-server (Tolvane) ");
    QTest::newRow("bad share") << QStringList{QStringLiteral("--max-per-address"),
                                              QStringLiteral("-1")}
                               << 2 << QByteArray("not a count");
    // This path exists on Linux but is a file, so the row tests the kind of path and not its
    // absence.
    QTest::newRow("state not a folder")
        << QStringList{QStringLiteral("--state"), QStringLiteral("/proc/version")} << 2
        << QByteArray("not a folder");
    QTest::newRow("unknown option")
        << QStringList{QStringLiteral("--bogus")} << 2 << QByteArray("unknown option");
    // 70000 lies above 65535, the highest port number.
    QTest::newRow("bad port") << QStringList{QStringLiteral("--port"), QStringLiteral("70000")} << 2
                              << QByteArray("port");
    QTest::newRow("missing value")
        << QStringList{QStringLiteral("--port")} << 2 << QByteArray("needs a value");
    QTest::newRow("missing file") << QStringList{QStringLiteral("--news"),
                                                 QStringLiteral("/nonexistent")}
                                  << 2 << QByteArray("readable");
    QTest::newRow("bad address") << QStringList{QStringLiteral("--listen"),
                                                QStringLiteral("nowhere")}
                                 << 2 << QByteArray("IP address");
}

void TestServerHttp::helpAndBadCommandLines() {
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, output);
    QProcess process;
    process.start(QStringLiteral(TOLVANE_SERVER), arguments);
    // A program that accepted a bad command line and went on serving would run into this limit and
    // fail here.
    QVERIFY(process.waitForFinished(5000));
    QCOMPARE(process.exitCode(), exitCode);
    // readAll() covers standard output, the default channel, so the fragment may be on either
    // stream.
    QVERIFY(process.readAll().contains(output) || process.readAllStandardError().contains(output));
}

// The help, and the manual page made from it, opens with what an operator needs to run a
// room for others; the protocol comes in a section of its own further down.
void TestServerHttp::helpStartsWithRunningARoom() {
    QProcess process;
    process.start(QStringLiteral(TOLVANE_SERVER), {QStringLiteral("--help")});
    QVERIFY(process.waitForFinished(5000));
    const QString help = QString::fromUtf8(process.readAllStandardOutput());
    // Takes each line that starts with a capital letter as a heading, which relies on body text
    // being indented. filter() keeps the order, so positions can be compared below.
    const QStringList headings =
        help.split(u'\n').filter(QRegularExpression(QStringLiteral("^[A-Z]")));
    QCOMPARE(headings.mid(0, 4),
             (QStringList{QStringLiteral("NAME"), QStringLiteral("SYNOPSIS"),
                          QStringLiteral("DESCRIPTION"), QStringLiteral("OPTIONS")}));
    // A missing PROTOCOL heading fails too: indexOf() gives -1, which is not above the 3 of
    // OPTIONS.
    QVERIFY(headings.indexOf(QStringLiteral("PROTOCOL")) >
            headings.indexOf(QStringLiteral("OPTIONS")));
    // The line breaks on both sides match the heading on its own line and not the same word within
    // a text.
    const qsizetype description = help.indexOf(QStringLiteral("\nDESCRIPTION\n"));
    // The length is the distance between the two headings: with DESCRIPTION at 100 and OPTIONS at
    // 900, 800 characters are taken from 100 on.
    const QString opening =
        help.mid(description, help.indexOf(QStringLiteral("\nOPTIONS\n")) - description);
    for (const char* needed : {"--listen 0.0.0.0", "--state", "--tls-cert",
                               "tolvane-server.service", "systemctl enable"})
        QVERIFY2(opening.contains(QLatin1String(needed)), needed);
    // The protocol's "#Q" offers must stay out of the opening; the checks below find them from
    // PROTOCOL on.
    QVERIFY2(!opening.contains(QStringLiteral("#Q")), qPrintable(opening));
    const QString protocol = help.mid(help.indexOf(QStringLiteral("\nPROTOCOL\n")));
    QVERIFY(protocol.contains(QStringLiteral("\"#Qtls\"")));
    QVERIFY(protocol.contains(QStringLiteral("\"#Qnetstring\"")));
}

QTEST_GUILESS_MAIN(TestServerHttp)
#include "tst_server_http.moc"
