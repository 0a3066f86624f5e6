/*
 * Builds the chat window entirely in code and ties its widgets, timers and socket to handler
 * methods. The constructor fixes the order: helper objects and image lists, then widgets, then the
 * menus and find dialog that refer to them, then the signal connections, and last the stored
 * window values. Keys in the text boxes and mouse clicks in the contact list come in through
 * eventFilter instead of signals. The emoticon actions carry their image index, so the bar and a
 * change of picture set work from the same list. Closing disconnects and leaves the event loop;
 * FormDestroy writes the window values separately.
 */
#include "main/main.h"

#include "AboutChatForm/AboutChatForm.h"
#include "InfoForm/InfoForm.h"
#include "OptionsForm/OptionsForm.h"
#include "core/emoticons.h"
#include "main/forms.h"
#include "platform/clientsocket.h"
#include "platform/desktopalert.h"
#include "platform/errorbox.h"
#include "platform/finddialog.h"
#include "platform/flowlayout.h"
#include "platform/programfolder.h"
#include "platform/richview.h"
#include "platform/settingsstore.h"
#include "platform/skinmanager.h"
#include "platform/waveplayer.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// Shared by the contact list and the input box. Both pair it with a fixed black text colour,
// because a light text colour from a dark desktop theme would be unreadable on this pale
// background.
const QColor kListBackground(234, 242, 251);
const QColor kTitleColour(59, 90, 130);

// The name is the bare file name: "send" becomes ":/resources/icons/send.svg". A name without a
// matching resource raises no error, the icon just shows nothing, so a renamed picture has to be
// followed up in the calls by hand.
QIcon icon(const char* name)
{
    return QIcon(QStringLiteral(":/resources/icons/%1.svg").arg(QLatin1String(name)));
}

// Bold is set on a copy of the label's own font, and the colour through the palette, so family and
// size still come from the parent. PlainText stops Qt from guessing whether the caption is rich
// text.
QLabel* titleLabel(const QString& text, QWidget* parent)
{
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

// The picture is rendered once at 24 by 24 pixels; the fixed 28 by 28 label leaves it a little
// room and keeps the header row from changing its size.
QLabel* iconLabel(const char* name, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setPixmap(icon(name).pixmap(QSize(24, 24)));
    label->setFixedSize(28, 28);
    return label;
}

// Hands back two things: the panel as the result and its row layout through the pointer, which is
// written without a test and so must not be null. The caller fills the row. With 2 pixels of
// margin above and below, 36 of the 40 pixels of height remain for the contents, enough for the 28
// pixel icon labels.
QWidget* headerPanel(QWidget* parent, QHBoxLayout** layout)
{
    auto* panel = new QWidget(parent);
    panel->setObjectName(QStringLiteral("HeaderPanel"));
    panel->setAttribute(Qt::WA_StyledBackground);
    panel->setFixedHeight(40);
    *layout = new QHBoxLayout(panel);
    (*layout)->setContentsMargins(6, 2, 6, 2);
    (*layout)->setSpacing(6);
    return panel;
}

// The size is fixed, so a long caption is cut off rather than widening the button. The letter
// spacing of 95 percent gains some room for it; check the longest caption when changing width,
// font or spacing.
QToolButton* bigButton(const QString& caption, const char* iconName, int width, QWidget* parent)
{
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

// These buttons show a picture without a caption, so the hint also serves as the accessible name;
// otherwise a screen reader would have nothing to read out.
QToolButton* smallButton(const QString& hint, const QIcon& picture, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setIcon(picture);
    button->setIconSize(QSize(16, 16));
    button->setFixedSize(21, 23);
    button->setAutoRaise(true);
    button->setToolTip(hint);
    button->setAccessibleName(hint);
    return button;
}

// The menu owns the new action, so the pointer returned is valid as long as the menu exists.
// Actions appear in the order of the calls.
QAction* menuItem(QMenu* menu, const QString& caption, const char* name)
{
    QAction* action = menu->addAction(caption);
    action->setObjectName(QLatin1String(name));
    return action;
}

} // namespace

TForm1::TForm1(QWidget* parent) : QMainWindow(parent)
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Tolvane 1.6"));
    setWindowIcon(icon("tolvane"));
    // FormCreate reads these minimums back when it applies the stored size, so changing them also
    // changes how small a restored window can be.
    setMinimumSize(580, 465);
    QFont base(QStringLiteral("Tahoma"));
    base.setPixelSize(11);
    setFont(base);

    ClientSocket1 = new ClientSocket(this);
    ClientSocket1->setObjectName(QStringLiteral("ClientSocket1"));
    WavePlayer1 = new WavePlayer(this);
    DesktopAlert1 = new DesktopAlert(this);
    DesktopAlert1->setObjectName(QStringLiteral("DesktopAlert1"));
    DesktopAlert1->setHeaderText(QStringLiteral("Tolvane"));
    DesktopAlert1->setDisplayTime(3500);
    sSkinManager1 = new SkinManager(this);
    // The four timers get their intervals here but do not run yet. Timer1 and TimerLng are started
    // at the end of wireUp, once their handlers are connected; TimerAutoConnect waits for
    // setAutoConnect.
    Timer1 = new QTimer(this);
    Timer1->setInterval(100);
    TimerAutoConnect = new QTimer(this);
    TimerAutoConnect->setInterval(5000);
    TimerBan = new QTimer(this);
    TimerBan->setInterval(100);
    TimerLng = new QTimer(this);
    TimerLng->setInterval(100);

    // Both emoticon lists must follow the same numbering, since an action keeps one index and
    // looks up its picture in whichever set is current. The same index also selects the text code
    // in emoticons::Codes.
    ImageListNew = std::make_unique<ImageList>(
        QStringLiteral("new"),
        ImageList::numberedFiles(QStringLiteral(":/resources/emoticons/new"), emoticons::Count),
        QSize(19, 19));
    ImageListClassic = std::make_unique<ImageList>(
        QStringLiteral("classic"),
        ImageList::numberedFiles(QStringLiteral(":/resources/emoticons/classic"),
                                 emoticons::Count),
        QSize(19, 19));
    // The order bold, italic, underline is relied on by buildInputArea, which counts through the
    // pictures 0, 1, 2 while it creates the format actions.
    ImageListFormat = std::make_unique<ImageList>(
        QStringLiteral("format"),
        QStringList{QStringLiteral(":/resources/icons/bold.svg"),
                    QStringLiteral(":/resources/icons/italic.svg"),
                    QStringLiteral(":/resources/icons/underline.svg")},
        QSize(19, 19));
    // A borrowed pointer: the list stays owned by ImageListNew. It must be set again before the
    // list it points to is replaced or released.
    EmoticonImages = ImageListNew.get();

    MessageFont = QFont(QStringLiteral("Tahoma"));
    MessageFont.setPointSize(8);

    // The order of these four calls matters. buildMenus hands Memo1 to the find dialog, wireUp
    // connects objects made by both builders, and FormCreate applies stored values to finished
    // widgets.
    buildWindow();
    buildMenus();
    wireUp();
    FormCreate();
}

