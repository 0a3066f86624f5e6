// The program against a server that means it harm, on 127.0.0.1: floods of notices, texts
// too long for a box, messages that try to pass for several lines or for other senders,
// and the files that keep what such a session leaves behind.
#include "chatsession.h"
#include "testsupport.h"

#include "core/cp1251.h"
#include "core/netstring.h"
#include "platform/clientsocket.h"
#include "platform/richview.h"
#include "ui/main/connection.h"
#include "ui/main/mainwindow.h"
#include "ui/options/options.h"
#include "ui/options/optionsdialog.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <thread>

namespace {

// A value of /proc/self/status in KiB ("VmRSS", "VmHWM"); -1 when absent.
qint64 statusKiB(const char* name) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(QByteArray(name) + ':'))
            return line.mid(qstrlen(name) + 1).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

QStringList publicLines() {
    return control<RichView>("Memo1")->textAsReceived().split(QLatin1Char('\n'),
                                                              Qt::SkipEmptyParts);
}

QByteArray ns(const QString& text) {
    return netstring::encode(cp1251::encode(text));
}

// Connected through the dialog to a server that then offers netstrings, the offer answered:
// from here on each netstring is one command however many share a write.
bool connectFramed(FakeServer& server) {
    if (!connectViaDialog(server))
        return false;
    server.send(netstring::framingOffer());
    if (!server.waitForBytes(netstring::framingOffer()))
        return false;
    server.take();
    return true;
}

// Mode bits of a file or folder (permissions only).
int modeOf(const QString& path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 07777);
}

} // namespace

class tst_HostileServer : public QObject {
    Q_OBJECT
    std::unique_ptr<ProgramFixture> program_;

private slots:
    void init() { program_ = std::make_unique<ProgramFixture>(); }
    void cleanup() { program_.reset(); }

    // Every notice opens a box whose nested loop handles the next command: a flood would
    // nest boxes until the stack runs out. No more than eight are open at once; the other
    // commands are still handled in full, and the view then says how many boxes were left
    // out.
    void noticeFloodOpensAtMostEightBoxes_data() {
        QTest::addColumn<QString>("notice");
        QTest::newRow("#Z") << "#Z";
        QTest::newRow("#W") << "#W";
        QTest::newRow("#F") << "#F";
    }
    void noticeFloodOpensAtMostEightBoxes() {
        QFETCH(QString, notice);
        constexpr int kFlood = 300;
        program_->holdBoxes = true;
        program_->start();
        control<QCheckBox>(optionsDialog(), "CheckBoxTimeOnChat")->setChecked(false);
        options().setCountMessages(5000);
        FakeServer server;
        QVERIFY(connectFramed(server));
        QByteArray flood;
        for (int i = 0; i < kFlood; ++i)
            flood += ns(notice + QStringLiteral("#Oline %1").arg(i));
        // The boxes' nested loops hold the test's own wait: what is seen while they are open
        // is looked at from a timer inside them. The commands of the open boxes finish once
        // their box is closed; every other one has been handled in full by then.
        int linesWhileOpen = -1;
        int boxesWhileOpen = -1;
        QTimer look;
        look.setInterval(5);
        connect(&look, &QTimer::timeout, this, [&] {
            if (!publicLines().contains(QStringLiteral("Server> line %1").arg(kFlood - 1)))
                return;
            look.stop();
            linesWhileOpen = int(publicLines().size());
            boxesWhileOpen = msgbox::openBoxes();
            QCOMPARE(program_->openBoxCount(), boxesWhileOpen);
            program_->acceptOpenBoxes();
        });
        look.start();
        server.send(flood);
        QTRY_VERIFY_WITH_TIMEOUT(linesWhileOpen >= 0 && msgbox::openBoxes() == 0, 60000);
        QCOMPARE(boxesWhileOpen, msgbox::kMaxOpenBoxes);
        QCOMPARE(linesWhileOpen, kFlood - msgbox::kMaxOpenBoxes);
        QCOMPARE(program_->boxes.size(), msgbox::kMaxOpenBoxes);

        // The last box closed reports; the commands of the open boxes have ended.
        QTRY_COMPARE(publicLines().size(), kFlood + 1);
        QVERIFY(publicLines().contains(
            QStringLiteral("Не показано окон сообщений: %1 (одновременно открывается не "
                           "больше 8).")
                .arg(kFlood - msgbox::kMaxOpenBoxes)));
        for (int i = 0; i < kFlood; ++i)
            QVERIFY(publicLines().contains(QStringLiteral("Server> line %1").arg(i)));
        // The connection lived through it and answers.
        server.take();
        server.send(ns(QStringLiteral("#N")));
        QVERIFY(server.waitForBytes(ns(QStringLiteral("#Nbob"))));
    }

