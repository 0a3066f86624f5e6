#include "ui/main/mainwindow.h"

#include "core/emoticons.h"
#include "platform/clientsocket.h"
#include "platform/desktopalert.h"
#include "platform/errorbox.h"
#include "platform/finddialog.h"
#include "platform/flowlayout.h"
#include "platform/imagelist.h"
#include "platform/richview.h"
#include "platform/settingsstore.h"
#include "platform/skinmanager.h"
#include "platform/svgicon.h"
#include "ui/main/cueplayer.h"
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

const QColor kListBackground(234, 242, 251);
const QColor kTitleColour(59, 90, 130);

QIcon icon(const char* name) {
    return svgIcon(QStringLiteral(":/resources/icons/%1.svg").arg(QLatin1String(name)));
}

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

QLabel* iconLabel(const char* name, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setPixmap(icon(name).pixmap(QSize(24, 24)));
    label->setFixedSize(28, 28);
    return label;
}

QWidget* headerPanel(QWidget* parent, QHBoxLayout** layout) {
    auto* panel = new QWidget(parent);
    panel->setObjectName(QStringLiteral("HeaderPanel"));
    panel->setAttribute(Qt::WA_StyledBackground);
    panel->setFixedHeight(40);
    *layout = new QHBoxLayout(panel);
    (*layout)->setContentsMargins(6, 2, 6, 2);
    (*layout)->setSpacing(6);
    return panel;
}

QToolButton* bigButton(const QString& caption, const char* iconName, int width, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setText(caption);
    button->setIcon(icon(iconName));
    button->setIconSize(QSize(32, 32));
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    button->setFixedSize(width, 65);
    QFont captionFont = button->font();
    captionFont.setLetterSpacing(QFont::PercentageSpacing, 95);
    button->setFont(captionFont);
    button->setAutoRaise(true);
    button->setAccessibleName(caption);
    return button;
}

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

QAction* menuItem(QMenu* menu, const QString& caption, const char* name) {
    QAction* action = menu->addAction(caption);
    action->setObjectName(QLatin1String(name));
    return action;
}

} // namespace

MainWindow::MainWindow(Options& options, QWidget* parent) : QMainWindow(parent), options_(options) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Tolvane 1.6"));
    setWindowIcon(icon("tolvane"));
    setMinimumSize(580, 465);
    QFont base(QStringLiteral("Tahoma"));
    base.setPixelSize(11);
    setFont(base);

    cues_ = new CuePlayer(this);
    skinManager_ = new SkinManager(this);
    modernEmoticons_ = std::make_unique<ImageList>(
        QStringLiteral("new"),
        ImageList::numberedFiles(QStringLiteral(":/resources/emoticons/new"), emoticons::Count),
        QSize(19, 19));
    classicEmoticons_ = std::make_unique<ImageList>(
        QStringLiteral("classic"),
        ImageList::numberedFiles(QStringLiteral(":/resources/emoticons/classic"), emoticons::Count),
        QSize(19, 19));
    formatImages_ =
        std::make_unique<ImageList>(QStringLiteral("format"),
                                    QStringList{QStringLiteral(":/resources/icons/bold.svg"),
                                                QStringLiteral(":/resources/icons/italic.svg"),
                                                QStringLiteral(":/resources/icons/underline.svg")},
                                    QSize(19, 19));

    buildWindow();
    buildMenus();
    createParts();
    wireUp();
    loadWindowValues();
}

MainWindow::~MainWindow() = default;

// Each part gets the controls it owns and the narrow interfaces of the parts it uses.
void MainWindow::createParts() {
    connection_ = new Connection(options_, *cues_, connectionControls_, this);
    ban_ = new BanState(options_, banControls_, this);
    contacts_ = new ContactList(options_, *connection_, *cues_, contactControls_, this);
    views_ =
        new ConversationViews(options_, *contacts_, modernEmoticons_.get(), viewControls_, this);
    composer_ = new Composer(options_, *connection_, *contacts_, *ban_, *views_, *cues_,
                             composerControls_, this);
    dispatcher_ = new Dispatcher(options_, *connection_, *views_, *composer_, *contacts_, *ban_,
                                 *cues_, dispatcherControls_, this);
    textToolControls_.inputBox = composerControls_.inputBox;
    textTools_ = new TextTools(textToolControls_, this);
    news_ = new NewsLine(options_, newsControls_, this);
    connection_->setHistorySource([this] { return views_->publicText(); });
}

