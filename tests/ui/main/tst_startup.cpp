// Start-up and exit of the program with its real windows: what the main window restores
// from the store, the initial state, the options applied at start and while running, what
// the exit writes, and the main window's own handlers.
#include "testsupport.h"

#include "ui/options/optionsdialog.h"
#include "core/emoticons.h"
#include "core/errors.h"
#include "app/forms.h"
#include "ui/main/mainwindow.h"
#include "platform/clientsocket.h"
#include "platform/errorbox.h"
#include "platform/programfolder.h"
#include "platform/richview.h"
#include "platform/settingsstore.h"
#include "platform/skinmanager.h"
#include "platform/waveplayer.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFontComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>

namespace {

QImage picture(const QIcon& icon) {
    return icon.pixmap(QSize(19, 19)).toImage();
}

// The sixteen emoticon actions show the pictures of this set.
bool actionsShow(const ImageList* set) {
    for (QAction* action : Form1->ActionList1)
        if (picture(action->icon()) != picture(set->icon(action->data().toInt())))
            return false;
    return true;
}

// The names of the pictures embedded in a view, in order.
QStringList pictureNames(const QTextDocument* document) {
    QStringList names;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().isImageFormat())
                names << it.fragment().charFormat().toImageFormat().name();
    return names;
}

// Enabled in its own right, whatever its tool bar says.
bool enabledItself(QWidget* w) {
    return w->isEnabledTo(w->parentWidget());
}

} // namespace

class tst_Startup : public QObject {
    Q_OBJECT
private slots:
    void firstRunAndExit();
    void geometryRestored_data();
    void geometryRestored();
    void publicTabInFrontWhateverPage_data();
    void publicTabInFrontWhateverPage();
    void recordAndBanLoadedAndSaved();
    void changesReachStoreOnlyAtExit();
    void storedSkinOff();
    void skinNameNotInList();
    void emoticonSetNoneThenClassic();
    void alwaysOnTop();
    void autoConnectTimer();
    void countMessagesClamped_data();
    void countMessagesClamped();
    void privateChatBringsPublicToFront();
    void fontFamilyFollowsOption();
    void resizeEnablesToolButtons();
    void failureInHandlerShowsErrorBox();
    void storeThatCannotBeWrittenAtExit();
    void cueFilesBesideExecutable();
    void closingWhileConnectedDisconnects_data();
    void closingWhileConnectedDisconnects();
};