TForm1::~TForm1()
{
    // The window values are written by FormDestroy during the exit sequence; here only the
    // file held open while connected is let go.
    if (NewFileStream) {
        NewFileStream->close();
        delete NewFileStream;
        NewFileStream = nullptr;
    }
}

// Stacks four parts from top to bottom: button bar, splitter, input area, status panel. The
// splitter alone has a stretch factor, so it takes up the extra height when the window grows.
void TForm1::buildWindow()
{
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(buildTopBar());

    Splitter1 = new QSplitter(Qt::Horizontal, central);
    Splitter1->setObjectName(QStringLiteral("Splitter1"));
    Splitter1->setHandleWidth(2);
    // Without this a user could drag the handle until the conversation or the contact list has no
    // width at all.
    Splitter1->setChildrenCollapsible(false);
    Splitter1->addWidget(buildConversationArea());
    Splitter1->addWidget(buildContactPanel());
    // With factors 1 and 0 the extra width of a larger window goes to the conversation, while the
    // contact panel keeps the width the user gave it.
    Splitter1->setStretchFactor(0, 1);
    Splitter1->setStretchFactor(1, 0);
    layout->addWidget(Splitter1, 1);
    layout->addWidget(buildInputArea());
    layout->addWidget(buildStatusPanel());
    setCentralWidget(central);
    resize(635, 465);
    // The starting split is 635 - 187 = 448 pixels for the conversation and 187 for the contacts,
    // which is also the contact panel's minimum. The splitter treats the numbers as proportions
    // when they do not add up to the real width, for instance because of the 2 pixel handle.
    Splitter1->setSizes({635 - 187, 187});
}

QWidget* TForm1::buildTopBar()
{
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("TopBar"));
    bar->setAttribute(Qt::WA_StyledBackground);
    // The height is the sum of its parts: 65 for a button plus the margins of 4 above and 5 below
    // give 74. Changing the button height in bigButton means changing this too.
    bar->setFixedHeight(74);
    // The captions need the whole width of their buttons.
    bar->setStyleSheet(QStringLiteral("QToolButton { padding: 0px; margin: 0px; }"));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(4, 4, 4, 5);
    row->setSpacing(0);
    // Five buttons of 89 pixels and one of 85 make 530, and the side margins of 4 bring the row to
    // 538. That fits the window's minimum width of 580; further or wider buttons have to stay
    // within it.
    Button2 = bigButton(QStringLiteral("Подключиться"), "connect", 89, bar);
    Button2->setObjectName(QStringLiteral("Button2"));
    Button3 = bigButton(QStringLiteral("Отключиться"), "disconnect", 89, bar);
    Button3->setObjectName(QStringLiteral("Button3"));
    // There is nothing to disconnect at start-up, so this button begins disabled while the connect
    // button is usable.
    Button3->setEnabled(false);
    sSpeedButton7 = bigButton(QStringLiteral("Сведения"), "info", 89, bar);
    sSpeedButton7->setObjectName(QStringLiteral("sSpeedButton7"));
    sSpeedButton4 = bigButton(QStringLiteral("Настройки"), "settings", 89, bar);
    sSpeedButton4->setObjectName(QStringLiteral("sSpeedButton4"));
    sSpeedButton1 = bigButton(QStringLiteral("Информация"), "about", 89, bar);
    sSpeedButton1->setObjectName(QStringLiteral("sSpeedButton1"));
    sSpeedButton5 = bigButton(QStringLiteral("Выход"), "exit", 85, bar);
    sSpeedButton5->setObjectName(QStringLiteral("sSpeedButton5"));
    for (QToolButton* b : {Button2, Button3, sSpeedButton7, sSpeedButton4, sSpeedButton1, sSpeedButton5})
        row->addWidget(b);
    row->addStretch(1);
    return bar;
}

// Builds the header, the list, the footer with the private message box and three hidden widgets.
// The panel can be dragged between 187 and 250 pixels wide; beyond that the splitter leaves the
// space to the conversation.
QWidget* TForm1::buildContactPanel()
{
    PanelContacts = new QWidget(this);
    PanelContacts->setObjectName(QStringLiteral("PanelContacts"));
    PanelContacts->setMinimumWidth(187);
    PanelContacts->setMaximumWidth(250);
    auto* layout = new QVBoxLayout(PanelContacts);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    QHBoxLayout* headerRow = nullptr;
    QWidget* header = headerPanel(PanelContacts, &headerRow);
    headerRow->addWidget(iconLabel("users", header));
    headerRow->addWidget(titleLabel(QStringLiteral("Список пользователей"), header), 1);
    layout->addWidget(header);

    ListView1 = new QTreeWidget(PanelContacts);
    ListView1->setObjectName(QStringLiteral("ContactList"));
    ListView1->setColumnCount(1);
    // The header carries the number of users in its text, so it starts with zero and has to be set
    // anew whenever the list changes.
    ListView1->setHeaderLabels({QStringLiteral("В сети (0)")});
    ListView1->setRootIsDecorated(false);
    ListView1->setSelectionMode(QAbstractItemView::SingleSelection);
    ListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListView1->setIconSize(QSize(16, 16));
    // With a single column this makes it fill the whole list, so no empty strip shows beside the
    // names when the panel is widened.
    ListView1->header()->setStretchLastSection(true);
    ListView1->header()->setMinimumSectionSize(150);
    ListView1->header()->setSectionsClickable(false);
    // This policy makes the list emit customContextMenuRequested, which wireUp connects to
    // PopupMenu1. With the default policy the signal would not come and the menu would not open.
    ListView1->setContextMenuPolicy(Qt::CustomContextMenu);
    ListView1->setAccessibleName(QStringLiteral("Список пользователей"));
    QPalette listPalette = ListView1->palette();
    listPalette.setColor(QPalette::Base, kListBackground);
    listPalette.setColor(QPalette::Text, Qt::black);
    ListView1->setPalette(listPalette);
    layout->addWidget(ListView1, 1);

    auto* footer = new QWidget(PanelContacts);
    footer->setFixedHeight(23);
    auto* footerRow = new QHBoxLayout(footer);
    footerRow->setContentsMargins(6, 0, 6, 0);
    CheckBox1 = new QCheckBox(QStringLiteral("Личное сообщение"), footer);
    CheckBox1->setObjectName(QStringLiteral("CheckBox1"));
    CheckBox1->setToolTip(
        QStringLiteral("Позволяет отправить приватное сообщение выбранному пользователю"));
    footerRow->addWidget(CheckBox1);
    footerRow->addStretch(1);
    layout->addWidget(footer);

    // This list and the two widgets after it are in no layout; the panel is their parent, so it
    // also destroys them. The explicit hide is needed: a child widget that was not hidden would
    // appear in the panel's top left corner as soon as the window is shown.
    ListBox1 = new QListWidget(PanelContacts);
    ListBox1->setObjectName(QStringLiteral("ListBox1"));
    ListBox1->hide();
    ListBoxVersions = new QListWidget(PanelContacts);
    ListBoxVersions->setObjectName(QStringLiteral("ListBoxVersions"));
    ListBoxVersions->hide();
    MemoBuffer = new QPlainTextEdit(PanelContacts);
    MemoBuffer->setObjectName(QStringLiteral("MemoBuffer"));
    MemoBuffer->hide();
    return PanelContacts;
}