// Every signal of the window meets its handler here, each through the error box wrapper.
void MainWindow::wireUp() {
    const Connection::Controls& cc = connectionControls_;
    const ConversationViews::Controls& vc = viewControls_;
    const Composer::Controls& pc = composerControls_;
    const ContactList::Controls& lc = contactControls_;
    const TextTools::Controls& tc = textToolControls_;
    Connection* link = connection_;
    ConversationViews* views = views_;
    Composer* composer = composer_;
    ContactList* contacts = contacts_;
    TextTools* tools = textTools_;

    // top bar
    connect(cc.connectButton, &QToolButton::clicked, link,
            handler(link, &Connection::openConnection));
    connect(cc.disconnectButton, &QToolButton::clicked, link,
            handler(link, &Connection::closeConnection));
    connect(infoButton_, &QToolButton::clicked, this, handler(this, &MainWindow::openInformation));
    connect(optionsButton_, &QToolButton::clicked, this, handler(this, &MainWindow::openOptions));
    connect(aboutButton_, &QToolButton::clicked, this, handler(this, &MainWindow::openAbout));
    connect(exitButton_, &QToolButton::clicked, this, handler(this, &MainWindow::quit));
    connect(cc.changeNickButton, &QToolButton::clicked, link,
            handler(link, &Connection::changeNick));
    connect(link, &Connection::nickLabelDoubleClicked, this,
            handler(this, &MainWindow::openInformation));

    // connection
    ClientSocket* socket = link->socket();
    connect(socket, &ClientSocket::lookup, link, handler(link, &Connection::onLookup));
    connect(socket, &ClientSocket::connecting, link, handler(link, &Connection::onConnecting));
    connect(socket, &ClientSocket::connected, link, handler(link, &Connection::onConnected));
    connect(socket, &ClientSocket::disconnected, link, handler(link, &Connection::onDisconnected));
    connect(socket, &ClientSocket::error, link, handler(link, &Connection::onError));
    connect(link->statusTimer(), &QTimer::timeout, link, handler(link, &Connection::onStatusTick));
    connect(link->reconnectTimer(), &QTimer::timeout, link,
            handler(link, &Connection::onReconnectTick));
    connect(link, &Connection::historyLoaded, views,
            handler(views, &ConversationViews::showHistory));
    connect(link, &Connection::chatOpened, composer,
            [composer] { guarded([composer] { composer->setEmoticonsEnabled(true); }); });
    connect(link, &Connection::established, news_, handler(news_, &NewsLine::fetch));
    connect(link, &Connection::disconnected, this, [this] {
        guarded([this] {
            ban_->hideIndicators();
            composer_->setEmoticonsEnabled(false);
            contacts_->clearRoster();
        });
    });
    connect(link, &Connection::failed, this, [this] {
        guarded([this] {
            composer_->setEmoticonsEnabled(false);
            contacts_->clearRoster();
        });
    });
    connect(link, &Connection::connectedTick, ban_, handler(ban_, &BanState::showIndicator));

    // received commands, ban, alert
    connect(socket, &ClientSocket::readyRead, dispatcher_,
            handler(dispatcher_, &Dispatcher::onSocketRead));
    connect(dispatcherControls_.acceptFileButton, &QPushButton::clicked, dispatcher_,
            handler(dispatcher_, &Dispatcher::acceptFile));
    connect(dispatcher_, &Dispatcher::exitRequested, this, &MainWindow::exitRequested);
    connect(dispatcher_->alert(), &DesktopAlert::messageClicked, this,
            handler(this, &MainWindow::restoreFromAlert));
    connect(ban_->timer(), &QTimer::timeout, ban_, handler(ban_, &BanState::onTick));

    // conversation views
    connect(vc.publicView->document(), &QTextDocument::contentsChanged, views,
            handler(views, &ConversationViews::onPublicChanged));
    connect(vc.privateView->document(), &QTextDocument::contentsChanged, views,
            handler(views, &ConversationViews::onPrivateChanged));
    connect(vc.publicView, &RichView::urlClick, views,
            handler(views, &ConversationViews::openLink));
    connect(vc.privateView, &RichView::urlClick, views,
            handler(views, &ConversationViews::openLink));
    connect(views->findDialog(), &FindDialog::textNotFound, views,
            handler(views, &ConversationViews::onTextNotFound));
    connect(views, &ConversationViews::inputFocusRequested, composer,
            handler(composer, &Composer::focusInput));
    connect(vc.copyAction, &QAction::triggered, views, handler(views, &ConversationViews::copy));
    connect(vc.copyAllAction, &QAction::triggered, views,
            handler(views, &ConversationViews::copyAll));
    connect(vc.findAction, &QAction::triggered, views, handler(views, &ConversationViews::find));
    connect(vc.clearAction, &QAction::triggered, views,
            handler(views, &ConversationViews::clearPublic));
    connect(vc.selectAllAction, &QAction::triggered, views,
            handler(views, &ConversationViews::selectAll));
    connect(vc.findButton, &QToolButton::clicked, views, handler(views, &ConversationViews::find));
    connect(vc.clearButton, &QToolButton::clicked, views,
            handler(views, &ConversationViews::clearPublic));
    connect(vc.boldAction, &QAction::triggered, views,
            handler(views, &ConversationViews::toggleBold));
    connect(vc.italicAction, &QAction::triggered, views,
            handler(views, &ConversationViews::toggleItalic));
    connect(vc.underlineAction, &QAction::triggered, views,
            handler(views, &ConversationViews::toggleUnderline));

    // composer
    connect(pc.sendButton, &QPushButton::clicked, composer,
            handler(composer, &Composer::sendMessage));
    connect(pc.inputBox, &QPlainTextEdit::textChanged, composer,
            handler(composer, &Composer::onTextChanged));
    for (QAction* action : pc.emoticonActions)
        connect(action, &QAction::triggered, composer, [composer, action] {
            guarded([&] { composer->insertEmoticon(action->data().toInt()); });
        });
    connect(pc.quoteButton, &QToolButton::clicked, composer, handler(composer, &Composer::quote));
    connect(pc.addLineButton, &QToolButton::clicked, composer,
            handler(composer, &Composer::addLine));
    connect(pc.addLineAction, &QAction::triggered, composer, handler(composer, &Composer::addLine));
    connect(pc.cutAction, &QAction::triggered, pc.inputBox, &QPlainTextEdit::cut);
    connect(pc.copyAction, &QAction::triggered, pc.inputBox, &QPlainTextEdit::copy);
    connect(pc.pasteAction, &QAction::triggered, pc.inputBox, &QPlainTextEdit::paste);
    connect(pc.deleteAction, &QAction::triggered, pc.inputBox,
            [box = pc.inputBox] { box->textCursor().removeSelectedText(); });
    connect(pc.clearAction, &QAction::triggered, pc.inputBox, &QPlainTextEdit::clear);
    connect(pc.selectAllAction, &QAction::triggered, pc.inputBox, &QPlainTextEdit::selectAll);
    connect(pc.undoAction, &QAction::triggered, pc.inputBox, &QPlainTextEdit::undo);
    connect(pc.menu, &QMenu::aboutToShow, composer,
            handler(composer, &Composer::onMenuAboutToShow));

    // contacts
    connect(lc.writeAction, &QAction::triggered, contacts,
            handler(contacts, &ContactList::writeToContact));
    connect(lc.copyNickAction, &QAction::triggered, contacts,
            handler(contacts, &ContactList::copyNick));
    connect(lc.ignoreAction, &QAction::triggered, contacts,
            handler(contacts, &ContactList::ignoreContact));
    connect(lc.informationAction, &QAction::triggered, contacts,
            handler(contacts, &ContactList::requestInformation));
    connect(lc.privateBox, &QCheckBox::toggled, contacts,
            handler(contacts, &ContactList::onPrivateToggled));
    connect(contacts, &ContactList::nickChosen, composer, handler(composer, &Composer::appendNick));
    connect(contacts, &ContactList::addressRequested, composer,
            handler(composer, &Composer::address));

    // text tools
    connect(tc.translitButton, &QToolButton::clicked, tools,
            handler(tools, &TextTools::transliterate));
    connect(tc.recodeButton, &QToolButton::clicked, tools, handler(tools, &TextTools::recode));
    connect(tc.russianButton, &QToolButton::clicked, tools,
            handler(tools, &TextTools::chooseRussian));
    connect(tc.englishButton, &QToolButton::clicked, tools,
            handler(tools, &TextTools::chooseEnglish));
    connect(tools->languageTimer(), &QTimer::timeout, tools,
            handler(tools, &TextTools::onLanguageTick));

    // options
    connect(&options_, &Options::skinChanged, skinManager_,
            handler(skinManager_, &SkinManager::setActive));
    connect(&options_, &Options::skinNameChanged, this, handler(this, &MainWindow::applySkinName));
    connect(&options_, &Options::alwaysOnTopChanged, this,
            handler(this, &MainWindow::setAlwaysOnTop));
    connect(&options_, &Options::autoConnectChanged, link,
            handler(link, &Connection::setAutoReconnect));
    connect(&options_, &Options::smilesChanged, this, handler(this, &MainWindow::applyEmoticonSet));
    connect(&options_, &Options::fontChanged, views,
            handler(views, &ConversationViews::setConversationFont));
    connect(&options_, &Options::privateChatChanged, views,
            handler(views, &ConversationViews::setPrivateTabs));

    link->statusTimer()->start();
    tools->languageTimer()->start();
}