void tst_Startup::firstRunAndExit() {
    ProgramFixture program;
    program.start();

    QCOMPARE(Form1->windowTitle(), QStringLiteral("Tolvane 1.6"));
    QCOMPARE(Form1->size(), QSize(635, 465)); // the default height 450 is below the minimum
    QCOMPARE(Form1->pos(), QPoint(450, 350));
    QCOMPARE(Form1->minimumSize(), QSize(580, 465));
    QVERIFY(!Form1->CheckBox1->isChecked());
    QCOMPARE(Form1->PageControl1->currentIndex(), 0);
    QVERIFY(!Form1->PageControl1->tabBar()->isVisible());
    QVERIFY(Form1->windowFlags() & Qt::WindowStaysOnTopHint);

    QVERIFY(Form1->Button2->isEnabled());
    QVERIFY(!Form1->Button3->isEnabled());
    QVERIFY(!Form1->ChangeNick->isEnabled());
    QVERIFY(!Form1->ToolBar1->isEnabled());
    QVERIFY(Form1->ToolBar1->isVisible());
    for (QWidget* hidden :
         {Form1->Panel3, static_cast<QWidget*>(Form1->BanImage),
          static_cast<QWidget*>(Form1->ProgressBarBan), static_cast<QWidget*>(Form1->LabelWrite),
          static_cast<QWidget*>(Form1->WriteImage)})
        QVERIFY2(!hidden->isVisible(), qPrintable(hidden->objectName()));
    QCOMPARE(Form1->ListView1->headerItem()->text(0), QStringLiteral("В сети (0)"));
    QCOMPARE(Form1->ListView1->topLevelItemCount(), 0);
    QVERIFY(Form1->Memo1->document()->isEmpty());
    QVERIFY(Form1->MemoPrivate->document()->isEmpty());

    QVERIFY(Form1->Timer1->isActive());
    QVERIFY(Form1->TimerLng->isActive());
    QVERIFY(!Form1->TimerAutoConnect->isActive());
    QVERIFY(!Form1->TimerBan->isActive());
    QVERIFY(Form1->sSkinManager1->isActive());
    QCOMPARE(Form1->sSkinManager1->skinName(), QStringLiteral("Office2007 Blue (internal)"));
    QCOMPARE(Form1->EmoticonImages, Form1->ImageListNew.get());
    QCOMPARE(Form1->MessageFont.family(), QStringLiteral("Tahoma"));
    QCOMPARE(Form1->UserRecord, 4);
    QVERIFY(!Form1->BanFlag);
    QCOMPARE(Form1->BanDuration, 0);
    QCOMPARE(Form1->EmptySendCount, 0);
    QCOMPARE(Form1->ClientVersion, QStringLiteral("1.6"));

    // Nothing reaches the store before the exit.
    QVERIFY(program.storedKeys().isEmpty());
    program.stop();

    const QList<QPair<const char*, QString>> expected = {
        {"Sounds", "1"},
        {"Skin", "1"},
        {"NewUser", "1"},
        {"Files", "0"},
        {"AlwaysOnTop", "1"},
        {"TimeOnChat", "1"},
        {"AutoConnect", "0"},
        {"History", "1"},
        {"PrivateChat", "0"},
        {"SendYouWrite", "1"},
        {"SendWeWrite", "1"},
        {"Smiles", OptionsDialog::messengerSetCaption()},
        {"SkinName", "Blue Skin"},
        {"SystemServer", OptionsDialog::systemServers().first()},
        {"CountMessages", "30"},
        {"Font", "Tahoma"},
        {"Record", "4"},
        {"Ban", "0"},
        {"Private", "0"},
        {"Height", "465"},
        {"Width", "635"},
        {"Left", "450"},
        {"Top", "350"},
        {"page", "0"}};
    QStringList keys = program.storedKeys();
    QCOMPARE(keys.size(), expected.size());
    for (const auto& [name, value] : expected)
        QCOMPARE(program.storedSetting(QLatin1String(name)), value);
}

void tst_Startup::geometryRestored_data() {
    QTest::addColumn<QStringList>("stored"); // Height, Width, Left, Top; empty: absent
    QTest::addColumn<QRect>("geometry");

    QTest::newRow("stored") << QStringList{"520", "700", "30", "40"} << QRect(30, 40, 700, 520);
    QTest::newRow("height not a number")
        << QStringList{"abc", "700", "30", "40"} << QRect(30, 40, 700, 465);
    QTest::newRow("below the minimum")
        << QStringList{"100", "100", "0", "0"} << QRect(0, 0, 580, 465);
    QTest::newRow("off the screen")
        << QStringList{"500", "640", "-300", "5000"} << QRect(-300, 5000, 640, 500);
    QTest::newRow("partly absent") << QStringList{"", "800", "", "12"} << QRect(450, 12, 800, 465);
}

void tst_Startup::geometryRestored() {
    QFETCH(QStringList, stored);
    QFETCH(QRect, geometry);
    ProgramFixture program;
    const char* names[] = {"Height", "Width", "Left", "Top"};
    for (int i = 0; i < 4; ++i)
        if (!stored.at(i).isEmpty())
            program.presetSetting(QLatin1String(names[i]), stored.at(i));
    program.start();
    // Left and Top place the window's frame, Width and Height its inside.
    QCOMPARE(QRect(Form1->pos(), Form1->size()), geometry);

    program.stop();
    QCOMPARE(program.storedSetting(QStringLiteral("Height")), QString::number(geometry.height()));
    QCOMPARE(program.storedSetting(QStringLiteral("Width")), QString::number(geometry.width()));
    QCOMPARE(program.storedSetting(QStringLiteral("Left")), QString::number(geometry.x()));
    QCOMPARE(program.storedSetting(QStringLiteral("Top")), QString::number(geometry.y()));
}

