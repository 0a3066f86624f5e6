// Start-up and exit of the program with its real windows: what the main window restores
// from the store, the initial state, the options applied at start and while running, what
// the exit writes, and the main window's own handlers.
#include "testsupport.h"

#include "app/application.h"
#include "core/emoticons.h"
#include "core/errors.h"
#include "platform/clientsocket.h"
#include "platform/errorbox.h"
#include "platform/imagelist.h"
#include "platform/programfolder.h"
#include "platform/richview.h"
#include "platform/settingsstore.h"
#include "platform/skinmanager.h"
#include "platform/waveplayer.h"
#include "ui/dialogs/aboutdialog.h"
#include "ui/dialogs/infodialog.h"
#include "ui/main/banstate.h"
#include "ui/main/composer.h"
#include "ui/main/connection.h"
#include "ui/main/conversationviews.h"
#include "ui/main/cueplayer.h"
#include "ui/main/mainwindow.h"
#include "ui/options/options.h"
#include "ui/options/optionsdialog.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFontComboBox>
#include <QFontInfo>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>

#include <memory>

namespace {

// The offscreen platform's window frame, on each side.
constexpr int kFrame = 2;

// Renders at one fixed size, so that two icons can be compared by their pixels; the icon objects
// themselves have no comparison.
QImage picture(const QIcon& icon) {
    return icon.pixmap(QSize(19, 19)).toImage();
}

// The sixteen emoticon actions show the pictures of this set.
bool actionsShow(const ImageList* set) {
    // An action's data holds the index of its picture in the set. The first picture that differs
    // ends the search.
    for (QAction* action : mainWindow()->composer().emoticonActions())
        if (picture(action->icon()) != picture(set->icon(action->data().toInt())))
            return false;
    return true;
}

// The names of the pictures embedded in a view, in order.
QStringList pictureNames(const QTextDocument* document) {
    // A picture in a text document is a fragment whose character format is an image format, so
    // walking blocks and their fragments in order gives the pictures in reading order. Fragments
    // of plain text are passed over.
    QStringList names;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().isImageFormat())
                names << it.fragment().charFormat().toImageFormat().name();
    return names;
}

// Enabled in its own right, whatever its tool bar says.
bool enabledItself(QWidget* w) {
    // isEnabled() would also be false when an ancestor is disabled. Asking relative to the parent
    // leaves the parent's own state out, so a button in a disabled tool bar can still count as
    // enabled.
    return w->isEnabledTo(w->parentWidget());
}

} // namespace

class tst_Startup : public QObject {
    Q_OBJECT

    // Each test function has a program of its own, in a fresh folder and store; it starts
    // it when its settings are in place.
    std::unique_ptr<ProgramFixture> program_;

private slots:
    void init() { program_ = std::make_unique<ProgramFixture>(); }
    // Runs after a failed test too, so a test that returns early at a failed check still has its
    // program taken down before the next one begins.
    void cleanup() { program_.reset(); }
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
    void boldWhereTheLookSaysSo_data();
    void boldWhereTheLookSaysSo();
    void tabGoesOnlyWhereFocusShows_data();
    void tabGoesOnlyWhereFocusShows();
    void everySkinHasTheSameFontSize();
    void formatLettersStandOutInEverySkin();
    void headerFitsItsTitle_data();
    void headerFitsItsTitle();
    void closingWhileConnectedDisconnects_data();
    void closingWhileConnectedDisconnects();
};

void tst_Startup::boldWhereTheLookSaysSo_data() {
    QTest::addColumn<QString>("skin");
    QTest::addColumn<bool>("switchedOff");
    QTest::newRow("unskinned from the start") << "0" << false;
    // Starts skinned and is switched off while running, so a font left behind by the skin would
    // show here and not in the row above.
    QTest::newRow("skin switched off") << "1" << true;
    QTest::newRow("skinned") << "1" << false;
}

// "Отправить" is bold, skinned or not, and so is the contact menu's default item.
void tst_Startup::boldWhereTheLookSaysSo() {
    QFETCH(QString, skin);
    QFETCH(bool, switchedOff);
    program_->presetSetting(QStringLiteral("Skin"), skin);
    program_->start();
    if (switchedOff)
        control<QCheckBox>(optionsDialog(), "CheckBoxSkin")->setChecked(false);
    auto* send = control<QPushButton>("Button1");
    // QFontInfo reports the font really used, where QFont would give only the one asked for.
    QVERIFY(QFontInfo(send->font()).bold());
    // Drawn bold: wider than the same caption drawn in a regular font.
    QFont regular = send->font();
    // The two fonts differ in weight alone, so a difference in width comes from the weight.
    regular.setBold(false);
    QVERIFY(QFontMetrics(send->font()).horizontalAdvance(send->text()) >
            QFontMetrics(regular).horizontalAdvance(send->text()));
    // And so it is painted: the same button with a regular font looks different.
    const QImage asShown = send->grab().toImage();
    const QFont shown = send->font();
    send->setFont(regular);
    const QImage asRegular = send->grab().toImage();
    // The bold font is put back at once, so that the rest of the test sees the button as the
    // program made it.
    send->setFont(shown);
    QVERIFY(asShown != asRegular);

    auto* menu = control<QMenu>("PopupMenu1");
    QVERIFY(menu->defaultAction());
    QCOMPARE(menu->defaultAction()->objectName(), QStringLiteral("N1"));
    // The menu is opened and waited for before anything is measured, so that the item's rectangle
    // and both pictures belong to a menu laid out on the screen.
    menu->popup(mainWindowWidget()->mapToGlobal(QPoint(10, 10)));
    QVERIFY(QTest::qWaitForWindowExposed(menu));
    // Measured once, while the item is still the default one, and used for both pictures, so that
    // the same area is compared.
    const QRect item = menu->actionGeometry(menu->defaultAction());
    const QImage shot = menu->grab().toImage();
    // The same menu with the item not default, drawn again: bold text is wider and darker.
    menu->setDefaultAction(nullptr);
    menu->update();
    const QImage plain = menu->grab().toImage();
    // The default item is restored before the check, which may leave the function.
    menu->setDefaultAction(control<QAction>("N1"));
    menu->hide();
    // Adds up the darkness in the item's rectangle: a black pixel counts 255, a white one 0, so
    // thicker dark strokes give a larger sum. bottom() and right() of a QRect still lie inside it,
    // hence <= in both loops.
    auto ink = [&](const QImage& image) {
        qint64 dark = 0;
        for (int y = item.top(); y <= item.bottom(); ++y)
            for (int x = item.left(); x <= item.right(); ++x)
                dark += 255 - qGray(image.pixel(x, y));
        return dark;
    };
    QVERIFY2(ink(shot) > ink(plain), "the default item is drawn as the others");
}

