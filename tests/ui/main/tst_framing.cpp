// The framing of commands between the program and the chat server, against local servers
// that offer netstrings and that do not: the answer to the offer, netstrings both ways,
// received texts one at a time however the bytes arrive, malformed frames, the file stage,
// and legacy pacing that loses nothing on a close the user starts.
#include "testsupport.h"

#include "core/cp1251.h"
#include "core/netstring.h"
#include "platform/richview.h"
#include "ui/main/connection.h"
#include "ui/main/contactlist.h"
#include "ui/main/dispatcher.h"
#include "ui/main/mainwindow.h"
#include "ui/options/optionsdialog.h"

#include <QBuffer>
#include <QCheckBox>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMutex>
#include <QMutexLocker>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTextDocument>
#include <QThread>
#include <QToolButton>
#include <QTreeWidget>

namespace {

const QString kNick = QStringLiteral("bob");

// A chat server in a thread of its own, so that it reads while the program's thread is busy
// (a close writing out its queue blocks that thread): each read of each client is recorded
// as it happens. An offering server sends the offer as the first command of every client.
class ThreadedServer {
public:
    explicit ThreadedServer(bool offer) : offer_(offer) {
        worker_.moveToThread(&thread_);
        thread_.start();
        QMetaObject::invokeMethod(
            &worker_,
            [this] {
                server_ = new QTcpServer(&worker_);
                QObject::connect(server_, &QTcpServer::newConnection, &worker_,
                                 [this] { accept(); });
                server_->listen(QHostAddress::LocalHost, 0);
                port_ = server_->serverPort();
            },
            Qt::BlockingQueuedConnection);
    }
    ~ThreadedServer() {
        QMetaObject::invokeMethod(
            &worker_, [this] { delete server_; }, Qt::BlockingQueuedConnection);
        thread_.quit();
        thread_.wait();
    }

    quint16 port() const { return port_; }
    int connections() const {
        QMutexLocker lock(&mutex_);
        return int(reads_.size());
    }
    bool clientOpen() const {
        QMutexLocker lock(&mutex_);
        return open_;
    }
    // Each read of a client (the last one when connection is -1).
    QList<QByteArray> reads(int connection = -1) const {
        QMutexLocker lock(&mutex_);
        if (reads_.isEmpty())
            return {};
        return reads_.at(connection < 0 ? reads_.size() - 1 : connection);
    }
    QByteArray received(int connection = -1) const {
        QByteArray all;
        for (const QByteArray& read : reads(connection))
            all += read;
        return all;
    }
    // The netstrings a client sent after its answer to the offer; "!" when they do not decode
    // cleanly.
    QList<QByteArray> framed(int connection = -1) const {
        const QByteArray all = received(connection);
        if (!all.startsWith(netstring::framingOffer()))
            return {QByteArrayLiteral("!no answer")};
        netstring::Decoder decoder(1 << 20);
        if (!decoder.feed(all.mid(netstring::framingOffer().size())) || decoder.pendingBytes() != 0)
            return {QByteArrayLiteral("!malformed")};
        QList<QByteArray> payloads;
        while (decoder.hasPayload())
            payloads << decoder.takePayload();
        return payloads;
    }

    // One write to the newest client.
    void write(const QByteArray& bytes) {
        QMetaObject::invokeMethod(
            &worker_,
            [this, bytes] {
                if (client_) {
                    client_->write(bytes);
                    client_->flush();
                    client_->waitForBytesWritten(1000);
                }
            },
            Qt::BlockingQueuedConnection);
    }
    void closeClient() {
        QMetaObject::invokeMethod(
            &worker_,
            [this] {
                if (client_)
                    client_->close();
            },
            Qt::BlockingQueuedConnection);
    }

private:
    void accept() {
        while (QTcpSocket* socket = server_->nextPendingConnection()) {
            socket->setParent(&worker_);
            socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            int index;
            {
                QMutexLocker lock(&mutex_);
                index = int(reads_.size());
                reads_.append(QList<QByteArray>());
                open_ = true;
            }
            client_ = socket;
            QObject::connect(socket, &QTcpSocket::readyRead, &worker_, [this, socket, index] {
                const QByteArray bytes = socket->readAll();
                QMutexLocker lock(&mutex_);
                reads_[index].append(bytes);
            });
            QObject::connect(socket, &QTcpSocket::disconnected, &worker_, [this, socket] {
                QMutexLocker lock(&mutex_);
                if (socket == client_)
                    open_ = false;
            });
            if (offer_) {
                socket->write(netstring::framingOffer());
                socket->flush();
            }
        }
    }

