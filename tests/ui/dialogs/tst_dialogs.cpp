// The three dialogs created at start-up (options, information, about), shown modally from
// the main window's buttons the way the user opens them.
#include "testsupport.h"

#include "app/application.h"
#include "core/version.h"
#include "ui/connect/connectdialog.h"
#include "ui/dialogs/aboutdialog.h"
#include "ui/dialogs/infodialog.h"
#include "ui/main/connection.h"
#include "ui/main/mainwindow.h"
#include "ui/options/options.h"
#include "ui/options/optionsdialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <memory>

namespace {

// Presses a main window button that opens a modal dialog and runs f inside the dialog's
// loop once it is on screen. f must close the dialog. Returns false when no dialog came
// or it did not close.
bool whileShown(const std::function<void()>& open, QDialog* dialog,
                const std::function<void()>& f) {
    // The polling lambda below holds a reference to this local, so the timer must be stopped
    // before the function returns on either path.
    bool seen = false;
    // open() does not return while the dialog's modal loop runs, so f has to be started from
    // within that loop. A timer created beforehand keeps ticking there and polls for the dialog
    // every 10 ms.
    auto* timer = new QTimer(qApp);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, timer, [&seen, timer, dialog, f] {
        // Also wait for the activation: a loaded machine delivers it some ticks after the
        // show, and keys and focus go to the active window.
        if (QApplication::activeModalWidget() == dialog && dialog->isVisible() &&
            QApplication::activeWindow() == dialog) {
            // Stopped before f runs, because f may process events itself (several callers use
            // qWait) and a further tick would then run f a second time. deleteLater() is used
            // because this is the timer's own slot.
            timer->stop();
            timer->deleteLater();
            seen = true;
            f();
        }
    });
    timer->start();
    // Give up on a dialog that never closes rather than hang the test.
    QTimer guard;
    // done(0) ends the modal loop and lets open() return. The connection has the dialog as its
    // context, so it goes away if the dialog is destroyed first.
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, dialog, [dialog] { dialog->done(0); });
    guard.start(5000);
    // Both timers must be running by now, since nothing below this call is reached until the
    // dialog has closed. If no dialog comes up, the call simply returns with seen still false.
    open();
    // A single-shot timer turns inactive once it has fired, so an active guard means that the
    // dialog was closed before the 5 seconds ran out, not by the guard.
    const bool closedByTest = guard.isActive();
    // When the dialog was not seen, the timer has not stopped itself and would go on ticking with
    // a dangling reference to seen.
    if (!seen) {
        timer->stop();
        timer->deleteLater();
    }
    return seen && closedByTest && !dialog->isVisible();
}

// Covers the usual case of a button that opens the dialog. The click is delivered synchronously,
// so mouseClick() comes back when the handler, with its modal loop, has finished.
bool whileShown(QToolButton* button, QDialog* dialog, const std::function<void()>& f) {
    return whileShown([button] { QTest::mouseClick(button, Qt::LeftButton); }, dialog, f);
}

// Sends the key where a real keyboard would: to the widget with the focus, or to the modal dialog
// itself if nothing has it. Call it while a dialog is up, so that one of the two exists.
void pressKey(int key) {
    QWidget* target = QApplication::focusWidget();
    if (!target)
        target = QApplication::activeModalWidget();
    QTest::keyClick(target, Qt::Key(key));
}

} // namespace

// The slots ending in _data fill the rows for the test of the same name. Qt Test runs init() and
// cleanup() around each row, so rows of one test do not share settings or dialogs. Most tests read
// values into locals inside the whileShown() callback and compare them after it, because a failing
// QVERIFY in the callback would leave it before the dialog is closed.
class tst_Dialogs : public QObject {
    Q_OBJECT

    // Each test function has a program of its own, in a fresh folder and store; it starts
    // it when its settings are in place.
    std::unique_ptr<ProgramFixture> program_;

private slots:
    void init() { program_ = std::make_unique<ProgramFixture>(); }
    void cleanup() { program_.reset(); }
    void optionsShownModallyKeepState();
    void enterClosesOptionsKeepingChanges_data();
    void enterClosesOptionsKeepingChanges();
    void dialogsFit_data();
    void dialogsFit();
    void dialogsCentredOnScreen_data();
    void dialogsCentredOnScreen();
    void infoInitialLabels();
    void banLabelRecomputedAtEachShowing();
    void nickLabelDoubleClickOpensInformation();
    void escapeDoesNotClose_data();
    void escapeDoesNotClose();
    void aboutDialog();
    void versionSentIsAboutCaption();
    void madeOnFirstOpening();
};

