// The program itself on two nodes of one room: its windows in this process on node A, and
// in a second process on node B (this executable again, driven through its standard input
// and telling what its windows show on its standard output).

#include <QApplication>
#include <QCheckBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QSocketNotifier>
#include <QTest>

#include <unistd.h>

#include "natsserver.h"
#include "programwindow.h"
#include "serverprocess.h"
#include "ui/options/optionsdialog.h"

namespace {

constexpr const char* kPeerVariable = "TOLVANE_TEST_PEER"; // "PORT NICK"

QStringList nodeOptions(const QString& url) {
    return {QStringLiteral("--cluster"), url, QStringLiteral("--room"), QStringLiteral("main")};
}

// What a conversation view shows, one line each.
QStringList lines(const char* view) {
    return mainControl<QPlainTextEdit>(view)->toPlainText().split(u'\n', Qt::SkipEmptyParts);
}

// Sends text as a private message to nick: the contact picked, "private" ticked.
bool sendPrivately(const QString& nick, const QString& text) {
    if (!selectContact(nick))
        return false;
    auto* privately = mainControl<QCheckBox>("CheckBox1");
    privately->setChecked(true);
    sendFromTheWindow(text);
    privately->setChecked(false);
    return true;
}

void startProgram(ProgramFixture& program) {
    program.start();
    control<QCheckBox>(optionsDialog(), "CheckBoxTimeOnChat")->setChecked(false);
}

// The program of the other process: connects with the nick, then for each line of its input
// ("public TEXT", "private NICK TEXT", "show") does it, and after "show" writes its contact
// list and its conversation view, each as one line of base64 (UTF-8) after its name.
int runPeer(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList peer = qEnvironmentVariable(kPeerVariable).split(u' ');
    ProgramFixture program;
    startProgram(program);
    openAs(peer.value(1), quint16(peer.value(0).toUInt()));
    QByteArray input;
    QSocketNotifier reader(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&reader, &QSocketNotifier::activated, &app, [&] {
        char buffer[4096];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            app.quit();
            return;
        }
        input.append(buffer, n);
        for (qsizetype end = input.indexOf('\n'); end >= 0; end = input.indexOf('\n')) {
            const QString line = QString::fromUtf8(input.left(end));
            input.remove(0, end + 1);
            if (line.startsWith(QLatin1String("public ")))
                sendFromTheWindow(line.mid(7));
            else if (line.startsWith(QLatin1String("private ")))
                sendPrivately(line.section(u' ', 1, 1), line.section(u' ', 2));
            const QByteArray shown = "roster " + roster().join(u'\n').toUtf8().toBase64() +
                                     "\nview " + lines("Memo1").join(u'\n').toUtf8().toBase64() +
                                     '\n';
            (void)::write(STDOUT_FILENO, shown.constData(), size_t(shown.size()));
        }
    });
    const int status = app.exec();
    program.stop();
    return status;
}

// The program in the other process, as this test sees it.
class PeerProgram {
public:
    PeerProgram(quint16 port, const QString& nick) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QLatin1String(kPeerVariable), QString::number(port) + u' ' + nick);
        process_.setProcessEnvironment(environment);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(QCoreApplication::applicationFilePath(), {});
        process_.waitForStarted(10000);
    }
    ~PeerProgram() {
        process_.closeWriteChannel();
        if (!process_.waitForFinished(10000))
            process_.kill();
        process_.waitForFinished(3000);
    }
    void send(const QString& line) { process_.write(line.toUtf8() + '\n'); }
    // Waits until what its windows show satisfies seen(roster, view).
    bool waitFor(const std::function<bool(const QStringList&, const QStringList&)>& seen) {
        return QTest::qWaitFor(
            [&] {
                send(QStringLiteral("show"));
                if (!process_.waitForReadyRead(1000))
                    return false;
                while (process_.canReadLine() || process_.waitForReadyRead(200)) {
                    const QByteArray line = process_.readLine().trimmed();
                    const qsizetype space = line.indexOf(' ');
                    const QString value =
                        QString::fromUtf8(QByteArray::fromBase64(line.mid(space + 1)));
                    const QStringList parts = value.split(u'\n', Qt::SkipEmptyParts);
                    if (line.startsWith("roster "))
                        roster_ = parts;
                    else if (line.startsWith("view ")) {
                        view_ = parts;
                        break;
                    }
                }
                return seen(roster_, view_);
            },
            kWait);
    }
    QStringList roster_, view_;

private:
    QProcess process_;
};

} // namespace

class TestServerClusterProgram : public QObject {
    Q_OBJECT
private slots:
    void programsOnTwoNodesChat();
};

// Alice's program on node A and Boris's on node B: each contact list shows both, public and
// private messages reach the other's window both ways.
void TestServerClusterProgram::programsOnTwoNodesChat() {
    NatsServer nats;
    QVERIFY2(nats.ok(), nats.log.constData());
    ServerProcess a(nodeOptions(nats.url()));
    ServerProcess b(nodeOptions(nats.url()));
    QVERIFY(a.ok() && b.ok());
    ProgramFixture program;
    startProgram(program);
    const QString alice = QStringLiteral("Алиса");
    const QString boris = QStringLiteral("Борис");
    openAs(alice, a.chatPort);
    QTRY_COMPARE_WITH_TIMEOUT(roster(), QStringList{alice}, kWait);
    PeerProgram peer(b.chatPort, boris);
    const QStringList both{alice, boris};
    QTRY_COMPARE_WITH_TIMEOUT(roster(), both, kWait);
    QVERIFY2(
        peer.waitFor([&](const QStringList& list, const QStringList&) { return list == both; }),
        qPrintable(peer.roster_.join(u',')));

    sendFromTheWindow(QStringLiteral("привет с A"));
    QVERIFY2(peer.waitFor([&](const QStringList&, const QStringList& view) {
        return view.contains(alice + QStringLiteral("> привет с A"));
    }),
             qPrintable(peer.view_.join(u'\n')));
    peer.send(QStringLiteral("public привет с B"));
    QTRY_VERIFY_WITH_TIMEOUT(lines("Memo1").contains(boris + QStringLiteral("> привет с B")),
                             kWait);

    QVERIFY(sendPrivately(boris, QStringLiteral("лично от A")));
    QVERIFY2(peer.waitFor([&](const QStringList&, const QStringList& view) {
        return view.contains(alice + QStringLiteral(" (личное) > лично от A"));
    }),
             qPrintable(peer.view_.join(u'\n')));
    peer.send(QStringLiteral("private ") + alice + QStringLiteral(" лично от B"));
    QTRY_VERIFY_WITH_TIMEOUT(
        lines("Memo1").contains(boris + QStringLiteral(" (личное) > лично от B")), kWait);
    program.stop();
}

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsSet(kPeerVariable))
        return runPeer(argc, argv);
    QApplication app(argc, argv);
    TestServerClusterProgram test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_server_clusterprogram.moc"