// Runs before buildContactPanel, so nothing here may use ListView1 yet. It builds a header with
// the ban display and the nick, the two conversation pages and a footer line.
QWidget* TForm1::buildConversationArea()
{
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
    BanImage = new QToolButton(header);
    BanImage->setObjectName(QStringLiteral("BanImage"));
    BanImage->setIcon(icon("ban"));
    BanImage->setIconSize(QSize(20, 20));
    BanImage->setAutoRaise(true);
    // Serves as a picture rather than a button: without a focus policy it is skipped by the Tab
    // key, and the next line lets mouse events pass through to the header.
    BanImage->setFocusPolicy(Qt::NoFocus);
    BanImage->setAttribute(Qt::WA_TransparentForMouseEvents);
    BanImage->setToolTip(QStringLiteral("У вас бан чата"));
    BanImage->setAccessibleName(QStringLiteral("У вас бан чата"));
    BanImage->hide();
    headerRow->addWidget(BanImage);
    ProgressBarBan = new QProgressBar(header);
    ProgressBarBan->setObjectName(QStringLiteral("ProgressBarBan"));
    ProgressBarBan->setRange(0, 60000);
    ProgressBarBan->setValue(0);
    ProgressBarBan->setTextVisible(false);
    ProgressBarBan->setFixedSize(90, 12);
    ProgressBarBan->setToolTip(QStringLiteral("Время бана"));
    ProgressBarBan->setAccessibleName(QStringLiteral("Время бана"));
    ProgressBarBan->hide();
    headerRow->addWidget(ProgressBarBan);
    headerRow->addStretch(1);
    LabelNick = new QLabel(header);
    LabelNick->setObjectName(QStringLiteral("LabelNick"));
    // A nick is text chosen by a user. As plain text, angle brackets in it are shown as typed
    // instead of being read as formatting.
    LabelNick->setTextFormat(Qt::PlainText);
    LabelNick->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QFont nickFont = LabelNick->font();
    nickFont.setBold(true);
    LabelNick->setFont(nickFont);
    QPalette nickPalette = LabelNick->palette();
    nickPalette.setColor(QPalette::WindowText, kTitleColour);
    LabelNick->setPalette(nickPalette);
    LabelNick->hide();
    // A QLabel has no signal for a double click, so eventFilter watches for it and opens the
    // information dialog.
    LabelNick->installEventFilter(this);
    headerRow->addWidget(LabelNick);
    ChangeNick = new QToolButton(header);
    ChangeNick->setObjectName(QStringLiteral("ChangeNick"));
    ChangeNick->setIcon(icon("changenick"));
    ChangeNick->setIconSize(QSize(20, 20));
    ChangeNick->setAutoRaise(true);
    ChangeNick->setToolTip(QStringLiteral("Изменить ник"));
    ChangeNick->setAccessibleName(QStringLiteral("Изменить ник"));
    ChangeNick->setEnabled(false);
    headerRow->addWidget(ChangeNick);
    layout->addWidget(header);

    PageControl1 = new QTabWidget(area);
    PageControl1->setObjectName(QStringLiteral("PageControl1"));
    PageControl1->setDocumentMode(true);
    TabSheetPublic = new QWidget(PageControl1);
    TabSheetPublic->setObjectName(QStringLiteral("TabSheetPublic"));
    auto* publicLayout = new QVBoxLayout(TabSheetPublic);
    publicLayout->setContentsMargins(0, 0, 0, 0);
    Memo1 = new RichView(TabSheetPublic);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setAccessibleName(QStringLiteral("Общий чат"));
    publicLayout->addWidget(Memo1);
    // Hidden and outside the page's layout, so it takes no room beside the conversation view.
    MemoInfo = new QPlainTextEdit(TabSheetPublic);
    MemoInfo->setObjectName(QStringLiteral("MemoInfo"));
    MemoInfo->hide();
    TabSheetPrivate = new QWidget(PageControl1);
    TabSheetPrivate->setObjectName(QStringLiteral("TabSheetPrivate"));
    auto* privateLayout = new QVBoxLayout(TabSheetPrivate);
    privateLayout->setContentsMargins(0, 0, 0, 0);
    MemoPrivate = new RichView(TabSheetPrivate);
    MemoPrivate->setObjectName(QStringLiteral("MemoPrivate"));
    MemoPrivate->setAccessibleName(QStringLiteral("Личный чат"));
    privateLayout->addWidget(MemoPrivate);
    // The order gives the pages their numbers: 0 is the public chat, 1 the private one.
    // setPrivateTabs jumps to page 0 and the stored page is kept as a number, so swapping or
    // inserting pages changes the meaning of both.
    PageControl1->addTab(TabSheetPublic, QStringLiteral("Общий чат"));
    PageControl1->addTab(TabSheetPrivate, QStringLiteral("Личный чат"));
    QFont viewFont(QStringLiteral("Tahoma"));
    viewFont.setPixelSize(13);
    // Each view and its document get the same font, as setConversationFont does later, so text
    // without a font of its own matches the widget. The size is in pixels and stays at 13 on any
    // screen resolution.
    for (RichView* view : {Memo1, MemoPrivate}) {
        view->setFont(viewFont);
        view->document()->setDefaultFont(viewFont);
        // Needed for both views, since wireUp opens the shared PopupMenu2 from the signal this
        // policy produces.
        view->setContextMenuPolicy(Qt::CustomContextMenu);
    }
    layout->addWidget(PageControl1, 1);

    auto* footer = new QWidget(area);
    footer->setFixedHeight(23);
    auto* footerRow = new QHBoxLayout(footer);
    footerRow->setContentsMargins(6, 0, 6, 0);
    footerRow->setSpacing(4);
    WriteImage = new QToolButton(footer);
    WriteImage->setObjectName(QStringLiteral("WriteImage"));
    WriteImage->setIcon(icon("typing"));
    WriteImage->setIconSize(QSize(16, 16));
    WriteImage->setAutoRaise(true);
    WriteImage->setFocusPolicy(Qt::NoFocus);
    WriteImage->setAccessibleName(QStringLiteral("Вам печатают сообщение"));
    WriteImage->hide();
    footerRow->addWidget(WriteImage);
    LabelWrite = new QLabel(QStringLiteral("? печатает вам сообщение..."), footer);
    LabelWrite->setObjectName(QStringLiteral("LabelWrite"));
    LabelWrite->setTextFormat(Qt::PlainText);
    LabelWrite->hide();
    footerRow->addWidget(LabelWrite);
    footerRow->addStretch(1);
    LabelInformation = new QLabel(footer);
    LabelInformation->setObjectName(QStringLiteral("LabelInformation"));
    LabelInformation->setTextFormat(Qt::PlainText);
    LabelInformation->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    footerRow->addWidget(LabelInformation);
    layout->addWidget(footer);
    return area;
}

