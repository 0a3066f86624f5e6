// Every kind of box the program opens, from every situation it opens in, on a desktop with a
// real window manager (Xvfb and openbox): the stacking order is read from the X server
// (_NET_CLIENT_LIST_STACKING, as the window manager keeps it), and the frame's width from the
// window manager's own extents. A box is above the window it belongs to, also above a main
// window that stays on top, and wide enough for openbox to draw its whole title. Without Xvfb
// or openbox the cases skip.
//
// With TOLVANE_SCREENSHOTS set to a folder, the warning box over the main window that stays on
// top is left there as a picture of the screen (imagemagick's import).
#include "chatsession.h"

#include "ui/main/connection.h"
#include "ui/main/connectionsecurity.h"
#include "ui/options/options.h"
#include "ui/options/optionsdialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFontMetrics>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

#include <functional>

// Last: the X headers define macros that clash with Qt.
#include "openboxdesktop.h"

namespace {

OpenboxDesktop* desktop = nullptr;
QString screenshotFolder;

QList<unsigned long> windowProperty(Display* display, Window window, const char* name, Atom type) {
    QList<unsigned long> values;
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 4096, False, type,
                           &actual, &format, &count, &after, &data) == Success &&
        data) {
        if (format == 32)
            for (unsigned long i = 0; i < count; ++i)
                values.append(reinterpret_cast<const unsigned long*>(data)[i]);
        XFree(data);
    }
    return values;
}

// What the X server says of a box and the window it must be above.
struct Seen {
    bool listed = false; // both are in the window manager's stacking list
    bool above = false;  // the box is higher in it
    int frameWidth = 0;  // the box with the frame openbox draws around it
    QString title;       // the box's title as the window manager has it
    int titleNeeds = 0;  // the width openbox needs to draw the box's whole title
};

// Openbox's title bar (theme Clearlooks, layout NLIMC, title in sans bold 8 point): the
// window's icon, the title, then iconify, maximise and close, each button as high as the
// title with the theme's padding, and padding around the title and at both ends. Measured on
// this desktop: "Предупреждение" (113 pixels of text) shows whole from a frame 229 wide on.
int openboxTitleWidth(const QString& title) {
    QFont font(QStringLiteral("Sans"));
    font.setBold(true);
    font.setPixelSize(11); // 8 point at the X server's 96 dots per inch, rounded up
    const QFontMetrics metrics(font);
    const int padding = 3;
    const int button = metrics.height() + 2 * 2;
    return metrics.horizontalAdvance(title) + 5 * (button + padding) + 4 * padding + 2;
}

Seen look(QWidget* box, QWidget* below) {
    Seen seen;
    OtherXClient client(desktop->x.display);
    const QList<unsigned long> stacking = windowProperty(
        client.display, DefaultRootWindow(client.display), "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
    const qsizetype boxAt = stacking.indexOf(box->windowHandle()->winId());
    const qsizetype belowAt = stacking.indexOf(below->windowHandle()->winId());
    seen.listed = boxAt >= 0 && belowAt >= 0;
    seen.above = seen.listed && boxAt > belowAt;
    const QList<unsigned long> extents = windowProperty(
        client.display, Window(box->windowHandle()->winId()), "_NET_FRAME_EXTENTS", XA_CARDINAL);
    XWindowAttributes attributes{};
    if (extents.size() == 4 &&
        XGetWindowAttributes(client.display, Window(box->windowHandle()->winId()), &attributes))
        seen.frameWidth = attributes.width + int(extents[0] + extents[1]);
    // The title as the window manager has it.
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* name = nullptr;
    if (XGetWindowProperty(client.display, Window(box->windowHandle()->winId()),
                           XInternAtom(client.display, "_NET_WM_NAME", False), 0, 1024, False,
                           XInternAtom(client.display, "UTF8_STRING", False), &type, &format,
                           &count, &after, &name) == Success &&
        name) {
        seen.title = QString::fromUtf8(reinterpret_cast<const char*>(name), int(count));
        XFree(name);
    }
    seen.titleNeeds = openboxTitleWidth(seen.title);
    return seen;
}

QMessageBox* openBox() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
            return box;
    return nullptr;
}

enum class Situation {
    MainWindow,
    OnTop,
    OnTopAnotherProgramActive,
    OnTopFindDialogActive,
    OnTopOwnWindowActive,
    OnTopOptionsOpen
};

