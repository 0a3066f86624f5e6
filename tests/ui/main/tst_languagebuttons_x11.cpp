// The language buttons of the real main window on an X server of the test's own (Xvfb) with
// the layouts us and ru: a press switches the real keyboard group, and a switch made by
// another client shows on the buttons at the next layout tick. Without Xvfb the cases skip.
#include "testsupport.h"

#include <QAccessible>
#include <QApplication>
#include <QPlainTextEdit>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QToolButton>

// Last: the X headers it brings define macros that clash with Qt.
#include "ui/main/mainwindow.h"
#include "ui/main/texttools.h"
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

QToolButton* russianButton() {
    return control<QToolButton>("sSpeedButton8");
}
QToolButton* englishButton() {
    return control<QToolButton>("sSpeedButton9");
}

} // namespace

class tst_LanguageButtonsX11 : public QObject {
    Q_OBJECT

private slots:
    void init() {
        if (QGuiApplication::platformName() != QLatin1StringView("xcb"))
            QSKIP("needs an X server (Xvfb)");
    }
    void cleanup() { program_.reset(); }

    void pressingAButtonLocksTheRealGroup_data();
    void pressingAButtonLocksTheRealGroup();
    void buttonsFollowASwitchFromOutside();
    void anotherLayoutShowsAsRussian();
    void pressOnTheButtonDownLoadsItsLayout_data();
    void pressOnTheButtonDownLoadsItsLayout();
    void aMissingLayoutLeavesTheActiveOneShown_data();
    void aMissingLayoutLeavesTheActiveOneShown();

private:
    void startWith(const QString& layouts, int group) {
        QVERIFY(setLayouts(layouts));
        OtherClient other;
        other.lockGroup(group);
        QTRY_COMPARE(other.group(), group);
        program_ = std::make_unique<ProgramFixture>();
        program_->start();
    }

    std::unique_ptr<ProgramFixture> program_;
};

void tst_LanguageButtonsX11::pressingAButtonLocksTheRealGroup_data() {
    QTest::addColumn<QString>("layouts");
    QTest::addColumn<int>("usGroup");
    QTest::addColumn<int>("ruGroup");
    QTest::newRow("us,ru") << "us,ru" << 0 << 1;
    QTest::newRow("ru,us") << "ru,us" << 1 << 0;
}

void tst_LanguageButtonsX11::pressingAButtonLocksTheRealGroup() {
    QFETCH(QString, layouts);
    QFETCH(int, usGroup);
    QFETCH(int, ruGroup);
    startWith(layouts, ruGroup);
    OtherClient other;
    QVERIFY(mainWindow()->textTools().keyboardLayout().drivesSystemKeyboard());

    QTest::mouseClick(englishButton(), Qt::LeftButton);
    QTRY_COMPARE(other.group(), usGroup);
    QTest::qWait(250); // a few layout ticks: the button stays down
    QVERIFY(englishButton()->isChecked());
    QVERIFY(!russianButton()->isChecked());

    QTest::mouseClick(russianButton(), Qt::LeftButton);
    QTRY_COMPARE(other.group(), ruGroup);
    QTest::qWait(250);
    QVERIFY(russianButton()->isChecked());
    QVERIFY(!englishButton()->isChecked());
}

void tst_LanguageButtonsX11::buttonsFollowASwitchFromOutside() {
    startWith(QStringLiteral("us,ru"), 1);
    OtherClient other;
    QTRY_VERIFY(russianButton()->isChecked());

    other.lockGroup(0);
    QTRY_VERIFY_WITH_TIMEOUT(englishButton()->isChecked() && !russianButton()->isChecked(), 200);
    other.lockGroup(1);
    QTRY_VERIFY_WITH_TIMEOUT(russianButton()->isChecked() && !englishButton()->isChecked(), 200);
}