// No dialog exists before it is first opened; made then, each shows the values in force.
void tst_Dialogs::madeOnFirstOpening() {
    ProgramFixture program;
    // Stored settings have to be in place before start(). The values are chosen to be recognisable
    // in the dialogs: 77 in the number field, a disabled skin list for "0", and "да" in the
    // information dialog for "1".
    program.presetSetting(QStringLiteral("CountMessages"), QStringLiteral("77"));
    program.presetSetting(QStringLiteral("Skin"), QStringLiteral("0"));
    program.presetSetting(QStringLiteral("Ban"), QStringLiteral("1"));
    program.start();
    // The search goes by object name among the main window's children rather than through
    // optionsDialog() and its siblings, so the check does not rest on those functions.
    for (const char* name : {"OptionsF", "InfoF", "AboutChatF"})
        QVERIFY2(!mainWindow()->findChild<QDialog*>(QLatin1String(name)), name);
    options().setSounds(false); // a value changed before the dialog exists

    // The starting values are the opposite of what is expected below, so the comparisons also fail
    // if the callback does not get as far as reading the controls.
    int count = 0;
    bool skinListEnabled = true;
    bool sounds = true;
    // whileShown() takes a pointer to the dialog, which is not supposed to exist yet. A zero timer
    // queued before the click fires inside the modal loop instead, and the dialog is looked up
    // there.
    QTimer::singleShot(0, mainWindow(), [&] {
        // On a timeout this macro records the failure and returns from the lambda, not from the
        // test function.
        QTRY_VERIFY_WITH_TIMEOUT(optionsDialog()->isVisible(), 5000);
        count = control<QSpinBox>(optionsDialog(), "SpinEditCount")->value();
        skinListEnabled = control<QComboBox>(optionsDialog(), "ComboBoxSkin")->isEnabled();
        sounds = control<QCheckBox>(optionsDialog(), "CheckBoxSounds")->isChecked();
        optionsDialog()->close();
    });
    QTest::mouseClick(control<QToolButton>("sSpeedButton4"), Qt::LeftButton);
    QCOMPARE(count, 77);
    QVERIFY(!skinListEnabled);
    QVERIFY(!sounds);

    QString ban, version;
    QTimer::singleShot(0, mainWindow(), [&] {
        QTRY_VERIFY_WITH_TIMEOUT(infoDialog()->isVisible(), 5000);
        ban = control<QLabel>(infoDialog(), "lban")->text();
        infoDialog()->close();
    });
    QTest::mouseClick(control<QToolButton>("sSpeedButton7"), Qt::LeftButton);
    QCOMPARE(ban, QStringLiteral("да"));
    QTimer::singleShot(0, mainWindow(), [&] {
        // The leading :: is needed because the test slot aboutDialog() hides the free function of
        // the same name inside this class.
        QTRY_VERIFY_WITH_TIMEOUT(::aboutDialog()->isVisible(), 5000);
        version = control<QLabel>(::aboutDialog(), "LabelVersion")->text();
        ::aboutDialog()->close();
    });
    QTest::mouseClick(control<QToolButton>("sSpeedButton1"), Qt::LeftButton);
    QCOMPARE(version, QStringLiteral(TOLVANE_VERSION));
}

