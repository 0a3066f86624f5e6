// Run twice: under the offscreen platform (the program's own choice is kept) and, when
// QT_QPA_PLATFORM is "xcb", on an Xvfb server of its own with the layouts us and ru, where
// the layer must drive and follow the real keyboard group.
#include "platform/keyboardlayout.h"

#include <QDir>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

#include <memory>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

namespace {

// The X server of this test, started before the application connects to it.
struct Xvfb {
    QProcess process;
    QByteArray display; // ":N"
    bool running = false;

    void start() {
        if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty() ||
            QStandardPaths::findExecutable(QStringLiteral("setxkbmap")).isEmpty())
            return;
        // -noreset keeps the keymap when the last client goes; -displayfd picks a free display.
        process.start(QStringLiteral("Xvfb"), {"-displayfd", "1", "-noreset", "-nolisten", "tcp",
                                               "-screen", "0", "640x480x24"});
        if (!process.waitForStarted(5000))
            return;
        QByteArray number;
        while (!number.contains('\n') && process.waitForReadyRead(10000))
            number += process.readAllStandardOutput();
        if (number.trimmed().isEmpty())
            return;
        display = ':' + number.trimmed();
        running = true;
    }

    ~Xvfb() {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            process.waitForFinished(5000);
        }
    }
};

Xvfb* server = nullptr;

// setxkbmap on the test's display; true when it succeeded.
bool setLayouts(const QString& layouts) {
    return QProcess::execute(
               QStringLiteral("setxkbmap"),
               {"-display", QString::fromLatin1(server->display), "-layout", layouts}) == 0;
}

// A second X client, as a desktop's layout switcher would be.
struct OtherClient {
    Display* display = nullptr;
    OtherClient() { display = XOpenDisplay(server->display.constData()); }
    ~OtherClient() {
        if (display)
            XCloseDisplay(display);
    }
    int group() {
        XkbStateRec state;
        XkbGetState(display, XkbUseCoreKbd, &state);
        return state.group;
    }
    void lockGroup(int group) {
        XkbLockGroup(display, XkbUseCoreKbd, unsigned(group));
        XFlush(display);
    }
};

bool onX11() {
    return QGuiApplication::platformName() == QLatin1StringView("xcb");
}

} // namespace

class TestKeyboardLayout : public QObject {
    Q_OBJECT

private slots:
    void init() {
        if (onX11()) {
            QVERIFY(setLayouts(QStringLiteral("us,ru")));
            OtherClient other;
            other.lockGroup(0);
            QTRY_COMPARE(other.group(), 0);
        }
    }

    void ownChoiceWithoutX11() {
        if (onX11())
            QSKIP("runs under the offscreen platform");
        KeyboardLayout layout;
        QVERIFY(!layout.drivesSystemKeyboard());
        QCOMPARE(layout.activeLayout(), KeyboardLayout::Russian);
        layout.activate(KeyboardLayout::UsEnglish);
        QCOMPARE(layout.activeLayout(), KeyboardLayout::UsEnglish);
        layout.activate(u"00000407");
        QCOMPARE(layout.activeLayout(), KeyboardLayout::UsEnglish);
        layout.activate(KeyboardLayout::Russian);
        QCOMPARE(layout.activeLayout(), KeyboardLayout::Russian);
    }

    void locksTheRealGroup_data() {
        QTest::addColumn<QString>("layouts");
        QTest::addColumn<int>("usGroup");
        QTest::addColumn<int>("ruGroup");
        QTest::newRow("us,ru") << "us,ru" << 0 << 1;
        QTest::newRow("ru,us") << "ru,us" << 1 << 0;
        QTest::newRow("de,ru,us") << "de,ru,us" << 2 << 1;
    }

    void locksTheRealGroup() {
        if (!onX11())
            QSKIP("runs on X11 (Xvfb)");
        QFETCH(QString, layouts);
        QFETCH(int, usGroup);
        QFETCH(int, ruGroup);
        KeyboardLayout layout;
        QVERIFY(setLayouts(layouts));
        OtherClient other;
        QVERIFY(other.display);
        QVERIFY(layout.drivesSystemKeyboard());

        layout.activate(KeyboardLayout::Russian);
        QTRY_COMPARE(other.group(), ruGroup);
        QCOMPARE(layout.activeLayout(), KeyboardLayout::Russian);
        layout.activate(KeyboardLayout::UsEnglish);
        QTRY_COMPARE(other.group(), usGroup);
        QCOMPARE(layout.activeLayout(), KeyboardLayout::UsEnglish);
    }