    const bool offer_;
    QThread thread_;
    QObject worker_;
    QTcpServer* server_ = nullptr; // in the worker's thread
    QPointer<QTcpSocket> client_;  // in the worker's thread
    quint16 port_ = 0;
    mutable QMutex mutex_;
    QList<QList<QByteArray>> reads_;
    bool open_ = false;
};

// Connects the way the user does, through the connect dialog.
bool connectVia(ThreadedServer& server, const QString& nick = kNick) {
    const int before = server.connections();
    answerConnectDialog(server.port(), nick);
    control<QToolButton>("Button2")->click();
    return QTest::qWaitFor(
        [&] { return mainWindow()->connection().isOpen() && server.connections() > before; });
}

// Connected to an offering server, the offer answered.
bool connectFramed(ThreadedServer& server) {
    return connectVia(server) &&
           QTest::qWaitFor([&] { return server.received() == netstring::framingOffer(); });
}

QByteArray ns(const QString& text) {
    return netstring::encode(cp1251::encode(text));
}

// The lines of the public view, without empty ones.
QStringList publicLines() {
    return control<RichView>("Memo1")->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Everything sent before has been handled once the client answers a nick request.
bool framedBarrier(ThreadedServer& server) {
    const int before = int(server.framed().size());
    server.write(ns(QStringLiteral("#N")));
    return QTest::qWaitFor([&] {
        const QList<QByteArray> framed = server.framed();
        return framed.size() == before + 1 && framed.last() == "#Nbob";
    });
}

QByteArray bitmap() {
    QImage image(3, 2, QImage::Format_RGB32);
    image.fill(Qt::red);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "BMP");
    return buffer.data();
}

QList<QByteArray> burst(int n) {
    QList<QByteArray> commands;
    for (int i = 0; i < n; ++i)
        commands << QByteArrayLiteral("#Mbob;") + QByteArray::number(i);
    return commands;
}

void sendAll(const QList<QByteArray>& commands) {
    for (const QByteArray& command : commands)
        mainWindow()->connection().send(QString::fromLatin1(command));
}

const QString kLost = QStringLiteral(". Неотправленные команды потеряны: ");

} // namespace

class tst_Framing : public QObject {
    Q_OBJECT
private slots:
    void init() { program_ = std::make_unique<ProgramFixture>(); }
    void cleanup() { program_.reset(); }

    // The offer is answered at once, before anything else, in one write; from then on the
    // client's commands are netstrings that leave at once, however many, and nothing waits.
    void offerAnsweredThenNetstringsBothWays() {
        program_->start();
        control<QCheckBox>(optionsDialog(), "CheckBoxTimeOnChat")->setChecked(false);
        ThreadedServer server(true);
        QVERIFY(connectFramed(server));
        QCOMPARE(server.reads(), QList<QByteArray>{netstring::framingOffer()});

        server.write(ns(QStringLiteral("#N")));
        QTRY_COMPARE(server.framed(), QList<QByteArray>{"#Nbob"});

        const QList<QByteArray> commands = burst(8);
        for (const QByteArray& command : commands) {
            mainWindow()->connection().send(QString::fromLatin1(command));
            QCOMPARE(mainWindow()->connection().queuedCommands(), 0);
        }
        // Closed at once: nothing was left to wait.
        control<QToolButton>("Button3")->click();
        QTRY_VERIFY(!server.clientOpen());
        QCOMPARE(server.framed(), QList<QByteArray>{"#Nbob"} + commands);
        QCOMPARE(control<QLabel>("LabelStatus")->text(), QStringLiteral("Разьединено"));
        QVERIFY(program_->boxes.isEmpty());
    }