void tst_Dialogs::optionsShownModallyKeepState() {
    program_->start();
    QVERIFY(!optionsDialog()->isVisible());
    QCOMPARE(optionsDialog()->windowTitle(), QStringLiteral("Настройки"));
    QCOMPARE(optionsDialog()->size(), QSize(344, 248));
    // Equal minimum and maximum sizes mean that the user cannot resize the dialog.
    QCOMPARE(optionsDialog()->minimumSize(), optionsDialog()->maximumSize());
    QCOMPARE(control<QTabWidget>(optionsDialog(), "PageControl1")->count(), 4);

    // -1 is not the index of a page, so a callback that did not run cannot pass for page 0.
    int firstPage = -1;
    bool mainBlocked = false;
    QVERIFY(whileShown(control<QToolButton>("sSpeedButton4"), optionsDialog(), [&] {
        firstPage = control<QTabWidget>(optionsDialog(), "PageControl1")->currentIndex();
        mainBlocked = optionsDialog()->isModal() && !mainWindow()->isActiveWindow();
        // Index 3 is the last of the four pages. Leaving the dialog there, away from the initial
        // page 0, lets the second showing prove that the page is remembered.
        control<QTabWidget>(optionsDialog(), "PageControl1")->setCurrentIndex(3);
        // click() toggles the box, so the expected history() == false below also relies on history
        // being on in a fresh store.
        control<QCheckBox>(optionsDialog(), "CheckBoxHistory")->click();
        QTest::mouseClick(control<QPushButton>(optionsDialog(), "ButtonOK"), Qt::LeftButton);
    }));
    QCOMPARE(firstPage, 0);
    QVERIFY(mainBlocked);
    QVERIFY(!options().history());

    // The same dialog again: the page last shown and every value are still there.
    int secondPage = -1;
    QVERIFY(whileShown(control<QToolButton>("sSpeedButton4"), optionsDialog(), [&] {
        secondPage = control<QTabWidget>(optionsDialog(), "PageControl1")->currentIndex();
        optionsDialog()->close(); // the close box is the same as OK
    }));
    QCOMPARE(secondPage, 3);
    QVERIFY(!options().history());
    // The program is stopped before the store is read, so the check covers what remains after it
    // has ended, not just the value in memory.
    program_->stop();
    QCOMPARE(program_->storedSetting(QStringLiteral("History")), QStringLiteral("0"));
}

// An empty "typed" means two things: a text control is emptied, while a check box is clicked and
// ignores the column. "option" is the key looked up in the store afterwards, which can differ from
// the control's name.
void tst_Dialogs::enterClosesOptionsKeepingChanges_data() {
    QTest::addColumn<QString>("controlName");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("stored");

    QTest::newRow("number field") << "SpinEditCount"
                                  << "250"
                                  << "CountMessages"
                                  << "250";
    // An emptied number field must not be stored as an empty string or as 0: the expected value is
    // 1.
    QTest::newRow("number field emptied") << "SpinEditCount"
                                          << ""
                                          << "CountMessages"
                                          << "1";
    QTest::newRow("skin list") << "ComboBoxSkin"
                               << "Pulsar"
                               << "SkinName"
                               << "Pulsar";
    // The family need not exist. The typed text has to reach the store unchanged instead of being
    // replaced by an installed font.
    QTest::newRow("font list, a family only typed") << "FontComboBox1"
                                                    << "No Such Family"
                                                    << "Font"
                                                    << "No Such Family";
    QTest::newRow("server list") << "ComboBoxServer"
                                 << "http://other.example"
                                 << "SystemServer"
                                 << "http://other.example";
    QTest::newRow("check box") << "CheckBoxSounds"
                               << ""
                               << "Sounds"
                               << "0";
}

void tst_Dialogs::enterClosesOptionsKeepingChanges() {
    QFETCH(QString, controlName);
    QFETCH(QString, typed);
    QFETCH(QString, option);
    QFETCH(QString, stored);
    program_->start();
    auto* widget = optionsDialog()->findChild<QWidget*>(controlName);
    QVERIFY(widget);

    QVERIFY(whileShown(control<QToolButton>("sSpeedButton4"), optionsDialog(), [&] {
        // A control on a page that is not current is hidden and cannot take the focus, so the page
        // that contains it is brought to the front first.
        for (int i = 0; i < control<QTabWidget>(optionsDialog(), "PageControl1")->count(); ++i)
            if (control<QTabWidget>(optionsDialog(), "PageControl1")
                    ->widget(i)
                    ->isAncestorOf(widget))
                control<QTabWidget>(optionsDialog(), "PageControl1")->setCurrentIndex(i);
        widget->setFocus();
        if (auto* box = qobject_cast<QCheckBox*>(widget)) {
            box->click();
        } else {
            // Spin boxes and editable combo boxes keep their text in an inner QLineEdit, found
            // here as a child. A new row must therefore name a check box or a control with such a
            // field.
            QLineEdit* edit = widget->findChild<QLineEdit*>();
            // With the old text selected, typing replaces it: "250" gives 250 rather than being
            // added to the digits already there. For an empty "typed", one Backspace clears the
            // whole field.
            edit->selectAll();
            if (typed.isEmpty())
                QTest::keyClick(edit, Qt::Key_Backspace);
            else
                QTest::keyClicks(edit, typed);
        }
        // Return is the sole thing that closes the dialog here. If the control swallowed it, the
        // guard in whileShown() would close the dialog after 5 seconds and the QVERIFY would fail.
        pressKey(Qt::Key_Return);
    }));
    program_->stop();
    QCOMPARE(program_->storedSetting(option), stored);
}