void tst_Startup::tabGoesOnlyWhereFocusShows_data() {
    QTest::addColumn<QString>("skin");
    QTest::addColumn<QString>("privateChat");
    QTest::newRow("unskinned") << "0"
                               << "0";
    QTest::newRow("skinned") << "1"
                             << "0";
    QTest::newRow("skinned, private tabs") << "1"
                                           << "1";
}

// Tab walks round the main window's controls and comes back to the input box; every control
// it stops at is on the screen and looks different while it has the focus than after the
// focus has moved on.
void tst_Startup::tabGoesOnlyWhereFocusShows() {
    QFETCH(QString, skin);
    QFETCH(QString, privateChat);
    program_->presetSetting(QStringLiteral("Skin"), skin);
    program_->presetSetting(QStringLiteral("PrivateChat"), privateChat);
    program_->start();
    mainWindow()->activateWindow();
    // A widget gets the keyboard focus only in an active window, so the wait has to come before
    // setFocus is checked.
    QVERIFY(QTest::qWaitForWindowActive(mainWindow()));
    QWidget* input = control<QPlainTextEdit>("Edit1");
    input->setFocus();
    QTRY_VERIFY(input->hasFocus());

    // Controls that fail are collected, so that one run names them all instead of stopping at the
    // first.
    QStringList unseen;
    QWidget* current = input;
    QImage focused = current->grab().toImage();
    bool round = false;
    // The limit of 60 stops ends the walk if Tab circles among other controls without reaching the
    // input box; round then stays false and the check after the loop fails.
    for (int stop = 0; stop < 60 && !round; ++stop) {
        QTest::keyClick(current, Qt::Key_Tab);
        pump(10);
        QWidget* next = QApplication::focusWidget();
        QVERIFY2(next && next->isVisible(), qPrintable(current->objectName()));
        // A text editor may take Tab as input and keep the focus. This check catches a control
        // that does so.
        QVERIFY2(next != current, qPrintable(current->objectName()));
        const QString name = current->objectName() + QLatin1Char('/') +
                             QLatin1String(current->metaObject()->className());
        // focused was taken while this control had the focus, and the new picture is taken after
        // it has moved on. Equal pictures mean that the user could not have seen where the focus
        // was.
        if (current->grab().toImage() == focused)
            unseen << name;
        round = next == input;
        current = next;
        // Taken now, while the new control has the focus; after the next Tab it would be too late.
        focused = current->grab().toImage();
    }
    QVERIFY(round);
    QVERIFY2(unseen.isEmpty(), qPrintable(unseen.join(QStringLiteral(", "))));
}

// The five skins differ in colour only: every control keeps its font, so the window keeps its
// size when the skin changes, whichever skin the program starts with.
void tst_Startup::everySkinHasTheSameFontSize() {
    const QStringList captions = SkinManager::skinCaptions();
    QVERIFY(captions.size() == 5);
    const char* const names[] = {"Button1",   "Button2",   "LabelStatus", "Edit1",
                                 "CheckBox1", "ListView1", "LabelNick"};
    // Gives one text for each control, its name and the font's real height in pixels, so that
    // lists can be compared whole and a failure message shows which control changed.
    auto sizes = [&] {
        QStringList out;
        for (const char* name : names) {
            QWidget* w = control<QWidget>(name);
            out << QStringLiteral("%1 %2")
                       .arg(QLatin1String(name))
                       .arg(QFontInfo(w->font()).pixelSize());
        }
        return out;
    };
    // The sizes found at the first start are the measure for everything after: five starting skins
    // with five choices each make 25 switches compared with this one list.
    QStringList first;
    for (const QString& start : captions) {
        program_->presetSetting(QStringLiteral("SkinName"), start);
        program_->start();
        const QStringList atStart = sizes();
        if (first.isEmpty())
            first = atStart;
        QVERIFY2(atStart == first,
                 qPrintable(start + QStringLiteral(": ") + atStart.join(QStringLiteral(", "))));
        // The list includes the skin that is already in use, so choosing it again is covered as
        // well.
        for (const QString& other : captions) {
            control<QComboBox>(optionsDialog(), "ComboBoxSkin")->setCurrentText(other);
            QVERIFY2(sizes() == first,
                     qPrintable(start + QStringLiteral(" -> ") + other + QStringLiteral(": ") +
                                sizes().join(QStringLiteral(", "))));
        }
    }
}