// A window of another program (another X client), mapped and given the focus.
struct OtherProgramWindow {
    OtherXClient client;
    Window window = 0;
    explicit OtherProgramWindow(const QByteArray& display) : client(display) {
        window = XCreateSimpleWindow(client.display, DefaultRootWindow(client.display), 500, 400,
                                     300, 200, 0, 0, 0xffffff);
        XStoreName(client.display, window, "another program");
        XMapRaised(client.display, window);
        XSync(client.display, False);
    }
    // Focused by the window manager's rules: activated as a pager would.
    void activate() {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(client.display, "_NET_ACTIVE_WINDOW", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = 2; // from a pager: the user asked for it
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(client.display, DefaultRootWindow(client.display), False,
                   SubstructureRedirectMask | SubstructureNotifyMask, &event);
        XSync(client.display, False);
    }
    ~OtherProgramWindow() {
        if (client.display && window)
            XDestroyWindow(client.display, window);
    }
};
enum class Kind {
    Warning,
    PersonalMessage,
    Information,
    UserRecord,
    BanRefusal,
    ConnectionFailure,
    SecurityQuestion
};

} // namespace

class tst_BoxesOpenbox : public QObject {
    Q_OBJECT
private slots:
    void init() {
        if (!desktop->whyNot.isEmpty())
            QSKIP(qPrintable(desktop->whyNot));
    }
    void boxesOpenAboveAndShowTheirTitle_data();
    void boxesOpenAboveAndShowTheirTitle();
};

void tst_BoxesOpenbox::boxesOpenAboveAndShowTheirTitle_data() {
    QTest::addColumn<Situation>("situation");
    QTest::addColumn<Kind>("kind");
    const std::pair<const char*, Situation> situations[] = {
        {"main window", Situation::MainWindow},
        {"main window on top", Situation::OnTop},
        {"on top, another program active", Situation::OnTopAnotherProgramActive},
        {"on top, find dialog active", Situation::OnTopFindDialogActive},
        {"on top, an ownerless window of the program active", Situation::OnTopOwnWindowActive},
        {"on top, options open", Situation::OnTopOptionsOpen}};
    const std::pair<const char*, Kind> kinds[] = {{"#W", Kind::Warning},
                                                  {"#X", Kind::PersonalMessage},
                                                  {"#F", Kind::Information},
                                                  {"user record", Kind::UserRecord},
                                                  {"ban refusal", Kind::BanRefusal},
                                                  {"connection failure", Kind::ConnectionFailure},
                                                  {"security question", Kind::SecurityQuestion}};
    for (const auto& [situationName, situation] : situations)
        for (const auto& [kindName, kind] : kinds)
            QTest::addRow("%s: %s", situationName, kindName) << situation << kind;
}