namespace {

// Controls that stick out of their parent or get less room than they need to show their
// text, in a dialog as it is on screen.
void layoutProblems(QWidget* parent, const QString& where, QStringList& problems) {
    // Only direct children are taken, and the recursion below goes deeper, so a control is
    // measured against its own parent and not against the whole dialog.
    for (QWidget* w : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        // Hidden controls may not have been laid out, and the geometry of a window is in screen
        // coordinates, not in those of the parent.
        if (!w->isVisible() || w->isWindow())
            continue;
        const QRect r = w->geometry();
        // A plain widget with neither a layout nor a hint of its own answers -1x-1, which a real
        // size cannot fall below, so it passes.
        const QSize need = w->minimumSizeHint();
        // With the Ignored policy the layout disregards the width hint, so a narrower control is
        // intended. Its height is still checked.
        const bool widthFixedByLayout = w->sizePolicy().horizontalPolicy() == QSizePolicy::Ignored;
        // The four strings go in through a single arg() call, so a "%1" inside a control's text is
        // not expanded again. A widget without a text property shows as empty quotes.
        const QString name = QStringLiteral("%1 %2 \"%3\" on %4")
                                 .arg(QLatin1String(w->metaObject()->className()), w->objectName(),
                                      w->property("text").toString(), where);
        // The geometry is relative to the parent, whose rect() starts at 0,0. In a parent 344 wide
        // the last column is 343, so a child at x = 300 with width 50 ends at 349 and sticks out.
        // Such a control is not also reported as squeezed.
        if (!parent->rect().contains(r))
            problems << name + QStringLiteral(" sticks out");
        else if (r.height() < need.height() || (!widthFixedByLayout && r.width() < need.width()))
            problems << name + QStringLiteral(" squeezed to %1x%2, needs %3x%4")
                                   .arg(r.width())
                                   .arg(r.height())
                                   .arg(need.width())
                                   .arg(need.height());
        // Composite controls (lists, number fields) arrange their own insides.
        if (!qobject_cast<QComboBox*>(w) && !qobject_cast<QAbstractSpinBox*>(w))
            layoutProblems(w, where, problems);
    }
}

} // namespace

void tst_Dialogs::dialogsFit_data() {
    QTest::addColumn<int>("which");
    QTest::addColumn<QString>("skin"); // empty: skinning off
    const char* names[] = {"options", "information", "about"};
    // The number is an index into the arrays in dialogsFit(), so the order of the names must match
    // theirs. With two skins this makes 3 * (1 + 2) = 9 rows. Qt Test calls this function before
    // init(), so it must not use program_.
    for (int which = 0; which < 3; ++which) {
        QTest::addRow("%s, no skin", names[which]) << which << QString();
        for (const QString& skin : Options::skinCaptions())
            QTest::addRow("%s, %s", names[which], qPrintable(skin)) << which << skin;
    }
}