// The format buttons' letters are filled in the colour that stands out from the skin's
// buttons: light in the dark skins, dark in the light ones and unskinned. The middle of "Ж"
// (its bar meets its stem there) is compared with the button's own background.
void tst_Startup::formatLettersStandOutInEverySkin() {
    program_->start();
    QToolButton* bold = nullptr;
    // The button is found through the action it shows, because the action has the known object
    // name.
    for (QToolButton* b : mainWindowWidget()->findChildren<QToolButton*>())
        if (b->defaultAction() && b->defaultAction()->objectName() == QLatin1String("actBold"))
            bold = b;
    QVERIFY(bold);
    auto contrast = [&] {
        // As the window shows it: the button's own background is transparent in the skins.
        const QImage image =
            mainWindowWidget()
                ->grab(QRect(bold->mapTo(mainWindowWidget(), QPoint()), bold->size()))
                .toImage();
        // Letter minus background on a grey scale of 0 to 255: a letter of 230 on a background of
        // 60 gives 170, a letter of 40 on 220 gives -180. The sign tells which is lighter, and
        // pixel (3, 3) lies near the corner, away from the letter.
        const int letter = qGray(image.pixel(image.width() / 2, image.height() / 2));
        const int background = qGray(image.pixel(3, 3));
        return letter - background;
    };
    QStringList wrong;
    for (const QString& caption : SkinManager::skinCaptions()) {
        control<QComboBox>(optionsDialog(), "ComboBoxSkin")->setCurrentText(caption);
        // isDark expects the internal name, while the list in the options dialog shows captions,
        // so the caption is translated first.
        const bool dark = SkinManager::isDark(SkinManager::internalNameForCaption(caption));
        const int c = contrast();
        // A dark skin needs at least 60 and a light one at most -60. A difference of 20 is
        // therefore wrong in both, being too faint to read.
        if (dark ? c < 60 : c > -60)
            wrong << QStringLiteral("%1: %2").arg(caption).arg(c);
    }
    // Unskinned is judged like a light skin: the letter has to be at least 60 darker than its
    // button.
    control<QCheckBox>(optionsDialog(), "CheckBoxSkin")->setChecked(false);
    if (contrast() > -60)
        wrong << QStringLiteral("unskinned: %1").arg(contrast());
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QStringLiteral(", "))));
}

void tst_Startup::headerFitsItsTitle_data() {
    QTest::addColumn<int>("pixels");
    // Zero leaves the titles' font as the program set it.
    QTest::newRow("the window's font") << 0;
    QTest::newRow("a large font") << 40;
}

// The headers above the conversation and the contact list are as tall as their titles' font
// needs, and no less than 40 pixels.
void tst_Startup::headerFitsItsTitle() {
    QFETCH(int, pixels);
    program_->start();
    for (QLabel* title : mainWindowWidget()->findChildren<QLabel*>(QStringLiteral("TitleLabel"))) {
        // All titles are changed first and measured in a second loop after one wait, so that the
        // layouts have settled for both headers together.
        if (pixels > 0) {
            QFont font = title->font();
            font.setPixelSize(pixels);
            title->setFont(font);
        }
    }
    pump(50); // the layouts settle
    for (QLabel* title : mainWindowWidget()->findChildren<QLabel*>(QStringLiteral("TitleLabel"))) {
        QWidget* header = title->parentWidget();
        QVERIFY(header->height() >= 40);
        QVERIFY2(title->height() >= QFontMetrics(title->font()).height(),
                 qPrintable(QStringLiteral("%1: %2 < %3")
                                .arg(title->text())
                                .arg(title->height())
                                .arg(QFontMetrics(title->font()).height())));
        // bottom() is the last row inside the label, in the header's coordinates. A title at row 3
        // that is 48 high ends at row 50 and fits a header of 51 or more.
        QVERIFY(title->geometry().bottom() < header->height());
    }
}

void tst_Startup::firstRunAndExit() {
    program_->start();

    QCOMPARE(mainWindow()->windowTitle(), QStringLiteral("Tolvane 1.6"));
    QCOMPARE(mainWindow()->size(), QSize(635, 465)); // the default height 450 is below the minimum
    // 450,350 would put the bottom of the window below this 768-pixel-high screen.
    QTRY_COMPARE(mainWindow()->pos(), QPoint(450, 768 - 465 - 2 * kFrame));
    // The frame adds 2 pixels on each side, so the whole window is 639 by 469. From the top at 299
    // it ends at 299 + 469 = 768, exactly the screen's height.
    QVERIFY(mainWindow()->screen()->availableGeometry().contains(mainWindow()->frameGeometry()));
    QCOMPARE(mainWindow()->minimumSize(), QSize(580, 465));
    QVERIFY(!control<QCheckBox>("CheckBox1")->isChecked());
    QCOMPARE(control<QTabWidget>("PageControl1")->currentIndex(), 0);
    QVERIFY(!control<QTabWidget>("PageControl1")->tabBar()->isVisible());
    QVERIFY(mainWindow()->windowFlags() & Qt::WindowStaysOnTopHint);
    // The window on the screen has it from its first show.
    QVERIFY(mainWindow()->windowHandle());
    QVERIFY(mainWindow()->windowHandle()->flags() & Qt::WindowStaysOnTopHint);

    // The state before any connection: connecting is possible through Button2, while Button3, the
    // nick button and the emoticon tool bar have nothing to act on. The tool bar is disabled but
    // still shown.
    QVERIFY(control<QToolButton>("Button2")->isEnabled());
    QVERIFY(!control<QToolButton>("Button3")->isEnabled());
    QVERIFY(!control<QToolButton>("ChangeNick")->isEnabled());
    QVERIFY(!control<QToolBar>("ToolBar1")->isEnabled());
    QVERIFY(control<QToolBar>("ToolBar1")->isVisible());
    // The casts give the list one element type; a braced list of different pointer types would not
    // compile in this loop.
    for (QWidget* hidden :
         {control<QWidget>("Panel3"), static_cast<QWidget*>(control<QToolButton>("BanImage")),
          static_cast<QWidget*>(control<QProgressBar>("ProgressBarBan")),
          static_cast<QWidget*>(control<QLabel>("LabelWrite")),
          static_cast<QWidget*>(control<QToolButton>("WriteImage"))})
        QVERIFY2(!hidden->isVisible(), qPrintable(hidden->objectName()));
    QCOMPARE(control<QTreeWidget>("ListView1")->headerItem()->text(0),
             QStringLiteral("В сети (0)"));
    QCOMPARE(control<QTreeWidget>("ListView1")->topLevelItemCount(), 0);
    QVERIFY(control<RichView>("Memo1")->document()->isEmpty());
    QVERIFY(control<RichView>("MemoPrivate")->document()->isEmpty());

    // Two timers run from the start. The other two wait for their reason: automatic connection is
    // off by default, and there is no ban.
    QVERIFY(control<QTimer>("Timer1")->isActive());
    QVERIFY(control<QTimer>("TimerLng")->isActive());
    QVERIFY(!control<QTimer>("TimerAutoConnect")->isActive());
    QVERIFY(!control<QTimer>("TimerBan")->isActive());
    QVERIFY(mainWindow()->skinManager().isActive());
    QCOMPARE(mainWindow()->skinManager().skinName(), QStringLiteral("Office2007 Blue (internal)"));
    QCOMPARE(mainWindow()->views().emoticonSet(), mainWindow()->modernEmoticons());
    QCOMPARE(mainWindow()->views().messageFont().family(), QStringLiteral("Tahoma"));
    QCOMPARE(options().userRecord(), 4);
    QVERIFY(!options().banned());
    QCOMPARE(mainWindow()->ban().duration(), 0);
    QCOMPARE(mainWindow()->composer().emptySendCount(), 0);
    QCOMPARE(mainWindow()->connection().clientVersion(), QStringLiteral("1.6"));

    // Nothing reaches the store before the exit.
    QVERIFY(program_->storedKeys().isEmpty());
    program_->stop();

    // Every option at its default, then the main window's values.
    QList<QPair<QString, QString>> expected;
    // Built from the program's own table of options, so a newly added option is expected here
    // without a change to the test.
    for (const Options::Descriptor& d : Options::descriptors())
        expected.append({QLatin1String(d.key), Options::storedDefault(d)});
    expected += QList<QPair<QString, QString>>{
        {"Private", "0"}, {"Height", "465"}, {"Width", "635"},
        {"Left", "450"},  {"Top", "299"}, // where the window was moved to lie within the screen
        {"page", "0"}};
    QStringList keys = program_->storedKeys();
    // The count catches a key too many and the loop below a wrong or absent value; both are needed
    // to show that the store holds these entries and no others.
    QCOMPARE(keys.size(), expected.size());
    for (const auto& [name, value] : expected)
        QCOMPARE(program_->storedSetting(name), value);
}

