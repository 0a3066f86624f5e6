/*
 * Builds the chat window, creates the parts that run it and connects them to each other. The build
 * methods make the widgets and menus and enter them in one table of controls; createParts then
 * hands each part its share of that table, wireUp joins the signals of parts, options and window,
 * and loadWindowValues puts back the stored size, position and page. These steps depend on each
 * other in this order. Afterwards the window itself looks after placement, zoom, emoticon sets,
 * skins, the unread count and closing. Parts hold plain pointers and references to widgets and to
 * one another, so they must end before what they use.
 */
#include "ui/main/mainwindow.h"

#include "core/emoticons.h"
#include "platform/desktopsession.h"
#include "platform/errorbox.h"
#include "platform/flowlayout.h"
#include "platform/imagelist.h"
#include "platform/messagebox.h"
#include "platform/richview.h"
#include "platform/settingsstore.h"
#include "platform/skinmanager.h"
#include "platform/svgicon.h"
#include "ui/main/banstate.h"
#include "ui/main/composer.h"
#include "ui/main/connection.h"
#include "ui/main/contactlist.h"
#include "ui/main/conversationviews.h"
#include "ui/main/cueplayer.h"
#include "ui/main/dispatcher.h"
#include "ui/main/newsline.h"
#include "ui/main/texttools.h"
#include "ui/main/trayentry.h"
#include "ui/options/options.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QSplitter>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// The light background is shared by the contact list and the input box. Both also set a black text
// colour, so that their text stays readable whatever text colour the surrounding palette has.
const QColor kListBackground(234, 242, 251);
const QColor kTitleColour(59, 90, 130);

// Turns a bare name into a resource path: "ban" becomes ":/resources/icons/ban.svg". The name must
// therefore match a file in the resources, without its extension.
QIcon icon(const char* name) {
    return svgIcon(QStringLiteral(":/resources/icons/%1.svg").arg(QLatin1String(name)));
}

// Makes the bold, coloured caption of a header panel. Font and palette are copied from the label,
// changed and set again, so that everything but the weight and the colour stays inherited. Plain
// text format keeps a caption from being read as markup.
QLabel* titleLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QStringLiteral("TitleLabel"));
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, kTitleColour);
    label->setPalette(palette);
    return label;
}

// The picture is drawn at 24 pixels in a label fixed at 28, which leaves room around it and keeps
// the header row from changing its width.
QLabel* iconLabel(const char* name, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setPixmap(icon(name).pixmap(QSize(24, 24)));
    label->setFixedSize(28, 28);
    return label;
}

// Makes the strip above the contact list and above the conversation. The row layout comes back
// through the second parameter, and the caller fills it from left to right; the panel owns it, so
// the caller must not delete it.
QWidget* headerPanel(QWidget* parent, QHBoxLayout** layout) {
    auto* panel = new QWidget(parent);
    panel->setObjectName(QStringLiteral("HeaderPanel"));
    // A plain QWidget does not by itself paint a background given by a style sheet; this attribute
    // makes it do so, which a skin's sheet relies on. The top bar and the status panel set it for
    // the same reason.
    panel->setAttribute(Qt::WA_StyledBackground);
    // 40 pixels, or as tall as the title's font needs where its metrics are larger: the
    // height follows the layout, whose size comes from the font.
    panel->setMinimumHeight(40);
    // Fixed in the vertical direction means that the panel takes the height its layout asks for
    // and does not share in spare height, which goes to the list or the views below.
    panel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    *layout = new QHBoxLayout(panel);
    (*layout)->setContentsMargins(6, 2, 6, 2);
    (*layout)->setSpacing(6);
    return panel;
}

// Makes a button of the top bar, with its caption under a 32 pixel picture. Its size is fixed, so
// the caller's width has to be enough for the caption in each language used.
QToolButton* bigButton(const QString& caption, const char* iconName, int width, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setText(caption);
    button->setIcon(icon(iconName));
    button->setIconSize(QSize(32, 32));
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    button->setFixedSize(width, 65);
    // The letters are set at 95 percent of their normal spacing, so that the longer captions fit
    // the fixed width.
    QFont captionFont = button->font();
    captionFont.setLetterSpacing(QFont::PercentageSpacing, 95);
    button->setFont(captionFont);
    button->setAutoRaise(true);
    button->setAccessibleName(caption);
    return button;
}

// These buttons show a picture only, so the hint serves twice: as the tooltip and as the name a
// screen reader speaks.
QToolButton* smallButton(const QString& hint, const QIcon& picture, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setIcon(picture);
    button->setIconSize(QSize(16, 16));
    button->setFixedSize(21, 23);
    button->setAutoRaise(true);
    button->setToolTip(hint);
    button->setAccessibleName(hint);
    return button;
}

// The action is created by the menu and belongs to it, so the pointer returned is valid as long as
// the menu is. The object name is an identifier and is not translated, unlike the caption.
QAction* menuItem(QMenu* menu, const QString& caption, const char* name) {
    QAction* action = menu->addAction(caption);
    action->setObjectName(QLatin1String(name));
    return action;
}

} // namespace

// The controls of the window, grouped by the part that will use them. The build methods fill the
// groups in, and createParts passes each group to its part. The pointers own nothing: the widgets
// belong to their Qt parents. A pointer has to be set before createParts runs. The table stays in
// use afterwards too, since applyFormatPictures takes the format actions from it.
struct MainWindow::PartControls {
    Connection::Controls connection;
    BanState::Controls ban;
    ContactList::Controls contacts;
    ConversationViews::Controls views;
    Composer::Controls composer;
    Dispatcher::Controls dispatcher;
    TextTools::Controls textTools;
    NewsLine::Controls news;
};

// Everything the build methods use has to exist before they run, above all the picture lists, from
// which buildInputArea takes its icons. The options are kept by reference and must outlive the
// window.
MainWindow::MainWindow(Options& options, QWidget* parent)
    : QMainWindow(parent), options_(options), controls_(std::make_unique<PartControls>()) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Tolvane 1.6"));
    setWindowIcon(icon("tolvane"));
    setMinimumSize(580, 465);
    QFont base(QStringLiteral("Tahoma"));
    base.setPixelSize(11);
    setFont(base);
    // The same font is the application's: a restyle by a skin's sheet leaves some controls
    // (a check box, a list) with the application's font instead of their window's, and a
    // skin would then change the window's size.
    QApplication::setFont(base);

    cues_ = new CuePlayer(this);
    skinManager_ = new SkinManager(this);
    // Both emoticon sets are loaded with the same count and picture size, so that an emoticon's
    // index means the same place in either and the sets can be exchanged while the program runs.
    modernEmoticons_ = std::make_unique<ImageList>(
        QStringLiteral("new"),
        ImageList::numberedFiles(QStringLiteral(":/resources/emoticons/new"), emoticons::kCount),
        QSize(19, 19));
    classicEmoticons_ = std::make_unique<ImageList>(
        QStringLiteral("classic"),
        ImageList::numberedFiles(QStringLiteral(":/resources/emoticons/classic"),
                                 emoticons::kCount),
        QSize(19, 19));
    // The order bold, italic, underline is a rule shared by four places: this list, the light one
    // below, the table of format actions in buildInputArea and the array in applyFormatPictures.
    // They are matched by index alone, so a new entry must go to the same position in each.
    formatImages_ =
        std::make_unique<ImageList>(QStringLiteral("format"),
                                    QStringList{QStringLiteral(":/resources/icons/bold.svg"),
                                                QStringLiteral(":/resources/icons/italic.svg"),
                                                QStringLiteral(":/resources/icons/underline.svg")},
                                    QSize(19, 19));
    lightFormatImages_ = std::make_unique<ImageList>(
        QStringLiteral("format-light"),
        QStringList{QStringLiteral(":/resources/icons/bold-light.svg"),
                    QStringLiteral(":/resources/icons/italic-light.svg"),
                    QStringLiteral(":/resources/icons/underline-light.svg")},
        QSize(19, 19));

    // Boxes shown while no window is active belong to this one.
    msgbox::setMainWindow(this);
    buildWindow();
    // The menus are made after the widgets but before the parts, because the contact list, the
    // conversation views and the composer get their menus and actions through the same table of
    // controls.
    buildMenus();
    buildZoomShortcuts();
    createParts();
    // The signals are connected before the stored values are loaded, so that changes made by the
    // loading already reach the handlers.
    wireUp();
    loadWindowValues();
}