    // A switch made by another client shows at the next 100 ms tick.
    void followsASwitchFromOutside() {
        if (!onX11())
            QSKIP("runs on X11 (Xvfb)");
        QVERIFY(setLayouts(QStringLiteral("us,ru,de")));
        KeyboardLayout layout;
        OtherClient other;
        QVERIFY(other.display);
        QStringView seen;
        QTimer tick;
        connect(&tick, &QTimer::timeout, this, [&] { seen = layout.activeLayout(); });
        tick.start(100);

        other.lockGroup(1);
        QTRY_COMPARE_WITH_TIMEOUT(seen, KeyboardLayout::Russian, 200);
        other.lockGroup(0);
        QTRY_COMPARE_WITH_TIMEOUT(seen, KeyboardLayout::UsEnglish, 200);
        other.lockGroup(2);
        QTRY_COMPARE_WITH_TIMEOUT(seen, KeyboardLayout::OtherLayout, 200);
    }

    void keepsItsOwnChoiceWithoutARussianGroup() {
        if (!onX11())
            QSKIP("runs on X11 (Xvfb)");
        KeyboardLayout layout;
        QVERIFY(layout.drivesSystemKeyboard());
        QVERIFY(setLayouts(QStringLiteral("us,de")));
        OtherClient other;
        QVERIFY(!layout.drivesSystemKeyboard());
        layout.activate(KeyboardLayout::UsEnglish);
        layout.activate(KeyboardLayout::Russian);
        QCOMPARE(layout.activeLayout(), KeyboardLayout::Russian);
        QCOMPARE(other.group(), 0);
        other.lockGroup(1);
        QTRY_COMPARE(other.group(), 1);
        QCOMPARE(layout.activeLayout(), KeyboardLayout::Russian);

        // The keymap gains its Russian group again: the layer drives it.
        QVERIFY(setLayouts(QStringLiteral("us,ru")));
        QVERIFY(layout.drivesSystemKeyboard());
        layout.activate(KeyboardLayout::Russian);
        QTRY_COMPARE(other.group(), 1);
    }

    // A keymap loaded without rules names (xkbcomp) is read from its symbols name.
    void readsTheSymbolsNameWithoutRulesNames() {
        if (!onX11())
            QSKIP("runs on X11 (Xvfb)");
        if (QStandardPaths::findExecutable(QStringLiteral("xkbcomp")).isEmpty())
            QSKIP("needs xkbcomp");
        OtherClient other;
        QVERIFY(other.display);
        QProcess print;
        print.start(QStringLiteral("setxkbmap"), {"-display", QString::fromLatin1(server->display),
                                                  "-layout", "ru,us", "-print"});
        QVERIFY(print.waitForFinished(10000));
        XDeleteProperty(other.display, DefaultRootWindow(other.display),
                        XInternAtom(other.display, "_XKB_RULES_NAMES", False));
        XSync(other.display, False);
        QProcess load;
        load.start(QStringLiteral("xkbcomp"), {"-w0", "-", QString::fromLatin1(server->display)});
        QVERIFY(load.waitForStarted());
        load.write(print.readAllStandardOutput());
        load.closeWriteChannel();
        QVERIFY(load.waitForFinished(10000));
        QVERIFY2(load.exitCode() == 0, load.readAllStandardError().constData());

        KeyboardLayout layout;
        QVERIFY(layout.drivesSystemKeyboard());
        layout.activate(KeyboardLayout::UsEnglish);
        QTRY_COMPARE(other.group(), 1);
        layout.activate(KeyboardLayout::Russian);
        QTRY_COMPARE(other.group(), 0);
    }
};

int main(int argc, char** argv) {
    Xvfb xvfb;
    server = &xvfb;
    if (qgetenv("QT_QPA_PLATFORM") == "xcb") {
        xvfb.start();
        if (xvfb.running) {
            qputenv("DISPLAY", xvfb.display);
        } else {
            // No X server to test with: the X11 cases skip.
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
    }
    QGuiApplication app(argc, argv);
    TestKeyboardLayout test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_keyboardlayout.moc"