void tst_Startup::geometryRestored_data() {
    QTest::addColumn<QStringList>("stored"); // Height, Width, Left, Top; empty: absent
    QTest::addColumn<QRect>("geometry");

    // The stored texts run Height, Width, Left, Top, whereas QRect takes left, top, width, height.
    QTest::newRow("stored") << QStringList{"520", "700", "30", "40"} << QRect(30, 40, 700, 520);
    // An unreadable height falls back to the default 450, which the minimum raises to 465. The
    // other three values are still used.
    QTest::newRow("height not a number")
        << QStringList{"abc", "700", "30", "40"} << QRect(30, 40, 700, 465);
    QTest::newRow("below the minimum")
        << QStringList{"100", "100", "0", "0"} << QRect(0, 0, 580, 465);
    // On this 1280×768 screen a window that does not lie within it is moved in; its size
    // shrinks only where it is larger than the screen.
    // Frame included.
    const int f = 2 * kFrame;
    // Too far left becomes 0, and the bottom is pulled up to the screen's edge: 768 - 500 - 4 =
    // 264. The size is kept.
    QTest::newRow("off the screen")
        << QStringList{"500", "640", "-300", "5000"} << QRect(0, 768 - 500 - f, 640, 500);
    // The right edge decides the left position, 1280 - 640 - 4 = 636, and a negative top becomes
    // 0.
    QTest::newRow("past the right edge, above the top")
        << QStringList{"500", "640", "1000", "-50"} << QRect(1280 - 640 - f, 0, 640, 500);
    // With its frame the window then fills the screen exactly, its inside being 1276 by 764.
    QTest::newRow("larger than the screen")
        << QStringList{"900", "1500", "10", "10"} << QRect(0, 0, 1280 - f, 768 - f);
    // The limit itself: 650 + 626 + 4 = 1280 and 294 + 470 + 4 = 768. One pixel more in either
    // direction would make the window move.
    QTest::newRow("just fits") << QStringList{"470", "626", "650", "294"}
                               << QRect(650, 294, 626, 470);
    // An empty text stands for a key that is not written at all, so height and left come from the
    // defaults, and the stored width and top are still honoured.
    QTest::newRow("partly absent") << QStringList{"", "800", "", "12"} << QRect(450, 12, 800, 465);
}

void tst_Startup::geometryRestored() {
    QFETCH(QStringList, stored);
    QFETCH(QRect, geometry);
    // In the order of the texts in a data row; the loop pairs them by index.
    const char* names[] = {"Height", "Width", "Left", "Top"};
    for (int i = 0; i < 4; ++i)
        if (!stored.at(i).isEmpty())
            program_->presetSetting(QLatin1String(names[i]), stored.at(i));
    program_->start();
    // Left and Top place the window's frame, Width and Height its inside.
    QTRY_COMPARE(QRect(mainWindow()->pos(), mainWindow()->size()), geometry);
    QVERIFY(mainWindow()->screen()->availableGeometry().contains(mainWindow()->frameGeometry()));

    program_->stop();
    // What is saved is the corrected geometry and not the stored one: the row "off the screen"
    // ends with Left 0 and Top 264 in the store.
    QCOMPARE(program_->storedSetting(QStringLiteral("Height")), QString::number(geometry.height()));
    QCOMPARE(program_->storedSetting(QStringLiteral("Width")), QString::number(geometry.width()));
    QCOMPARE(program_->storedSetting(QStringLiteral("Left")), QString::number(geometry.x()));
    QCOMPARE(program_->storedSetting(QStringLiteral("Top")), QString::number(geometry.y()));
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
    // Stores the second tab as the last one used, under either spelling of the key.
    program_->presetSetting(key, QStringLiteral("1"));
    program_->presetSetting(QStringLiteral("PrivateChat"), privateChat ? "1" : "0");
    program_->presetSetting(QStringLiteral("Private"), QStringLiteral("1"));
    program_->start();
    // The options are applied after the window's own values, so the public tab wins.
    QCOMPARE(control<QTabWidget>("PageControl1")->currentIndex(), 0);
    QCOMPARE(control<QTabWidget>("PageControl1")->tabBar()->isVisible(), privateChat);
    QVERIFY(control<QCheckBox>("CheckBox1")->isChecked());

    // Without this step the exit would write 0, because the start has put the public tab in front.
    control<QTabWidget>("PageControl1")->setCurrentIndex(1);
    program_->stop();
    // The index at exit goes over the existing value, whatever case it was stored in.
    QCOMPARE(program_->storedSetting(key), QStringLiteral("1"));
    // The anchored, case-insensitive pattern finds each spelling of this one key. A single hit
    // shows that the exit did not add a second entry beside the stored one.
    QCOMPARE(program_->storedKeys().filter(QRegularExpression(
                 QStringLiteral("^page$"), QRegularExpression::CaseInsensitiveOption)),
             QStringList{key});
    QCOMPARE(program_->storedSetting(QStringLiteral("Private")), QStringLiteral("1"));
}