// The window ends in this order. First its parts, the newest first: the tray entry, the news
// line, the text tools, the dispatcher, the composer, the conversation views, the contact
// list, the ban state, and last the connection, whose socket closes quietly (no disconnected
// handling, no history written). Every control a part owns or watches still exists while the
// part ends, and once it has ended none of its handlers or event filters can run: so no part
// ever sees a control half destroyed. Then the window's members: the table of the parts'
// controls and the picture lists the views drew from. Last, QWidget's own end deletes the
// remaining children in the order they were made: the cue player, the skin manager, the
// central widget with every control in it (the bars, the contact list, the conversation
// views, the input box, the status panel), the menus with their actions, the zoom shortcuts
// and the desktop alert.
MainWindow::~MainWindow() {
    // The reporter set in wireUp holds this window and writes to the conversation views. It is
    // taken away first, so that a box left out during the shutdown cannot call into views that are
    // gone.
    msgbox::setNotShownReporter(nullptr);
    // Deleting a part also takes it out of the window's list of children, so Qt does not delete it
    // a second time later. Setting the pointer to null lets checks such as the ones in changeEvent
    // and resizeEvent see that the part is gone.
    const auto end = [](auto*& part) {
        delete part;
        part = nullptr;
    };
    end(tray_);
    end(news_);
    end(textTools_);
    end(dispatcher_);
    end(composer_);
    end(views_);
    end(contacts_);
    end(ban_);
    end(connection_);
}

// Each part gets the controls it owns and the narrow interfaces of the parts it uses, and
// connects those controls, its timers and its socket to its own handlers.
void MainWindow::createParts() {
    // Each part is built from references to parts made before it, so the order here is fixed by
    // the constructors: the connection first, the composer after contacts, ban state and views,
    // the dispatcher after all of these. The destructor goes the opposite way; a part added here
    // needs its place there too.
    PartControls& c = *controls_;
    connection_ = new Connection(options_, *cues_, c.connection, this);
    ban_ = new BanState(options_, c.ban, this);
    // The server is asked for when it is needed and not copied now, because host and port may
    // differ by then, for instance after a redirect. The function uses connection_, which outlives
    // the ban state.
    ban_->setServerSource(
        [this] { return BanState::Server(connection_->host(), connection_->port()); });
    contacts_ = new ContactList(options_, *connection_, *cues_, c.contacts, this);
    views_ = new ConversationViews(options_, *contacts_, modernEmoticons_.get(), c.views, this);
    composer_ =
        new Composer(options_, *connection_, *contacts_, *ban_, *views_, *cues_, c.composer, this);
    // The dispatcher reads what the connection receives and hands each action to its part.
    dispatcher_ = new Dispatcher(options_, *connection_, *views_, *composer_, *contacts_, *ban_,
                                 *cues_, c.dispatcher, this);
    // The text tools work on the composer's input box, not on one of their own. The pointer is
    // copied here because buildInputArea enters the box only in the composer's group.
    c.textTools.inputBox = c.composer.inputBox;
    textTools_ = new TextTools(c.textTools, this);
    news_ = new NewsLine(options_, c.news, this);
    tray_ = new TrayEntry(this);
    // The connection is made before the views and so cannot take them in its constructor; it gets
    // a function instead. The views end before the connection does, so this function must not be
    // called while the connection is being destroyed.
    connection_->setHistorySource([this] { return views_->publicText(); });
}

// How the parts talk to each other, to the window and to the options; every handler is
// entered through the error box wrapper.
void MainWindow::wireUp() {
    // the window's own buttons
    connect(infoButton_, &QToolButton::clicked, this, handler(this, &MainWindow::openInformation));
    connect(optionsButton_, &QToolButton::clicked, this, handler(this, &MainWindow::openOptions));
    connect(aboutButton_, &QToolButton::clicked, this, handler(this, &MainWindow::openAbout));
    connect(exitButton_, &QToolButton::clicked, this, handler(this, &MainWindow::quit));

    // the connection's life, seen by the other parts
    Connection* link = connection_;
    // A double click on the nick label opens the same dialog as the information button, through
    // the same method.
    connect(link, &Connection::nickLabelDoubleClicked, this,
            handler(this, &MainWindow::openInformation));
    connect(link, &Connection::historyLoaded, views_,
            handler(views_, &ConversationViews::showHistory));
    // The emoticon bar is built disabled and becomes usable only here, once the chat is open. The
    // two handlers below for a lost and a failed connection disable it again.
    connect(link, &Connection::chatOpened, composer_,
            [this] { guarded([this] { composer_->setEmoticonsEnabled(true); }); });
    connect(link, &Connection::established, news_, handler(news_, &NewsLine::fetch));
    // Brings the window back to its unconnected look: no ban signs, no emoticons, an empty contact
    // list and nobody typing. One guarded call encloses the four steps, so a step that throws
    // keeps the later ones from running.
    connect(link, &Connection::disconnected, this, [this] {
        guarded([this] {
            ban_->hideIndicators();
            composer_->setEmoticonsEnabled(false);
            contacts_->clearRoster();
            views_->hideTyping();
        });
    });
    // A failed attempt clears the same things as a disconnection, except that the ban indicators
    // are left as they are.
    connect(link, &Connection::failed, this, [this] {
        guarded([this] {
            composer_->setEmoticonsEnabled(false);
            contacts_->clearRoster();
            views_->hideTyping();
        });
    });
    connect(link, &Connection::connectedTick, ban_, handler(ban_, &BanState::showIndicator));

    // received commands and the alert
    // A flood of notices opens no more than a few boxes at once; the public view says how
    // many were left out.
    msgbox::setNotShownReporter([this](int notShown) {
        // The notice goes into the conversation as a line and not into a box of its own, since
        // boxes are what there are too many of at this moment.
        guarded([this, notShown] {
            views_->appendPlainLine(
                tr("Не показано окон сообщений: %1 (одновременно открывается не больше %2).")
                    .arg(notShown)
                    .arg(msgbox::kMaxOpenBoxes));
        });
    });
    connect(dispatcher_, &Dispatcher::exitRequested, this, &MainWindow::exitRequested);
    connect(dispatcher_, &Dispatcher::alertClicked, this,
            handler(this, &MainWindow::restoreFromAlert));
    // The dispatcher sends this for public and private messages alike, so both count as unread
    // while the window is inactive.
    connect(dispatcher_, &Dispatcher::chatMessageArrived, this,
            handler(this, &MainWindow::onChatMessageArrived));
    connect(tray_, &TrayEntry::openRequested, this, handler(this, &MainWindow::showFromTray));
    connect(tray_, &TrayEntry::exitRequested, this, handler(this, &MainWindow::quit));

    // views, contacts and the input box
    connect(views_, &ConversationViews::inputFocusRequested, composer_,
            handler(composer_, &Composer::focusInput));
    connect(contacts_, &ContactList::nickChosen, composer_,
            handler(composer_, &Composer::appendNick));
    connect(contacts_, &ContactList::addressRequested, composer_,
            handler(composer_, &Composer::address));

    // options
    connect(&options_, &Options::skinChanged, skinManager_,
            handler(skinManager_, &SkinManager::setActive));
    connect(&options_, &Options::skinNameChanged, this, handler(this, &MainWindow::applySkinName));
    // This must stay behind the connection of the same signal to the skin manager above. Directly
    // connected handlers run in the order they were connected, and applyFormatPictures asks the
    // manager whether a skin is active; run first, it would get the state from before the change.
    connect(&options_, &Options::skinChanged, this,
            handler(this, &MainWindow::applyFormatPictures));
    connect(&options_, &Options::alwaysOnTopChanged, this,
            handler(this, &MainWindow::setAlwaysOnTop));
    connect(&options_, &Options::autoConnectChanged, link,
            handler(link, &Connection::setAutoReconnect));
    connect(&options_, &Options::smilesChanged, this, handler(this, &MainWindow::applyEmoticonSet));
    connect(&options_, &Options::fontChanged, views_,
            handler(views_, &ConversationViews::setConversationFont));
    connect(&options_, &Options::privateChatChanged, views_,
            handler(views_, &ConversationViews::setPrivateTabs));
    connect(&options_, &Options::zoomChanged, this, handler(this, &MainWindow::applyZoom));
}