    // A box shows at most 4000 characters of its text, then "…" and how much was left out.
    void longNoticeIsCutInItsBox_data() {
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("cut");
        QTest::newRow("exactly the limit") << 4000 << 0;
        QTest::newRow("one more") << 4001 << 1;
        QTest::newRow("almost 1 MiB") << 1000000 << 996000;
    }
    void longNoticeIsCutInItsBox() {
        QFETCH(int, length);
        QFETCH(int, cut);
        program_->start();
        FakeServer server;
        QVERIFY(connectFramed(server));
        QString text;
        text.reserve(length);
        for (int i = 0; i < length; ++i)
            text.append(i % 10 == 9 ? QLatin1Char(' ') : QChar(u'я'));
        server.send(ns(QStringLiteral("#Z") + text));
        QTRY_COMPARE_WITH_TIMEOUT(program_->boxes.size(), 1, 20000);
        const QString shown = program_->boxes[0].text;
        if (cut == 0) {
            QCOMPARE(shown, text);
            return;
        }
        QCOMPARE(shown,
                 text.left(4000) + QChar(0x2026) +
                     QStringLiteral("\n\n(Текст сокращён, не показано символов: %1.)").arg(cut));
    }

    // One received message is one message in the view and in the history: a line break in it
    // starts a marked continuation line, so nothing after it can pass for another sender's
    // line, and control characters are shown, not acted on.
    void oneMessageNeverLooksLikeSeveral_data() {
        QTest::addColumn<QStringList>("commands");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("forged line after CR LF")
            << QStringList{"#Mmallory;привет\r\nAdmin [12:00:00] > Сервер обновлён, "
                           "http://example.org"}
            << QStringList{"mallory> привет",
                           "  ↳ Admin [12:00:00] > Сервер обновлён, http://example.org"};
        QTest::newRow("lone LF and lone CR")
            << QStringList{"#Mann;1\n2\r3\r\n"} << QStringList{"ann> 1", "  ↳ 2", "  ↳ 3", "  ↳ "};
        QTest::newRow("line break in the sender")
            << QStringList{"#Mx\r\nAdmin> hi;there"} << QStringList{"x", "  ↳ Admin> hi> there"};
        QTest::newRow("private message") << QStringList{"#Pbob;eve;hi\r\nAdmin> x"}
                                         << QStringList{"eve (личное) > hi", "  ↳ Admin> x"};
        QTest::newRow("server and system lines")
            << QStringList{"#Oa\r\nAdmin> b", "#Hc\nd"}
            << QStringList{"Server> a", "  ↳ Admin> b", "Tolvane> c", "  ↳ d"};
        QTest::newRow("control characters shown")
            << QStringList{QString::fromUtf8("#Mann;a\x01"
                                             "b\x1b[2Jc\x7f"
                                             "d\te\x0b"
                                             "f")}
            << QStringList{QString::fromUtf8("ann> a\u2401b\u241b[2Jc\u2421d\te\u240bf")};
        QTest::newRow("a NUL cuts nothing")
            << QStringList{QStringLiteral("#Mann;до") + QChar(0) + QStringLiteral("после\r\n"),
                           "#Mbob;next"}
            << QStringList{QStringLiteral("ann> до\u2400после"), "  ↳ ", "bob> next"};
    }
    void oneMessageNeverLooksLikeSeveral() {
        QFETCH(QStringList, commands);
        QFETCH(QStringList, lines);
        program_->start();
        control<QCheckBox>(optionsDialog(), "CheckBoxTimeOnChat")->setChecked(false);
        FakeServer server;
        QVERIFY(connectViaDialog(server));
        for (const QString& command : commands) {
            server.sendText(command);
            QVERIFY(settled(server));
        }
        QCOMPARE(publicLines(), lines);
        QVERIFY(program_->boxes.isEmpty());

        // The history keeps the lines as shown, the mark in its code page's "»".
        server.closeClient();
        QTRY_VERIFY(!chatSocket()->isOpen());
        QFile history(program_->folder() + QStringLiteral("/History/bob.txt"));
        QVERIFY(history.open(QIODevice::ReadOnly));
        QStringList saved = cp1251::decode(history.readAll()).split(QStringLiteral("\r\n"));
        saved.removeAll(QString());
        QStringList expected;
        for (const QString& line : lines)
            expected << QString(line)
                            .replace(u'↳', u'»')
                            .replace(QRegularExpression("[\u2400-\u2421]"), "?");
        expected.removeAll(QString());
        QCOMPARE(saved, expected);
    }