    // Each netstring is one received text, handled as a read is in legacy framing, however
    // the netstrings are cut into writes; with file transfer on too, where a text that reaches
    // the file stage takes none of the netstrings that came with it or before it.
    void netstringsAreTextsWhateverTheReads_data() {
        QTest::addColumn<bool>("files");
        QTest::addColumn<QList<QByteArray>>("writes");
        QTest::addColumn<QStringList>("lines");
        for (const bool files : {false, true})
            addNetstringRows(files);
    }
    static void addNetstringRows(bool files) {
        const auto newRow = [files](const char* name) -> QTestData& {
            return QTest::addRow("%s%s", name, files ? ", Files" : "") << files;
        };
        const QByteArray one = ns(QStringLiteral("#Mann;один"));
        const QByteArray two = ns(QStringLiteral("#Mcarol;два;и ещё;"));
        const QByteArray three = ns(QStringLiteral("#Oтри"));
        const QStringList all{QStringLiteral("ann> один"), QStringLiteral("carol> два;и ещё;"),
                              QStringLiteral("Server> три")};
        newRow("several in one read") << QList<QByteArray>{one + two + three} << all;
        newRow("split everywhere") << QList<QByteArray>{one.left(1),
                                                        one.mid(1, 1),
                                                        one.mid(2, 5),
                                                        one.mid(7) + two.left(2),
                                                        two.mid(2, two.size() - 3),
                                                        two.right(1),
                                                        three}
                                   << all;
        newRow("byte by byte") << [&] {
            QList<QByteArray> bytes;
            for (const char c : one)
                bytes << QByteArray(1, c);
            return bytes;
        }() << QStringList{all.first()};
        // Legacy framing would take "#M" with everything after it as one message.
        newRow("command texts after a message")
            << QList<QByteArray>{ns(QStringLiteral("#Mann;hi")) + ns(QStringLiteral("#Oсервер")) +
                                 ns(QString()) + ns(QStringLiteral("#Hсистема"))}
            << QStringList{QStringLiteral("ann> hi"), QStringLiteral("Server> сервер"),
                           QStringLiteral("Tolvane> система")};
        newRow("line breaks inside")
            << QList<QByteArray>{ns(QStringLiteral("#Mann;строка\r\nвторая"))}
            << QStringList{QStringLiteral("ann> строка"), QStringLiteral("  ↳ вторая")};
        // As a framed sender writes a private message: the message, then its typing notices
        // (which reach the file stage), each of them handled.
        newRow("private message with typing notices")
            << QList<QByteArray>{ns(QStringLiteral("#Pbob;ann;привет")) +
                                 ns(QStringLiteral("#Jbob;ann;MSG")) +
                                 ns(QStringLiteral("#Ybob;ann;MSGNIL")) +
                                 ns(QStringLiteral("#Ybob;ann;MSGNIL"))}
            << QStringList{QStringLiteral("ann (личное) > привет")};
        newRow("a line after one that reaches the file stage")
            << QList<QByteArray>{ns(QStringLiteral("#Hсистема")) + ns(QStringLiteral("#Oсервер")) +
                                 ns(QStringLiteral("#Ybob;ann;MSGNIL"))}
            << QStringList{QStringLiteral("Tolvane> система"), QStringLiteral("Server> сервер")};
    }
    void netstringsAreTextsWhateverTheReads() {
        QFETCH(bool, files);
        QFETCH(QList<QByteArray>, writes);
        QFETCH(QStringList, lines);
        program_->start();
        control<QCheckBox>(optionsDialog(), "CheckBoxTimeOnChat")->setChecked(false);
        control<QCheckBox>(optionsDialog(), "CheckBoxFiles")->setChecked(files);
        ThreadedServer server(true);
        QVERIFY(connectFramed(server));
        for (const QByteArray& piece : writes) {
            server.write(piece);
            if (writes.size() > 1)
                QTest::qWait(5);
        }
        QVERIFY(framedBarrier(server));
        QCOMPARE(publicLines(), lines);
        QVERIFY(program_->boxes.isEmpty());
        QVERIFY(mainWindow()->connection().isOpen());
        // A typing notice is taken down by the "#Y" behind it.
        QVERIFY(control<QLabel>("LabelWrite")->isHidden());
    }

