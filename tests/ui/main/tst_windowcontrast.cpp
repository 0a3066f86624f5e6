// Every window of the program, rendered in each skin, keeps its text and indicators
// readable against their backgrounds.
#include "contrast.h"
#include "testsupport.h"

#include "platform/finddialog.h"
#include "platform/skinmanager.h"
#include "ui/connect/connectdialog.h"
#include "ui/dialogs/aboutdialog.h"
#include "ui/dialogs/infodialog.h"
#include "ui/main/conversationviews.h"
#include "ui/main/mainwindow.h"
#include "ui/options/options.h"
#include "ui/options/optionsdialog.h"

#include <QApplication>
#include <QTest>

// A single test run once for each pair of skin and window, each time with a newly started program,
// so a failure names the exact pair.
class tst_WindowContrast : public QObject {
    Q_OBJECT
private slots:
    void readableInEverySkin_data();
    void readableInEverySkin();
};

void tst_WindowContrast::readableInEverySkin_data() {
    QTest::addColumn<QString>("skin");
    QTest::addColumn<QString>("window");
    // These names are keys of this test alone. "find" is handled by the final else below, so a
    // name added here needs its own branch there or it would check the find dialog again.
    const QStringList windows = {"main", "options", "information", "about", "connect", "find"};
    for (const QString& skin : SkinManager::skinCaptions())
        for (const QString& window : windows)
            QTest::newRow(qPrintable(skin + QLatin1Char(' ') + window)) << skin << window;
}

void tst_WindowContrast::readableInEverySkin() {
    QFETCH(QString, skin);
    QFETCH(QString, window);
    ProgramFixture program;
    // Both settings must be stored before start(), which is when the program takes up its skin.
    program.presetSetting(QStringLiteral("Skin"), QStringLiteral("1"));
    program.presetSetting(QStringLiteral("SkinName"), skin);
    program.start();
    // With no sheet in force the row would measure an unskinned window and could pass without
    // testing the skin.
    QVERIFY(!qApp->styleSheet().isEmpty());

    // Declared after the fixture so that it is destroyed first, while the main window that is its
    // parent still exists. The other windows belong to the running program.
    std::unique_ptr<ConnectDialog> connectDialog;
    QWidget* shown = nullptr;
    if (window == QLatin1String("main")) {
        shown = mainWindow();
    } else if (window == QLatin1String("options")) {
        shown = optionsDialog();
    } else if (window == QLatin1String("information")) {
        shown = infoDialog();
    } else if (window == QLatin1String("about")) {
        shown = aboutDialog();
    } else if (window == QLatin1String("connect")) {
        connectDialog = std::make_unique<ConnectDialog>(options(), mainWindow());
        shown = connectDialog.get();
    } else {
        // With a search text, so that its find button is enabled and checked too.
        control<FindDialog>("FindDialog")->setFindText(QStringLiteral("x"));
        shown = control<FindDialog>("FindDialog");
    }
    shown->show();
    // The colours are judged on a rendered window, so the check waits until it is on screen.
    QVERIFY(QTest::qWaitForWindowExposed(shown));
    const QList<contrast::Finding> poor = contrast::check(shown);
    QVERIFY2(poor.isEmpty(), qPrintable(contrast::describe(poor)));
}

QTEST_MAIN(tst_WindowContrast)
#include "tst_windowcontrast.moc"