void tst_Startup::recordAndBanLoadedAndSaved() {
    program_->presetSetting(QStringLiteral("Record"), QStringLiteral("17"));
    program_->presetSetting(QStringLiteral("Ban"), QStringLiteral("1"));
    program_->start();
    QCOMPARE(options().userRecord(), 17);
    QVERIFY(options().banned());

    // The new values go into the running options and not into the store; it is the exit that has
    // to carry them over.
    options().setUserRecord(23);
    options().setBanned(false);
    program_->stop();
    QCOMPARE(program_->storedSetting(QStringLiteral("Record")), QStringLiteral("23"));
    QCOMPARE(program_->storedSetting(QStringLiteral("Ban")), QStringLiteral("0"));
}

void tst_Startup::changesReachStoreOnlyAtExit() {
    program_->presetSetting(QStringLiteral("Sounds"), QStringLiteral("1"));
    program_->presetSetting(QStringLiteral("CountMessages"), QStringLiteral("30"));
    program_->start();
    // click() takes the same way as a user's click, so the option changes through the dialog's own
    // handlers.
    control<QCheckBox>(optionsDialog(), "CheckBoxSounds")->click();
    control<QSpinBox>(optionsDialog(), "SpinEditCount")->setValue(99);
    mainWindow()->resize(700, 500);
    // Until the orderly exit the store holds what it held before: a killed program loses
    // this run's changes and nothing else.
    QCOMPARE(program_->storedSetting(QStringLiteral("Sounds")), QStringLiteral("1"));
    QCOMPARE(program_->storedSetting(QStringLiteral("CountMessages")), QStringLiteral("30"));
    // Still the two keys set above: no default has been written for an option that was absent.
    QCOMPARE(program_->storedKeys().size(), 2);
    program_->stop();
    QCOMPARE(program_->storedSetting(QStringLiteral("Sounds")), QStringLiteral("0"));
    QCOMPARE(program_->storedSetting(QStringLiteral("CountMessages")), QStringLiteral("99"));
    // The window's own values are saved at exit together with the options, here the width from the
    // resize above.
    QCOMPARE(program_->storedSetting(QStringLiteral("Width")), QStringLiteral("700"));
}

void tst_Startup::storedSkinOff() {
    program_->presetSetting(QStringLiteral("Skin"), QStringLiteral("0"));
    program_->presetSetting(QStringLiteral("SkinName"), QStringLiteral("Pulsar"));
    program_->start();
    QVERIFY(!mainWindow()->skinManager().isActive());
    // With skinning off the list cannot be used, but it still shows the stored choice, which the
    // next step relies on.
    QVERIFY(!control<QComboBox>(optionsDialog(), "ComboBoxSkin")->isEnabled());
    QVERIFY(qApp->styleSheet().isEmpty());
    QCOMPARE(control<QComboBox>(optionsDialog(), "ComboBoxSkin")->currentText(),
             QStringLiteral("Pulsar"));

    // Switching skinning on shows the skin the list names.
    control<QCheckBox>(optionsDialog(), "CheckBoxSkin")->click();
    QVERIFY(mainWindow()->skinManager().isActive());
    QVERIFY(control<QComboBox>(optionsDialog(), "ComboBoxSkin")->isEnabled());
    // The list shows the caption "Pulsar", while the skin manager reports the internal name.
    QCOMPARE(mainWindow()->skinManager().skinName(), QStringLiteral("Pulsar (internal)"));
    QVERIFY(!qApp->styleSheet().isEmpty());

    // Off again: the list keeps its choice.
    control<QCheckBox>(optionsDialog(), "CheckBoxSkin")->click();
    QVERIFY(qApp->styleSheet().isEmpty());
    QCOMPARE(control<QComboBox>(optionsDialog(), "ComboBoxSkin")->currentText(),
             QStringLiteral("Pulsar"));
    program_->stop();
    QCOMPARE(program_->storedSetting(QStringLiteral("Skin")), QStringLiteral("0"));
}

void tst_Startup::skinNameNotInList() {
    program_->start();
    QComboBox* list = control<QComboBox>(optionsDialog(), "ComboBoxSkin");
    // The list's entries run parallel to internalSkinNames(), so an index in one is an index in
    // the other.
    list->setCurrentIndex(
        SkinManager::internalSkinNames().indexOf(QStringLiteral("DarkGlass (internal)")));
    QCOMPARE(mainWindow()->skinManager().skinName(), QStringLiteral("DarkGlass (internal)"));
    const QString darkSheet = qApp->styleSheet();

    list->lineEdit()->selectAll();
    // The text changes letter by letter, and neither a partial name nor the finished one matches a
    // skin. The last valid skin has to stay, with its style sheet untouched.
    QTest::keyClicks(list->lineEdit(), QStringLiteral("Green Skin"));
    QCOMPARE(list->currentText(), QStringLiteral("Green Skin"));
    QCOMPARE(mainWindow()->skinManager().skinName(), QStringLiteral("DarkGlass (internal)"));
    QCOMPARE(qApp->styleSheet(), darkSheet);

    // Typing a name of the list applies it as soon as it is complete.
    list->lineEdit()->selectAll();
    QTest::keyClicks(list->lineEdit(), QStringLiteral("Pulsar"));
    QCOMPARE(mainWindow()->skinManager().skinName(), QStringLiteral("Pulsar (internal)"));

    // Leaves a text that is no skin in the list right before the exit, so that it is this text
    // that gets stored.
    list->lineEdit()->selectAll();
    QTest::keyClicks(list->lineEdit(), QStringLiteral("Green Skin"));
    program_->stop();
    QCOMPARE(program_->storedSetting(QStringLiteral("SkinName")), QStringLiteral("Green Skin"));

    // The next start keeps the text; a name that is no skin looks like skinning off.
    program_->start();
    QCOMPARE(control<QComboBox>(optionsDialog(), "ComboBoxSkin")->currentText(),
             QStringLiteral("Green Skin"));
    // At start there is no earlier skin to keep, unlike while typing above, so the same text now
    // gives an empty skin name and no style sheet.
    QCOMPARE(mainWindow()->skinManager().skinName(), QString());
    QVERIFY(!mainWindow()->skinManager().isSkinned());
    QCOMPARE(qApp->styleSheet(), QString());
}