void tst_Dialogs::dialogsFit() {
    QFETCH(int, which);
    QFETCH(QString, skin);
    // The skin is chosen before start(), so the program comes up with it. An empty skin turns
    // skinning off and leaves SkinName unset.
    program_->presetSetting(QStringLiteral("Skin"), skin.isEmpty() ? "0" : "1");
    if (!skin.isEmpty())
        program_->presetSetting(QStringLiteral("SkinName"), skin);
    program_->start();
    // The two arrays run in parallel: index 0 is options, 1 information and 2 about, and the
    // button at an index opens the dialog at the same index.
    QDialog* dialogs[] = {optionsDialog(), infoDialog(), ::aboutDialog()};
    QToolButton* buttons[] = {control<QToolButton>("sSpeedButton4"),
                              control<QToolButton>("sSpeedButton7"),
                              control<QToolButton>("sSpeedButton1")};
    QDialog* dialog = dialogs[which];
    // Problems are collected rather than checked on the spot, so the callback reaches close() and
    // a failure lists everything that was found.
    QStringList problems;
    QVERIFY(whileShown(buttons[which], dialog, [&] {
        if (dialog != optionsDialog()) {
            layoutProblems(dialog, dialog->windowTitle(), problems);
        } else {
            QTabWidget* tabs = control<QTabWidget>(optionsDialog(), "PageControl1");
            QTabBar* bar = tabs->tabBar();
            // layoutProblems() skips hidden widgets, so pages have to be made current one after
            // another to be measured.
            for (int i = 0; i < tabs->count(); ++i) {
                tabs->setCurrentIndex(i);
                // Lets the pending layout and paint events of the new page be handled before its
                // controls are measured.
                QTest::qWait(10);
                // Every tab header whole, without scroll arrows.
                if (bar->tabRect(i).right() >= bar->width())
                    problems << QStringLiteral("tab %1 cut off").arg(tabs->tabText(i));
                for (QToolButton* arrow : bar->findChildren<QToolButton*>())
                    if (arrow->isVisible())
                        problems << QStringLiteral("tab scroll arrows shown");
                layoutProblems(tabs->widget(i), tabs->tabText(i), problems);
            }
            // Covers what lies outside the pages, such as the button row, and meets the last page
            // once more under the window title.
            layoutProblems(optionsDialog(), optionsDialog()->windowTitle(), problems);
        }
        dialog->close();
    }));
    // The same text can come in several times: two visible arrows on four tabs would give eight
    // equal messages.
    problems.removeDuplicates();
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QStringLiteral("; "))));
}

void tst_Dialogs::dialogsCentredOnScreen_data() {
    QTest::addColumn<int>("which");
    QTest::newRow("options") << 0;
    QTest::newRow("information") << 1;
    QTest::newRow("about") << 2;
}

// Moving the main window to the corner tells a dialog centred on the screen from one centred on
// its parent. Without the move the two positions could coincide.
void tst_Dialogs::dialogsCentredOnScreen() {
    QFETCH(int, which);
    program_->start();
    QDialog* dialogs[] = {optionsDialog(), infoDialog(), ::aboutDialog()};
    QToolButton* buttons[] = {control<QToolButton>("sSpeedButton4"),
                              control<QToolButton>("sSpeedButton7"),
                              control<QToolButton>("sSpeedButton1")};
    QDialog* dialog = dialogs[which];
    // The main window sits away from the middle of the screen.
    mainWindow()->move(0, 0);
    QPoint centre;
    QVERIFY(whileShown(buttons[which], dialog, [&] {
        // The window frame is included, and the position has to be read while the dialog is still
        // up.
        centre = dialog->frameGeometry().center();
        dialog->close();
    }));
    // The available area leaves out panels and taskbars, so the expected centre can differ from
    // that of the full screen.
    const QPoint screenCentre = mainWindow()->screen()->availableGeometry().center();
    // manhattanLength() adds the horizontal and vertical distances. One pixel off in both
    // directions gives 2 and passes, while 2 and 1 give 3 and fail. The slack absorbs the rounding
    // when odd sizes are halved.
    QVERIFY2((centre - screenCentre).manhattanLength() <= 2,
             qPrintable(QStringLiteral("%1,%2").arg(centre.x()).arg(centre.y())));
}

void tst_Dialogs::infoInitialLabels() {
    program_->start();
    QCOMPARE(infoDialog()->windowTitle(), QStringLiteral("Сведения"));
    QCOMPARE(infoDialog()->size(), QSize(240, 182));
    QString nick, ban, host, port;
    QVERIFY(whileShown(control<QToolButton>("sSpeedButton7"), infoDialog(), [&] {
        nick = control<QLabel>(infoDialog(), "lnick")->text();
        ban = control<QLabel>(infoDialog(), "lban")->text();
        host = control<QLabel>(infoDialog(), "lhost")->text();
        port = control<QLabel>(infoDialog(), "lport")->text();
        QTest::mouseClick(control<QPushButton>(infoDialog(), "sButton1"), Qt::LeftButton);
    }));
    // These are the values of a program that has a fresh store and has not connected yet.
    QCOMPARE(nick, QStringLiteral("User"));
    QCOMPARE(ban, QStringLiteral("нет"));
    QCOMPARE(host, QStringLiteral("localhost"));
    QCOMPARE(port, QStringLiteral("2009"));
    // The nick and host come from the user and the server: never read as markup.
    for (QLabel* label :
         {control<QLabel>(infoDialog(), "lnick"), control<QLabel>(infoDialog(), "lban"),
          control<QLabel>(infoDialog(), "lhost"), control<QLabel>(infoDialog(), "lport")})
        QCOMPARE(label->textFormat(), Qt::PlainText);
}

