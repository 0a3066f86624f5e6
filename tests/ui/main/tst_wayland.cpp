// The program as a native Wayland client, under a Weston of the test's own (headless
// backend): the main window, the connect dialog, a message box and a chat with a local
// server, with nothing X11-only reached and no warning printed. Where Weston cannot start,
// every case skips and says why.
//
// With TOLVANE_SCREENSHOTS set to a folder, the chat case leaves the compositor's picture of
// its screen there (weston-screenshooter).
#include "testsupport.h"
#include "westontestserver.h"

#include "app/application.h"
#include "platform/keyboardlayout.h"
#include "platform/richview.h"
#include "ui/main/mainwindow.h"
#include "ui/main/texttools.h"
#include "ui/options/options.h"

#include <QApplication>
#include <QDir>
#include <QMutex>
#include <QPlainTextEdit>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

namespace {

WestonTestServer* weston = nullptr;

// Every warning the program or Qt prints while a case runs.
QMutex warningsMutex;
QStringList warnings;
QtMessageHandler defaultHandler = nullptr;

void recordWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type != QtDebugMsg && type != QtInfoMsg) {
        QMutexLocker lock(&warningsMutex);
        warnings << message;
    }
    defaultHandler(type, context, message);
}

QStringList takeWarnings() {
    QMutexLocker lock(&warningsMutex);
    return std::exchange(warnings, {});
}

bool hasLine(const QString& text) {
    return control<RichView>("Memo1")->toPlainText().contains(text);
}

} // namespace

class tst_Wayland : public QObject {
    Q_OBJECT

private slots:
    void init() {
        if (!weston->running)
            QSKIP(qPrintable(QStringLiteral("Weston cannot start here: ") + weston->whyNot));
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("wayland"));
        takeWarnings();
    }
    void cleanup() {
        program_.reset();
        const QStringList printed = takeWarnings();
        QVERIFY2(printed.isEmpty(), qPrintable(printed.join(QLatin1Char('\n'))));
    }

    void mainWindowKeepsItsStoredSize();
    void alwaysOnTopIsIgnored();
    void languageButtonsFollowTheProgramsChoice();
    void dialogsOfTheTopBar_data();
    void dialogsOfTheTopBar();
    void chatThroughTheConnectDialog();

private:
    void startProgram() {
        program_ = std::make_unique<ProgramFixture>();
        program_->presetSetting(QStringLiteral("Width"), QStringLiteral("700"));
        program_->presetSetting(QStringLiteral("Height"), QStringLiteral("520"));
        program_->start();
        QVERIFY(QTest::qWaitForWindowExposed(mainWindowWidget()));
    }

    std::unique_ptr<ProgramFixture> program_;
};

void tst_Wayland::mainWindowKeepsItsStoredSize() {
    startProgram();
    // The compositor places the window; its size is the program's.
    QCOMPARE(mainWindowWidget()->size(), QSize(700, 520));
    QCOMPARE(mainWindowWidget()->windowTitle(), QStringLiteral("Tolvane 1.6"));
    program_->stop();
    QCOMPARE(program_->storedSetting(QStringLiteral("Width")), QStringLiteral("700"));
    QCOMPARE(program_->storedSetting(QStringLiteral("Height")), QStringLiteral("520"));
}

