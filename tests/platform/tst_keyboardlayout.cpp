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

// Last: the X headers it brings define macros that clash with Qt.
#include "xkbtestserver.h"

namespace {

XkbTestServer* server = nullptr;

bool setLayouts(const QString& layouts) {
    return server->setLayouts(layouts);
}

// A second X client, as a desktop's layout switcher would be.
struct OtherClient : OtherXClient {
    OtherClient() : OtherXClient(server->display) {}
};

bool onX11() {
    return QGuiApplication::platformName() == QLatin1StringView("xcb");
}

// Loads the keymap of the layouts with xkbcomp after deleting the rules names, so only the
// keymap's symbols name tells its layouts; true when it succeeded.
bool loadWithoutRulesNames(OtherClient& other, const QString& layouts) {
    QProcess print;
    print.start(QStringLiteral("setxkbmap"),
                {"-display", QString::fromLatin1(server->display), "-layout", layouts, "-print"});
    if (!print.waitForFinished(10000) || print.exitCode() != 0)
        return false;
    XDeleteProperty(other.display, DefaultRootWindow(other.display),
                    XInternAtom(other.display, "_XKB_RULES_NAMES", False));
    XSync(other.display, False);
    QProcess load;
    load.start(QStringLiteral("xkbcomp"), {"-w0", "-", QString::fromLatin1(server->display)});
    if (!load.waitForStarted())
        return false;
    load.write(print.readAllStandardOutput());
    load.closeWriteChannel();
    if (!load.waitForFinished(10000) || load.exitCode() != 0) {
        qWarning("xkbcomp: %s", load.readAllStandardError().constData());
        return false;
    }
    return true;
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
        QCOMPARE(layout.activeLayout(), KeyboardLayout::kRussian);
        layout.activate(KeyboardLayout::kUsEnglish);
        QCOMPARE(layout.activeLayout(), KeyboardLayout::kUsEnglish);
        layout.activate(u"00000407");
        QCOMPARE(layout.activeLayout(), KeyboardLayout::kUsEnglish);
        layout.activate(KeyboardLayout::kRussian);
        QCOMPARE(layout.activeLayout(), KeyboardLayout::kRussian);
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

        layout.activate(KeyboardLayout::kRussian);
        QTRY_COMPARE(other.group(), ruGroup);
        QCOMPARE(layout.activeLayout(), KeyboardLayout::kRussian);
        layout.activate(KeyboardLayout::kUsEnglish);
        QTRY_COMPARE(other.group(), usGroup);
        QCOMPARE(layout.activeLayout(), KeyboardLayout::kUsEnglish);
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
        QTRY_COMPARE_WITH_TIMEOUT(seen, KeyboardLayout::kRussian, 200);
        other.lockGroup(0);
        QTRY_COMPARE_WITH_TIMEOUT(seen, KeyboardLayout::kUsEnglish, 200);
        other.lockGroup(2);
        QTRY_COMPARE_WITH_TIMEOUT(seen, KeyboardLayout::kOtherLayout, 200);
    }

    // A keymap loaded from outside while the timer runs shows at the next ticks, with no
    // other call in between: the group kept locked now has another layout.
    void followsANewKeymapFromOutside_data() {
        QTest::addColumn<QString>("layouts");
        QTest::addColumn<int>("group");
        QTest::addColumn<QString>("newLayouts");
        QTest::addColumn<bool>("withoutRulesNames");
        QTest::addColumn<QString>("expected");
        QTest::newRow("us,ru to ru,us")
            << "us,ru" << 1 << "ru,us" << false << KeyboardLayout::kUsEnglish.toString();
        QTest::newRow("us,ru to ru,us by xkbcomp")
            << "us,ru" << 0 << "ru,us" << true << KeyboardLayout::kRussian.toString();
        QTest::newRow("de,fr to us,ru")
            << "de,fr" << 0 << "us,ru" << false << KeyboardLayout::kUsEnglish.toString();
        QTest::newRow("us,ru to us,de,ru")
            << "us,ru" << 1 << "us,de,ru" << false << KeyboardLayout::kOtherLayout.toString();
    }

    void followsANewKeymapFromOutside() {
        if (!onX11())
            QSKIP("runs on X11 (Xvfb)");
        QFETCH(QString, layouts);
        QFETCH(int, group);
        QFETCH(QString, newLayouts);
        QFETCH(bool, withoutRulesNames);
        QFETCH(QString, expected);
        if (withoutRulesNames &&
            QStandardPaths::findExecutable(QStringLiteral("xkbcomp")).isEmpty())
            QSKIP("needs xkbcomp");
        QVERIFY(setLayouts(layouts));
        OtherClient other;
        QVERIFY(other.display);
        other.lockGroup(group);
        QTRY_COMPARE(other.group(), group);
        KeyboardLayout layout;
        QString seen;
        QTimer tick;
        connect(&tick, &QTimer::timeout, this, [&] { seen = layout.activeLayout().toString(); });
        tick.start(100);
        QTest::qWait(250);
        QVERIFY(seen != expected);

        if (withoutRulesNames)
            QVERIFY(loadWithoutRulesNames(other, newLayouts));
        else
            QVERIFY(setLayouts(newLayouts));
        QCOMPARE(other.group(), group);
        QTRY_COMPARE_WITH_TIMEOUT(seen, expected, 200);
    }