void MainWindow::setDialogs(DialogSource options, DialogSource information, DialogSource about) {
    optionsDialog_ = std::move(options);
    informationDialog_ = std::move(information);
    aboutDialog_ = std::move(about);
}

void MainWindow::loadWindowValues() {
    SettingsStore store;
    store.open();
    contacts_->setPrivate(store.readBool(QStringLiteral("Private"), false));
    // The minimum size holds for each value as it is applied.
    const int height = store.readInt(QStringLiteral("Height"), 450);
    resize(width(), qMax(minimumHeight(), height));
    const int width = store.readInt(QStringLiteral("Width"), 635);
    resize(qMax(minimumWidth(), width), this->height());
    const int left = store.readInt(QStringLiteral("Left"), 450);
    move(left, y());
    const int top = store.readInt(QStringLiteral("Top"), 350);
    move(x(), top);
    placeWithinScreen();
    views_->setCurrentPage(store.readInt(QStringLiteral("Page"), 0));
    store.close();

    enableTools();
}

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
        placedOnShow_ = true;
        auto* wait = new QTimer(this);
        wait->setInterval(0); // the first look as soon as the show has been handled
        connect(wait, &QTimer::timeout, this, [this, wait, ticks = 0]() mutable {
            wait->setInterval(50);
            const bool framed = frameGeometry() != geometry();
            if (framed)
                placeWithinScreen();
            if (framed || ++ticks >= 40) {
                wait->stop();
                wait->deleteLater();
            }
        });
        wait->start();
    }
}