void tst_Wayland::alwaysOnTopIsIgnored() {
    startProgram();
    QWindow* window = mainWindowWidget()->windowHandle();
    QVERIFY(!mainWindowWidget()->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    options().setAlwaysOnTop(false);
    options().setAlwaysOnTop(true);
    // Not hidden and made again, as a change of the flag would do.
    QVERIFY(mainWindowWidget()->isVisible());
    QCOMPARE(mainWindowWidget()->windowHandle(), window);
    QVERIFY(!mainWindowWidget()->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    QVERIFY(options().alwaysOnTop());
}

void tst_Wayland::languageButtonsFollowTheProgramsChoice() {
    startProgram();
    KeyboardLayout& layout = mainWindow()->textTools().keyboardLayout();
    QVERIFY(!layout.drivesSystemKeyboard());
    auto* russian = control<QToolButton>("sSpeedButton8");
    auto* english = control<QToolButton>("sSpeedButton9");
    QVERIFY(russian->isChecked());
    english->click();
    QTRY_VERIFY(english->isChecked());
    QCOMPARE(layout.activeLayout(), KeyboardLayout::kUsEnglish);
    // Typed on US keys with the English button down: recoded to Russian.
    auto* box = control<QPlainTextEdit>("Edit1");
    box->setPlainText(QStringLiteral("ghbdtn"));
    control<QToolButton>("ToolButton25")->click();
    QCOMPARE(box->toPlainText().trimmed(), QStringLiteral("привет"));
    russian->click();
    QTRY_VERIFY(russian->isChecked());
    QCOMPARE(layout.activeLayout(), KeyboardLayout::kRussian);
}

void tst_Wayland::dialogsOfTheTopBar_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("title");
    QTest::newRow("Настройки") << "sSpeedButton4"
                               << "Настройки";
    QTest::newRow("Сведения") << "sSpeedButton7"
                              << "Сведения";
    QTest::newRow("Информация") << "sSpeedButton1"
                                << "О программе";
}

// The fixed-size dialogs (whose X11 hints are left out here) open and close.
void tst_Wayland::dialogsOfTheTopBar() {
    QFETCH(QString, button);
    QFETCH(QString, title);
    startProgram();
    QString shown;
    bool exposed = false;
    QTimer::singleShot(0, this, [&] {
        QTRY_VERIFY(QApplication::activeModalWidget());
        QWidget* dialog = QApplication::activeModalWidget();
        shown = dialog->windowTitle();
        exposed = QTest::qWaitForWindowExposed(dialog);
        dialog->close();
    });
    control<QToolButton>(qPrintable(button))->click();
    QCOMPARE(shown, title);
    QVERIFY(exposed);
}

void tst_Wayland::chatThroughTheConnectDialog() {
    startProgram();
    FakeServer server;
    answerConnectDialog(server.port(), QStringLiteral("bob"));
    control<QToolButton>("Button2")->click();
    QVERIFY(server.waitForClient(10000));
    server.sendText(QStringLiteral("#N"));
    QVERIFY(server.waitForBytes("#Nbob"));
    server.sendText(QStringLiteral("#Malice;Привет из Weston :-)"));
    QTRY_VERIFY(hasLine(QStringLiteral("Привет из Weston")));

    // A private message brings the pop-up.
    server.sendText(QStringLiteral("#Pbob;alice;а это лично"));
    QTRY_VERIFY(hasLine(QStringLiteral("а это лично")));
    auto* alert = mainWindowWidget()->findChild<QWidget*>(QStringLiteral("DesktopAlert1"));
    QVERIFY(alert);
    QTRY_VERIFY(alert->isVisible());
    QVERIFY(QTest::qWaitForWindowExposed(alert));
    // No screen positions here: the pop-up sits in the window's lower right corner.
    QVERIFY(mainWindowWidget()->geometry().contains(alert->geometry()));

    // A message box over the Wayland window, looked at while it is open.
    bool boxShown = false;
    bool shot = true;
    program_->onBox = [&](const RecordedBox&) {
        QWidget* box = QApplication::activeModalWidget();
        boxShown = box && QTest::qWaitForWindowExposed(box);
        const QByteArray folder = qgetenv("TOLVANE_SCREENSHOTS");
        if (!folder.isEmpty())
            shot = weston->screenshot(QString::fromLocal8Bit(folder),
                                      QStringLiteral("wayland-chat-box-and-popup.png"));
    };
    server.sendText(QStringLiteral("#WНе флудите"));
    QTRY_COMPARE(program_->boxes.size(), 1);
    QCOMPARE(program_->boxes.last().text, QStringLiteral("Не флудите"));
    QVERIFY(!program_->boxes.last().onTop);
    QVERIFY(boxShown);
    QVERIFY(shot);
}

int main(int argc, char** argv) {
    WestonTestServer compositor;
    weston = &compositor;
    compositor.startForApplication(1024, 768, !qEnvironmentVariableIsEmpty("TOLVANE_SCREENSHOTS"));
    defaultHandler = qInstallMessageHandler(recordWarnings);
    QApplication app(argc, argv);
    tst_Wayland test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_wayland.moc"