    // Every netstring that came whole before the server's close is handled, in order, before
    // the disconnected handling runs: the history that handling writes has them all.
    void burstThenCloseIsHandledWhole_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("lines");
        const QByteArray three = ns(QStringLiteral("#Mann;1")) + ns(QStringLiteral("#Mann;2")) +
                                 ns(QStringLiteral("#Mann;3"));
        const QStringList all{QStringLiteral("ann> 1"), QStringLiteral("ann> 2"),
                              QStringLiteral("ann> 3")};
        QTest::newRow("three messages") << three << all;
        QTest::newRow("an unfinished one last") << three + "9:#Mann;4" << all;
        QTest::newRow("a box first")
            << ns(QStringLiteral("#Zвнимание")) + ns(QStringLiteral("#Mann;1")) +
                   ns(QStringLiteral("#Mann;2"))
            << all.mid(0, 2);
    }
    void burstThenCloseIsHandledWhole() {
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, lines);
        program_->start();
        control<QCheckBox>(optionsDialog(), "CheckBoxTimeOnChat")->setChecked(false);
        control<QCheckBox>(optionsDialog(), "CheckBoxHistory")->setChecked(true);
        ThreadedServer server(true);
        QVERIFY(connectFramed(server));
        server.write(bytes);
        server.closeClient();
        QTRY_COMPARE(control<QLabel>("LabelStatus")->text(), QStringLiteral("Разьединено"));
        QCOMPARE(publicLines(), lines);
        QFile history(program_->folder() + QStringLiteral("/History/bob.txt"));
        QVERIFY(history.open(QIODevice::ReadOnly));
        const QStringList written =
            cp1251::decode(history.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        QCOMPARE(written, lines);
    }

    // A malformed netstring ends the connection with a protocol error on the status line;
    // nothing of it is shown, what came whole before it is.
    void malformedNetstringClosesTheConnection_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("non-digit in the count") << QByteArray("1x:#Mann;bad,") << QStringList();
        QTest::newRow("no count") << QByteArray(":#Mann;bad,") << QStringList();
        QTest::newRow("leading zero") << QByteArray("09:#Mann;bad,") << QStringList();
        QTest::newRow("no colon") << QByteArray("9#Mann;bad,") << QStringList();
        QTest::newRow("no comma") << QByteArray("9:#Mann;bad;") << QStringList();
        QTest::newRow("raw command") << QByteArray("#Mann;bad") << QStringList();
        QTest::newRow("whole frame first") << (ns(QStringLiteral("#Mann;ok")) + "7:#Mbob;bad")
                                           << QStringList{QStringLiteral("ann> ok")};
    }
    void malformedNetstringClosesTheConnection() {
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, lines);
        program_->start();
        control<QCheckBox>(optionsDialog(), "CheckBoxTimeOnChat")->setChecked(false);
        ThreadedServer server(true);
        QVERIFY(connectFramed(server));
        server.write(bytes);
        QTRY_VERIFY(!mainWindow()->connection().isOpen());
        QTRY_VERIFY(!server.clientOpen());
        QCOMPARE(control<QLabel>("LabelStatus")->text(),
                 QStringLiteral(
                     "Ошибка протокола: сервер прислал искажённую команду. Соединение закрыто."));
        QVERIFY(!control<QWidget>("Panel3")->isHidden());
        QVERIFY(control<QToolButton>("Button2")->isEnabled());
        QCOMPARE(publicLines(), lines);
        QVERIFY(program_->boxes.isEmpty());
        // The next connection starts afresh.
        QVERIFY(connectFramed(server));
        QVERIFY(framedBarrier(server));
    }

    // The file stage's second and third reads take the netstrings that came while the text
    // was being handled (here while its line went into the view), and an image sent so still
    // arrives; sent with the text, the offer and the image are texts of their own, which
    // match nothing.
    void fileStageTakesWhatCameMeanwhile_data() {
        QTest::addColumn<bool>("meanwhile");
        QTest::newRow("meanwhile") << true;
        QTest::newRow("with the text") << false;
    }
    void fileStageTakesWhatCameMeanwhile() {
        QFETCH(bool, meanwhile);
        program_->start();
        control<QCheckBox>(optionsDialog(), "CheckBoxTimeOnChat")->setChecked(false);
        control<QCheckBox>(optionsDialog(), "CheckBoxFiles")->setChecked(true);
        ThreadedServer server(true);
        QVERIFY(connectFramed(server));
        const QByteArray picture = bitmap();
        const QByteArray image =
            netstring::encode("sendstart") +
            netstring::encode(QByteArray::number(picture.size()) + '\0' + picture);
        if (meanwhile) {
            QObject::connect(
                control<RichView>("Memo1")->document(), &QTextDocument::contentsChanged,
                control<RichView>("Memo1"), [&] { server.write(image); }, Qt::SingleShotConnection);
            server.write(ns(QStringLiteral("#Oфайл")));
            // A whole picture ends the connection, as in legacy framing.
            QTRY_VERIFY(!mainWindow()->connection().isOpen());
            QCOMPARE(control<QLabel>("ImagePrev")->pixmap().size(), QSize(3, 2));
            QCOMPARE(control<QLabel>("LabelStatus")->text(), QStringLiteral("Разьединено"));
        } else {
            server.write(ns(QStringLiteral("#Oфайл")) + image);
            QVERIFY(framedBarrier(server));
            QVERIFY(mainWindow()->connection().isOpen());
            QVERIFY(control<QLabel>("ImagePrev")->pixmap().isNull());
        }
        QCOMPARE(publicLines(), QStringList{QStringLiteral("Server> файл")});
        QCOMPARE(control<QPushButton>("sSpeedButton2")->isHidden(), !meanwhile);
        QVERIFY(!mainWindow()->dispatcher().receivingPicture());
        QVERIFY(program_->boxes.isEmpty());
    }

    // Against a server that does not offer, "#Q" texts other than the exact offer as the
    // connection's first command are handled as legacy texts: they match nothing, show
    // nothing and are never answered; the client never sends "#Q" and stays on legacy framing.
    void legacyServerAndOtherQTexts_data() {
        QTest::addColumn<QList<QByteArray>>("texts");
        QTest::addColumn<QByteArray>("answers");
        QTest::newRow("nothing") << QList<QByteArray>{} << QByteArray();
        QTest::newRow("line break after") << QList<QByteArray>{"#Qnetstring\r\n"} << QByteArray();
        QTest::newRow("other case") << QList<QByteArray>{"#QNetstring"} << QByteArray();
        QTest::newRow("bare code") << QList<QByteArray>{"#Q"} << QByteArray();
        QTest::newRow("other framing") << QList<QByteArray>{"#Qlines"} << QByteArray();
        QTest::newRow("glued to a command") << QList<QByteArray>{"#Qnetstring#N"} << QByteArray();
        QTest::newRow("after the first answer")
            << QList<QByteArray>{"#N", "#Qnetstring"} << QByteArray("#Nbob");
    }
    void legacyServerAndOtherQTexts() {
        QFETCH(QList<QByteArray>, texts);
        QFETCH(QByteArray, answers);
        program_->start();
        ThreadedServer server(false);
        QVERIFY(connectVia(server));
        for (const QByteArray& text : texts) {
            server.write(text);
            if (text == "#N")
                QTRY_COMPARE(server.received(), QByteArray("#Nbob"));
            QTest::qWait(20);
        }
        // A barrier: the nick request is answered unframed, after whatever came before.
        QTest::qWait(2 * Connection::kCommandGap);
        server.write("#N");
        QTRY_COMPARE(server.received(), answers + "#Nbob");
        QTest::qWait(2 * Connection::kCommandGap);
        QCOMPARE(server.received(), answers + "#Nbob");
        QVERIFY(publicLines().isEmpty());
        QVERIFY(program_->boxes.isEmpty());
    }

    // Against a legacy server, a close the user starts writes out the queue first, each
    // command in a write of its own after the pause, and only then closes.
    void userCloseWritesOutTheQueue_data() {
        QTest::addColumn<QString>("how");
        for (const char* how : {"Отключиться", "close box", "Выход", "Connect while connected",
                                "Cancel while connected", "redirect"})
            QTest::newRow(how) << QString::fromUtf8(how);
    }
    void userCloseWritesOutTheQueue() {
        QFETCH(QString, how);
        program_->start();
        ThreadedServer server(false);
        QVERIFY(connectVia(server));
        QTest::qWait(2 * Connection::kCommandGap);
        const QList<QByteArray> commands = burst(12);
        sendAll(commands);
        QVERIFY(mainWindow()->connection().queuedCommands() > 0);

        if (how == QLatin1String("Отключиться")) {
            control<QToolButton>("Button3")->click();
        } else if (how == QLatin1String("close box")) {
            QVERIFY(mainWindow()->close());
        } else if (how == QLatin1String("Выход")) {
            control<QToolButton>("sSpeedButton5")->click();
        } else if (how == QLatin1String("redirect")) {
            server.write("#R127.0.0.1");
            QTRY_COMPARE(server.connections(), 2);
        } else {
            const bool accept = how.startsWith(QLatin1String("Connect"));
            answerConnectDialog(server.port(), kNick, accept);
            control<QToolButton>("Button2")->setEnabled(true);
            control<QToolButton>("Button2")->click();
            if (accept)
                QTRY_COMPARE(server.connections(), 2);
        }
        QTRY_COMPARE(server.reads(0).size(), commands.size());
        QCOMPARE(server.reads(0), commands);
        QVERIFY(!control<QLabel>("LabelStatus")->text().contains(kLost));
        QVERIFY(program_->boxes.isEmpty());
    }

    // At the user's pace in private mode: type, Enter, close the window at once. The server
    // has the message and every typing notice, each as a command by itself.
    void typeEnterCloseAtOnce() {
        program_->start();
        ThreadedServer server(false);
        QVERIFY(connectVia(server));
        server.write("#Ualice;bob;");
        auto* list = control<QTreeWidget>("ListView1");
        QTRY_COMPARE(list->topLevelItemCount(), 2);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualItemRect(list->topLevelItem(0)).center());
        QTRY_COMPARE(mainWindow()->contacts().selectedContact(), QStringLiteral("alice"));
        control<QCheckBox>("CheckBox1")->setChecked(true);
        auto* input = control<QPlainTextEdit>("Edit1");
        input->setFocus();
        QTest::qWait(100);
        QTest::keyClick(input, Qt::Key_O);
        QTest::qWait(120);
        QTest::keyClick(input, Qt::Key_K);
        QTest::qWait(20); // a quick Enter after the last key
        QTest::keyClick(input, Qt::Key_Return);
        QVERIFY(mainWindow()->connection().queuedCommands() > 0);
        QVERIFY(mainWindow()->close());

        const QByteArray message = "#Palice;bob;ok";
        QTRY_VERIFY(server.reads().contains(message));
        QTRY_VERIFY(!server.clientOpen());
        const QList<QByteArray> reads = server.reads();
        for (const QByteArray& read : reads)
            QVERIFY2(read == message || read == "#Jalice;bob;MSG" || read == "#Yalice;bob;MSGNIL",
                     read.constData());
        QCOMPARE(reads.last(), QByteArray("#Yalice;bob;MSGNIL"));
    }

    // The close waits for the queue at most a second; what is left then is lost, and the
    // status line says how much.
    void closeWritesOutAtMostOneSecond() {
        program_->start();
        ThreadedServer server(false);
        QVERIFY(connectVia(server));
        const QList<QByteArray> commands = burst(60);
        sendAll(commands);
        control<QToolButton>("Button3")->click();
        QTRY_VERIFY(!server.clientOpen());
        const QList<QByteArray> reads = server.reads();
        // One at once, then one per pause within the second.
        QVERIFY2(reads.size() <= 1 + 1000 / Connection::kCommandGap,
                 QByteArray::number(reads.size()).constData());
        QVERIFY(!reads.isEmpty());
        QCOMPARE(reads, commands.mid(0, reads.size()));
        QCOMPARE(control<QLabel>("LabelStatus")->text(),
                 QStringLiteral("Разьединено") + kLost + QString::number(60 - reads.size()));
        QVERIFY(!control<QWidget>("Panel3")->isHidden());
    }

    // Only an end that comes from the server drops the queue, and the status line says so.
    void serverEndDropsTheQueueAndSaysSo() {
        program_->start();
        ThreadedServer server(false);
        QVERIFY(connectVia(server));
        sendAll(burst(10));
        server.closeClient();
        QTRY_VERIFY(!mainWindow()->connection().isOpen());
        const QString status = control<QLabel>("LabelStatus")->text();
        static const QRegularExpression lost(
            QStringLiteral("^(Разьединено(: .+ \\(\\d+\\))?|Ошибка подключения \\(\\d+\\))\\. "
                           "Неотправленные команды потеряны: [1-9]\\d*$"));
        QVERIFY2(lost.match(status).hasMatch(), qPrintable(status));
        QVERIFY(!control<QWidget>("Panel3")->isHidden());
        QCOMPARE(mainWindow()->connection().queuedCommands(), 0);
    }

private:
    std::unique_ptr<ProgramFixture> program_;
};

QTEST_MAIN(tst_Framing)
#include "tst_framing.moc"