// The dialogs are handed in as functions that supply a dialog when called, so the window needs to
// know nothing about how they are made. Until this has been called, the three buttons do nothing
// when clicked.
void MainWindow::setDialogs(DialogSource options, DialogSource information, DialogSource about) {
    optionsDialog_ = std::move(options);
    informationDialog_ = std::move(information);
    aboutDialog_ = std::move(about);
}

// Puts back what saveWindowValues wrote, with a default for each value that is not stored. It
// needs the contact list and the views, so it can run only after createParts.
void MainWindow::loadWindowValues() {
    SettingsStore store;
    store.open();
    contacts_->setPrivate(store.readBool(QStringLiteral("Private"), false));
    // The minimum size holds for each value as it is applied.
    const int height = store.readInt(QStringLiteral("Height"), 450);
    // The stored height is raised to the minimum where it is smaller. The default itself is such a
    // case: 450 against a minimum of 465 gives a window 465 pixels high.
    resize(width(), qMax(minimumHeight(), height));
    const int width = store.readInt(QStringLiteral("Width"), 635);
    // The local variable named height hides the method of that name from here on, so the call
    // needs this->. Using the local value instead would pass on the stored number without the
    // minimum.
    resize(qMax(minimumWidth(), width), this->height());
    const int left = store.readInt(QStringLiteral("Left"), 450);
    move(left, y());
    const int top = store.readInt(QStringLiteral("Top"), 350);
    move(x(), top);
    // The stored position may lie outside the present screens, for instance after a monitor was
    // removed. The window is not visible yet, so this first correction reckons without a frame;
    // showEvent repeats it with the frame.
    placeWithinScreen();
    views_->setCurrentPage(store.readInt(QStringLiteral("Page"), 0));
    store.close();

    enableTools();
}

// Width and height are stored without the window's frame, while x and y are those of the frame.
// loadWindowValues puts them back with resize and move, which count in the same way, so the window
// does not creep from one start to the next.
void MainWindow::saveWindowValues() {
    SettingsStore store;
    store.open();
    store.writeBool(QStringLiteral("Private"), contacts_->isPrivate());
    store.writeInt(QStringLiteral("Height"), height());
    store.writeInt(QStringLiteral("Width"), width());
    store.writeInt(QStringLiteral("Left"), x());
    store.writeInt(QStringLiteral("Top"), y());
    store.writeInt(QStringLiteral("page"), views_->currentPage());
    // The file is let go even when the store fails, so that a failed write loses nothing
    // else.
    connection_->releaseHeldFile();
    store.close();
}

// Lets the composer, the views and the text tools each bring their own buttons up to date. It is
// called at the end of the loading and after each change of size.
void MainWindow::enableTools() {
    composer_->enableTools();
    views_->enableTools();
    textTools_->enableTools();
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    // Parts exist only once the window is built.
    if (composer_)
        guarded([this] { enableTools(); });
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // The window manager tells the frame's size some time after the window is shown: it is
    // placed again, frame included, once that size is known (or given up on after 2 s).
    if (!placedOnShow_) {
        // The flag is set before the waiting starts, so hiding the window and showing it again,
        // from the tray for instance, does not move a window the user has placed since.
        placedOnShow_ = true;
        auto* wait = new QTimer(this);
        wait->setInterval(0); // the first look as soon as the show has been handled
        // The counter lives in the function object itself, which is why the lambda is mutable; it
        // keeps its value from one timeout to the next and disappears with the timer.
        connect(wait, &QTimer::timeout, this, [this, wait, ticks = 0]() mutable {
            wait->setInterval(50);
            // The frame is taken as known once the outer rectangle differs from the inner one.
            // Where no frame is ever reported the two stay equal, and only the limit on the number
            // of looks ends the waiting.
            const bool framed = frameGeometry() != geometry();
            if (framed)
                placeWithinScreen();
            // The first look comes at once and the other 39 follow at 50 ms, so the waiting ends
            // after about 1950 ms. The timer is released with deleteLater because it is still in
            // the middle of sending its own signal here.
            if (framed || ++ticks >= 40) {
                wait->stop();
                wait->deleteLater();
            }
        });
        wait->start();
    }
}

// Shrinks the window to the usable area of its screen and moves it inside, frame included. The
// screen is the one under the window's centre, or the primary one if the centre is on no screen. A
// window that already fits is neither resized nor moved.
void MainWindow::placeWithinScreen() {
    QScreen* screen = QGuiApplication::screenAt(geometry().center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    // The frame's thickness on each side is the distance between the outer and the inner
    // rectangle. A window that is not visible has no known frame yet, so zero is used for it.
    const QMargins frame = isVisible() ? QMargins(geometry().left() - frameGeometry().left(),
                                                  geometry().top() - frameGeometry().top(),
                                                  frameGeometry().right() - geometry().right(),
                                                  frameGeometry().bottom() - geometry().bottom())
                                       : QMargins();
    const int frameWidth = frame.left() + frame.right();
    const int frameHeight = frame.top() + frame.bottom();
    // The frame is subtracted from the area because resize sets the inner size. The minimum is
    // applied last and wins: in an area 500 pixels wide the window still gets its 580.
    const QSize fitted(qMax(minimumWidth(), qMin(width(), area.width() - frameWidth)),
                       qMax(minimumHeight(), qMin(height(), area.height() - frameHeight)));
    if (fitted != size())
        resize(fitted);
    // Take an area from 0 to 1920 and a window 635 wide with one pixel of frame on either side:
    // the outer width is 637, and a left edge of 1800 becomes 1920 - 637 = 1283. In an area 500
    // wide the outer width is 582, the difference is -82, and the left edge becomes 0.
    const int outerWidth = fitted.width() + frameWidth;
    const int outerHeight = fitted.height() + frameHeight;
    // Left and top win where the window is larger than the area even so.
    const int left = qMax(area.left(), qMin(x(), area.left() + area.width() - outerWidth));
    const int top = qMax(area.top(), qMin(y(), area.top() + area.height() - outerHeight));
    if (QPoint(left, top) != pos())
        move(left, top);
}

// Activating the window resets the unread count. The check of tray_ is needed because such events
// can come before the tray entry is made and after it has been deleted.
void MainWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    // Seen once the window is active again.
    if (event->type() == QEvent::ActivationChange && tray_ && isActiveWindow())
        tray_->setUnread(0);
}

// The common way out for the window's close button, the exit button and the tray's exit entry. The
// call on the connection is guarded by itself, so that an error in it cannot keep the steps after
// it from being done.
void MainWindow::closeEvent(QCloseEvent* event) {
    // Closing disconnects first and is never refused.
    guarded([this] { connection_->closeConnection(); });
    // The alert and the search are put away explicitly, so that neither stays on the screen after
    // the window has closed.
    dispatcher_->hideAlert();
    views_->hideFind();
    event->accept();
    QApplication::quit();
}

void MainWindow::openOptions() {
    // The function is called anew for each opening and supplies the dialog to run. exec returns
    // only when the dialog has been closed, and the window is blocked until then.
    if (optionsDialog_)
        optionsDialog_()->exec();
}

void MainWindow::openInformation() {
    if (informationDialog_)
        informationDialog_()->exec();
}

void MainWindow::openAbout() {
    if (aboutDialog_)
        aboutDialog_()->exec();
}

// Goes through close rather than ending the application directly, so that closeEvent disconnects
// before the program ends.
void MainWindow::quit() {
    close();
}