void MainWindow::placeWithinScreen() {
    QScreen* screen = QGuiApplication::screenAt(geometry().center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    const QMargins frame = isVisible() ? QMargins(geometry().left() - frameGeometry().left(),
                                                  geometry().top() - frameGeometry().top(),
                                                  frameGeometry().right() - geometry().right(),
                                                  frameGeometry().bottom() - geometry().bottom())
                                       : QMargins();
    const int frameWidth = frame.left() + frame.right();
    const int frameHeight = frame.top() + frame.bottom();
    const QSize fitted(qMax(minimumWidth(), qMin(width(), area.width() - frameWidth)),
                       qMax(minimumHeight(), qMin(height(), area.height() - frameHeight)));
    if (fitted != size())
        resize(fitted);
    const int outerWidth = fitted.width() + frameWidth;
    const int outerHeight = fitted.height() + frameHeight;
    // Left and top win where the window is larger than the area even so.
    const int left = qMax(area.left(), qMin(x(), area.left() + area.width() - outerWidth));
    const int top = qMax(area.top(), qMin(y(), area.top() + area.height() - outerHeight));
    if (QPoint(left, top) != pos())
        move(left, top);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // Closing disconnects first and is never refused.
    guarded([this] { connection_->closeConnection(); });
    dispatcher_->alert()->hide();
    views_->hideFind();
    event->accept();
    QApplication::quit();
}

void MainWindow::openOptions() {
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

void MainWindow::quit() {
    close();
}

void MainWindow::restoreFromAlert() {
    // Back to the state the window had before it was minimized: a maximized window comes
    // back maximized.
    if (isMinimized()) {
        setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
        show();
        raise();
        activateWindow();
    }
}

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
}

void MainWindow::setAlwaysOnTop(bool onTop) {
    // Before the first show there is no window on the screen yet, and the flag is taken
    // when it is made; changing it the ordinary way would re-parent the window and restyle
    // every widget in it.
    if (!testAttribute(Qt::WA_WState_Created)) {
        overrideWindowFlags(onTop ? windowFlags() | Qt::WindowStaysOnTopHint
                                  : windowFlags() & ~Qt::WindowStaysOnTopHint);
        return;
    }
    const bool wasVisible = isVisible();
    setWindowFlag(Qt::WindowStaysOnTopHint, onTop);
    // Changing the flag hides a visible window, and showing it again puts it in front of
    // everything, also of the options dialog the change was made in: that dialog is raised
    // again, or it would hide behind the window it blocks.
    if (wasVisible) {
        show();
        if (QWidget* modal = QApplication::activeModalWidget(); modal && modal != this) {
            modal->raise();
            modal->activateWindow();
        }
    }
}

void MainWindow::buildWindow() {
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(buildTopBar());

    splitter_ = new QSplitter(Qt::Horizontal, central);
    splitter_->setObjectName(QStringLiteral("Splitter1"));
    splitter_->setHandleWidth(2);
    splitter_->setChildrenCollapsible(false);
    splitter_->addWidget(buildConversationArea());
    splitter_->addWidget(buildContactPanel());
    splitter_->setStretchFactor(0, 1);
    splitter_->setStretchFactor(1, 0);
    layout->addWidget(splitter_, 1);
    layout->addWidget(buildInputArea());
    layout->addWidget(buildStatusPanel());
    setCentralWidget(central);
    resize(635, 465);
    splitter_->setSizes({635 - 187, 187});
}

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
    connectionControls_.connectButton =
        bigButton(QStringLiteral("Подключиться"), "connect", 89, bar);
    connectionControls_.connectButton->setObjectName(QStringLiteral("Button2"));
    connectionControls_.disconnectButton =
        bigButton(QStringLiteral("Отключиться"), "disconnect", 89, bar);
    connectionControls_.disconnectButton->setObjectName(QStringLiteral("Button3"));
    connectionControls_.disconnectButton->setEnabled(false);
    infoButton_ = bigButton(QStringLiteral("Сведения"), "info", 89, bar);
    infoButton_->setObjectName(QStringLiteral("sSpeedButton7"));
    optionsButton_ = bigButton(QStringLiteral("Настройки"), "settings", 89, bar);
    optionsButton_->setObjectName(QStringLiteral("sSpeedButton4"));
    aboutButton_ = bigButton(QStringLiteral("Информация"), "about", 89, bar);
    aboutButton_->setObjectName(QStringLiteral("sSpeedButton1"));
    exitButton_ = bigButton(QStringLiteral("Выход"), "exit", 85, bar);
    exitButton_->setObjectName(QStringLiteral("sSpeedButton5"));
    for (QToolButton* b : {connectionControls_.connectButton, connectionControls_.disconnectButton,
                           infoButton_, optionsButton_, aboutButton_, exitButton_})
        row->addWidget(b);
    row->addStretch(1);
    return bar;
}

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
    headerRow->addWidget(titleLabel(QStringLiteral("Список пользователей"), header), 1);
    layout->addWidget(header);

    contactControls_.list = new QTreeWidget(panel);
    contactControls_.list->setObjectName(QStringLiteral("ListView1"));
    contactControls_.list->setColumnCount(1);
    contactControls_.list->setHeaderLabels({QStringLiteral("В сети (0)")});
    contactControls_.list->setRootIsDecorated(false);
    contactControls_.list->setSelectionMode(QAbstractItemView::SingleSelection);
    contactControls_.list->setSelectionBehavior(QAbstractItemView::SelectRows);
    contactControls_.list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    contactControls_.list->setIconSize(QSize(16, 16));
    contactControls_.list->header()->setStretchLastSection(true);
    contactControls_.list->header()->setMinimumSectionSize(150);
    contactControls_.list->header()->setSectionsClickable(false);
    contactControls_.list->setContextMenuPolicy(Qt::CustomContextMenu);
    contactControls_.list->setAccessibleName(QStringLiteral("Список пользователей"));
    QPalette listPalette = contactControls_.list->palette();
    listPalette.setColor(QPalette::Base, kListBackground);
    listPalette.setColor(QPalette::Text, Qt::black);
    contactControls_.list->setPalette(listPalette);
    layout->addWidget(contactControls_.list, 1);

    auto* footer = new QWidget(panel);
    footer->setFixedHeight(23);
    auto* footerRow = new QHBoxLayout(footer);
    footerRow->setContentsMargins(6, 0, 6, 0);
    contactControls_.privateBox = new QCheckBox(QStringLiteral("Личное сообщение"), footer);
    contactControls_.privateBox->setObjectName(QStringLiteral("CheckBox1"));
    contactControls_.privateBox->setToolTip(
        QStringLiteral("Позволяет отправить приватное сообщение выбранному пользователю"));
    footerRow->addWidget(contactControls_.privateBox);
    footerRow->addStretch(1);
    layout->addWidget(footer);

    contactControls_.roster = new QListWidget(panel);
    contactControls_.roster->setObjectName(QStringLiteral("ListBox1"));
    contactControls_.roster->hide();
    contactControls_.versions = new QListWidget(panel);
    contactControls_.versions->setObjectName(QStringLiteral("ListBoxVersions"));
    contactControls_.versions->hide();
    contactControls_.clipboardBuffer = new QPlainTextEdit(panel);
    contactControls_.clipboardBuffer->setObjectName(QStringLiteral("MemoBuffer"));
    contactControls_.clipboardBuffer->hide();
    return panel;
}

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
    headerRow->addWidget(titleLabel(QStringLiteral("Диалог чата"), header));
    banControls_.banImage = new QToolButton(header);
    banControls_.banImage->setObjectName(QStringLiteral("BanImage"));
    banControls_.banImage->setIcon(icon("ban"));
    banControls_.banImage->setIconSize(QSize(20, 20));
    banControls_.banImage->setAutoRaise(true);
    banControls_.banImage->setFocusPolicy(Qt::NoFocus);
    banControls_.banImage->setAttribute(Qt::WA_TransparentForMouseEvents);
    banControls_.banImage->setToolTip(QStringLiteral("У вас бан чата"));
    banControls_.banImage->setAccessibleName(QStringLiteral("У вас бан чата"));
    banControls_.banImage->hide();
    headerRow->addWidget(banControls_.banImage);
    banControls_.banBar = new QProgressBar(header);
    banControls_.banBar->setObjectName(QStringLiteral("ProgressBarBan"));
    banControls_.banBar->setRange(0, 60000);
    banControls_.banBar->setValue(0);
    banControls_.banBar->setTextVisible(false);
    banControls_.banBar->setFixedSize(90, 12);
    banControls_.banBar->setToolTip(QStringLiteral("Время бана"));
    banControls_.banBar->setAccessibleName(QStringLiteral("Время бана"));
    banControls_.banBar->hide();
    headerRow->addWidget(banControls_.banBar);
    headerRow->addStretch(1);
    connectionControls_.nickLabel = new QLabel(header);
    connectionControls_.nickLabel->setObjectName(QStringLiteral("LabelNick"));
    connectionControls_.nickLabel->setTextFormat(Qt::PlainText);
    connectionControls_.nickLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QFont nickFont = connectionControls_.nickLabel->font();
    nickFont.setBold(true);
    connectionControls_.nickLabel->setFont(nickFont);
    QPalette nickPalette = connectionControls_.nickLabel->palette();
    nickPalette.setColor(QPalette::WindowText, kTitleColour);
    connectionControls_.nickLabel->setPalette(nickPalette);
    connectionControls_.nickLabel->hide();
    headerRow->addWidget(connectionControls_.nickLabel);
    connectionControls_.changeNickButton = new QToolButton(header);
    connectionControls_.changeNickButton->setObjectName(QStringLiteral("ChangeNick"));
    connectionControls_.changeNickButton->setIcon(icon("changenick"));
    connectionControls_.changeNickButton->setIconSize(QSize(20, 20));
    connectionControls_.changeNickButton->setAutoRaise(true);
    connectionControls_.changeNickButton->setToolTip(QStringLiteral("Изменить ник"));
    connectionControls_.changeNickButton->setAccessibleName(QStringLiteral("Изменить ник"));
    connectionControls_.changeNickButton->setEnabled(false);
    headerRow->addWidget(connectionControls_.changeNickButton);
    layout->addWidget(header);

    viewControls_.pages = new QTabWidget(area);
    viewControls_.pages->setObjectName(QStringLiteral("PageControl1"));
    viewControls_.pages->setDocumentMode(true);
    auto* publicPage = new QWidget(viewControls_.pages);
    publicPage->setObjectName(QStringLiteral("TabSheetPublic"));
    auto* publicLayout = new QVBoxLayout(publicPage);
    publicLayout->setContentsMargins(0, 0, 0, 0);
    viewControls_.publicView = new RichView(publicPage);
    viewControls_.publicView->setObjectName(QStringLiteral("Memo1"));
    viewControls_.publicView->setAccessibleName(QStringLiteral("Общий чат"));
    publicLayout->addWidget(viewControls_.publicView);
    newsControls_.lines = new QPlainTextEdit(publicPage);
    newsControls_.lines->setObjectName(QStringLiteral("MemoInfo"));
    newsControls_.lines->hide();
    auto* privatePage = new QWidget(viewControls_.pages);
    privatePage->setObjectName(QStringLiteral("TabSheetPrivate"));
    auto* privateLayout = new QVBoxLayout(privatePage);
    privateLayout->setContentsMargins(0, 0, 0, 0);
    viewControls_.privateView = new RichView(privatePage);
    viewControls_.privateView->setObjectName(QStringLiteral("MemoPrivate"));
    viewControls_.privateView->setAccessibleName(QStringLiteral("Личный чат"));
    privateLayout->addWidget(viewControls_.privateView);
    viewControls_.pages->addTab(publicPage, QStringLiteral("Общий чат"));
    viewControls_.pages->addTab(privatePage, QStringLiteral("Личный чат"));
    QFont viewFont(QStringLiteral("Tahoma"));
    viewFont.setPixelSize(13);
    for (RichView* view : {viewControls_.publicView, viewControls_.privateView}) {
        view->setFont(viewFont);
        view->document()->setDefaultFont(viewFont);
        view->setContextMenuPolicy(Qt::CustomContextMenu);
    }
    layout->addWidget(viewControls_.pages, 1);

    auto* footer = new QWidget(area);
    footer->setFixedHeight(23);
    auto* footerRow = new QHBoxLayout(footer);
    footerRow->setContentsMargins(6, 0, 6, 0);
    footerRow->setSpacing(4);
    viewControls_.typingImage = new QToolButton(footer);
    viewControls_.typingImage->setObjectName(QStringLiteral("WriteImage"));
    viewControls_.typingImage->setIcon(icon("typing"));
    viewControls_.typingImage->setIconSize(QSize(16, 16));
    viewControls_.typingImage->setAutoRaise(true);
    viewControls_.typingImage->setFocusPolicy(Qt::NoFocus);
    viewControls_.typingImage->setAccessibleName(QStringLiteral("Вам печатают сообщение"));
    viewControls_.typingImage->hide();
    footerRow->addWidget(viewControls_.typingImage);
    viewControls_.typingLabel = new QLabel(QStringLiteral("? печатает вам сообщение..."), footer);
    viewControls_.typingLabel->setObjectName(QStringLiteral("LabelWrite"));
    viewControls_.typingLabel->setTextFormat(Qt::PlainText);
    viewControls_.typingLabel->hide();
    footerRow->addWidget(viewControls_.typingLabel);
    footerRow->addStretch(1);
    newsControls_.label = new QLabel(footer);
    newsControls_.label->setObjectName(QStringLiteral("LabelInformation"));
    footerRow->addWidget(newsControls_.label);
    layout->addWidget(footer);
    return area;
}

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
    composerControls_.addLineButton =
        smallButton(QStringLiteral("Добавить строку"), icon("addline"), editBar);
    composerControls_.addLineButton->setObjectName(QStringLiteral("ToolButton23"));
    composerControls_.quoteButton =
        smallButton(QStringLiteral("Цитировать"), icon("quote"), editBar);
    composerControls_.quoteButton->setObjectName(QStringLiteral("ToolButton21"));
    textToolControls_.translitButton =
        smallButton(QStringLiteral("Транслит"), icon("translit"), editBar);
    textToolControls_.translitButton->setObjectName(QStringLiteral("ToolButton26"));
    textToolControls_.recodeButton =
        smallButton(QStringLiteral("Перекодировать"), icon("recode"), editBar);
    textToolControls_.recodeButton->setObjectName(QStringLiteral("ToolButton25"));
    editBar->addWidget(composerControls_.addLineButton);
    editBar->addSeparator();
    editBar->addWidget(composerControls_.quoteButton);
    editBar->addSeparator();
    editBar->addWidget(textToolControls_.translitButton);
    editBar->addWidget(textToolControls_.recodeButton);
    flow->addWidget(editBar);

    composerControls_.emoticonBar = makeBar("ToolBar1");
    struct EmoticonAction {
        const char* name;
        int index;
        const char* hint;
    };
    const EmoticonAction bar[] = {
        {"actSmile", 11, "Улыбка"},         {"actFrown", 5, "Грусть"},
        {"actWink", 15, "Подмигивание"},    {"actLaughing", 8, "Смех"},
        {"actSurprised", 12, "Удивление"},  {"actCry", 2, "Плач"},
        {"actTongue", 13, "Язык"},          {"actEmbarressed", 3, "Смущение"},
        {"actKiss", 7, "Поцелуй"},          {"actSealed", 10, "Молчание"},
        {"actUndecided", 14, "В раздумье"}, {"actCool", 1, "Круто"},
        {"actFoot", 4, "Сказал глупость"},  {"actYell", 0, "Крик"},
        {"actMoney", 9, "Деньги"},          {"actInnocent", 6, "Ангел"},
    };
    for (const EmoticonAction& e : bar) {
        auto* action = new QAction(QString::fromUtf8(e.hint), this);
        action->setObjectName(QLatin1String(e.name));
        action->setData(e.index); // the action's image index is its emoticon index
        // The actions start with the pictures of the starting set; a stored
        // "no emoticons" choice hides the bar but leaves them as they are.
        action->setIcon(modernEmoticons_->icon(e.index));
        action->setToolTip(QStringLiteral("%1  %2").arg(QString::fromUtf8(e.hint),
                                                        QLatin1String(emoticons::Codes[e.index])));
        composerControls_.emoticonActions.append(action);
        auto* button = new QToolButton(composerControls_.emoticonBar);
        button->setDefaultAction(action);
        button->setFixedSize(26, 25);
        button->setIconSize(QSize(19, 19));
        button->setAutoRaise(true);
        button->setAccessibleName(QString::fromUtf8(e.hint));
        composerControls_.emoticonBar->addWidget(button);
        composerControls_.emoticonButtons.append(button);
    }
    composerControls_.emoticonBar->setEnabled(false);
    flow->addWidget(composerControls_.emoticonBar);

    auto* formatBar = makeBar("ToolBarFormat");
    struct FormatAction {
        QAction** action;
        const char* name;
        const char* hint;
    };
    const FormatAction formats[] = {
        {&viewControls_.boldAction, "actBold", "Жирный"},
        {&viewControls_.italicAction, "actItalic", "Курсив"},
        {&viewControls_.underlineAction, "actUnderline", "Подчеркнутый"}};
    int formatIndex = 0;
    for (const FormatAction& f : formats) {
        auto* action = new QAction(QLatin1String(f.name), this);
        action->setObjectName(QLatin1String(f.name));
        action->setToolTip(QString::fromUtf8(f.hint));
        action->setIcon(formatImages_->icon(formatIndex++));
        action->setCheckable(true);
        *f.action = action;
        auto* button = smallButton(QString::fromUtf8(f.hint), action->icon(), formatBar);
        button->setDefaultAction(action);
        button->setToolTip(QString::fromUtf8(f.hint));
        formatBar->addWidget(button);
        viewControls_.formatButtons.append(button);
    }
    flow->addWidget(formatBar);

    auto* viewBar = makeBar("ToolBarView");
    viewControls_.findButton = smallButton(QStringLiteral("Поиск в тексте"), icon("find"), viewBar);
    viewControls_.findButton->setObjectName(QStringLiteral("ToolButton22"));
    viewControls_.clearButton =
        smallButton(QStringLiteral("Очистить разговор"), icon("clear"), viewBar);
    viewControls_.clearButton->setObjectName(QStringLiteral("ToolButton20"));
    viewBar->addWidget(viewControls_.findButton);
    viewBar->addWidget(viewControls_.clearButton);
    flow->addWidget(viewBar);
    layout->addWidget(strip);

    auto* row = new QHBoxLayout;
    row->setSpacing(4);
    auto* languages = new QVBoxLayout;
    languages->setSpacing(1);
    textToolControls_.russianButton = new QToolButton(area);
    textToolControls_.russianButton->setObjectName(QStringLiteral("sSpeedButton8"));
    textToolControls_.russianButton->setIcon(icon("lang_ru"));
    textToolControls_.russianButton->setIconSize(QSize(24, 16));
    textToolControls_.russianButton->setCheckable(true);
    textToolControls_.russianButton->setChecked(true);
    textToolControls_.russianButton->setAutoExclusive(true);
    textToolControls_.russianButton->setFixedSize(30, 24);
    textToolControls_.russianButton->setToolTip(QStringLiteral("Переключиться на русский язык"));
    textToolControls_.russianButton->setAccessibleName(
        QStringLiteral("Переключиться на русский язык"));
    textToolControls_.englishButton = new QToolButton(area);
    textToolControls_.englishButton->setObjectName(QStringLiteral("sSpeedButton9"));
    textToolControls_.englishButton->setIcon(icon("lang_en"));
    textToolControls_.englishButton->setIconSize(QSize(24, 16));
    textToolControls_.englishButton->setCheckable(true);
    textToolControls_.englishButton->setAutoExclusive(true);
    textToolControls_.englishButton->setFixedSize(30, 24);
    textToolControls_.englishButton->setToolTip(QStringLiteral("Переключиться на английский язык"));
    textToolControls_.englishButton->setAccessibleName(
        QStringLiteral("Переключиться на английский язык"));
    languages->addWidget(textToolControls_.russianButton);
    languages->addWidget(textToolControls_.englishButton);
    row->addLayout(languages);

    composerControls_.inputBox = new QPlainTextEdit(area);
    composerControls_.inputBox->setObjectName(QStringLiteral("Edit1"));
    composerControls_.inputBox->setAccessibleName(QStringLiteral("Сообщение"));
    composerControls_.inputBox->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    composerControls_.inputBox->setTabChangesFocus(true);
    QFont editFont(QStringLiteral("Tahoma"));
    editFont.setPixelSize(11);
    composerControls_.inputBox->setFont(editFont);
    QPalette editPalette = composerControls_.inputBox->palette();
    editPalette.setColor(QPalette::Base, kListBackground);
    editPalette.setColor(QPalette::Text, Qt::black);
    composerControls_.inputBox->setPalette(editPalette);
    composerControls_.inputBox->setFixedHeight(49);
    composerControls_.inputBox->setContextMenuPolicy(Qt::CustomContextMenu);
    row->addWidget(composerControls_.inputBox, 1);

    composerControls_.sendButton = new QPushButton(QStringLiteral("Отправить"), area);
    composerControls_.sendButton->setObjectName(QStringLiteral("Button1"));
    composerControls_.sendButton->setIcon(icon("send"));
    QFont sendFont = composerControls_.sendButton->font();
    sendFont.setBold(true);
    composerControls_.sendButton->setFont(sendFont);
    composerControls_.sendButton->setFixedSize(126, 49);
    row->addWidget(composerControls_.sendButton);
    layout->addLayout(row);

    textToolControls_.translitBuffer = new QPlainTextEdit(area);
    textToolControls_.translitBuffer->setObjectName(QStringLiteral("TranslMemo"));
    textToolControls_.translitBuffer->setLineWrapMode(QPlainTextEdit::NoWrap);
    textToolControls_.translitBuffer->hide();
    textToolControls_.recodeBuffer = new QPlainTextEdit(area);
    textToolControls_.recodeBuffer->setObjectName(QStringLiteral("CoderMemo"));
    textToolControls_.recodeBuffer->setLineWrapMode(QPlainTextEdit::NoWrap);
    textToolControls_.recodeBuffer->hide();
    return area;
}