// Fixes when the ban label is worked out: at the moment of showing. A change during a showing must
// not appear until the next one, in both directions.
void tst_Dialogs::banLabelRecomputedAtEachShowing() {
    program_->start();
    QString atOpen, afterBan;
    QVERIFY(whileShown(control<QToolButton>("sSpeedButton7"), infoDialog(), [&] {
        atOpen = control<QLabel>(infoDialog(), "lban")->text();
        options().setBanned(true); // a ban arrives while the dialog is open
        // Gives the event loop time to deliver a queued update, so an unchanged label afterwards
        // means that no such update came.
        QTest::qWait(20);
        afterBan = control<QLabel>(infoDialog(), "lban")->text();
        QTest::mouseClick(control<QPushButton>(infoDialog(), "sButton1"), Qt::LeftButton);
    }));
    QCOMPARE(atOpen, QStringLiteral("нет"));
    QCOMPARE(afterBan, QStringLiteral("нет"));

    QString next;
    QVERIFY(whileShown(control<QToolButton>("sSpeedButton7"), infoDialog(), [&] {
        next = control<QLabel>(infoDialog(), "lban")->text();
        infoDialog()->close();
    }));
    QCOMPARE(next, QStringLiteral("да"));

    // Lifting the ban must show as well, so the label cannot simply stay at "да" once it has been
    // set.
    options().setBanned(false);
    QVERIFY(whileShown(control<QToolButton>("sSpeedButton7"), infoDialog(), [&] {
        next = control<QLabel>(infoDialog(), "lban")->text();
        infoDialog()->close();
    }));
    QCOMPARE(next, QStringLiteral("нет"));
}

void tst_Dialogs::nickLabelDoubleClickOpensInformation() {
    program_->start();
    FakeServer server;
    QVERIFY(connectTo(server, QStringLiteral("dave")));
    control<QLabel>("LabelNick")->setText(QStringLiteral("dave"));
    QTRY_VERIFY(control<QLabel>("LabelNick")->isVisible()); // shown while connected
    bool shown = false;
    // The general form of whileShown() is used because a double click on a label opens the dialog
    // here, not a button.
    QVERIFY(whileShown([] { QTest::mouseDClick(control<QLabel>("LabelNick"), Qt::LeftButton); },
                       infoDialog(),
                       [&] {
                           shown = true;
                           infoDialog()->close();
                       }));
    QVERIFY(shown);
}

void tst_Dialogs::escapeDoesNotClose_data() {
    QTest::addColumn<bool>("about");
    QTest::newRow("information") << false;
    QTest::newRow("about") << true;
}

void tst_Dialogs::escapeDoesNotClose() {
    QFETCH(bool, about);
    program_->start();
    // The cast gives both branches of the conditional the common type QDialog*.
    QDialog* dialog = about ? static_cast<QDialog*>(::aboutDialog()) : infoDialog();
    QToolButton* button =
        about ? control<QToolButton>("sSpeedButton1") : control<QToolButton>("sSpeedButton7");
    bool openAfterEsc = false;
    QVERIFY(whileShown(button, dialog, [&] {
        // Escape is sent twice: to the focused widget, as a user would, and straight to the
        // dialog, in case the focused widget keeps the key to itself.
        pressKey(Qt::Key_Escape);
        QTest::keyClick(dialog, Qt::Key_Escape);
        QTest::qWait(20);
        // whileShown() does not tell what closed the dialog, so the state after Escape is recorded
        // before the dialog is closed on purpose.
        openAfterEsc = dialog->isVisible();
        if (about)
            pressKey(Qt::Key_Return); // "OK" is the default button
        else
            QTest::mouseClick(control<QPushButton>(infoDialog(), "sButton1"), Qt::LeftButton);
    }));
    QVERIFY(openAfterEsc);
}

