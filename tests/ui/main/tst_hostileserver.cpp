// The program against a server that means it harm, on 127.0.0.1: floods of notices, texts
// too long for a box, messages that try to pass for several lines or for other senders,
// and the files that keep what such a session leaves behind.
#include "chatsession.h"
#include "testsupport.h"

#include "core/cp1251.h"
#include "core/netstring.h"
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

#include <sys/stat.h>

namespace {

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