// Answers a click on an alert. A window that is not minimized is left exactly as it is, unlike in
// showFromTray, which shows the window and brings it to the front in either case.
void MainWindow::restoreFromAlert() {
    // Back to the state the window had before it was minimized: a maximized window comes
    // back maximized.
    if (isMinimized()) {
        // Only the minimized bit is removed from the state; the others, such as the one for
        // maximized, stay set and decide how the window comes back.
        setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
        show();
        desktopsession::bringToFront(this);
    }
}

// Draws attention to a message the user may not have seen. While the window is active nothing is
// done, so the unread count covers only messages that came while it was inactive; changeEvent sets
// it back to 0, and the next unread message then looks for a tray again.
void MainWindow::onChatMessageArrived() {
    if (isActiveWindow())
        return;
    // The urgency hint on X11, the attention request on Wayland.
    QApplication::alert(this);
    // A tray that has appeared since the start is looked for at the first unread message,
    // not at every one: asking the window system for it is a round trip.
    if (tray_->unread() == 0)
        tray_->appearIfTrayAvailable();
    tray_->setUnread(tray_->unread() + 1);
}

// A tray entry can be used while the window is hidden, minimized or just covered. Removing the
// minimized state, showing and raising together cover all three cases.
void MainWindow::showFromTray() {
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    desktopsession::bringToFront(this);
}

// Makes the three zoom shortcuts as actions without a menu entry. Each row of the table gives the
// object name, the keys and the method to run.
void MainWindow::buildZoomShortcuts() {
    struct Zoom {
        const char* name;
        QList<QKeySequence> keys;
        void (MainWindow::*handler)();
    };
    // Plus is a shifted key on most layouts: Ctrl+= counts too. (The keypad's keys match
    // these as they are.)
    const Zoom zooms[] = {
        {"actZoomIn",
         {QKeySequence(Qt::CTRL | Qt::Key_Plus), QKeySequence(Qt::CTRL | Qt::Key_Equal)},
         &MainWindow::zoomIn},
        {"actZoomOut", {QKeySequence(Qt::CTRL | Qt::Key_Minus)}, &MainWindow::zoomOut},
        {"actZoomReset", {QKeySequence(Qt::CTRL | Qt::Key_0)}, &MainWindow::resetZoom}};
    for (const Zoom& z : zooms) {
        auto* action = new QAction(this);
        action->setObjectName(QLatin1String(z.name));
        action->setShortcuts(z.keys);
        // The shortcuts work wherever the focus is within this window, also in the input box, but
        // not in another window of the program.
        action->setShortcutContext(Qt::WindowShortcut);
        connect(action, &QAction::triggered, this, handler(this, z.handler));
        // An action that belongs to no menu or toolbar has to be added to a widget, or its
        // shortcut never fires. Being its parent is not enough for that.
        addAction(action);
    }
}

// Steps of ten from the current size, which a stored value may have put between two steps.
void MainWindow::zoomIn() {
    // Integer division rounds down to a step before one is added: 100 becomes 110, and a stored
    // 105 also becomes 110, the next full step above it.
    options_.setZoom((options_.zoom() / 10 + 1) * 10);
}

void MainWindow::zoomOut() {
    // Adding 9 first makes the division round up, so that exactly one step is taken off: 100 gives
    // 10 - 1 and becomes 90, while 105 gives 11 - 1 and becomes 100. Without the 9, 105 would skip
    // to 90.
    options_.setZoom(((options_.zoom() + 9) / 10 - 1) * 10);
}

void MainWindow::resetZoom() {
    options_.setZoom(100);
}

// The conversation and the input box are zoomed together. Both are told by this handler of the
// option's change, so the zoom methods above set nothing but the option.
void MainWindow::applyZoom(int percent) {
    views_->setZoom(percent);
    composer_->setZoom(percent);
}

// The option carries the caption the user chose, which is compared with the three known ones. A
// set goes to the views and the composer alike, so that both show the same pictures. The choice of
// no emoticons only hides the bar, and a caption that matches nothing changes nothing.
void MainWindow::applyEmoticonSet(const QString& caption) {
    const ImageList* set = nullptr;
    if (caption == Options::modernSetCaption())
        set = modernEmoticons_.get();
    else if (caption == Options::classicSetCaption())
        set = classicEmoticons_.get();
    if (set) {
        views_->setEmoticonSet(set);
        composer_->setEmoticonSet(set);
    } else if (caption == Options::noSetCaption()) {
        composer_->setEmoticonBarVisible(false);
    }
}

void MainWindow::applySkinName(const QString& caption) {
    // A caption of no skin gives no name, which the skin manager ignores.
    skinManager_->setSkinName(SkinManager::internalNameForCaption(caption));
    // The name must be set first, because the choice of pictures asks the manager for the name of
    // the current skin.
    applyFormatPictures();
}

void MainWindow::applyFormatPictures() {
    // Dark letters with a light edge vanish into a dark skin's buttons but for the edge,
    // which then reads as a hollow letter.
    const ImageList* pictures =
        skinManager_->isSkinned() && SkinManager::isDark(skinManager_->skinName())
            ? lightFormatImages_.get()
            : formatImages_.get();
    QAction* const actions[] = {controls_->views.boldAction, controls_->views.italicAction,
                                controls_->views.underlineAction};
    // The icons are set on the actions only. The format buttons have these as their default
    // actions and take over the new pictures by themselves.
    for (int i = 0; i < 3; ++i)
        actions[i]->setIcon(pictures->icon(i));
}

void MainWindow::setAlwaysOnTop(bool onTop) {
    // A Wayland compositor alone decides what stays on top; the option is kept but does
    // nothing there.
    if (desktopsession::isWayland())
        return;
    // Before the first show there is no window on the screen yet, and the flag is taken
    // when it is made; changing it the ordinary way would re-parent the window and restyle
    // every widget in it.
    if (!testAttribute(Qt::WA_WState_Created)) {
        overrideWindowFlags(onTop ? windowFlags() | Qt::WindowStaysOnTopHint
                                  : windowFlags() & ~Qt::WindowStaysOnTopHint);
        return;
    }
    // This has to be read before the flag is changed, since the change itself hides the window and
    // the answer afterwards would be no.
    const bool wasVisible = isVisible();
    setWindowFlag(Qt::WindowStaysOnTopHint, onTop);
    // Changing the flag hides a visible window, and showing it again puts it in front of
    // everything, also of the options dialog the change was made in: that dialog is raised
    // again, or it would hide behind the window it blocks.
    if (wasVisible) {
        show();
        if (QWidget* modal = QApplication::activeModalWidget(); modal && modal != this)
            desktopsession::bringToFront(modal);
    }
}

// Stacks the window from top to bottom: the top bar, the splitter with the conversation and the
// contact list, the input area and the status panel. Only the splitter is added with a stretch
// factor, so it takes the height the others leave.
void MainWindow::buildWindow() {
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(buildTopBar());

    splitter_ = new QSplitter(Qt::Horizontal, central);
    splitter_->setObjectName(QStringLiteral("Splitter1"));
    splitter_->setHandleWidth(2);
    // Neither side can be dragged shut; each stops at its minimum width, 200 for the conversation
    // and 187 for the contacts.
    splitter_->setChildrenCollapsible(false);
    splitter_->addWidget(buildConversationArea());
    splitter_->addWidget(buildContactPanel());
    // When the window gets wider the conversation takes the gain, and the contact panel keeps the
    // width the user gave it.
    splitter_->setStretchFactor(0, 1);
    splitter_->setStretchFactor(1, 0);
    layout->addWidget(splitter_, 1);
    layout->addWidget(buildInputArea());
    layout->addWidget(buildStatusPanel());
    setCentralWidget(central);
    resize(635, 465);
    // The starting width of 635 is divided into 448 for the conversation and 187, the panel's
    // minimum, for the contacts. The splitter adjusts these numbers to the space it really has.
    splitter_->setSizes({635 - 187, 187});
}