void tst_Dialogs::aboutDialog() {
    program_->start();
    QCOMPARE(::aboutDialog()->windowTitle(), QStringLiteral("О программе"));
    QCOMPARE(::aboutDialog()->size(), QSize(360, 189));
    QLabel* version = control<QLabel>(::aboutDialog(), "LabelVersion");
    QCOMPARE(version->text(), QStringLiteral("1.6"));
    QVERIFY(version->font().bold());
    QCOMPARE(version->font().pointSize(), 10);
    // Tested as a bit, because the alignment may carry a vertical flag as well.
    QVERIFY(version->alignment() & Qt::AlignRight);

    QRect versionRect, siteRect;
    QColor hovered, left;
    QVERIFY(whileShown(control<QToolButton>("sSpeedButton1"), ::aboutDialog(), [&] {
        // mapTo() converts the label's origin to dialog coordinates, which holds even if the label
        // sits inside a nested widget. The sizes are read while the dialog is shown and laid out.
        versionRect = QRect(version->mapTo(::aboutDialog(), QPoint(0, 0)), version->size());
        QLabel* site = control<QLabel>(::aboutDialog(), "LabelSite");
        siteRect = QRect(site->mapTo(::aboutDialog(), QPoint(0, 0)), site->size());
        // The hover is simulated with events sent directly, so the test does not depend on where
        // the real pointer is. sendEvent() delivers at once, and ensurePolished() brings the style
        // up to date before the colour is read.
        QEvent enter(QEvent::Enter);
        QApplication::sendEvent(site, &enter);
        site->ensurePolished();
        hovered = site->palette().color(QPalette::WindowText);
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(site, &leave);
        site->ensurePolished();
        left = site->palette().color(QPalette::WindowText);
        QTest::mouseClick(control<QPushButton>(::aboutDialog(), "sButton1"), Qt::LeftButton);
    }));
    // The version stands at the right end of the title line; nothing spills out.
    QVERIFY(::aboutDialog()->rect().contains(versionRect));
    QVERIFY(::aboutDialog()->rect().contains(siteRect));
    // The width was checked above to be 360, so the label must end to the right of x = 270.
    QVERIFY(versionRect.right() > ::aboutDialog()->width() * 3 / 4);
    QCOMPARE(hovered, QColor(Qt::red));
    // The colour has to go back when the pointer leaves. Being red once is not enough.
    QVERIFY(left != QColor(Qt::red));
}

void tst_Dialogs::versionSentIsAboutCaption() {
    program_->start();
    FakeServer server;
    // The answer is set up before the click that brings up the connect dialog. The lambda refers
    // to server, which therefore has to outlive the dialog.
    whenConnectDialogShown([&server](ConnectDialog* dialog) {
        const ConnectDialogControls ui = connectControls(dialog);
        ui.hostEdit->setText(QStringLiteral("127.0.0.1"));
        ui.portEdit->setText(QString::number(server.port()));
        ui.nickEdit->setText(QStringLiteral("carol"));
        // "Подключиться" is enabled by the dialog's timer once a nick is there.
        for (int i = 0; i < 200 && !ui.connectButton->isEnabled(); ++i)
            QTest::qWait(10);
        // The loop above waits at most 200 * 10 ms, about 2 seconds, for the button. If the click
        // leaves the dialog open, it is ended with done(2), and the missing connection shows at
        // waitForClient().
        QTest::mouseClick(ui.connectButton, Qt::LeftButton);
        if (dialog->isVisible())
            dialog->done(2);
    });
    QTest::mouseClick(control<QToolButton>("Button2"), Qt::LeftButton);
    QVERIFY(server.waitForClient());
    QCOMPARE(mainWindow()->connection().clientVersion(),
             control<QLabel>(::aboutDialog(), "LabelVersion")->text());
    // The server's "#V" asks for the version, and the client answers "#R" followed by it. With the
    // caption "1.6" that is "#R1.6". Comparing what take() returns for equality also fails on
    // extra bytes around the answer.
    server.sendText(QStringLiteral("#V"));
    QVERIFY(server.waitForBytes("#R1.6"));
    QCOMPARE(server.take(), QByteArray("#R1.6"));
}

// Widgets need a QApplication, which this macro creates before running the slots. The .moc include
// after it is required because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(tst_Dialogs)
#include "tst_dialogs.moc"