void tst_Startup::publicTabInFrontWhateverPage_data() {
    QTest::addColumn<QString>("key"); // the name the value was stored under
    QTest::addColumn<bool>("privateChat");

    QTest::newRow("Page, tabs shown") << QStringLiteral("Page") << true;
    QTest::newRow("page as written at exit") << QStringLiteral("page") << true;
    QTest::newRow("Page, tabs hidden") << QStringLiteral("Page") << false;
}

void tst_Startup::publicTabInFrontWhateverPage() {
    QFETCH(QString, key);
    QFETCH(bool, privateChat);
    ProgramFixture program;
    program.presetSetting(key, QStringLiteral("1"));
    program.presetSetting(QStringLiteral("PrivateChat"), privateChat ? "1" : "0");
    program.presetSetting(QStringLiteral("Private"), QStringLiteral("1"));
    program.start();
    // The options are applied after the window's own values, so the public tab wins.
    QCOMPARE(Form1->PageControl1->currentIndex(), 0);
    QCOMPARE(Form1->PageControl1->tabBar()->isVisible(), privateChat);
    QVERIFY(Form1->CheckBox1->isChecked());

    Form1->PageControl1->setCurrentIndex(1);
    program.stop();
    // The index at exit goes over the existing value, whatever case it was stored in.
    QCOMPARE(program.storedSetting(key), QStringLiteral("1"));
    QCOMPARE(program.storedKeys().filter(QRegularExpression(
                 QStringLiteral("^page$"), QRegularExpression::CaseInsensitiveOption)),
             QStringList{key});
    QCOMPARE(program.storedSetting(QStringLiteral("Private")), QStringLiteral("1"));
}

void tst_Startup::recordAndBanLoadedAndSaved() {
    ProgramFixture program;
    program.presetSetting(QStringLiteral("Record"), QStringLiteral("17"));
    program.presetSetting(QStringLiteral("Ban"), QStringLiteral("1"));
    program.start();
    QCOMPARE(Form1->UserRecord, 17);
    QVERIFY(Form1->BanFlag);

    Form1->UserRecord = 23;
    Form1->BanFlag = false;
    program.stop();
    QCOMPARE(program.storedSetting(QStringLiteral("Record")), QStringLiteral("23"));
    QCOMPARE(program.storedSetting(QStringLiteral("Ban")), QStringLiteral("0"));
}

void tst_Startup::changesReachStoreOnlyAtExit() {
    ProgramFixture program;
    program.presetSetting(QStringLiteral("Sounds"), QStringLiteral("1"));
    program.presetSetting(QStringLiteral("CountMessages"), QStringLiteral("30"));
    program.start();
    OptionsF->CheckBoxSounds->click();
    OptionsF->SpinEditCount->setValue(99);
    Form1->resize(700, 500);
    // Until the orderly exit the store holds what it held before: a killed program loses
    // this run's changes and nothing else.
    QCOMPARE(program.storedSetting(QStringLiteral("Sounds")), QStringLiteral("1"));
    QCOMPARE(program.storedSetting(QStringLiteral("CountMessages")), QStringLiteral("30"));
    QCOMPARE(program.storedKeys().size(), 2);
    program.stop();
    QCOMPARE(program.storedSetting(QStringLiteral("Sounds")), QStringLiteral("0"));
    QCOMPARE(program.storedSetting(QStringLiteral("CountMessages")), QStringLiteral("99"));
    QCOMPARE(program.storedSetting(QStringLiteral("Width")), QStringLiteral("700"));
}