void tst_Startup::emoticonSetNoneThenClassic() {
    program_->presetSetting(QStringLiteral("Smiles"), QStringLiteral("Не использовать"));
    program_->start();
    // isHidden() tells that the tool bar itself was hidden, not merely that a window around it is
    // not on the screen.
    QVERIFY(control<QToolBar>("ToolBar1")->isHidden());
    QCOMPARE(mainWindow()->views().emoticonSet(), mainWindow()->modernEmoticons());
    QVERIFY(actionsShow(mainWindow()->modernEmoticons()));

    // Emoticon codes keep appearing as pictures of the messenger-style set.
    mainWindow()->views().appendChatLine(QStringLiteral("hi :-)"));
    // The number in the action's data is the picture's index and holds for both sets, so it serves
    // again after the switch to the classic one.
    const int smile = control<QAction>("actSmile")->data().toInt();
    QCOMPARE(pictureNames(control<RichView>("Memo1")->document()),
             QStringList{mainWindow()->modernEmoticons()->pictureName(smile)});

    QComboBox* list = control<QComboBox>(optionsDialog(), "ComboBoxSmiles");
    list->setCurrentIndex(list->findText(QStringLiteral("Классические")));
    QVERIFY(control<QToolBar>("ToolBar1")->isVisible());
    QCOMPARE(mainWindow()->views().emoticonSet(), mainWindow()->classicEmoticons());
    QVERIFY(actionsShow(mainWindow()->classicEmoticons()));
    mainWindow()->views().appendChatLine(QStringLiteral(":-)"));
    // The view already holds the picture of the first line, so the last one is the one that
    // belongs to the new line.
    QCOMPARE(pictureNames(control<RichView>("Memo1")->document()).last(),
             mainWindow()->classicEmoticons()->pictureName(smile));

    // A text that is none of the three changes nothing.
    list->lineEdit()->selectAll();
    // The typed text passes through many partial texts, and none of them may hide the tool bar or
    // change the set.
    QTest::keyClicks(list->lineEdit(), QStringLiteral("Animated"));
    QVERIFY(control<QToolBar>("ToolBar1")->isVisible());
    QCOMPARE(mainWindow()->views().emoticonSet(), mainWindow()->classicEmoticons());

    // Back to the messenger-style set from a stored text that is none of the items.
    list->setCurrentIndex(0);
    QCOMPARE(list->currentText(), Options::modernSetCaption());
    QCOMPARE(mainWindow()->views().emoticonSet(), mainWindow()->modernEmoticons());
    QVERIFY(actionsShow(mainWindow()->modernEmoticons()));
}

void tst_Startup::alwaysOnTop() {
    program_->presetSetting(QStringLiteral("AlwaysOnTop"), QStringLiteral("0"));
    program_->start();
    QVERIFY(!(mainWindow()->windowFlags() & Qt::WindowStaysOnTopHint));

    // Qt hides a window when setWindowFlags changes its flags, so it has to be shown again
    // afterwards. That is why visibility is checked after each click.
    control<QCheckBox>(optionsDialog(), "CheckBoxOnTop")->click();
    QVERIFY(mainWindow()->windowFlags() & Qt::WindowStaysOnTopHint);
    QVERIFY(mainWindow()->isVisible());
    control<QCheckBox>(optionsDialog(), "CheckBoxOnTop")->click();
    QVERIFY(!(mainWindow()->windowFlags() & Qt::WindowStaysOnTopHint));
    // Changing the flag must not leave the window hidden.
    QVERIFY(mainWindow()->isVisible());

    // Changed where the user changes it, in the options dialog: the dialog stays in front.
    bool dialogInFront = false;
    // The click below returns only when the dialog has been closed, so the work inside the dialog
    // is scheduled beforehand and runs in the dialog's own event loop. The lambda has to close the
    // dialog, or the test would hang.
    QTimer::singleShot(50, optionsDialog(), [&dialogInFront] {
        control<QCheckBox>(optionsDialog(), "CheckBoxOnTop")->click();
        // Activation changes through events, so the dialog gets time to lose the front before it
        // is looked at.
        QTest::qWait(50);
        dialogInFront =
            optionsDialog()->isVisible() && QApplication::activeWindow() == optionsDialog();
        optionsDialog()->close();
    });
    QTest::mouseClick(control<QToolButton>("sSpeedButton4"), Qt::LeftButton);
    // Set by the click inside the dialog, as the option was off before; this shows that the
    // scheduled work really ran.
    QVERIFY(mainWindow()->windowFlags() & Qt::WindowStaysOnTopHint);
    QVERIFY(dialogInFront);
}

void tst_Startup::autoConnectTimer() {
    program_->presetSetting(QStringLiteral("AutoConnect"), QStringLiteral("1"));
    program_->start();
    QVERIFY(control<QTimer>("TimerAutoConnect")->isActive());
    QCOMPARE(control<QTimer>("TimerAutoConnect")->interval(), 5000);
    // The timer has to follow the option at once in both directions, without a restart.
    control<QCheckBox>(optionsDialog(), "CheckBoxAutoConnect")->click();
    QVERIFY(!control<QTimer>("TimerAutoConnect")->isActive());
    control<QCheckBox>(optionsDialog(), "CheckBoxAutoConnect")->click();
    QVERIFY(control<QTimer>("TimerAutoConnect")->isActive());
}