// The buttons need 5 times 89 plus 85, that is 530 pixels, and 538 with the margins, so the row
// fits the window's minimum width of 580. The height of 74 is a button's 65 plus the margins of 4
// and 5; changing one of these numbers means changing the others.
QWidget* MainWindow::buildTopBar() {
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("TopBar"));
    bar->setAttribute(Qt::WA_StyledBackground);
    bar->setFixedHeight(74);
    // The captions need the whole width of their buttons.
    bar->setStyleSheet(QStringLiteral("QToolButton { padding: 0px; margin: 0px; }"));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(4, 4, 4, 5);
    row->setSpacing(0);
    controls_->connection.connectButton = bigButton(tr("Подключиться"), "connect", 89, bar);
    controls_->connection.connectButton->setObjectName(QStringLiteral("Button2"));
    controls_->connection.disconnectButton = bigButton(tr("Отключиться"), "disconnect", 89, bar);
    controls_->connection.disconnectButton->setObjectName(QStringLiteral("Button3"));
    // The window starts unconnected, so this button and the one for changing the nick start
    // disabled.
    controls_->connection.disconnectButton->setEnabled(false);
    infoButton_ = bigButton(tr("Сведения"), "info", 89, bar);
    infoButton_->setObjectName(QStringLiteral("sSpeedButton7"));
    optionsButton_ = bigButton(tr("Настройки"), "settings", 89, bar);
    optionsButton_->setObjectName(QStringLiteral("sSpeedButton4"));
    aboutButton_ = bigButton(tr("Информация"), "about", 89, bar);
    aboutButton_->setObjectName(QStringLiteral("sSpeedButton1"));
    exitButton_ = bigButton(tr("Выход"), "exit", 85, bar);
    exitButton_->setObjectName(QStringLiteral("sSpeedButton5"));
    for (QToolButton* b :
         {controls_->connection.connectButton, controls_->connection.disconnectButton, infoButton_,
          optionsButton_, aboutButton_, exitButton_})
        row->addWidget(b);
    row->addStretch(1);
    return bar;
}

// Builds the right side: a header, the contact list and a footer with the box for private
// messages. The limits of 187 and 250 pixels also bound how far the splitter can be moved.
QWidget* MainWindow::buildContactPanel() {
    auto* panel = new QWidget(this);
    panel->setObjectName(QStringLiteral("PanelContacts"));
    panel->setMinimumWidth(187);
    panel->setMaximumWidth(250);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    QHBoxLayout* headerRow = nullptr;
    QWidget* header = headerPanel(panel, &headerRow);
    headerRow->addWidget(iconLabel("users", header));
    headerRow->addWidget(titleLabel(tr("Список пользователей"), header), 1);
    layout->addWidget(header);

    controls_->contacts.list = new QTreeWidget(panel);
    controls_->contacts.list->setObjectName(QStringLiteral("ListView1"));
    controls_->contacts.list->setColumnCount(1);
    controls_->contacts.list->setHeaderLabels({tr("В сети (0)")});
    controls_->contacts.list->setRootIsDecorated(false);
    controls_->contacts.list->setSelectionMode(QAbstractItemView::SingleSelection);
    controls_->contacts.list->setSelectionBehavior(QAbstractItemView::SelectRows);
    controls_->contacts.list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    controls_->contacts.list->setIconSize(QSize(16, 16));
    controls_->contacts.list->header()->setStretchLastSection(true);
    controls_->contacts.list->header()->setMinimumSectionSize(150);
    controls_->contacts.list->header()->setSectionsClickable(false);
    // With this policy the list shows no menu of its own but reports the request by a signal,
    // which the contact list needs for showing the menu made in buildMenus. The views and the
    // input box are set up in the same way.
    controls_->contacts.list->setContextMenuPolicy(Qt::CustomContextMenu);
    controls_->contacts.list->setAccessibleName(tr("Список пользователей"));
    QPalette listPalette = controls_->contacts.list->palette();
    listPalette.setColor(QPalette::Base, kListBackground);
    listPalette.setColor(QPalette::Text, Qt::black);
    controls_->contacts.list->setPalette(listPalette);
    layout->addWidget(controls_->contacts.list, 1);

    auto* footer = new QWidget(panel);
    footer->setFixedHeight(23);
    auto* footerRow = new QHBoxLayout(footer);
    footerRow->setContentsMargins(6, 0, 6, 0);
    controls_->contacts.privateBox = new QCheckBox(tr("Личное сообщение"), footer);
    controls_->contacts.privateBox->setObjectName(QStringLiteral("CheckBox1"));
    controls_->contacts.privateBox->setToolTip(
        tr("Позволяет отправить приватное сообщение выбранному пользователю"));
    footerRow->addWidget(controls_->contacts.privateBox);
    footerRow->addStretch(1);
    layout->addWidget(footer);

    // The next three widgets are never added to the layout and are hidden at once, because a child
    // without a layout would otherwise appear in the panel's corner. They are given to the contact
    // list with its other controls and are deleted with the panel.
    controls_->contacts.roster = new QListWidget(panel);
    controls_->contacts.roster->setObjectName(QStringLiteral("ListBox1"));
    controls_->contacts.roster->hide();
    controls_->contacts.versions = new QListWidget(panel);
    controls_->contacts.versions->setObjectName(QStringLiteral("ListBoxVersions"));
    controls_->contacts.versions->hide();
    controls_->contacts.clipboardBuffer = new QPlainTextEdit(panel);
    controls_->contacts.clipboardBuffer->setObjectName(QStringLiteral("MemoBuffer"));
    controls_->contacts.clipboardBuffer->hide();
    return panel;
}