void tst_Startup::storedSkinOff() {
    ProgramFixture program;
    program.presetSetting(QStringLiteral("Skin"), QStringLiteral("0"));
    program.presetSetting(QStringLiteral("SkinName"), QStringLiteral("Pulsar"));
    program.start();
    QVERIFY(!Form1->sSkinManager1->isActive());
    QVERIFY(!OptionsF->ComboBoxSkin->isEnabled());
    QVERIFY(qApp->styleSheet().isEmpty());
    QCOMPARE(OptionsF->ComboBoxSkin->currentText(), QStringLiteral("Pulsar"));

    // Switching skinning on shows the skin the list names.
    OptionsF->CheckBoxSkin->click();
    QVERIFY(Form1->sSkinManager1->isActive());
    QVERIFY(OptionsF->ComboBoxSkin->isEnabled());
    QCOMPARE(Form1->sSkinManager1->skinName(), QStringLiteral("Pulsar (internal)"));
    QVERIFY(!qApp->styleSheet().isEmpty());

    // Off again: the list keeps its choice.
    OptionsF->CheckBoxSkin->click();
    QVERIFY(qApp->styleSheet().isEmpty());
    QCOMPARE(OptionsF->ComboBoxSkin->currentText(), QStringLiteral("Pulsar"));
    program.stop();
    QCOMPARE(program.storedSetting(QStringLiteral("Skin")), QStringLiteral("0"));
}

void tst_Startup::skinNameNotInList() {
    {
        ProgramFixture program;
        program.start();
        QComboBox* list = OptionsF->ComboBoxSkin;
        list->setCurrentIndex(
            SkinManager::internalSkinNames().indexOf(QStringLiteral("DarkGlass (internal)")));
        QCOMPARE(Form1->sSkinManager1->skinName(), QStringLiteral("DarkGlass (internal)"));
        const QString darkSheet = qApp->styleSheet();

        list->lineEdit()->selectAll();
        QTest::keyClicks(list->lineEdit(), QStringLiteral("Green Skin"));
        QCOMPARE(list->currentText(), QStringLiteral("Green Skin"));
        QCOMPARE(Form1->sSkinManager1->skinName(), QStringLiteral("DarkGlass (internal)"));
        QCOMPARE(qApp->styleSheet(), darkSheet);

        // Typing a name of the list applies it as soon as it is complete.
        list->lineEdit()->selectAll();
        QTest::keyClicks(list->lineEdit(), QStringLiteral("Pulsar"));
        QCOMPARE(Form1->sSkinManager1->skinName(), QStringLiteral("Pulsar (internal)"));

        list->lineEdit()->selectAll();
        QTest::keyClicks(list->lineEdit(), QStringLiteral("Green Skin"));
        program.stop();
        QCOMPARE(program.storedSetting(QStringLiteral("SkinName")), QStringLiteral("Green Skin"));

        // The next start keeps the text and the initial skin.
        program.start();
        QCOMPARE(OptionsF->ComboBoxSkin->currentText(), QStringLiteral("Green Skin"));
        QCOMPARE(Form1->sSkinManager1->skinName(), QStringLiteral("Office2007 Blue (internal)"));
        QVERIFY(Form1->sSkinManager1->isActive());
    }
}