// A German layout is neither: the Russian button goes down and recoding takes the text as
// typed on Russian keys.
void tst_LanguageButtonsX11::anotherLayoutShowsAsRussian() {
    startWith(QStringLiteral("us,ru,de"), 0);
    OtherClient other;
    QTRY_VERIFY(englishButton()->isChecked());
    other.lockGroup(2);
    QTRY_VERIFY_WITH_TIMEOUT(russianButton()->isChecked(), 200);

    auto* box = control<QPlainTextEdit>("Edit1");
    box->setPlainText(QStringLiteral("руддщ"));
    control<QToolButton>("ToolButton25")->click();
    QCOMPARE(box->toPlainText(), QStringLiteral("hello\n"));
}

// With a third layout active the Russian button is down; a press on it, by click, keyboard
// or assistive technology, loads Russian all the same.
void tst_LanguageButtonsX11::pressOnTheButtonDownLoadsItsLayout_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("click") << "click";
    QTest::newRow("space") << "space";
    QTest::newRow("accessible Toggle") << "toggle";
    QTest::newRow("accessible Press") << "press";
}

void tst_LanguageButtonsX11::pressOnTheButtonDownLoadsItsLayout() {
    QFETCH(QString, how);
    startWith(QStringLiteral("us,ru,de"), 2);
    OtherClient other;
    QTRY_VERIFY(russianButton()->isChecked() && !englishButton()->isChecked());

    if (how == QLatin1String("click")) {
        QTest::mouseClick(russianButton(), Qt::LeftButton);
    } else if (how == QLatin1String("space")) {
        russianButton()->setFocus();
        QTest::keyClick(russianButton(), Qt::Key_Space);
    } else {
        QAccessibleInterface* access = QAccessible::queryAccessibleInterface(russianButton());
        QVERIFY(access && access->actionInterface());
        access->actionInterface()->doAction(how == QLatin1String("toggle")
                                                ? QAccessibleActionInterface::toggleAction()
                                                : QAccessibleActionInterface::pressAction());
    }
    QTRY_COMPARE(other.group(), 1);
    QTRY_VERIFY(russianButton()->isChecked() && !englishButton()->isChecked());

    // And from Russian a press on English loads English, the buttons following.
    QTest::mouseClick(englishButton(), Qt::LeftButton);
    QTRY_COMPARE(other.group(), 0);
    QTRY_VERIFY(englishButton()->isChecked() && !russianButton()->isChecked());
}

void tst_LanguageButtonsX11::aMissingLayoutLeavesTheActiveOneShown_data() {
    QTest::addColumn<QString>("layouts");
    QTest::addColumn<bool>("englishDown");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("recoded");
    QTest::newRow("us only") << "us" << true << QStringLiteral("ghbdtn")
                             << QStringLiteral("привет\n");
    QTest::newRow("ru only") << "ru" << false << QStringLiteral("руддщ")
                             << QStringLiteral("hello\n");
}

// A keyboard with only one of the two layouts: its button is down, a press of the other
// changes neither the keyboard nor the buttons, and recoding goes from the active layout.
void tst_LanguageButtonsX11::aMissingLayoutLeavesTheActiveOneShown() {
    QFETCH(QString, layouts);
    QFETCH(bool, englishDown);
    QFETCH(QString, typed);
    QFETCH(QString, recoded);
    startWith(layouts, 0);
    OtherClient other;
    QToolButton* active = englishDown ? englishButton() : russianButton();
    QToolButton* missing = englishDown ? russianButton() : englishButton();
    QTRY_VERIFY(active->isChecked());

    QTest::mouseClick(missing, Qt::LeftButton);
    QTest::qWait(250); // a few layout ticks
    QVERIFY(active->isChecked());
    QVERIFY(!missing->isChecked());
    QCOMPARE(other.group(), 0);

    auto* box = control<QPlainTextEdit>("Edit1");
    box->setPlainText(typed);
    control<QToolButton>("ToolButton25")->click();
    QCOMPARE(box->toPlainText(), recoded);
}

int main(int argc, char** argv) {
    XkbTestServer xvfb;
    server = &xvfb;
    xvfb.startForApplication(QStringLiteral("1024x768x24"));
    QApplication app(argc, argv);
    tst_LanguageButtonsX11 test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_languagebuttons_x11.moc"