void tst_Startup::countMessagesClamped_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<int>("value");
    QTest::newRow("0") << QStringLiteral("0") << 1;
    QTest::newRow("negative") << QStringLiteral("-7") << 1;
    // The accepted range is 1 to 5000. A number outside it moves to the nearer end, so 9000
    // becomes 5000, while 0 and -7 become 1.
    QTest::newRow("9000") << QStringLiteral("9000") << 5000;
    QTest::newRow("5000") << QStringLiteral("5000") << 5000;
    QTest::newRow("in range") << QStringLiteral("250") << 250;
    // A text that is no number gives the default 30. Read as 0 it would have ended at 1 instead.
    QTest::newRow("not a number") << QStringLiteral("abc") << 30;
}

void tst_Startup::countMessagesClamped() {
    QFETCH(QString, stored);
    QFETCH(int, value);
    program_->presetSetting(QStringLiteral("CountMessages"), stored);
    program_->start(false);
    QCOMPARE(options().countMessages(), value);
    QCOMPARE(control<QSpinBox>(optionsDialog(), "SpinEditCount")->value(), value);
    program_->stop();
    // The corrected value replaces the stored one at exit: after "9000" the store holds "5000".
    QCOMPARE(program_->storedSetting(QStringLiteral("CountMessages")), QString::number(value));
}

void tst_Startup::privateChatBringsPublicToFront() {
    program_->presetSetting(QStringLiteral("PrivateChat"), QStringLiteral("1"));
    program_->start();
    QTabWidget* tabs = control<QTabWidget>("PageControl1");
    QVERIFY(tabs->tabBar()->isVisible());

    // The private tab is brought to the front first; otherwise the public tab would already be
    // there and the check would prove nothing.
    tabs->setCurrentIndex(1);
    control<QCheckBox>(optionsDialog(), "CheckBoxPrivateChat")->click();
    QCOMPARE(tabs->currentIndex(), 0);
    QVERIFY(!tabs->tabBar()->isVisible());
    QVERIFY(control<RichView>("Memo1")->isVisible());

    // The page can be changed by code even while the tab bar is hidden, so switching the option on
    // is tested from the private page as well.
    tabs->setCurrentIndex(1);
    control<QCheckBox>(optionsDialog(), "CheckBoxPrivateChat")->click();
    QCOMPARE(tabs->currentIndex(), 0);
    QVERIFY(tabs->tabBar()->isVisible());
    QCOMPARE(tabs->tabText(0), QStringLiteral("Общий чат"));
    QCOMPARE(tabs->tabText(1), QStringLiteral("Личный чат"));
}

void tst_Startup::fontFamilyFollowsOption() {
    // Resolves to a family that exists on this machine. If the named font is missing, the
    // substitute's name is stored, and the comparisons below still hold.
    const QString serif = QFontInfo(QFont(QStringLiteral("DejaVu Serif"))).family();
    program_->presetSetting(QStringLiteral("Font"), serif);
    program_->start();
    QCOMPARE(control<RichView>("Memo1")->font().family(), serif);
    QCOMPARE(mainWindow()->views().messageFont().family(), serif);

    const QFont other(QStringLiteral("DejaVu Sans Mono"));
    control<QFontComboBox>(optionsDialog(), "FontComboBox1")->setCurrentFont(other);
    // Read back from the list, as the family may appear there under another name. The check that
    // it differs from the first one keeps the rest from passing without any change.
    const QString chosen = control<QFontComboBox>(optionsDialog(), "FontComboBox1")->currentText();
    QVERIFY(chosen != serif);
    QCOMPARE(control<RichView>("Memo1")->font().family(), chosen);
    QCOMPARE(mainWindow()->views().messageFont().family(), chosen);
    program_->stop();
    QCOMPARE(program_->storedSetting(QStringLiteral("Font")), chosen);
}

void tst_Startup::resizeEnablesToolButtons() {
    program_->start();
    QList<QWidget*> listed;
    for (QToolButton* b : mainWindow()->composer().emoticonButtons())
        listed << b;
    for (QToolButton* b : mainWindow()->views().formatButtons())
        listed << b;
    listed << control<QToolButton>("ToolButton23") << control<QToolButton>("ToolButton25")
           << control<QToolButton>("ToolButton22") << control<QToolButton>("ToolButton20");
    // Sixteen emoticon buttons, three format buttons and the four named above make 23. A button
    // missing from one of the lists would otherwise go untested.
    QCOMPARE(listed.size(), 16 + 3 + 4);
    for (QWidget* w : listed)
        w->setEnabled(false);
    // These two are disabled as well but are not in the list; they show that the resize does not
    // simply enable everything.
    control<QToolButton>("ToolButton21")->setEnabled(false);
    control<QToolButton>("ToolButton26")->setEnabled(false);

    mainWindow()->resize(mainWindow()->width() + 40, mainWindow()->height() + 30);
    // The width starts at the default 635. Waiting for 675 makes sure that the resize has taken
    // place before the buttons are examined.
    QTRY_COMPARE(mainWindow()->width(), 635 + 40);
    for (QWidget* w : listed)
        QVERIFY2(enabledItself(w), qPrintable(w->objectName() + w->toolTip()));
    // Only the listed buttons; and the emoticon tool bar stays disabled while offline.
    QVERIFY(!enabledItself(control<QToolButton>("ToolButton21")));
    QVERIFY(!enabledItself(control<QToolButton>("ToolButton26")));
    QVERIFY(!control<QToolBar>("ToolBar1")->isEnabled());
}