void tst_Startup::emoticonSetNoneThenClassic() {
    ProgramFixture program;
    program.presetSetting(QStringLiteral("Smiles"), QStringLiteral("Не использовать"));
    program.start();
    QVERIFY(Form1->ToolBar1->isHidden());
    QCOMPARE(Form1->EmoticonImages, Form1->ImageListNew.get());
    QVERIFY(actionsShow(Form1->ImageListNew.get()));

    // Emoticon codes keep appearing as pictures of the messenger-style set.
    Form1->AppendChatLine(QStringLiteral("hi :-)"));
    const int smile = Form1->actSmile->data().toInt();
    QCOMPARE(pictureNames(Form1->Memo1->document()),
             QStringList{Form1->ImageListNew->pictureName(smile)});

    QComboBox* list = OptionsF->ComboBoxSmiles;
    list->setCurrentIndex(list->findText(QStringLiteral("Классические")));
    QVERIFY(Form1->ToolBar1->isVisible());
    QCOMPARE(Form1->EmoticonImages, Form1->ImageListClassic.get());
    QVERIFY(actionsShow(Form1->ImageListClassic.get()));
    Form1->AppendChatLine(QStringLiteral(":-)"));
    QCOMPARE(pictureNames(Form1->Memo1->document()).last(),
             Form1->ImageListClassic->pictureName(smile));

    // A text that is none of the three changes nothing.
    list->lineEdit()->selectAll();
    QTest::keyClicks(list->lineEdit(), QStringLiteral("Animated"));
    QVERIFY(Form1->ToolBar1->isVisible());
    QCOMPARE(Form1->EmoticonImages, Form1->ImageListClassic.get());

    // Back to the messenger-style set from a stored text that is none of the items.
    list->setCurrentIndex(0);
    QCOMPARE(list->currentText(), OptionsDialog::messengerSetCaption());
    QCOMPARE(Form1->EmoticonImages, Form1->ImageListNew.get());
    QVERIFY(actionsShow(Form1->ImageListNew.get()));
}

void tst_Startup::alwaysOnTop() {
    ProgramFixture program;
    program.presetSetting(QStringLiteral("AlwaysOnTop"), QStringLiteral("0"));
    program.start();
    QVERIFY(!(Form1->windowFlags() & Qt::WindowStaysOnTopHint));

    OptionsF->CheckBoxOnTop->click();
    QVERIFY(Form1->windowFlags() & Qt::WindowStaysOnTopHint);
    QVERIFY(Form1->isVisible());
    OptionsF->CheckBoxOnTop->click();
    QVERIFY(!(Form1->windowFlags() & Qt::WindowStaysOnTopHint));
    // Changing the flag must not leave the window hidden.
    QVERIFY(Form1->isVisible());

    // Changed where the user changes it, in the options dialog: the dialog stays in front.
    bool dialogInFront = false;
    QTimer::singleShot(50, OptionsF, [&dialogInFront] {
        OptionsF->CheckBoxOnTop->click();
        QTest::qWait(50);
        dialogInFront = OptionsF->isVisible() && QApplication::activeWindow() == OptionsF;
        OptionsF->close();
    });
    QTest::mouseClick(Form1->sSpeedButton4, Qt::LeftButton);
    QVERIFY(Form1->windowFlags() & Qt::WindowStaysOnTopHint);
    QVERIFY(dialogInFront);
}

void tst_Startup::autoConnectTimer() {
    ProgramFixture program;
    program.presetSetting(QStringLiteral("AutoConnect"), QStringLiteral("1"));
    program.start();
    QVERIFY(Form1->TimerAutoConnect->isActive());
    QCOMPARE(Form1->TimerAutoConnect->interval(), 5000);
    OptionsF->CheckBoxAutoConnect->click();
    QVERIFY(!Form1->TimerAutoConnect->isActive());
    OptionsF->CheckBoxAutoConnect->click();
    QVERIFY(Form1->TimerAutoConnect->isActive());
}

void tst_Startup::countMessagesClamped_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<int>("value");
    QTest::newRow("0") << QStringLiteral("0") << 1;
    QTest::newRow("negative") << QStringLiteral("-7") << 1;
    QTest::newRow("9000") << QStringLiteral("9000") << 5000;
    QTest::newRow("5000") << QStringLiteral("5000") << 5000;
    QTest::newRow("in range") << QStringLiteral("250") << 250;
    QTest::newRow("not a number") << QStringLiteral("abc") << 30;
}

void tst_Startup::countMessagesClamped() {
    QFETCH(QString, stored);
    QFETCH(int, value);
    ProgramFixture program;
    program.presetSetting(QStringLiteral("CountMessages"), stored);
    program.start(false);
    QCOMPARE(OptionsF->countMessages(), value);
    QCOMPARE(OptionsF->SpinEditCount->value(), value);
    program.stop();
    QCOMPARE(program.storedSetting(QStringLiteral("CountMessages")), QString::number(value));
}