// Builds the tool strip, then a row with the language buttons, the input box and the send button.
// The emoticon and format actions are created here from tables and kept in lists that the rest of
// the class works through.
QWidget* TForm1::buildInputArea()
{
    auto* area = new QWidget(this);
    area->setObjectName(QStringLiteral("InputArea"));
    area->setMinimumHeight(100);
    auto* layout = new QVBoxLayout(area);
    layout->setContentsMargins(4, 2, 4, 4);
    layout->setSpacing(2);

    auto* strip = new QWidget(area);
    strip->setObjectName(QStringLiteral("ToolStrip"));
    auto* flow = new FlowLayout(strip, 3);

    // Creates one flat, fixed tool bar inside the strip. It only makes the bar; the caller still
    // has to add it to the flow layout, and the order of those calls is the order on screen.
    auto makeBar = [strip](const char* name) {
        auto* bar = new QToolBar(strip);
        bar->setObjectName(QLatin1String(name));
        bar->setIconSize(QSize(16, 16));
        bar->setMovable(false);
        bar->setFloatable(false);
        bar->setContentsMargins(0, 0, 0, 0);
        // A tool bar has a built-in layout with margins and spacing of its own, apart from those
        // of the widget, so both are set to zero.
        bar->layout()->setContentsMargins(0, 0, 0, 0);
        bar->layout()->setSpacing(0);
        // Tight bars, so that the whole strip fits one row at the window's usual width.
        bar->setStyleSheet(QStringLiteral(
            "QToolBar { spacing: 0px; padding: 0px; margin: 0px; border: none;"
            " background: transparent; } QToolBar::separator { width: 4px; }"));
        return bar;
    };

    ToolBarEdit = makeBar("ToolBarEdit");
    ToolButton23 = smallButton(QStringLiteral("Добавить строку"), icon("addline"), ToolBarEdit);
    ToolButton23->setObjectName(QStringLiteral("ToolButton23"));
    ToolButton21 = smallButton(QStringLiteral("Цитировать"), icon("quote"), ToolBarEdit);
    ToolButton21->setObjectName(QStringLiteral("ToolButton21"));
    ToolButtonTranslit = smallButton(QStringLiteral("Транслит"), icon("translit"), ToolBarEdit);
    ToolButtonTranslit->setObjectName(QStringLiteral("ToolButtonTranslit"));
    ToolButtonRecode = smallButton(QStringLiteral("Перекодировать"), icon("recode"), ToolBarEdit);
    ToolButtonRecode->setObjectName(QStringLiteral("ToolButtonRecode"));
    ToolBarEdit->addWidget(ToolButton23);
    ToolBarEdit->addSeparator();
    ToolBarEdit->addWidget(ToolButton21);
    ToolBarEdit->addSeparator();
    ToolBarEdit->addWidget(ToolButtonTranslit);
    ToolBarEdit->addWidget(ToolButtonRecode);
    flow->addWidget(ToolBarEdit);

    ToolBar1 = makeBar("ToolBar1");
    // One row of the emoticon table. The pointer to a pointer lets the loop store the new action
    // in the matching member; index is the number of the picture and of the text code, not the
    // position on the bar.
    struct EmoticonAction {
        QAction** action;
        const char* name;
        int index;
        const char* hint;
    };
    // The rows are in display order while the indexes 0 to 15 each occur once. For example
    // actSmile comes first on the bar but has index 11, so it shows picture 11 and its hint ends
    // with emoticons::Codes[11].
    const EmoticonAction bar[] = {
        {&actSmile, "actSmile", 11, "Улыбка"},
        {&actFrown, "actFrown", 5, "Грусть"},
        {&actWink, "actWink", 15, "Подмигивание"},
        {&actLaughing, "actLaughing", 8, "Смех"},
        {&actSurprised, "actSurprised", 12, "Удивление"},
        {&actCry, "actCry", 2, "Плач"},
        {&actTongue, "actTongue", 13, "Язык"},
        {&actEmbarressed, "actEmbarressed", 3, "Смущение"},
        {&actKiss, "actKiss", 7, "Поцелуй"},
        {&actSealed, "actSealed", 10, "Молчание"},
        {&actUndecided, "actUndecided", 14, "В раздумье"},
        {&actCool, "actCool", 1, "Круто"},
        {&actFoot, "actFoot", 4, "Сказал глупость"},
        {&actYell, "actYell", 0, "Крик"},
        {&actMoney, "actMoney", 9, "Деньги"},
        {&actInnocent, "actInnocent", 6, "Ангел"},
    };
    for (const EmoticonAction& e : bar) {
        // The hints are narrow strings with Cyrillic letters and need fromUtf8; reading them as
        // Latin-1, like the object names, would garble them.
        auto* action = new QAction(QString::fromUtf8(e.hint), this);
        action->setObjectName(QLatin1String(e.name));
        action->setData(e.index); // the action's image index is its emoticon index
        // The actions start with the pictures of the starting set, EmoticonImages; a stored
        // "no emoticons" choice hides the bar but leaves them as they are.
        action->setIcon(ImageListNew->icon(e.index));
        // Both values go into one call of arg, so a percent sign inside an emoticon code cannot be
        // taken for a place marker in a second pass.
        action->setToolTip(QStringLiteral("%1  %2").arg(QString::fromUtf8(e.hint),
                                                         QLatin1String(emoticons::Codes[e.index])));
        *e.action = action;
        // wireUp and setEmoticonSet go through this list. An action left out of it would neither
        // react to a click nor change its picture with the set.
        ActionList1.append(action);
        auto* button = new QToolButton(ToolBar1);
        // The button takes icon and hint from its action and follows later changes, which is why
        // setEmoticonSet only needs to update the actions.
        button->setDefaultAction(action);
        button->setFixedSize(26, 25);
        button->setIconSize(QSize(19, 19));
        button->setAutoRaise(true);
        button->setAccessibleName(QString::fromUtf8(e.hint));
        ToolBar1->addWidget(button);
        emoticonButtons.append(button);
    }
    // Disabling the bar disables its buttons too. FormResize enables the buttons one by one, but
    // that has no effect while the bar around them is disabled.
    ToolBar1->setEnabled(false);
    flow->addWidget(ToolBar1);

    ToolBarFormat = makeBar("ToolBarFormat");
    struct FormatAction {
        QAction** action;
        const char* name;
        const char* hint;
    };
    const FormatAction formats[] = {{&actBold, "actBold", "Жирный"},
                                    {&actItalic, "actItalic", "Курсив"},
                                    {&actUnderline, "actUnderline", "Подчеркнутый"}};
    // Runs in step with the table above: actBold gets picture 0, actItalic 1 and actUnderline 2 of
    // ImageListFormat. A new row needs its picture at the same position there.
    int formatIndex = 0;
    for (const FormatAction& f : formats) {
        // The action's text is its internal name, such as actBold. The button shows the icon
        // alone, and the readable hint is given separately as tool tip and, through smallButton,
        // as accessible name.
        auto* action = new QAction(QLatin1String(f.name), this);
        action->setObjectName(QLatin1String(f.name));
        action->setToolTip(QString::fromUtf8(f.hint));
        action->setIcon(ImageListFormat->icon(formatIndex++));
        // Makes each action a switch: a click flips its checked state, and the button stays
        // pressed while it is on. The three are independent, so bold and italic can be on
        // together.
        action->setCheckable(true);
        *f.action = action;
        auto* button = smallButton(QString::fromUtf8(f.hint), action->icon(), ToolBarFormat);
        button->setDefaultAction(action);
        button->setToolTip(QString::fromUtf8(f.hint));
        ToolBarFormat->addWidget(button);
        formatButtons.append(button);
    }
    flow->addWidget(ToolBarFormat);

    ToolBarView = makeBar("ToolBarView");
    ToolButton22 = smallButton(QStringLiteral("Поиск в тексте"), icon("find"), ToolBarView);
    ToolButton22->setObjectName(QStringLiteral("ToolButton22"));
    ToolButton20 = smallButton(QStringLiteral("Очистить разговор"), icon("clear"), ToolBarView);
    ToolButton20->setObjectName(QStringLiteral("ToolButton20"));
    ToolBarView->addWidget(ToolButton22);
    ToolBarView->addWidget(ToolButton20);
    flow->addWidget(ToolBarView);
    layout->addWidget(strip);

    auto* row = new QHBoxLayout;
    row->setSpacing(4);
    // The two language buttons are 24 pixels high with a gap of 1, so the column is 24 + 1 + 24 =
    // 49 pixels, the same as the input box and the send button beside it.
    auto* languages = new QVBoxLayout;
    languages->setSpacing(1);
    sSpeedButtonRu = new QToolButton(area);
    sSpeedButtonRu->setObjectName(QStringLiteral("sSpeedButtonRu"));
    sSpeedButtonRu->setIcon(icon("lang_ru"));
    sSpeedButtonRu->setIconSize(QSize(24, 16));
    sSpeedButtonRu->setCheckable(true);
    sSpeedButtonRu->setChecked(true);
    // Auto-exclusive buttons with the same parent release each other, so checking one layout
    // unchecks the other. Giving the two buttons different parents would break that.
    sSpeedButtonRu->setAutoExclusive(true);
    sSpeedButtonRu->setFixedSize(30, 24);
    sSpeedButtonRu->setToolTip(QStringLiteral("Русская раскладка"));
    sSpeedButtonRu->setAccessibleName(QStringLiteral("Русская раскладка"));
    sSpeedButtonEn = new QToolButton(area);
    sSpeedButtonEn->setObjectName(QStringLiteral("sSpeedButtonEn"));
    sSpeedButtonEn->setIcon(icon("lang_en"));
    sSpeedButtonEn->setIconSize(QSize(24, 16));
    sSpeedButtonEn->setCheckable(true);
    sSpeedButtonEn->setAutoExclusive(true);
    sSpeedButtonEn->setFixedSize(30, 24);
    sSpeedButtonEn->setToolTip(QStringLiteral("Английская раскладка"));
    sSpeedButtonEn->setAccessibleName(QStringLiteral("Английская раскладка"));
    languages->addWidget(sSpeedButtonRu);
    languages->addWidget(sSpeedButtonEn);
    row->addLayout(languages);

    Edit1 = new QPlainTextEdit(area);
    Edit1->setObjectName(QStringLiteral("InputBox"));
    Edit1->setAccessibleName(QStringLiteral("Сообщение"));
    // A permanent scroll bar keeps the text width constant, so lines do not wrap anew at the
    // moment the text outgrows the box.
    Edit1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Tab moves on to the next control instead of inserting a tab character, so the keyboard user
    // can leave the box.
    Edit1->setTabChangesFocus(true);
    QFont editFont(QStringLiteral("Tahoma"));
    editFont.setPixelSize(11);
    Edit1->setFont(editFont);
    QPalette editPalette = Edit1->palette();
    editPalette.setColor(QPalette::Base, kListBackground);
    editPalette.setColor(QPalette::Text, Qt::black);
    Edit1->setPalette(editPalette);
    Edit1->setFixedHeight(49);
    Edit1->setContextMenuPolicy(Qt::CustomContextMenu);
    // Lets eventFilter offer each key press to Edit1KeyDown before the box sees it.
    Edit1->installEventFilter(this);
    row->addWidget(Edit1, 1);

    Button1 = new QPushButton(QStringLiteral("Отправить"), area);
    Button1->setObjectName(QStringLiteral("SendButton"));
    Button1->setIcon(icon("send"));
    QFont sendFont = Button1->font();
    sendFont.setBold(true);
    Button1->setFont(sendFont);
    Button1->setFixedSize(126, 49);
    row->addWidget(Button1);
    layout->addLayout(row);

    // This editor and the next are hidden, outside the layout and without line wrapping, so what
    // they hold takes no room in the input area.
    TranslMemo = new QPlainTextEdit(area);
    TranslMemo->setObjectName(QStringLiteral("TranslMemo"));
    TranslMemo->setLineWrapMode(QPlainTextEdit::NoWrap);
    TranslMemo->hide();
    CoderMemo = new QPlainTextEdit(area);
    CoderMemo->setObjectName(QStringLiteral("CoderMemo"));
    CoderMemo->setLineWrapMode(QPlainTextEdit::NoWrap);
    CoderMemo->hide();
    return area;
}