QWidget* MainWindow::buildStatusPanel() {
    connectionControls_.statusPanel = new QWidget(this);
    connectionControls_.statusPanel->setObjectName(QStringLiteral("Panel3"));
    connectionControls_.statusPanel->setAttribute(Qt::WA_StyledBackground);
    connectionControls_.statusPanel->setFixedHeight(26);
    auto* row = new QHBoxLayout(connectionControls_.statusPanel);
    row->setContentsMargins(6, 2, 6, 2);
    row->setSpacing(6);
    auto* caption = new QLabel(QStringLiteral("Статус:"), connectionControls_.statusPanel);
    row->addWidget(caption);
    connectionControls_.statusLabel = new QLabel(connectionControls_.statusPanel);
    connectionControls_.statusLabel->setObjectName(QStringLiteral("LabelStatus"));
    connectionControls_.statusLabel->setTextFormat(Qt::PlainText);
    QFont bold = connectionControls_.statusLabel->font();
    bold.setBold(true);
    connectionControls_.statusLabel->setFont(bold);
    row->addWidget(connectionControls_.statusLabel);
    dispatcherControls_.acceptFileButton =
        new QPushButton(QStringLiteral("Принять файл"), connectionControls_.statusPanel);
    dispatcherControls_.acceptFileButton->setObjectName(QStringLiteral("sSpeedButton2"));
    dispatcherControls_.acceptFileButton->setIcon(icon("acceptfile"));
    dispatcherControls_.acceptFileButton->hide();
    row->addWidget(dispatcherControls_.acceptFileButton);
    dispatcherControls_.picture = new QLabel(connectionControls_.statusPanel);
    dispatcherControls_.picture->setObjectName(QStringLiteral("ImagePrev"));
    dispatcherControls_.picture->setFixedSize(22, 22);
    dispatcherControls_.picture->setScaledContents(true);
    row->addWidget(dispatcherControls_.picture);
    row->addStretch(1);
    connectionControls_.progress = new QProgressBar(connectionControls_.statusPanel);
    connectionControls_.progress->setObjectName(QStringLiteral("ProgressBar1"));
    connectionControls_.progress->setRange(0, 100);
    connectionControls_.progress->setFixedSize(150, 14);
    connectionControls_.progress->setTextVisible(false);
    connectionControls_.progress->hide();
    row->addWidget(connectionControls_.progress);
    connectionControls_.statusPanel->hide();
    return connectionControls_.statusPanel;
}