// Builds the left side: a header with the ban signs, the nick and its button; the public and the
// private page; and a footer with the typing sign and the news label. The controls made here go to
// four different parts, so the groups of the table alternate.
QWidget* MainWindow::buildConversationArea() {
    auto* area = new QWidget(this);
    area->setObjectName(QStringLiteral("ConversationArea"));
    area->setMinimumWidth(200);
    auto* layout = new QVBoxLayout(area);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    QHBoxLayout* headerRow = nullptr;
    QWidget* header = headerPanel(area, &headerRow);
    headerRow->addWidget(iconLabel("dialog", header));
    headerRow->addWidget(titleLabel(tr("Диалог чата"), header));
    controls_->ban.banImage = new QToolButton(header);
    controls_->ban.banImage->setObjectName(QStringLiteral("BanImage"));
    controls_->ban.banImage->setIcon(icon("ban"));
    controls_->ban.banImage->setIconSize(QSize(20, 20));
    controls_->ban.banImage->setAutoRaise(true);
    // The ban sign is a button only in its looks: it takes neither the focus nor mouse clicks, so
    // it cannot be operated.
    controls_->ban.banImage->setFocusPolicy(Qt::NoFocus);
    controls_->ban.banImage->setAttribute(Qt::WA_TransparentForMouseEvents);
    controls_->ban.banImage->setToolTip(tr("У вас бан чата"));
    controls_->ban.banImage->setAccessibleName(tr("У вас бан чата"));
    controls_->ban.banImage->hide();
    headerRow->addWidget(controls_->ban.banImage);
    controls_->ban.banBar = new QProgressBar(header);
    controls_->ban.banBar->setObjectName(QStringLiteral("ProgressBarBan"));
    controls_->ban.banBar->setRange(0, 60000);
    controls_->ban.banBar->setValue(0);
    controls_->ban.banBar->setTextVisible(false);
    controls_->ban.banBar->setFixedSize(90, 12);
    controls_->ban.banBar->setToolTip(tr("Время бана"));
    controls_->ban.banBar->setAccessibleName(tr("Время бана"));
    controls_->ban.banBar->hide();
    headerRow->addWidget(controls_->ban.banBar);
    headerRow->addStretch(1);
    controls_->connection.nickLabel = new QLabel(header);
    controls_->connection.nickLabel->setObjectName(QStringLiteral("LabelNick"));
    // A nick is free text. In plain format, characters such as < and & in it are shown as they are
    // and not read as markup; the label that names who is typing is set the same way.
    controls_->connection.nickLabel->setTextFormat(Qt::PlainText);
    controls_->connection.nickLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QFont nickFont = controls_->connection.nickLabel->font();
    nickFont.setBold(true);
    controls_->connection.nickLabel->setFont(nickFont);
    QPalette nickPalette = controls_->connection.nickLabel->palette();
    nickPalette.setColor(QPalette::WindowText, kTitleColour);
    controls_->connection.nickLabel->setPalette(nickPalette);
    controls_->connection.nickLabel->hide();
    headerRow->addWidget(controls_->connection.nickLabel);
    controls_->connection.changeNickButton = new QToolButton(header);
    controls_->connection.changeNickButton->setObjectName(QStringLiteral("ChangeNick"));
    controls_->connection.changeNickButton->setIcon(icon("changenick"));
    controls_->connection.changeNickButton->setIconSize(QSize(20, 20));
    controls_->connection.changeNickButton->setAutoRaise(true);
    controls_->connection.changeNickButton->setToolTip(tr("Изменить ник"));
    controls_->connection.changeNickButton->setAccessibleName(tr("Изменить ник"));
    controls_->connection.changeNickButton->setEnabled(false);
    headerRow->addWidget(controls_->connection.changeNickButton);
    layout->addWidget(header);

    controls_->views.pages = new QTabWidget(area);
    controls_->views.pages->setObjectName(QStringLiteral("PageControl1"));
    controls_->views.pages->setDocumentMode(true);
    auto* publicPage = new QWidget(controls_->views.pages);
    publicPage->setObjectName(QStringLiteral("TabSheetPublic"));
    auto* publicLayout = new QVBoxLayout(publicPage);
    publicLayout->setContentsMargins(0, 0, 0, 0);
    controls_->views.publicView = new RichView(publicPage);
    controls_->views.publicView->setObjectName(QStringLiteral("Memo1"));
    controls_->views.publicView->setAccessibleName(tr("Общий чат"));
    publicLayout->addWidget(controls_->views.publicView);
    // Stays hidden and outside the layout. It is handed to the news line together with the visible
    // label in the footer.
    controls_->news.lines = new QPlainTextEdit(publicPage);
    controls_->news.lines->setObjectName(QStringLiteral("MemoInfo"));
    controls_->news.lines->hide();
    auto* privatePage = new QWidget(controls_->views.pages);
    privatePage->setObjectName(QStringLiteral("TabSheetPrivate"));
    auto* privateLayout = new QVBoxLayout(privatePage);
    privateLayout->setContentsMargins(0, 0, 0, 0);
    controls_->views.privateView = new RichView(privatePage);
    controls_->views.privateView->setObjectName(QStringLiteral("MemoPrivate"));
    controls_->views.privateView->setAccessibleName(tr("Личный чат"));
    privateLayout->addWidget(controls_->views.privateView);
    // The order of the two tabs gives the page numbers, public 0 and private 1. The number is
    // stored between runs, so swapping the tabs would open the wrong page from an existing
    // setting.
    controls_->views.pages->addTab(publicPage, tr("Общий чат"));
    controls_->views.pages->addTab(privatePage, tr("Личный чат"));
    QFont viewFont(QStringLiteral("Tahoma"));
    viewFont.setPixelSize(13);
    for (RichView* view : {controls_->views.publicView, controls_->views.privateView}) {
        view->setFont(viewFont);
        // The font is set on the document as well as on the view, because the document's default
        // font is the one used for text that names no font of its own.
        view->document()->setDefaultFont(viewFont);
        view->setContextMenuPolicy(Qt::CustomContextMenu);
    }
    layout->addWidget(controls_->views.pages, 1);

    auto* footer = new QWidget(area);
    footer->setFixedHeight(23);
    auto* footerRow = new QHBoxLayout(footer);
    footerRow->setContentsMargins(6, 0, 6, 0);
    footerRow->setSpacing(4);
    controls_->views.typingImage = new QToolButton(footer);
    controls_->views.typingImage->setObjectName(QStringLiteral("WriteImage"));
    controls_->views.typingImage->setIcon(icon("typing"));
    controls_->views.typingImage->setIconSize(QSize(16, 16));
    controls_->views.typingImage->setAutoRaise(true);
    controls_->views.typingImage->setFocusPolicy(Qt::NoFocus);
    controls_->views.typingImage->setAccessibleName(tr("Вам печатают сообщение"));
    controls_->views.typingImage->hide();
    footerRow->addWidget(controls_->views.typingImage);
    controls_->views.typingLabel = new QLabel(tr("? печатает вам сообщение..."), footer);
    controls_->views.typingLabel->setObjectName(QStringLiteral("LabelWrite"));
    controls_->views.typingLabel->setTextFormat(Qt::PlainText);
    controls_->views.typingLabel->hide();
    footerRow->addWidget(controls_->views.typingLabel);
    footerRow->addStretch(1);
    controls_->news.label = new QLabel(footer);
    controls_->news.label->setObjectName(QStringLiteral("LabelInformation"));
    footerRow->addWidget(controls_->news.label);
    layout->addWidget(footer);
    return area;
}