    // An ordinary tick asks the X server nothing, also after a new keymap (re-read once) and
    // a switch from outside: the idle program makes no round trip ten times a second.
    void aTickAsksTheServerNothing() {
        if (!onX11())
            QSKIP("runs on X11 (Xvfb)");
        Display* display = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->display();
        KeyboardLayout layout;
        QVERIFY(layout.drivesSystemKeyboard());
        layout.activeLayout();
        const unsigned long before = XNextRequest(display);
        for (int i = 0; i < 10; ++i)
            layout.activeLayout();
        QCOMPARE(XNextRequest(display) - before, 0ul);

        QVERIFY(setLayouts(QStringLiteral("ru,us")));
        QTRY_COMPARE(layout.activeLayout(), KeyboardLayout::kRussian);
        OtherClient other;
        other.lockGroup(1);
        QTRY_COMPARE(layout.activeLayout(), KeyboardLayout::kUsEnglish);
        const unsigned long after = XNextRequest(display);
        for (int i = 0; i < 10; ++i)
            layout.activeLayout();
        QCOMPARE(XNextRequest(display) - after, 0ul);
    }

    void aMissingGroupLeavesTheActiveOne_data() {
        QTest::addColumn<QString>("layouts");
        QTest::addColumn<QString>("missing");
        QTest::addColumn<QString>("shown");
        QTest::newRow("us only") << "us" << KeyboardLayout::kRussian.toString()
                                 << KeyboardLayout::kUsEnglish.toString();
        QTest::newRow("ru only") << "ru" << KeyboardLayout::kUsEnglish.toString()
                                 << KeyboardLayout::kRussian.toString();
        QTest::newRow("us,de") << "us,de" << KeyboardLayout::kRussian.toString()
                               << KeyboardLayout::kUsEnglish.toString();
    }

    // A keymap with one of the two layouts is still driven: the missing one cannot be
    // loaded, so choosing it leaves the active group, and that group is what is shown.
    void aMissingGroupLeavesTheActiveOne() {
        if (!onX11())
            QSKIP("runs on X11 (Xvfb)");
        QFETCH(QString, layouts);
        QFETCH(QString, missing);
        QFETCH(QString, shown);
        QVERIFY(setLayouts(layouts));
        OtherClient other;
        other.lockGroup(0);
        QTRY_COMPARE(other.group(), 0);
        KeyboardLayout layout;
        QVERIFY(layout.drivesSystemKeyboard());
        layout.activate(missing);
        QCOMPARE(layout.activeLayout(), QStringView(shown));
        QCOMPARE(other.group(), 0);
        if (layouts.contains(QLatin1Char(','))) {
            other.lockGroup(1);
            QTRY_COMPARE(layout.activeLayout(), KeyboardLayout::kOtherLayout);
        }
    }

    // Neither layout: the program's own choice is kept and shown.
    void keepsItsOwnChoiceWithNeitherGroup() {
        if (!onX11())
            QSKIP("runs on X11 (Xvfb)");
        KeyboardLayout layout;
        QVERIFY(setLayouts(QStringLiteral("de,fr")));
        OtherClient other;
        QVERIFY(!layout.drivesSystemKeyboard());
        layout.activate(KeyboardLayout::kUsEnglish);
        QCOMPARE(layout.activeLayout(), KeyboardLayout::kUsEnglish);
        layout.activate(KeyboardLayout::kRussian);
        QCOMPARE(layout.activeLayout(), KeyboardLayout::kRussian);
        QCOMPARE(other.group(), 0);

        // The keymap gains both groups again: the layer drives it.
        QVERIFY(setLayouts(QStringLiteral("us,ru")));
        QVERIFY(layout.drivesSystemKeyboard());
        layout.activate(KeyboardLayout::kRussian);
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
        QVERIFY(loadWithoutRulesNames(other, QStringLiteral("ru,us")));

        KeyboardLayout layout;
        QVERIFY(layout.drivesSystemKeyboard());
        layout.activate(KeyboardLayout::kUsEnglish);
        QTRY_COMPARE(other.group(), 1);
        layout.activate(KeyboardLayout::kRussian);
        QTRY_COMPARE(other.group(), 0);
    }
};

int main(int argc, char** argv) {
    XkbTestServer xvfb;
    server = &xvfb;
    if (qgetenv("QT_QPA_PLATFORM") == "xcb") {
        xvfb.start(QStringLiteral("640x480x24"));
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