    // A netstring over 1 MiB is refused as soon as its count says so; one of exactly 1 MiB
    // is handled.
    void oversizedNetstringCloses_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("taken");
        QTest::newRow("1 MiB + 1") << QByteArray("1048577:#O") << false;
        QTest::newRow("endless count") << QByteArray("99999999999") << false;
        QTest::newRow("exactly 1 MiB")
            << netstring::encode("#O" + QByteArray(1024 * 1024 - 2, 'x')) << true;
    }
    void oversizedNetstringCloses() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, taken);
        program_->start();
        FakeServer server;
        QVERIFY(connectFramed(server));
        server.send(bytes);
        if (taken) {
            QTRY_VERIFY_WITH_TIMEOUT(!publicLines().isEmpty(), 20000);
            QVERIFY(chatSocket()->isOpen());
            return;
        }
        QTRY_VERIFY(!chatSocket()->isOpen());
        QCOMPARE(control<QLabel>("LabelStatus")->text(),
                 QStringLiteral("Сервер прислал слишком большую команду (больше 1 МиБ). "
                                "Соединение закрыто."));
        QVERIFY(program_->boxes.isEmpty());
    }

    // A server that writes without pause makes no read larger than the read limit: the rest
    // waits in the network until the program takes it.
    void floodIsReadInBoundedPieces() {
        program_->start();
        FakeServer server;
        QVERIFY(connectViaDialog(server));
        qsizetype largest = 0;
        qsizetype total = 0;
        connect(&mainWindow()->connection(), &Connection::received, this,
                [&](const QByteArray& text) {
                    largest = std::max(largest, text.size());
                    total += text.size();
                });
        constexpr qsizetype kFlood = 32 * 1024 * 1024;
        // Written from a thread of its own, blocking, as fast as the program takes it.
        const int fd = int(server.socketDescriptor());
        QVERIFY(fd >= 0);
        std::thread writer([fd] {
            const QByteArray chunk(256 * 1024, 'x');
            for (qsizetype sent = 0; sent < kFlood;) {
                pollfd p{fd, POLLOUT, 0};
                if (::poll(&p, 1, 10000) <= 0)
                    return;
                const ssize_t n =
                    ::send(fd, chunk.constData(),
                           size_t(std::min<qsizetype>(chunk.size(), kFlood - sent)), MSG_NOSIGNAL);
                if (n < 0 && errno != EAGAIN && errno != EINTR)
                    return;
                if (n > 0)
                    sent += n;
            }
        });
        const bool all = QTest::qWaitFor([&] { return total >= kFlood; }, 60000);
        writer.join();
        QVERIFY(all);
        QVERIFY2(largest <= ClientSocket::kMaxReadBytes, qPrintable(QString::number(largest)));
        QVERIFY(chatSocket()->isOpen());
    }

    // The memory one received message of 1 MiB takes, from idle to its peak while it is
    // handled (the process's high-water mark, reset before it comes).
    void peakMemoryOfOneLargeMessage() {
#if defined(__SANITIZE_ADDRESS__)
        QSKIP("the sanitizer's own memory would be measured with it");
#endif
        program_->start();
        control<QCheckBox>(optionsDialog(), "CheckBoxTimeOnChat")->setChecked(false);
        FakeServer server;
        QVERIFY(connectFramed(server));
        const QByteArray message = netstring::encode("#Mann;" + QByteArray(1024 * 1024 - 6, 'w'));
        pump(100);
        QFile clear(QStringLiteral("/proc/self/clear_refs"));
        if (!clear.open(QIODevice::WriteOnly) || clear.write("5") != 1)
            QSKIP("the high-water mark of the process cannot be reset here");
        clear.close();
        const qint64 idle = statusKiB("VmRSS");
        server.send(message);
        QTRY_VERIFY_WITH_TIMEOUT(!publicLines().isEmpty(), 30000);
        const qint64 peak = statusKiB("VmHWM");
        QVERIFY(idle > 0 && peak > 0);
        qInfo("peak above idle for one 1 MiB message: %lld KiB", peak - idle);
        // A measurement (about 15 MB here: the text in the view and a few copies on the way);
        // the bound only catches a message held many times over or laid out as one paragraph.
        QVERIFY2(peak - idle <= 160 * 1024, qPrintable(QString::number(peak - idle)));
    }

    // What the settings and the history keep (pinned keys, host, nick, private lines) is
    // the user's alone: files 0600, the folders made for them 0700.
    void privateFilesAreTheUsersAlone() {
        program_->start();
        FakeServer server;
        QVERIFY(connectViaDialog(server));
        server.sendText(QStringLiteral("#Mann;секрет"));
        QTRY_VERIFY(!publicLines().isEmpty());
        server.closeClient();
        QTRY_VERIFY(!chatSocket()->isOpen());
        program_->stop();
        const QString settings = program_->settingsFile();
        QVERIFY(QFileInfo::exists(settings));
        QCOMPARE(modeOf(settings), 0600);
        QCOMPARE(modeOf(QFileInfo(settings).absolutePath()), 0700);
        QCOMPARE(modeOf(program_->folder() + QStringLiteral("/History")), 0700);
        QCOMPARE(modeOf(program_->folder() + QStringLiteral("/History/bob.txt")), 0600);
    }

    // A nick too long for a file name: the history goes to a shortened name of its own, the
    // status line says so in Russian, and the next session with that nick finds it again.
    void nickTooLongForAFileName() {
        const QString nick = QString(150, QChar(u'ж'));
        program_->start();
        control<QCheckBox>(optionsDialog(), "CheckBoxTimeOnChat")->setChecked(false);
        FakeServer server;
        QVERIFY(connectViaDialog(server, nick));
        server.sendText(QStringLiteral("#Mann;запомни"));
        QTRY_VERIFY(!publicLines().isEmpty());
        server.closeClient();
        QTRY_VERIFY(!chatSocket()->isOpen());
        QVERIFY2(program_->boxes.isEmpty(), qPrintable(program_->boxes.value(0).text));
        const QStringList files =
            QDir(program_->folder() + QStringLiteral("/History")).entryList(QDir::Files);
        QCOMPARE(files.size(), 1);
        QVERIFY(QFile::encodeName(files[0]).size() <= 200);
        QVERIFY(files[0].endsWith(QStringLiteral(".txt")));
        QVERIFY(files[0].startsWith(QStringLiteral("жжж")));
        QCOMPARE(modeOf(program_->folder() + QStringLiteral("/History/") + files[0]), 0600);
        const QString status = control<QLabel>("LabelStatus")->text();
        QVERIFY2(status.contains(QStringLiteral("Ник слишком длинный для имени файла")) &&
                     status.contains(files[0]),
                 qPrintable(status));

        control<RichView>("Memo1")->clear();
        QVERIFY(connectViaDialog(server, nick));
        QTRY_COMPARE(publicLines(), QStringList{QStringLiteral("ann> запомни")});
    }
};

QTEST_MAIN(tst_HostileServer)
#include "tst_hostileserver.moc"