void MainWindow::buildMenus() {
    contactControls_.menu = new QMenu(this);
    contactControls_.menu->setObjectName(QStringLiteral("PopupMenu1"));
    contactControls_.writeAction =
        menuItem(contactControls_.menu, QStringLiteral("Написать пользователю"), "N1");
    contactControls_.writeAction->setIcon(icon("write"));
    contactControls_.menu->setDefaultAction(contactControls_.writeAction);
    contactControls_.menu->addSeparator();
    contactControls_.copyNickAction =
        menuItem(contactControls_.menu, QStringLiteral("Скопировать ник"), "N2");
    contactControls_.copyNickAction->setIcon(icon("copynick"));
    contactControls_.ignoreAction =
        menuItem(contactControls_.menu, QStringLiteral("Игнорировать"), "N3");
    contactControls_.ignoreAction->setIcon(icon("ignore"));
    contactControls_.menu->addSeparator();
    contactControls_.informationAction =
        menuItem(contactControls_.menu, QStringLiteral("Информация"), "N4");
    contactControls_.informationAction->setIcon(icon("information"));

    viewControls_.menu = new QMenu(this);
    viewControls_.menu->setObjectName(QStringLiteral("PopupMenu2"));
    viewControls_.copyAction = menuItem(viewControls_.menu, QStringLiteral("Копировать"), "N5");
    viewControls_.copyAllAction =
        menuItem(viewControls_.menu, QStringLiteral("Копировать все"), "N8");
    viewControls_.menu->addSeparator();
    viewControls_.findAction = menuItem(viewControls_.menu, QStringLiteral("Найти..."), "N7");
    viewControls_.menu->addSeparator();
    viewControls_.clearAction = menuItem(viewControls_.menu, QStringLiteral("Очистить"), "N11");
    viewControls_.selectAllAction =
        menuItem(viewControls_.menu, QStringLiteral("Выделить все"), "N6");

    composerControls_.menu = new QMenu(this);
    composerControls_.menu->setObjectName(QStringLiteral("PopupMenu3"));
    composerControls_.cutAction =
        menuItem(composerControls_.menu, QStringLiteral("Вырезать"), "N12");
    composerControls_.copyAction =
        menuItem(composerControls_.menu, QStringLiteral("Копировать"), "N13");
    composerControls_.pasteAction =
        menuItem(composerControls_.menu, QStringLiteral("Вставить"), "N14");
    composerControls_.deleteAction =
        menuItem(composerControls_.menu, QStringLiteral("Удалить"), "N15");
    composerControls_.menu->addSeparator();
    composerControls_.addLineAction =
        menuItem(composerControls_.menu, QStringLiteral("Добавить строку"), "Addline1");
    composerControls_.addLineAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return));
    composerControls_.addLineAction->setVisible(
        false); // Ctrl+Enter still adds a line, see Composer::onKeyPress
    QAction* hiddenSeparator = composerControls_.menu->addSeparator();
    hiddenSeparator->setVisible(false);
    composerControls_.clearAction =
        menuItem(composerControls_.menu, QStringLiteral("Очистить"), "N19");
    composerControls_.selectAllAction =
        menuItem(composerControls_.menu, QStringLiteral("Выделить все"), "N18");
    composerControls_.menu->addSeparator();
    composerControls_.undoAction =
        menuItem(composerControls_.menu, QStringLiteral("Отмена"), "N16");
}