// Builds the lower area: a strip of four small toolbars, and under it the language buttons, the
// input box and the send button in one row. The pictures come from modernEmoticons_ and
// formatImages_, so both lists must be loaded before this runs.
QWidget* MainWindow::buildInputArea() {
    auto* area = new QWidget(this);
    area->setObjectName(QStringLiteral("InputArea"));
    area->setMinimumHeight(100);
    auto* layout = new QVBoxLayout(area);
    layout->setContentsMargins(4, 2, 4, 4);
    layout->setSpacing(2);

    auto* strip = new QWidget(area);
    strip->setObjectName(QStringLiteral("ToolStrip"));
    auto* flow = new FlowLayout(strip, 3);

    // Each bar gets the strip as its parent and is placed by the caller, in the order of the
    // addWidget calls on the flow layout. The bars cannot be moved or torn off.
    auto makeBar = [strip](const char* name) {
        auto* bar = new QToolBar(strip);
        bar->setObjectName(QLatin1String(name));
        bar->setIconSize(QSize(16, 16));
        bar->setMovable(false);
        bar->setFloatable(false);
        bar->setContentsMargins(0, 0, 0, 0);
        bar->layout()->setContentsMargins(0, 0, 0, 0);
        bar->layout()->setSpacing(0);
        // Tight bars, so that the whole strip fits one row at the window's usual width.
        bar->setStyleSheet(
            QStringLiteral("QToolBar { spacing: 0px; padding: 0px; margin: 0px; border: none;"
                           " background: transparent; } QToolBar::separator { width: 4px; }"));
        return bar;
    };

    auto* editBar = makeBar("ToolBarEdit");
    controls_->composer.addLineButton =
        smallButton(tr("Добавить строку"), icon("addline"), editBar);
    controls_->composer.addLineButton->setObjectName(QStringLiteral("ToolButton23"));
    controls_->composer.quoteButton = smallButton(tr("Цитировать"), icon("quote"), editBar);
    controls_->composer.quoteButton->setObjectName(QStringLiteral("ToolButton21"));
    controls_->textTools.translitButton = smallButton(tr("Транслит"), icon("translit"), editBar);
    controls_->textTools.translitButton->setObjectName(QStringLiteral("ToolButton26"));
    controls_->textTools.recodeButton = smallButton(tr("Перекодировать"), icon("recode"), editBar);
    controls_->textTools.recodeButton->setObjectName(QStringLiteral("ToolButton25"));
    editBar->addWidget(controls_->composer.addLineButton);
    editBar->addSeparator();
    editBar->addWidget(controls_->composer.quoteButton);
    editBar->addSeparator();
    editBar->addWidget(controls_->textTools.translitButton);
    editBar->addWidget(controls_->textTools.recodeButton);
    flow->addWidget(editBar);

    controls_->composer.emoticonBar = makeBar("ToolBar1");
    struct EmoticonAction {
        const char* name;
        int index;
        const char* hint;
    };
    // The rows stand in the order of the buttons on the bar; the number is the emoticon's index in
    // the picture lists and in emoticons::Codes. The first button, for example, uses picture 11
    // and code 11. The hints are only marked for translation here, and tr translates them in the
    // loop.
    const EmoticonAction bar[] = {
        {"actSmile", 11, QT_TR_NOOP("Улыбка")},
        {"actFrown", 5, QT_TR_NOOP("Грусть")},
        {"actWink", 15, QT_TR_NOOP("Подмигивание")},
        {"actLaughing", 8, QT_TR_NOOP("Смех")},
        {"actSurprised", 12, QT_TR_NOOP("Удивление")},
        {"actCry", 2, QT_TR_NOOP("Плач")},
        {"actTongue", 13, QT_TR_NOOP("Язык")},
        {"actEmbarressed", 3, QT_TR_NOOP("Смущение")},
        {"actKiss", 7, QT_TR_NOOP("Поцелуй")},
        {"actSealed", 10, QT_TR_NOOP("Молчание")},
        {"actUndecided", 14, QT_TR_NOOP("В раздумье")},
        {"actCool", 1, QT_TR_NOOP("Круто")},
        {"actFoot", 4, QT_TR_NOOP("Сказал глупость")},
        {"actYell", 0, QT_TR_NOOP("Крик")},
        {"actMoney", 9, QT_TR_NOOP("Деньги")},
        {"actInnocent", 6, QT_TR_NOOP("Ангел")},
    };
    for (const EmoticonAction& e : bar) {
        auto* action = new QAction(tr(e.hint), this);
        action->setObjectName(QLatin1String(e.name));
        action->setData(e.index); // the action's image index is its emoticon index
        // The actions start with the pictures of the starting set; a stored
        // "no emoticons" choice hides the bar but leaves them as they are.
        action->setIcon(modernEmoticons_->icon(e.index));
        action->setToolTip(
            QStringLiteral("%1  %2").arg(tr(e.hint), QLatin1String(emoticons::Codes[e.index])));
        controls_->composer.emoticonActions.append(action);
        auto* button = new QToolButton(controls_->composer.emoticonBar);
        // The button takes its picture, its tooltip and its enabled state from the action and
        // follows later changes, so a new emoticon set only has to reach the actions.
        button->setDefaultAction(action);
        button->setFixedSize(26, 25);
        button->setIconSize(QSize(19, 19));
        button->setAutoRaise(true);
        button->setAccessibleName(tr(e.hint));
        controls_->composer.emoticonBar->addWidget(button);
        controls_->composer.emoticonButtons.append(button);
    }
    // The bar is off until the connection reports that the chat is open; the handlers in wireUp
    // switch it.
    controls_->composer.emoticonBar->setEnabled(false);
    flow->addWidget(controls_->composer.emoticonBar);

    auto* formatBar = makeBar("ToolBarFormat");
    struct FormatAction {
        // Points at the place in the table of controls where the new action is to be stored, so
        // that one loop can fill three differently named members.
        QAction** action;
        const char* name;
        const char* hint;
    };
    const FormatAction formats[] = {
        {&controls_->views.boldAction, "actBold", QT_TR_NOOP("Жирный")},
        {&controls_->views.italicAction, "actItalic", QT_TR_NOOP("Курсив")},
        {&controls_->views.underlineAction, "actUnderline", QT_TR_NOOP("Подчеркнутый")}};
    // The picture is found by counting, so the rows of the table above must stand in the order of
    // the format pictures.
    int formatIndex = 0;
    for (const FormatAction& f : formats) {
        auto* action = new QAction(QLatin1String(f.name), this);
        action->setObjectName(QLatin1String(f.name));
        action->setToolTip(tr(f.hint));
        action->setIcon(formatImages_->icon(formatIndex++));
        action->setCheckable(true);
        *f.action = action;
        auto* button = smallButton(tr(f.hint), action->icon(), formatBar);
        button->setDefaultAction(action);
        button->setToolTip(tr(f.hint));
        formatBar->addWidget(button);
        controls_->views.formatButtons.append(button);
    }
    flow->addWidget(formatBar);

    auto* viewBar = makeBar("ToolBarView");
    controls_->views.findButton = smallButton(tr("Поиск в тексте"), icon("find"), viewBar);
    controls_->views.findButton->setObjectName(QStringLiteral("ToolButton22"));
    controls_->views.clearButton = smallButton(tr("Очистить разговор"), icon("clear"), viewBar);
    controls_->views.clearButton->setObjectName(QStringLiteral("ToolButton20"));
    viewBar->addWidget(controls_->views.findButton);
    viewBar->addWidget(controls_->views.clearButton);
    flow->addWidget(viewBar);
    layout->addWidget(strip);

    auto* row = new QHBoxLayout;
    row->setSpacing(4);
    auto* languages = new QVBoxLayout;
    languages->setSpacing(1);
    controls_->textTools.russianButton = new QToolButton(area);
    controls_->textTools.russianButton->setObjectName(QStringLiteral("sSpeedButton8"));
    controls_->textTools.russianButton->setIcon(icon("lang_ru"));
    controls_->textTools.russianButton->setIconSize(QSize(24, 16));
    controls_->textTools.russianButton->setCheckable(true);
    // The window starts with Russian marked and English not. Both buttons can be checked and
    // nothing here makes them exclude each other; they are handed to the text tools as a pair.
    controls_->textTools.russianButton->setChecked(true);
    controls_->textTools.russianButton->setFixedSize(30, 24);
    controls_->textTools.russianButton->setToolTip(tr("Переключиться на русский язык"));
    controls_->textTools.russianButton->setAccessibleName(tr("Переключиться на русский язык"));
    controls_->textTools.englishButton = new QToolButton(area);
    controls_->textTools.englishButton->setObjectName(QStringLiteral("sSpeedButton9"));
    controls_->textTools.englishButton->setIcon(icon("lang_en"));
    controls_->textTools.englishButton->setIconSize(QSize(24, 16));
    controls_->textTools.englishButton->setCheckable(true);
    controls_->textTools.englishButton->setFixedSize(30, 24);
    controls_->textTools.englishButton->setToolTip(tr("Переключиться на английский язык"));
    controls_->textTools.englishButton->setAccessibleName(tr("Переключиться на английский язык"));
    languages->addWidget(controls_->textTools.russianButton);
    languages->addWidget(controls_->textTools.englishButton);
    row->addLayout(languages);

    controls_->composer.inputBox = new QPlainTextEdit(area);
    controls_->composer.inputBox->setObjectName(QStringLiteral("Edit1"));
    controls_->composer.inputBox->setAccessibleName(tr("Сообщение"));
    // An always visible scroll bar keeps the width of the text constant, so lines do not wrap anew
    // when the text grows beyond the box.
    controls_->composer.inputBox->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The Tab key moves on to the next control instead of putting a tab character into the
    // message.
    controls_->composer.inputBox->setTabChangesFocus(true);
    QFont editFont(QStringLiteral("Tahoma"));
    editFont.setPixelSize(11);
    controls_->composer.inputBox->setFont(editFont);
    QPalette editPalette = controls_->composer.inputBox->palette();
    editPalette.setColor(QPalette::Base, kListBackground);
    editPalette.setColor(QPalette::Text, Qt::black);
    controls_->composer.inputBox->setPalette(editPalette);
    // The height matches its neighbours in the row: the send button is 49 as well, and the two
    // language buttons make 24 + 1 + 24 = 49.
    controls_->composer.inputBox->setFixedHeight(49);
    controls_->composer.inputBox->setContextMenuPolicy(Qt::CustomContextMenu);
    row->addWidget(controls_->composer.inputBox, 1);

    controls_->composer.sendButton = new QPushButton(tr("Отправить"), area);
    controls_->composer.sendButton->setObjectName(QStringLiteral("Button1"));
    controls_->composer.sendButton->setIcon(icon("send")); // not a command: the picture
    QFont sendFont = controls_->composer.sendButton->font();
    sendFont.setBold(true);
    controls_->composer.sendButton->setFont(sendFont);
    controls_->composer.sendButton->setFixedSize(126, 49);
    row->addWidget(controls_->composer.sendButton);
    layout->addLayout(row);

    // This buffer and the next one are hidden working boxes for the text tools. Wrapping is off,
    // so a long line stays one line in them.
    controls_->textTools.translitBuffer = new QPlainTextEdit(area);
    controls_->textTools.translitBuffer->setObjectName(QStringLiteral("TranslMemo"));
    controls_->textTools.translitBuffer->setLineWrapMode(QPlainTextEdit::NoWrap);
    controls_->textTools.translitBuffer->hide();
    controls_->textTools.recodeBuffer = new QPlainTextEdit(area);
    controls_->textTools.recodeBuffer->setObjectName(QStringLiteral("CoderMemo"));
    controls_->textTools.recodeBuffer->setLineWrapMode(QPlainTextEdit::NoWrap);
    controls_->textTools.recodeBuffer->hide();
    return area;
}