void tst_Startup::failureInHandlerShowsErrorBox() {
    program_->start();
    bool rest = false;
    // guarded catches what its function throws. rest staying false shows that the handler was left
    // at the throw and not resumed.
    guarded([&] {
        throw Failure(QStringLiteral("\"<b>x</b>\" is not a valid integer value"));
        rest = true;
    });
    QVERIFY(!rest);
    // An exception from the standard library takes the same path as the program's own, and its
    // what() text becomes the message.
    guarded([] { throw std::runtime_error("plain failure"); });
    QCOMPARE(program_->boxes.size(), 2);
    // The tags have to reach the box unchanged, as part of the text.
    QCOMPARE(program_->boxes.at(0).text,
             QStringLiteral("\"<b>x</b>\" is not a valid integer value"));
    QCOMPARE(program_->boxes.at(1).text, QStringLiteral("plain failure"));
    for (const RecordedBox& box : program_->boxes) {
        QCOMPARE(box.title, QStringLiteral("Tolvane"));
        QCOMPARE(box.icon, msgbox::Icon::Error);
    }

    // A failing handler entered from a signal: the program goes on with the next event.
    QTimer timer;
    timer.setInterval(1);
    int ticks = 0;
    QObject::connect(&timer, &QTimer::timeout, &timer, [&] {
        // The exception has to be caught inside the slot, because Qt does not support exceptions
        // passing through its event loop.
        guarded([&] {
            ++ticks;
            if (ticks == 1)
                throw Failure(QStringLiteral("first tick failed"));
        });
    });
    timer.start();
    // The first tick throws, so reaching the third proves that the timer kept firing afterwards.
    QTRY_VERIFY(ticks >= 3);
    // Two boxes from the calls above and one from the first tick; the later ticks add none.
    QCOMPARE(program_->boxes.size(), 3);
    QCOMPARE(program_->boxes.last().text, QStringLiteral("first tick failed"));
}

void tst_Startup::storeThatCannotBeWrittenAtExit() {
    program_->start();
    const QString stored = program_->folder() + QStringLiteral("/config/Tolvane/Options.conf");
    // A regular file where the store's folder belongs: no write can succeed, even as root.
    const QString blocked = program_->folder() + QStringLiteral("/blocked");
    {
        // The inner block closes the file before its path is used as the store's location.
        QFile file(blocked);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    // Done after the start, so that loading works as usual and it is the writing at exit that
    // fails.
    SettingsStore::setLocationForTests(blocked);
    options().setUserRecord(9);
    program_->stop();

    // Both writers tried and each was reported; the exit went on to the end.
    QVERIFY(mainWindow() == nullptr && optionsDialog() == nullptr && infoDialog() == nullptr &&
            aboutDialog() == nullptr);
    QCOMPARE(program_->boxes.size(), 2);
    for (const RecordedBox& box : program_->boxes) {
        // The message names the path that could not be used, so the user can tell where the
        // problem lies.
        QVERIFY2(box.text.contains(blocked), qPrintable(box.text));
        QCOMPARE(box.title, QStringLiteral("Tolvane"));
        QCOMPARE(box.icon, msgbox::Icon::Error);
    }
    // The failed exit did not fall back to the earlier location either.
    QVERIFY(!QFile::exists(stored));
    // Points the store back at the fixture's folder, because the setting is static and would
    // outlast this test.
    SettingsStore::setLocationForTests(program_->folder() + QStringLiteral("/config"));
}

void tst_Startup::cueFilesBesideExecutable() {
    program_->start(false);
    mainWindow()->cues().play(QStringLiteral("Send.wav"));
    // The cue's bare name is resolved against the program's folder, under Data/Sounds.
    QCOMPARE(mainWindow()->cues().fileName(),
             program_->folder() + QStringLiteral("/Data/Sounds/Send.wav"));
    QCOMPARE(program_->cues, QStringList{QStringLiteral("Send.wav")});

    // The program's own folder is the executable's, never the working directory.
    setProgramFolderForTests(QString());
    // The working directory is moved to a folder other than the executable's, so a path built from
    // it would show up in the comparison below.
    const QString before = QDir::currentPath();
    QDir::setCurrent(program_->folder());
    mainWindow()->cues().play(QStringLiteral("Offline.wav"));
    // Directory and folder are restored before the comparison, since a failed QCOMPARE leaves the
    // function and the next tests would inherit both.
    QDir::setCurrent(before);
    setProgramFolderForTests(program_->folder());
    QCOMPARE(mainWindow()->cues().fileName(),
             QCoreApplication::applicationDirPath() + QStringLiteral("/Data/Sounds/Offline.wav"));
}

void tst_Startup::closingWhileConnectedDisconnects_data() {
    QTest::addColumn<bool>("exitButton");
    QTest::newRow("close box") << false;
    QTest::newRow("Выход") << true;
}

void tst_Startup::closingWhileConnectedDisconnects() {
    QFETCH(bool, exitButton);
    program_->start();
    FakeServer server;
    QVERIFY(connectTo(server, QStringLiteral("bob")));
    // Puts the two buttons into the connected state by hand, so that the checks after closing see
    // them really change back.
    control<QToolButton>("Button2")->setEnabled(false);
    control<QToolButton>("Button3")->setEnabled(true);

    if (exitButton)
        QTest::mouseClick(control<QToolButton>("sSpeedButton5"), Qt::LeftButton);
    else
        QVERIFY(mainWindow()->close());
    QVERIFY(!mainWindow()->isVisible());
    QVERIFY(!chatSocket()->isOpen());
    QVERIFY(!control<QToolButton>("Button3")->isEnabled());
    QVERIFY(control<QToolButton>("Button2")->isEnabled());
    // The other end learns of the closed connection through its own events, hence the wait here
    // where the client's socket could be checked at once.
    QTRY_VERIFY(!server.hasClient());
    // A disconnection caused by closing the window is no error and must not be reported as one.
    QVERIFY(program_->boxes.isEmpty());
}

// The tests run on one screen of 1280×768 pixels.
int main(int argc, char** argv) {
    // Declared before the application, so that the folder with the screen description lives until
    // the application is gone.
    QTemporaryDir screens;
    const QString config = screens.filePath(QStringLiteral("screens.json"));
    QFile file(config);
    // Without the description the positions expected by the geometry tests would not hold, so the
    // program ends with 1 before running any test.
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(R"({"screens": [{"name": "screen", "x": 0, "y": 0, "width": 1280, "height": 768,
                       "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})") < 0)
        return 1;
    // Closing flushes the text to the disk, where the platform plugin reads it when the
    // application is created.
    file.close();
    // Has to be set before QApplication, whose constructor loads the platform plugin. It replaces
    // a value already in the environment, so the tests do not depend on the caller's display.
    qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config).toLocal8Bit());
    QApplication app(argc, argv);
    tst_Startup test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_startup.moc"