// The panel is 26 pixels high with margins of 2 above and below, which leaves exactly the 22
// pixels that ImagePrev takes.
QWidget* TForm1::buildStatusPanel()
{
    Panel3 = new QWidget(this);
    Panel3->setObjectName(QStringLiteral("StatusPanel"));
    Panel3->setAttribute(Qt::WA_StyledBackground);
    Panel3->setFixedHeight(26);
    auto* row = new QHBoxLayout(Panel3);
    row->setContentsMargins(6, 2, 6, 2);
    row->setSpacing(6);
    auto* caption = new QLabel(QStringLiteral("Статус:"), Panel3);
    row->addWidget(caption);
    LabelStatus = new QLabel(Panel3);
    LabelStatus->setObjectName(QStringLiteral("LabelStatus"));
    LabelStatus->setTextFormat(Qt::PlainText);
    QFont bold = LabelStatus->font();
    bold.setBold(true);
    LabelStatus->setFont(bold);
    row->addWidget(LabelStatus);
    sSpeedButton2 = new QPushButton(QStringLiteral("Принять файл"), Panel3);
    sSpeedButton2->setObjectName(QStringLiteral("sSpeedButton2"));
    sSpeedButton2->setIcon(icon("acceptfile"));
    // Hidden on its own account as well as through the panel: showing the panel later does not
    // bring up this button, which needs its own call. The same holds for ProgressBar1.
    sSpeedButton2->hide();
    row->addWidget(sSpeedButton2);
    ImagePrev = new QLabel(Panel3);
    ImagePrev->setObjectName(QStringLiteral("ImagePrev"));
    ImagePrev->setFixedSize(22, 22);
    ImagePrev->setScaledContents(true);
    row->addWidget(ImagePrev);
    row->addStretch(1);
    ProgressBar1 = new QProgressBar(Panel3);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setFixedSize(150, 14);
    ProgressBar1->setTextVisible(false);
    ProgressBar1->hide();
    row->addWidget(ProgressBar1);
    // An explicitly hidden child stays hidden when the window is shown, so the panel takes up no
    // height until something calls show on it.
    Panel3->hide();
    return Panel3;
}