// Builds the bottom strip for the connection's state. The button for accepting a file and the
// picture received also sit here but go to the dispatcher; the rest belongs to the connection.
QWidget* MainWindow::buildStatusPanel() {
    controls_->connection.statusPanel = new QWidget(this);
    controls_->connection.statusPanel->setObjectName(QStringLiteral("Panel3"));
    controls_->connection.statusPanel->setAttribute(Qt::WA_StyledBackground);
    controls_->connection.statusPanel->setFixedHeight(26);
    auto* row = new QHBoxLayout(controls_->connection.statusPanel);
    row->setContentsMargins(6, 2, 6, 2);
    row->setSpacing(6);
    auto* caption = new QLabel(tr("Статус:"), controls_->connection.statusPanel);
    row->addWidget(caption);
    controls_->connection.statusLabel = new QLabel(controls_->connection.statusPanel);
    controls_->connection.statusLabel->setObjectName(QStringLiteral("LabelStatus"));
    controls_->connection.statusLabel->setTextFormat(Qt::PlainText);
    QFont bold = controls_->connection.statusLabel->font();
    bold.setBold(true);
    controls_->connection.statusLabel->setFont(bold);
    row->addWidget(controls_->connection.statusLabel);
    controls_->dispatcher.acceptFileButton =
        new QPushButton(tr("Принять файл"), controls_->connection.statusPanel);
    controls_->dispatcher.acceptFileButton->setObjectName(QStringLiteral("sSpeedButton2"));
    controls_->dispatcher.acceptFileButton->setIcon(icon("acceptfile"));
    controls_->dispatcher.acceptFileButton->hide();
    row->addWidget(controls_->dispatcher.acceptFileButton);
    controls_->dispatcher.picture = new QLabel(controls_->connection.statusPanel);
    controls_->dispatcher.picture->setObjectName(QStringLiteral("ImagePrev"));
    // The panel's height of 26 less the margins of 2 above and below leaves exactly these 22
    // pixels. The picture is scaled to the label, so one of any size fills the square and cannot
    // stretch the panel.
    controls_->dispatcher.picture->setFixedSize(22, 22);
    controls_->dispatcher.picture->setScaledContents(true);
    row->addWidget(controls_->dispatcher.picture);
    row->addStretch(1);
    // Whether the connection is encrypted, shown while connected.
    controls_->connection.encryptionImage = new QLabel(controls_->connection.statusPanel);
    controls_->connection.encryptionImage->setObjectName(QStringLiteral("ImageEncryption"));
    controls_->connection.encryptionImage->setFixedSize(16, 16);
    controls_->connection.encryptionImage->hide();
    row->addWidget(controls_->connection.encryptionImage);
    controls_->connection.encryptionLabel = new QLabel(controls_->connection.statusPanel);
    controls_->connection.encryptionLabel->setObjectName(QStringLiteral("LabelEncryption"));
    controls_->connection.encryptionLabel->hide();
    row->addWidget(controls_->connection.encryptionLabel);
    controls_->connection.progress = new QProgressBar(controls_->connection.statusPanel);
    controls_->connection.progress->setObjectName(QStringLiteral("ProgressBar1"));
    controls_->connection.progress->setRange(0, 100);
    controls_->connection.progress->setFixedSize(150, 14);
    controls_->connection.progress->setTextVisible(false);
    controls_->connection.progress->hide();
    row->addWidget(controls_->connection.progress);
    // The strip starts hidden, and so do the button, the encryption signs and the progress bar in
    // it. Each has to be shown in its own right, since showing the panel does not show children
    // that were hidden explicitly.
    controls_->connection.statusPanel->hide();
    return controls_->connection.statusPanel;
}

// Makes the context menus of the contact list, the conversation views and the input box. The
// actions are only created and entered in the table here; the parts that receive them connect them
// to what they do. The window is the parent of the menus, so they outlive the parts.
void MainWindow::buildMenus() {
    controls_->contacts.menu = new QMenu(this);
    controls_->contacts.menu->setObjectName(QStringLiteral("PopupMenu1"));
    controls_->contacts.writeAction =
        menuItem(controls_->contacts.menu, tr("Написать пользователю"), "N1");
    controls_->contacts.writeAction->setIcon(icon("write"));
    controls_->contacts.menu->setDefaultAction(controls_->contacts.writeAction);
    controls_->contacts.menu->addSeparator();
    controls_->contacts.copyNickAction =
        menuItem(controls_->contacts.menu, tr("Скопировать ник"), "N2");
    controls_->contacts.copyNickAction->setIcon(icon("copynick"));
    controls_->contacts.ignoreAction = menuItem(controls_->contacts.menu, tr("Игнорировать"), "N3");
    controls_->contacts.ignoreAction->setIcon(icon("ignore"));
    controls_->contacts.menu->addSeparator();
    controls_->contacts.informationAction =
        menuItem(controls_->contacts.menu, tr("Информация"), "N4");
    controls_->contacts.informationAction->setIcon(icon("information"));

    controls_->views.menu = new QMenu(this);
    controls_->views.menu->setObjectName(QStringLiteral("PopupMenu2"));
    controls_->views.copyAction = menuItem(controls_->views.menu, tr("Копировать"), "N5");
    controls_->views.copyAllAction = menuItem(controls_->views.menu, tr("Копировать все"), "N8");
    controls_->views.menu->addSeparator();
    controls_->views.findAction = menuItem(controls_->views.menu, tr("Найти..."), "N7");
    controls_->views.menu->addSeparator();
    controls_->views.clearAction = menuItem(controls_->views.menu, tr("Очистить"), "N11");
    controls_->views.selectAllAction = menuItem(controls_->views.menu, tr("Выделить все"), "N6");

    controls_->composer.menu = new QMenu(this);
    controls_->composer.menu->setObjectName(QStringLiteral("PopupMenu3"));
    controls_->composer.cutAction = menuItem(controls_->composer.menu, tr("Вырезать"), "N12");
    controls_->composer.copyAction = menuItem(controls_->composer.menu, tr("Копировать"), "N13");
    controls_->composer.pasteAction = menuItem(controls_->composer.menu, tr("Вставить"), "N14");
    controls_->composer.deleteAction = menuItem(controls_->composer.menu, tr("Удалить"), "N15");
    controls_->composer.menu->addSeparator();
    controls_->composer.addLineAction =
        menuItem(controls_->composer.menu, tr("Добавить строку"), "Addline1");
    controls_->composer.addLineAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return));
    controls_->composer.addLineAction->setVisible(
        false); // Ctrl+Enter still adds a line, see Composer::onKeyPress
    // This separator belongs to the hidden entry above it and is hidden with it, so that no second
    // dividing line is left in the menu.
    QAction* hiddenSeparator = controls_->composer.menu->addSeparator();
    hiddenSeparator->setVisible(false);
    controls_->composer.clearAction = menuItem(controls_->composer.menu, tr("Очистить"), "N19");
    controls_->composer.selectAllAction =
        menuItem(controls_->composer.menu, tr("Выделить все"), "N18");
    controls_->composer.menu->addSeparator();
    controls_->composer.undoAction = menuItem(controls_->composer.menu, tr("Отмена"), "N16");
}