void tst_Startup::privateChatBringsPublicToFront() {
    ProgramFixture program;
    program.presetSetting(QStringLiteral("PrivateChat"), QStringLiteral("1"));
    program.start();
    QTabWidget* tabs = Form1->PageControl1;
    QVERIFY(tabs->tabBar()->isVisible());

    tabs->setCurrentIndex(1);
    OptionsF->CheckBoxPrivateChat->click();
    QCOMPARE(tabs->currentIndex(), 0);
    QVERIFY(!tabs->tabBar()->isVisible());
    QVERIFY(Form1->Memo1->isVisible());

    tabs->setCurrentIndex(1);
    OptionsF->CheckBoxPrivateChat->click();
    QCOMPARE(tabs->currentIndex(), 0);
    QVERIFY(tabs->tabBar()->isVisible());
    QCOMPARE(tabs->tabText(0), QStringLiteral("Общий чат"));
    QCOMPARE(tabs->tabText(1), QStringLiteral("Личный чат"));
}

void tst_Startup::fontFamilyFollowsOption() {
    const QString serif = QFontInfo(QFont(QStringLiteral("DejaVu Serif"))).family();
    ProgramFixture program;
    program.presetSetting(QStringLiteral("Font"), serif);
    program.start();
    QCOMPARE(Form1->Memo1->font().family(), serif);
    QCOMPARE(Form1->MessageFont.family(), serif);

    const QFont other(QStringLiteral("DejaVu Sans Mono"));
    OptionsF->FontComboBox1->setCurrentFont(other);
    const QString chosen = OptionsF->FontComboBox1->currentText();
    QVERIFY(chosen != serif);
    QCOMPARE(Form1->Memo1->font().family(), chosen);
    QCOMPARE(Form1->MessageFont.family(), chosen);
    program.stop();
    QCOMPARE(program.storedSetting(QStringLiteral("Font")), chosen);
}

void tst_Startup::resizeEnablesToolButtons() {
    ProgramFixture program;
    program.start();
    QList<QWidget*> listed;
    for (QToolButton* b : Form1->emoticonButtons)
        listed << b;
    for (QToolButton* b : Form1->formatButtons)
        listed << b;
    listed << Form1->ToolButton23 << Form1->ToolButtonRecode << Form1->ToolButton22
           << Form1->ToolButton20;
    QCOMPARE(listed.size(), 16 + 3 + 4);
    for (QWidget* w : listed)
        w->setEnabled(false);
    Form1->ToolButton21->setEnabled(false);
    Form1->ToolButtonTranslit->setEnabled(false);

    Form1->resize(Form1->width() + 40, Form1->height() + 30);
    QTRY_COMPARE(Form1->width(), 635 + 40);
    for (QWidget* w : listed)
        QVERIFY2(enabledItself(w), qPrintable(w->objectName() + w->toolTip()));
    // Only the listed buttons; and the emoticon tool bar stays disabled while offline.
    QVERIFY(!enabledItself(Form1->ToolButton21));
    QVERIFY(!enabledItself(Form1->ToolButtonTranslit));
    QVERIFY(!Form1->ToolBar1->isEnabled());
}