// Creates three menus: for the contact list, for both conversation views, and for the input box.
// They are filled once here; wireUp opens them at the mouse position and connects the entries.
void TForm1::buildMenus()
{
    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    N1 = menuItem(PopupMenu1, QStringLiteral("Написать пользователю"), "N1");
    N1->setIcon(icon("write"));
    // Marks the entry as the usual choice, which styles tend to draw in bold. It does not trigger
    // anything by itself.
    PopupMenu1->setDefaultAction(N1);
    PopupMenu1->addSeparator();
    N2 = menuItem(PopupMenu1, QStringLiteral("Скопировать ник"), "N2");
    N2->setIcon(icon("copynick"));
    N3 = menuItem(PopupMenu1, QStringLiteral("Игнорировать"), "N3");
    N3->setIcon(icon("ignore"));
    PopupMenu1->addSeparator();
    N4 = menuItem(PopupMenu1, QStringLiteral("Информация"), "N4");
    N4->setIcon(icon("information"));

    PopupMenu2 = new QMenu(this);
    PopupMenu2->setObjectName(QStringLiteral("PopupMenu2"));
    N5 = menuItem(PopupMenu2, QStringLiteral("Копировать"), "N5");
    N8 = menuItem(PopupMenu2, QStringLiteral("Копировать все"), "N8");
    PopupMenu2->addSeparator();
    N7 = menuItem(PopupMenu2, QStringLiteral("Найти..."), "N7");
    PopupMenu2->addSeparator();
    N11 = menuItem(PopupMenu2, QStringLiteral("Очистить"), "N11");
    N6 = menuItem(PopupMenu2, QStringLiteral("Выделить все"), "N6");

    PopupMenu3 = new QMenu(this);
    PopupMenu3->setObjectName(QStringLiteral("PopupMenu3"));
    N12 = menuItem(PopupMenu3, QStringLiteral("Вырезать"), "N12");
    N13 = menuItem(PopupMenu3, QStringLiteral("Копировать"), "N13");
    N14 = menuItem(PopupMenu3, QStringLiteral("Вставить"), "N14");
    N15 = menuItem(PopupMenu3, QStringLiteral("Удалить"), "N15");
    PopupMenu3->addSeparator();
    Addline1 = menuItem(PopupMenu3, QStringLiteral("Добавить строку"), "Addline1");
    Addline1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return));
    Addline1->setVisible(false); // Ctrl+Enter still adds a line, see Edit1KeyDown
    // Belongs to the hidden entry above. Whoever makes Addline1 visible has to show this separator
    // as well.
    QAction* hiddenSeparator = PopupMenu3->addSeparator();
    hiddenSeparator->setVisible(false);
    N19 = menuItem(PopupMenu3, QStringLiteral("Очистить"), "N19");
    N18 = menuItem(PopupMenu3, QStringLiteral("Выделить все"), "N18");
    PopupMenu3->addSeparator();
    N16 = menuItem(PopupMenu3, QStringLiteral("Отмена"), "N16");

    // Takes Memo1 directly, so it searches the public conversation view and can only be created
    // once buildConversationArea has run.
    FindDialog1 = new FindDialog(Memo1, this);
}