void tst_BoxesOpenbox::boxesOpenAboveAndShowTheirTitle() {
    QFETCH(Situation, situation);
    QFETCH(Kind, kind);
    FakeServer server;
    ProgramFixture program;
    if (kind == Kind::SecurityQuestion)
        program.presetSetting(
            ConnectionSecurity::pinName(QStringLiteral("127.0.0.1"), server.port()),
            QStringLiteral("AA:BB"));
    program.start();
    QVERIFY(QTest::qWaitForWindowActive(mainWindowWidget()));
    options().setAlwaysOnTop(situation != Situation::MainWindow);
    QTRY_VERIFY(mainWindowWidget()->isVisible());
    QVERIFY(QTest::qWaitForWindowExposed(mainWindowWidget()));
    if (kind != Kind::ConnectionFailure && kind != Kind::SecurityQuestion) {
        QVERIFY(connectViaDialog(server));
        QVERIFY(settled(server));
    }

    std::unique_ptr<OtherProgramWindow> otherProgram;
    if (situation == Situation::OnTopAnotherProgramActive) {
        otherProgram = std::make_unique<OtherProgramWindow>(desktop->x.display);
        otherProgram->activate();
        QTRY_VERIFY(!mainWindowWidget()->isActiveWindow());
    }
    if (situation == Situation::OnTopFindDialogActive) {
        // The program's own non-modal window: the find dialog.
        control<QToolButton>("ToolButton22")->click();
        auto* find = mainWindowWidget()->findChild<QWidget*>(QStringLiteral("FindDialog"));
        QVERIFY(find);
        QVERIFY(QTest::qWaitForWindowActive(find));
    }
    // A window of the program that belongs to no other (the error box, which has no parent,
    // then belongs to it as the active window).
    std::unique_ptr<QWidget> ownerless;
    if (situation == Situation::OnTopOwnWindowActive) {
        ownerless = std::make_unique<QWidget>();
        ownerless->setWindowTitle(QStringLiteral("ownerless"));
        ownerless->resize(300, 200);
        ownerless->show();
        ownerless->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(ownerless.get()));
    }

    // While the box is open: where the window manager put it.
    Seen seen;
    bool looked = false;
    QWidget* owner = situation == Situation::OnTopOptionsOpen
                         ? static_cast<QWidget*>(optionsDialog())
                         : mainWindowWidget();
    program.onBox = [&](const RecordedBox&) {
        QMessageBox* box = openBox();
        if (!box)
            return;
        (void)QTest::qWaitForWindowExposed(box);
        // The window manager has framed the box and put it in its place once its extents are
        // set and it is in the stacking list; it may restack it once more after that.
        (void)QTest::qWaitFor(
            [&] {
                seen = look(box, owner);
                return seen.above && seen.frameWidth > 0;
            },
            5000);
        looked = true;
        if (!screenshotFolder.isEmpty() && situation == Situation::OnTop && kind == Kind::Warning) {
            pump(300); // let the window manager draw the frame
            QDir().mkpath(screenshotFolder);
            QProcess::execute(
                QStringLiteral("import"),
                {QStringLiteral("-display"), QString::fromLatin1(desktop->x.display),
                 QStringLiteral("-window"), QStringLiteral("root"),
                 QDir(screenshotFolder).filePath(QStringLiteral("boxes-above-window-on-top.png"))});
        }
    };

    const std::function<void()> open = [&] {
        switch (kind) {
        case Kind::Warning:
            // A short text under a long title: the title sets the width.
            server.sendText(QStringLiteral("#WСтоп!"));
            break;
        case Kind::PersonalMessage:
            server.sendText(QStringLiteral("#XЗайдите в личку"));
            break;
        case Kind::Information:
            server.sendText(QStringLiteral("#Fbob"));
            break;
        case Kind::UserRecord:
            // One more than the record of 4 a fresh store holds.
            server.sendText(QStringLiteral("#Uann;bob;carol;dan;eve;"));
            break;
        case Kind::BanRefusal:
            options().setBanned(true);
            control<QPushButton>("Button1")->click();
            break;
        case Kind::ConnectionFailure: {
            QTcpServer probe;
            probe.listen(QHostAddress::LocalHost, 0);
            const quint16 refusing = probe.serverPort();
            probe.close();
            mainWindow()->connection().setNick(QStringLiteral("bob"));
            chatSocket()->setHost(QStringLiteral("127.0.0.1"));
            chatSocket()->setPort(refusing);
            fireTimeout(control<QTimer>("TimerAutoConnect"));
            break;
        }
        case Kind::SecurityQuestion:
            mainWindow()->connection().setNick(QStringLiteral("bob"));
            chatSocket()->setHost(QStringLiteral("127.0.0.1"));
            chatSocket()->setPort(server.port());
            chatSocket()->open();
            if (server.waitForClient())
                server.send("#N");
            break;
        }
        QTRY_VERIFY_WITH_TIMEOUT(!program.boxes.isEmpty(), 10000);
    };
    if (situation == Situation::OnTopOptionsOpen) {
        QTimer::singleShot(0, optionsDialog(), [&] {
            (void)QTest::qWaitForWindowExposed(optionsDialog());
            open();
            optionsDialog()->reject();
        });
        optionsDialog()->exec();
    } else {
        open();
    }
    QCOMPARE(program.boxes.size(), 1);
    QVERIFY(looked);
    QVERIFY2(seen.listed, "the box or its window is not in the window manager's list");
    QVERIFY2(seen.above, "the box opened behind the window it is over");
    QVERIFY2(seen.frameWidth >= seen.titleNeeds,
             qPrintable(QStringLiteral("\"%1\": frame %2 wide, the title needs %3")
                            .arg(seen.title)
                            .arg(seen.frameWidth)
                            .arg(seen.titleNeeds)));
}

int main(int argc, char** argv) {
    OpenboxDesktop openbox;
    desktop = &openbox;
    openbox.startForApplication(QStringLiteral("1024x768x24"));
    screenshotFolder = qEnvironmentVariable("TOLVANE_SCREENSHOTS");
    QApplication app(argc, argv);
    tst_BoxesOpenbox test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_boxes_openbox_x11.moc"