void tst_Startup::failureInHandlerShowsErrorBox() {
    ProgramFixture program;
    program.start();
    bool rest = false;
    guarded([&] {
        throw Failure(QStringLiteral("\"<b>x</b>\" is not a valid integer value"));
        rest = true;
    });
    QVERIFY(!rest);
    guarded([] { throw std::runtime_error("plain failure"); });
    QCOMPARE(program.boxes.size(), 2);
    QCOMPARE(program.boxes.at(0).text, QStringLiteral("\"<b>x</b>\" is not a valid integer value"));
    QCOMPARE(program.boxes.at(1).text, QStringLiteral("plain failure"));
    for (const RecordedBox& box : program.boxes) {
        QCOMPARE(box.title, QStringLiteral("Tolvane"));
        QCOMPARE(box.icon, msgbox::Icon::Error);
    }

    // A failing handler entered from a signal: the program goes on with the next event.
    QTimer timer;
    timer.setInterval(1);
    int ticks = 0;
    QObject::connect(&timer, &QTimer::timeout, &timer, [&] {
        guarded([&] {
            ++ticks;
            if (ticks == 1)
                throw Failure(QStringLiteral("first tick failed"));
        });
    });
    timer.start();
    QTRY_VERIFY(ticks >= 3);
    QCOMPARE(program.boxes.size(), 3);
    QCOMPARE(program.boxes.last().text, QStringLiteral("first tick failed"));
}

void tst_Startup::storeThatCannotBeWrittenAtExit() {
    ProgramFixture program;
    program.start();
    const QString stored = program.folder() + QStringLiteral("/config/Tolvane/Options.conf");
    // A regular file where the store's folder belongs: no write can succeed, even as root.
    const QString blocked = program.folder() + QStringLiteral("/blocked");
    {
        QFile file(blocked);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    SettingsStore::setLocationForTests(blocked);
    Form1->UserRecord = 9;
    program.stop();

    // Both writers tried and each was reported; the exit went on to the end.
    QVERIFY(Form1 == nullptr && OptionsF == nullptr && InfoF == nullptr && AboutChatF == nullptr);
    QCOMPARE(program.boxes.size(), 2);
    for (const RecordedBox& box : program.boxes) {
        QVERIFY2(box.text.contains(blocked), qPrintable(box.text));
        QCOMPARE(box.title, QStringLiteral("Tolvane"));
        QCOMPARE(box.icon, msgbox::Icon::Error);
    }
    QVERIFY(!QFile::exists(stored));
    SettingsStore::setLocationForTests(program.folder() + QStringLiteral("/config"));
}

void tst_Startup::cueFilesBesideExecutable() {
    ProgramFixture program;
    program.start(false);
    Form1->PlayCue(QStringLiteral("Send.wav"));
    QCOMPARE(Form1->WavePlayer1->fileName(),
             program.folder() + QStringLiteral("/Data/Sounds/Send.wav"));
    QCOMPARE(program.cues, QStringList{QStringLiteral("Send.wav")});

    // The program's own folder is the executable's, never the working directory.
    setProgramFolderForTests(QString());
    const QString before = QDir::currentPath();
    QDir::setCurrent(program.folder());
    Form1->PlayCue(QStringLiteral("Offline.wav"));
    QDir::setCurrent(before);
    setProgramFolderForTests(program.folder());
    QCOMPARE(Form1->WavePlayer1->fileName(),
             QCoreApplication::applicationDirPath() + QStringLiteral("/Data/Sounds/Offline.wav"));
}

void tst_Startup::closingWhileConnectedDisconnects_data() {
    QTest::addColumn<bool>("exitButton");
    QTest::newRow("close box") << false;
    QTest::newRow("Выход") << true;
}

void tst_Startup::closingWhileConnectedDisconnects() {
    QFETCH(bool, exitButton);
    ProgramFixture program;
    program.start();
    FakeServer server;
    QVERIFY(connectTo(server, QStringLiteral("bob")));
    Form1->Button2->setEnabled(false);
    Form1->Button3->setEnabled(true);

    if (exitButton)
        QTest::mouseClick(Form1->sSpeedButton5, Qt::LeftButton);
    else
        QVERIFY(Form1->close());
    QVERIFY(!Form1->isVisible());
    QVERIFY(!Form1->ClientSocket1->isOpen());
    QVERIFY(!Form1->Button3->isEnabled());
    QVERIFY(Form1->Button2->isEnabled());
    QTRY_VERIFY(!server.hasClient());
    QVERIFY(program.boxes.isEmpty());
}

QTEST_MAIN(tst_Startup)
#include "tst_startup.moc"