// Every signal of the window meets its handler here.
void TForm1::wireUp()
{
    // handler() turns a member function into something connect accepts. Use it, or guarded() where
    // arguments are needed, for new connections to methods of this class too, so that they all run
    // the same way.
    connect(Button2, &QToolButton::clicked, this, handler(this, &TForm1::Button2Click));
    connect(Button3, &QToolButton::clicked, this, handler(this, &TForm1::Button3Click));
    connect(sSpeedButton7, &QToolButton::clicked, this, handler(this, &TForm1::sSpeedButton7Click));
    connect(sSpeedButton4, &QToolButton::clicked, this, handler(this, &TForm1::sSpeedButton4Click));
    connect(sSpeedButton1, &QToolButton::clicked, this, handler(this, &TForm1::sSpeedButton1Click));
    connect(sSpeedButton5, &QToolButton::clicked, this, handler(this, &TForm1::sSpeedButton5Click));
    connect(ChangeNick, &QToolButton::clicked, this, handler(this, &TForm1::ChangeNickClick));
    connect(sSpeedButton2, &QPushButton::clicked, this, handler(this, &TForm1::sSpeedButton2Click));

    connect(ClientSocket1, &ClientSocket::lookup, this, handler(this, &TForm1::ClientSocket1Lookup));
    connect(ClientSocket1, &ClientSocket::connecting, this,
            handler(this, &TForm1::ClientSocket1Connecting));
    connect(ClientSocket1, &ClientSocket::connected, this, handler(this, &TForm1::ClientSocket1Connect));
    connect(ClientSocket1, &ClientSocket::disconnected, this,
            handler(this, &TForm1::ClientSocket1Disconnect));
    connect(ClientSocket1, &ClientSocket::error, this, handler(this, &TForm1::ClientSocket1Error));
    connect(ClientSocket1, &ClientSocket::readyRead, this, handler(this, &TForm1::ClientSocket1Read));

    connect(Timer1, &QTimer::timeout, this, handler(this, &TForm1::Timer1Timer));
    connect(TimerAutoConnect, &QTimer::timeout, this, handler(this, &TForm1::TimerAutoConnectTimer));
    connect(TimerBan, &QTimer::timeout, this, handler(this, &TForm1::TimerBanTimer));
    connect(TimerLng, &QTimer::timeout, this, handler(this, &TForm1::TimerLngTimer));
    connect(DesktopAlert1, &DesktopAlert::messageClicked, this,
            handler(this, &TForm1::DesktopAlert1MessageClick));

    // conversation views
    connect(Memo1->document(), &QTextDocument::contentsChanged, this, handler(this, &TForm1::Memo1Change));
    // The signal belongs to the document, not to the view. If a view were given another document,
    // this connection would stay with the old one and would have to be made again.
    connect(MemoPrivate->document(), &QTextDocument::contentsChanged, this,
            handler(this, &TForm1::MemoPrivateChange));
    connect(Memo1, &RichView::urlClick, this, handler(this, &TForm1::Memo1URLClick));
    connect(MemoPrivate, &RichView::urlClick, this, handler(this, &TForm1::MemoPrivateURLClick));
    connect(FindDialog1, &FindDialog::textNotFound, this, handler(this, &TForm1::Memo1TextNotFound));
    // Key presses in the public view reach Memo1KeyDown through eventFilter. MemoPrivate gets no
    // filter.
    Memo1->installEventFilter(this);
    // One menu serves both views. For a scrolling view the position in the signal is relative to
    // the viewport, so the viewport has to translate it; using the view itself would shift the
    // menu by the frame. The lambda copies the view pointer, so each connection keeps its own.
    for (RichView* view : {Memo1, MemoPrivate})
        connect(view, &QWidget::customContextMenuRequested, this,
                [this, view](const QPoint& at) { PopupMenu2->popup(view->viewport()->mapToGlobal(at)); });
    connect(N5, &QAction::triggered, this, handler(this, &TForm1::N5Click));
    connect(N8, &QAction::triggered, this, handler(this, &TForm1::N8Click));
    // The find and clear entries of the menu share their handlers with ToolButton22 and
    // ToolButton20, so a change to one way in applies to both.
    connect(N7, &QAction::triggered, this, handler(this, &TForm1::ToolButton22Click));
    connect(N11, &QAction::triggered, this, handler(this, &TForm1::ToolButton20Click));
    connect(N6, &QAction::triggered, this, handler(this, &TForm1::N6Click));
    connect(ToolButton22, &QToolButton::clicked, this, handler(this, &TForm1::ToolButton22Click));
    connect(ToolButton20, &QToolButton::clicked, this, handler(this, &TForm1::ToolButton20Click));

    // composer
    connect(Button1, &QPushButton::clicked, this, handler(this, &TForm1::Button1Click));
    // Fires for every change of the text, whether typed, pasted, cleared from the menu or set by
    // code, so the handler must not assume that a key was pressed.
    connect(Edit1, &QPlainTextEdit::textChanged, this, handler(this, &TForm1::Edit1Change));
    // All emoticons share actYellExecute, which gets the action that was triggered and can read
    // the image index from its data. The argument is why guarded() is used directly here.
    for (QAction* action : ActionList1)
        connect(action, &QAction::triggered, this,
                [this, action] { guarded([&] { actYellExecute(action); }); });
    // triggered comes from a user's click and not from setChecked, so code can set the state of
    // these switches without running their handlers.
    connect(actBold, &QAction::triggered, this, handler(this, &TForm1::actBoldExecute));
    connect(actItalic, &QAction::triggered, this, handler(this, &TForm1::actItalicExecute));
    connect(actUnderline, &QAction::triggered, this, handler(this, &TForm1::actUnderlineExecute));
    connect(ToolButton21, &QToolButton::clicked, this, handler(this, &TForm1::ToolButton21Click));
    connect(ToolButton23, &QToolButton::clicked, this, handler(this, &TForm1::Addline1Click));
    connect(Addline1, &QAction::triggered, this, handler(this, &TForm1::Addline1Click));
    connect(Edit1, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { PopupMenu3->popup(Edit1->viewport()->mapToGlobal(at)); });
    connect(N12, &QAction::triggered, Edit1, &QPlainTextEdit::cut);
    connect(N13, &QAction::triggered, Edit1, &QPlainTextEdit::copy);
    connect(N14, &QAction::triggered, Edit1, &QPlainTextEdit::paste);
    // textCursor() returns a copy, but removing the selection through it still changes the
    // document. With no selection nothing happens.
    connect(N15, &QAction::triggered, Edit1,
            [this] { Edit1->textCursor().removeSelectedText(); });
    // clear also discards the undo history, so after it the undo entry has nothing left to bring
    // back.
    connect(N19, &QAction::triggered, Edit1, &QPlainTextEdit::clear);
    connect(N18, &QAction::triggered, Edit1, &QPlainTextEdit::selectAll);
    connect(N16, &QAction::triggered, Edit1, &QPlainTextEdit::undo);
    // The entries are updated just before the menu opens, so their state needs no tracking in
    // between. Without a selection, cut, copy and delete are grey; undo follows the document's own
    // history.
    connect(PopupMenu3, &QMenu::aboutToShow, this, [this] {
        const bool selection = Edit1->textCursor().hasSelection();
        N12->setEnabled(selection);
        N13->setEnabled(selection);
        N15->setEnabled(selection);
        N16->setEnabled(Edit1->document()->isUndoAvailable());
    });

    // contacts
    ListView1->viewport()->installEventFilter(this);
    // The same viewport translation as for the conversation views; without it the menu would be
    // off by the height of the list's header.
    connect(ListView1, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { PopupMenu1->popup(ListView1->viewport()->mapToGlobal(at)); });
    connect(N1, &QAction::triggered, this, handler(this, &TForm1::N1Click));
    connect(N2, &QAction::triggered, this, handler(this, &TForm1::N2Click));
    connect(N3, &QAction::triggered, this, handler(this, &TForm1::N3Click));
    connect(N4, &QAction::triggered, this, handler(this, &TForm1::N4Click));
    // clicked rather than toggled: FormCreate restores the box with setChecked, which must not run
    // the click handler during start-up.
    connect(CheckBox1, &QCheckBox::clicked, this, handler(this, &TForm1::CheckBox1Click));

    // text conversion
    connect(ToolButtonTranslit, &QToolButton::clicked, this, handler(this, &TForm1::TranslitClick));
    connect(ToolButtonRecode, &QToolButton::clicked, this, handler(this, &TForm1::RecodeClick));
    // Again clicked, so checking a language button from code moves the display without calling the
    // handler.
    connect(sSpeedButtonRu, &QToolButton::clicked, this, handler(this, &TForm1::LanguageRuClick));
    connect(sSpeedButtonEn, &QToolButton::clicked, this, handler(this, &TForm1::LanguageEnClick));

    // Started last, when the handlers are connected. The first ticks need a running event loop, so
    // they cannot arrive in the middle of the constructor.
    Timer1->start();
    TimerLng->start();
}

// Applies the stored window values, with a default for each, and then sets the starting state of
// the remaining members. Size and position are applied one dimension at a time, each call keeping
// the other value as it is at that moment.
void TForm1::FormCreate()
{
    SettingsStore store;
    store.open();
    CheckBox1->setChecked(store.readBool(QStringLiteral("Private"), false));
    // The minimum size holds for each value as it is applied.
    const int height = store.readInt(QStringLiteral("Height"), 450);
    // The larger value wins: a stored 400, and even the default of 450, gives the minimum height
    // of 465, while 700 is taken as it is.
    resize(width(), qMax(minimumHeight(), height));
    const int width = store.readInt(QStringLiteral("Width"), 635);
    // this-> is needed because the local variable height hides the method of that name. A stored
    // width of 300 becomes 580 here, the default of 635 stays.
    resize(qMax(minimumWidth(), width), this->height());
    const int left = store.readInt(QStringLiteral("Left"), 450);
    move(left, y());
    const int top = store.readInt(QStringLiteral("Top"), 350);
    move(x(), top);
    const int page = store.readInt(QStringLiteral("Page"), 0);
    // There are two pages, so 0 and 1 are accepted. A number such as -1 or 2 is ignored and the
    // current page stays.
    if (page >= 0 && page < PageControl1->count())
        PageControl1->setCurrentIndex(page);
    store.close();

    // FormDestroy and the destructor both test this pointer before closing and deleting the file,
    // so null has to mean that no file is open.
    NewFileStream = nullptr;
    FormResize();
    MessageFont.setFamily(QStringLiteral("Tahoma"));
    EmptySendCount = 0;
    BanDuration = 0;
    QPalette newsPalette = LabelInformation->palette();
    newsPalette.setColor(QPalette::WindowText, Qt::blue);
    LabelInformation->setPalette(newsPalette);
}

// Counterpart of FormCreate for the exit sequence. It has to run while the widgets still exist,
// since the values are read straight from them.
void TForm1::FormDestroy()
{
    SettingsStore store;
    store.open();
    store.writeBool(QStringLiteral("Private"), CheckBox1->isChecked());
    // Height and width are without the window frame, as resize expects them, and x and y include
    // it, as move expects them. Storing geometry() for the position instead would make the window
    // creep by the frame's size with each start.
    store.writeInt(QStringLiteral("Height"), height());
    store.writeInt(QStringLiteral("Width"), width());
    store.writeInt(QStringLiteral("Left"), x());
    store.writeInt(QStringLiteral("Top"), y());
    store.writeInt(QStringLiteral("page"), PageControl1->currentIndex());
    // The file is let go even when the store fails, so that a failed write loses nothing
    // else.
    if (NewFileStream) {
        NewFileStream->close();
        delete NewFileStream;
        // The destructor runs the same test later; with the pointer cleared it does not delete the
        // file a second time.
        NewFileStream = nullptr;
    }
    store.close();
}

// Enables the listed buttons whatever state they had, on every resize and once in FormCreate.
// Disabling one of them elsewhere therefore lasts only until the next resize. ToolButton21 and
// ToolButtonTranslit are not in the lists and keep their state.
void TForm1::FormResize()
{
    for (QToolButton* b : emoticonButtons)
        b->setEnabled(true);
    for (QToolButton* b : formatButtons)
        b->setEnabled(true);
    for (QToolButton* b : {ToolButton23, ToolButtonRecode, ToolButton22, ToolButton20})
        b->setEnabled(true);
}

void TForm1::resizeEvent(QResizeEvent* event)
{
    // The base class goes first, so the window has finished its own handling when FormResize runs.
    QMainWindow::resizeEvent(event);
    guarded([this] { FormResize(); });
}

void TForm1::closeEvent(QCloseEvent* event)
{
    // Closing disconnects first and is never refused.
    guarded([this] { Button3Click(); });
    // The alert and the find dialog are separate from the main window and could otherwise remain
    // on screen while the program ends.
    DesktopAlert1->hide();
    if (FindDialog1)
        FindDialog1->hide();
    event->accept();
    // Ends the event loop explicitly, whatever other windows are still open. The window object
    // itself lives on, so FormDestroy can still read its values afterwards.
    QApplication::quit();
}

// exec blocks this handler but runs an event loop of its own, so timers and socket signals keep
// arriving while the dialog is open. The information and about dialogs below behave the same way.
void TForm1::sSpeedButton4Click() { OptionsF->exec(); }

// Goes through close, not quit, so the exit button takes the same path as the window's close box,
// including the disconnect in closeEvent.
void TForm1::sSpeedButton5Click() { close(); }

void TForm1::sSpeedButton7Click() { InfoF->exec(); }

void TForm1::sSpeedButton1Click() { AboutChatF->exec(); }

// Expects a bare file name: "a.wav" is looked up as Data/Sounds/a.wav below the data folder. The
// name has to be set before play.
void TForm1::PlayCue(const QString& fileName)
{
    WavePlayer1->setFileName(dataFolder() + QStringLiteral("/Data/Sounds/") + fileName);
    WavePlayer1->play();
}

// Keeps the pointer without taking ownership, so the set must outlive its use here, and it must
// not be null. Each action fetches its picture by the index in its data, and the bar is shown
// again in case setEmoticonBarVisible had hidden it.
void TForm1::setEmoticonSet(const ImageList* set)
{
    EmoticonImages = set;
    for (QAction* action : ActionList1)
        action->setIcon(set->icon(action->data().toInt()));
    ToolBar1->show();
}

// Touches the bar alone; EmoticonImages and the pictures of the actions stay as they were.
void TForm1::setEmoticonBarVisible(bool visible) { ToolBar1->setVisible(visible); }

void TForm1::setConversationFont(const QString& family)
{
    // Starting from the view's present font changes the family and keeps the size of 13 pixels.
    // MessageFont likewise keeps its own size of 8 points.
    QFont font = Memo1->font();
    font.setFamily(family);
    Memo1->setFont(font);
    Memo1->document()->setDefaultFont(font);
    MessageFont.setFamily(family);
}

// Hides the tab bar, not the pages. The jump to page 0 keeps the user from being left on the
// private page without a tab to leave it by; it happens when the tabs are shown as well.
void TForm1::setPrivateTabs(bool visible)
{
    PageControl1->tabBar()->setVisible(visible);
    PageControl1->setCurrentIndex(0);
}

void TForm1::setAlwaysOnTop(bool onTop)
{
    // Has to be read before the flag changes, because the change hides the window. A window that
    // is still hidden, as during start-up, is not shown early by this method.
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

// The timer repeats every 5000 milliseconds. Switching on while it already runs starts the
// interval afresh, so the next tick is a full five seconds away; switching off twice does no harm.
void TForm1::setAutoConnect(bool on)
{
    if (on)
        TimerAutoConnect->start();
    else
        TimerAutoConnect->stop();
}

// Returning true ends the event here, false passes it on to the widget. New branches need a filter
// installed on the object they test for.
bool TForm1::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == Edit1 && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Starts as false so that a key goes on to the input box as usual if the handler ends
        // without giving an answer.
        bool consumed = false;
        guarded([&] { consumed = Edit1KeyDown(key->key(), key->modifiers()); });
        return consumed;
    }
    if (watched == Memo1 && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        guarded([&] { Memo1KeyDown(key->key()); });
        // The handler merely looks at the key: the view still gets it, so scrolling and copying by
        // keyboard go on working.
        return false;
    }
    if (watched == LabelNick && event->type() == QEvent::MouseButtonDblClick) {
        guarded([this] { sSpeedButton7Click(); });
        return true;
    }
    // Only the left button picks the contact; the right one opens the list's menu.
    const bool leftButton =
        (event->type() == QEvent::MouseButtonRelease || event->type() == QEvent::MouseButtonDblClick) &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton;
    // LabelNick is watched before buildContactPanel has made the list, so events can arrive while
    // ListView1 is still null; that test has to come first.
    if (ListView1 && watched == ListView1->viewport() && leftButton) {
        if (event->type() == QEvent::MouseButtonRelease) {
            // A filter sees the event before the list does. The zero timer puts the handler off
            // until the list has dealt with the click itself, and naming this as context drops the
            // call if the window is gone by then.
            QTimer::singleShot(0, this, [this] { guarded([this] { ListView1Click(); }); });
        } else if (event->type() == QEvent::MouseButtonDblClick) {
            // A double click arrives as press, release, double click, release. The handlers
            // therefore run as ListView1Click, ListView1DblClick, ListView1Click, and the click
            // handler has to bear being called again after the double click.
            QTimer::singleShot(0, this, [this] { guarded([this] { ListView1DblClick(); }); });
        }
    }
    // Reached by the list's clicks too, so the list still does its own selecting.
    return QMainWindow::eventFilter(watched, event);
}
