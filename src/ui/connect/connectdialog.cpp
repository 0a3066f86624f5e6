/*
 * Lets the user pick a server row or type host and port, choose a nick, and hand those texts back
 * to the caller. The constructor fills the list with built-in rows, wires the signals, loads the
 * remembered values and then starts a timer that keeps the connect button and the row count
 * current. A click on a row copies its host and port into the fields, and those fields are what
 * the accessors return and what is stored when the dialog is destroyed. A refresh runs as one long
 * call: download, write the cache file, empty the list, wait, refill from the file. Events are
 * handled during that call, so other handlers can run in the middle of it.
 */
#include "ui/connect/connectdialog.h"

#include "core/errors.h"
#include "core/localserver.h"
#include "core/serverlist.h"
#include "core/systemserver.h"
#include "core/wire.h"
#include "platform/cachefile.h"
#include "platform/delay.h"
#include "platform/errorbox.h"
#include "platform/fixeddialog.h"
#include "platform/httpfetch.h"
#include "platform/messagebox.h"
#include "platform/programfolder.h"
#include "platform/settingsstore.h"
#include "ui/options/options.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFileInfo>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

namespace {

const QColor kFieldBackground(0xEA, 0xF2, 0xFB);

// Indexed by a server entry's icon number, so the order matters: 2 gives
// ":/resources/icons/house.svg". The array takes its size from kIconCount; raising that count
// without adding a name here would leave null pointers at the end.
const char* const kServerIcons[serverlist::kIconCount] = {"globe", "prohibited", "house", "gear",
                                                          "network"};

// The list's columns and the widths they are given.
const int kColumnWidths[] = {170, 125, 38, 102};

// Returns a reference so that setRefreshWaitForTests can change the value that refreshServers
// reads.
int& refreshWait() {
    static int milliseconds = 4000;
    return milliseconds;
}

// The port text as a number within the field's range; false when it is none.
bool portNumber(const QString& text, int minimum, int maximum, int* value) {
    // Five characters are enough for 65536 and keep toInt far from overflow. Leading zeros count
    // too: "00080" is read as 80, "000080" is refused.
    if (text.isEmpty() || text.size() > 5)
        return false;
    // Checked by hand because toInt would also take a sign or surrounding spaces.
    for (QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    *value = text.toInt();
    // The value is written even when it is out of range, as with "70000", so callers may use it
    // only after a true result.
    return *value >= minimum && *value <= maximum;
}

} // namespace

// Acceleration makes the steps come faster while an arrow is held down.
PortField::PortField(QWidget* parent) : QAbstractSpinBox(parent) {
    setAccelerated(true);
}

// Works from the text, as no number is kept beside it. Text that is no number becomes the minimum
// whichever way the step goes; otherwise the result is clamped, so ten steps up from 65530 give
// 65536, not 65540.
void PortField::stepBy(int steps) {
    int value = 0;
    if (!portNumber(text(), minimum(), maximum(), &value))
        value = minimum();
    else
        value = qBound(minimum(), value + steps, maximum());
    lineEdit()->setText(QString::number(value));
    selectAll();
}

// Empty text is Intermediate so that the user can clear the field before typing a new number.
// Anything else is accepted or refused at once: after "7000" a further "0" is not taken, because
// 70000 is beyond the maximum.
QValidator::State PortField::validate(QString& input, int& pos) const {
    Q_UNUSED(pos);
    if (input.isEmpty())
        return QValidator::Intermediate;
    int value = 0;
    return portNumber(input, minimum(), maximum(), &value) ? QValidator::Acceptable
                                                           : QValidator::Invalid;
}

void PortField::fixup(QString& input) const {
    // The text stays as typed or remembered; the caller converts it.
    Q_UNUSED(input);
}

// With text that is no number both arrows stay active, so that either one can bring the field back
// to a number through stepBy. At 0 only the up arrow works, at 65536 only the down arrow.
QAbstractSpinBox::StepEnabled PortField::stepEnabled() const {
    int value = 0;
    if (!portNumber(text(), minimum(), maximum(), &value))
        return StepUpEnabled | StepDownEnabled;
    StepEnabled enabled = StepNone;
    if (value > minimum())
        enabled |= StepDownEnabled;
    if (value < maximum())
        enabled |= StepUpEnabled;
    return enabled;
}

// The options are kept by reference and must outlive the dialog. The order below matters at its
// end: widgets first, then the connections, then the remembered values, then the timer, whose
// handler uses the finished widgets.
ConnectDialog::ConnectDialog(const Options& options, QWidget* parent)
    : QDialog(parent), options_(options) {
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(tr("Подключение"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint | Qt::WindowTitleHint);
    setFixedSize(474, 350);
    keepFixedSize(this);
    // Centred on the screen, not over the main window.
    if (const QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    QFont base(QStringLiteral("Tahoma"));
    base.setPointSize(8);
    setFont(base);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 8, 10, 8);
    layout->setSpacing(5);
    auto* heading = new QLabel(tr("Доступные сервера для подключения"), this);
    heading->setObjectName(QStringLiteral("TitleLabel"));
    QFont headingFont = heading->font();
    headingFont.setBold(true);
    heading->setFont(headingFont);
    layout->addWidget(heading);

    serverList_ = new QTreeWidget(this);
    serverList_->setObjectName(QStringLiteral("ListView1"));
    serverList_->setColumnCount(4);
    serverList_->setHeaderLabels({tr("Название"), tr("Host (IP)"), tr("Порт"), tr("Online*")});
    serverList_->setRootIsDecorated(false);
    serverList_->setSelectionBehavior(QAbstractItemView::SelectRows);
    serverList_->setSelectionMode(QAbstractItemView::SingleSelection);
    serverList_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    serverList_->setIconSize(QSize(16, 16));
    // One height for every row, with an icon or without one.
    serverList_->setUniformRowHeights(true);
    serverList_->header()->setStretchLastSection(true);
    // Headers do not react to clicks.
    serverList_->header()->setSectionsClickable(false);
    fitColumnsToHeaders();
    serverList_->setAccessibleName(tr("Доступные сервера для подключения"));
    QPalette listPalette = serverList_->palette();
    listPalette.setColor(QPalette::Base, kFieldBackground);
    serverList_->setPalette(listPalette);
    // Mouse events of an item view arrive at its viewport, so a filter on the list itself would
    // not see the releases that eventFilter waits for.
    serverList_->viewport()->installEventFilter(this);
    layout->addWidget(serverList_, 1);

    auto* countRow = new QHBoxLayout;
    serverCountLabel_ = new QLabel(tr("Всего серверов: 0"), this);
    serverCountLabel_->setObjectName(QStringLiteral("Label1"));
    countRow->addWidget(serverCountLabel_);
    serverListProgress_ = new QProgressBar(this);
    serverListProgress_->setObjectName(QStringLiteral("ProgressBar1"));
    // An empty range makes the bar a busy indicator without a percentage; no handler here sets a
    // value.
    serverListProgress_->setRange(0, 0);
    serverListProgress_->setFixedSize(120, 12);
    serverListProgress_->setTextVisible(false);
    serverListProgress_->hide();
    countRow->addWidget(serverListProgress_);
    countRow->addStretch(1);
    refreshButton_ = new QPushButton(tr("Обновить"), this);
    refreshButton_->setObjectName(QStringLiteral("sButton1"));
    // Push buttons in a QDialog are auto-default unless told otherwise, and a focused one would
    // take Enter. Switched off here and on the other side buttons, so that Enter goes to the
    // connect button.
    refreshButton_->setAutoDefault(false);
    countRow->addWidget(refreshButton_);
    manualButton_ = new QPushButton(tr("Вручную..."), this);
    manualButton_->setObjectName(QStringLiteral("sBitBtn1"));
    manualButton_->setAutoDefault(false);
    countRow->addWidget(manualButton_);
    layout->addLayout(countRow);

    auto* fields = new QGridLayout;
    fields->setHorizontalSpacing(8);
    hostCaption_ = new QLabel(tr("Host (IP):"), this);
    hostCaption_->setObjectName(QStringLiteral("Label2"));
    hostEdit_ = new QLineEdit(this);
    hostEdit_->setObjectName(QStringLiteral("Edit1"));
    hostCaption_->setBuddy(hostEdit_);
    portCaption_ = new QLabel(tr("Порт:"), this);
    portCaption_->setObjectName(QStringLiteral("Label3"));
    portField_ = new PortField(this);
    portField_->setObjectName(QStringLiteral("Edit2"));
    portField_->setAccessibleName(tr("Порт:"));
    portField_->setFixedWidth(80);
    // The spin box's own line edit, not a second widget. Loading and saving go through it, so they
    // handle the raw text without validation.
    portEdit_ = portField_->edit();
    portCaption_->setBuddy(portField_);
    nickCaption_ = new QLabel(tr("Ник:"), this);
    nickCaption_->setObjectName(QStringLiteral("Label4"));
    QFont bold = nickCaption_->font();
    bold.setBold(true);
    nickCaption_->setFont(bold);
    nickEdit_ = new QLineEdit(this);
    nickEdit_->setObjectName(QStringLiteral("Edit3"));
    nickCaption_->setBuddy(nickEdit_);
    for (QWidget* field : {static_cast<QWidget*>(hostEdit_), static_cast<QWidget*>(portField_),
                           static_cast<QWidget*>(nickEdit_)}) {
        QPalette palette = field->palette();
        palette.setColor(QPalette::Base, kFieldBackground);
        field->setPalette(palette);
    }
    // The inner line edit is a widget of its own and is given the same background directly.
    portEdit_->setPalette(portField_->palette());
    fields->addWidget(hostCaption_, 0, 0);
    fields->addWidget(hostEdit_, 0, 1);
    fields->addWidget(portCaption_, 0, 2);
    fields->addWidget(portField_, 0, 3);
    fields->addWidget(nickCaption_, 1, 0);
    fields->addWidget(nickEdit_, 1, 1, 1, 3);
    fields->setColumnStretch(1, 1);
    layout->addLayout(fields);

    auto* note = new QLabel(tr("* - Время Московское (GMT +03:00)"), this);
    note->setAlignment(Qt::AlignRight);
    layout->addWidget(note);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    connectButton_ = new QPushButton(tr("Подключиться"), this);
    connectButton_->setObjectName(QStringLiteral("Button1"));
    connectButton_->setDefault(true);
    // Stays disabled until updateConnectButton finds a nick, at the latest one timer tick after it
    // appears.
    connectButton_->setEnabled(false);
    cancelButton_ = new QPushButton(tr("Отмена"), this);
    cancelButton_->setObjectName(QStringLiteral("Button2"));
    cancelButton_->setAutoDefault(false);
    buttons->addWidget(connectButton_);
    buttons->addWidget(cancelButton_);
    layout->addLayout(buttons);

    // Host and port start locked. All four widgets must start in the same state, because
    // toggleManualEntry flips each one separately.
    hostCaption_->setEnabled(false);
    hostEdit_->setEnabled(false);
    portCaption_->setEnabled(false);
    portField_->setEnabled(false);

    buttonTimer_ = new QTimer(this);
    buttonTimer_->setObjectName(QStringLiteral("Timer1"));
    buttonTimer_->setInterval(100);

    serverFetch_ = new HttpFetch(this);
    serverFetch_->setObjectName(QStringLiteral("IdHTTP1"));

    // The built-in rows are shown until a refresh clears them; the cache file is not read here.
    fillBuiltInRows();

    connect(serverFetch_, &HttpFetch::connected, this,
            handler(this, &ConnectDialog::onFetchConnected));
    connect(serverFetch_, &HttpFetch::disconnected, this,
            handler(this, &ConnectDialog::onFetchDisconnected));
    connect(serverFetch_, &HttpFetch::workBegin, this, handler(this, &ConnectDialog::onFetchBegin));
    connect(serverFetch_, &HttpFetch::work, this, handler(this, &ConnectDialog::onFetchWork));
    connect(buttonTimer_, &QTimer::timeout, this,
            handler(this, &ConnectDialog::updateConnectButton));
    // Fires for changes made by code as well as by typing, so a remembered nick set by loadValues
    // is checked too.
    connect(nickEdit_, &QLineEdit::textChanged, this, [this] { guarded([this] { checkNick(); }); });
    connect(manualButton_, &QPushButton::clicked, this,
            handler(this, &ConnectDialog::toggleManualEntry));
    connect(connectButton_, &QPushButton::clicked, this,
            handler(this, &ConnectDialog::connectToServer));
    connect(cancelButton_, &QPushButton::clicked, this, handler(this, &ConnectDialog::cancel));
    connect(refreshButton_, &QPushButton::clicked, this,
            handler(this, &ConnectDialog::refreshServers));

    // Has to follow the connections above, or the remembered nick would skip checkNick.
    loadValues();
    buttonTimer_->start();
    // The nick is what is typed first.
    nickEdit_->setFocus();
}

// Giving the list as parent appends the row and makes the list its owner. The column order is
// relied on by takeSelectedServer, which reads host from column 1 and port from column 2.
void ConnectDialog::addServerRow(const serverlist::ServerEntry& entry) {
    auto* row = new QTreeWidgetItem(serverList_,
                                    QStringList{entry.name, entry.host, entry.port, entry.online});
    if (entry.icon && *entry.icon >= 0 && *entry.icon < serverlist::kIconCount)
        row->setIcon(0, QIcon(QStringLiteral(":/resources/icons/%1.svg")
                                  .arg(QLatin1String(kServerIcons[*entry.icon]))));
}

void ConnectDialog::fillBuiltInRows() {
    for (const serverlist::ServerEntry& entry : serverlist::builtInRows())
        addServerRow(entry);
}

QString ConnectDialog::serverCacheFile() {
    return programFolder() + QStringLiteral("/Data/Servers.dat");
}

void ConnectDialog::setRefreshWaitForTests(int milliseconds) {
    refreshWait() = milliseconds;
}

// Starts from the fixed widths each time, not from the current ones, so a column widened for a
// large font shrinks again with a smaller one. If the third header needs 46 pixels, it gets 46
// instead of 38; if it needs 30, it keeps 38.
void ConnectDialog::fitColumnsToHeaders() {
    // The constructor sets the dialog's font before it creates the list, and that can bring a
    // FontChange event here through changeEvent.
    if (!serverList_)
        return;
    QHeaderView* header = serverList_->header();
    for (int column = 0; column < int(std::size(kColumnWidths)); ++column)
        serverList_->setColumnWidth(column,
                                    qMax(kColumnWidths[column], header->sectionSizeHint(column)));
}

// The host is set before the port because portForRun is given the host field's text along with the
// stored port.
void ConnectDialog::loadValues() {
    SettingsStore store;
    store.open();
    hostEdit_->setText(store.readString(QStringLiteral("IP"), QStringLiteral("localhost")));
    // The port field keeps the remembered text even where the arrows could not show it. The
    // local server's default port stands for the port it has in this run.
    portEdit_->setText(localserver::portForRun(
        hostEdit_->text(), store.readString(QStringLiteral("Port"), QStringLiteral("2009"))));
    // Read now but set only after the store is closed: setting it runs checkNick, which may put up
    // a message box and wait there.
    const QString nick = store.readString(QStringLiteral("Nick"), QString());
    store.close();
    nickEdit_->setText(nick);
}

// The child widgets are deleted only after this body has run, so the fields can still be read
// here.
ConnectDialog::~ConnectDialog() {
    // Whatever the result and however the dialog went, its three values are remembered.
    guarded([this] { saveValues(); });
}

QString ConnectDialog::host() const {
    return hostEdit_->text();
}

QString ConnectDialog::port() const {
    return portEdit_->text();
}

QString ConnectDialog::nick() const {
    return nickEdit_->text();
}

// The counterpart of loadValues: portToStore is given host and port together, as portForRun is on
// the way in.
void ConnectDialog::saveValues() {
    SettingsStore store;
    store.open();
    store.writeString(QStringLiteral("IP"), hostEdit_->text());
    store.writeString(QStringLiteral("Port"),
                      localserver::portToStore(hostEdit_->text(), portEdit_->text()));
    store.writeString(QStringLiteral("Nick"), nickEdit_->text());
    store.close();
}

// Runs on each timer tick, so the button needs no connection to the nick field. The count is
// rewritten as well, which also replaces the search text set by onFetchWork.
void ConnectDialog::updateConnectButton() {
    connectButton_->setEnabled(!nickEdit_->text().isEmpty());
    showServerCount();
}

void ConnectDialog::showServerCount() {
    serverCountLabel_->setText(tr("Всего серверов: %1").arg(serverList_->topLevelItemCount()));
}

// The comparison is exact, including case, and is made on each change of the text, so it strikes
// the moment the field equals a reserved nick, without waiting for the connect button.
void ConnectDialog::checkNick() {
    const QString nick = nickEdit_->text();
    for (const QString& reserved : wire::reservedNicks()) {
        if (nick == reserved) {
            msgbox::show(this, tr("Это имя нельзя использовать в данном клиенте!"),
                         msgbox::applicationTitle());
            // Clearing emits textChanged and enters this method again with an empty nick. The
            // return then ends the outer loop, which still holds the old nick.
            nickEdit_->clear();
            return;
        }
    }
}

// Only the ability to edit changes; the texts stay and are used whether the fields are locked or
// not.
void ConnectDialog::toggleManualEntry() {
    hostCaption_->setEnabled(!hostCaption_->isEnabled());
    portCaption_->setEnabled(!portCaption_->isEnabled());
    hostEdit_->setEnabled(!hostEdit_->isEnabled());
    portField_->setEnabled(!portField_->isEnabled());
}

// Nothing is selected when the click met no row, or when a refresh emptied the list before this
// deferred call ran; the fields then keep their texts. Setting text works on locked fields too.
void ConnectDialog::takeSelectedServer() {
    const QList<QTreeWidgetItem*> selected = serverList_->selectedItems();
    if (selected.isEmpty())
        return;
    hostEdit_->setText(selected.first()->text(1));
    portEdit_->setText(selected.first()->text(2));
}

// Only ends the dialog with result 1; the caller reads host, port and nick from the accessors.
void ConnectDialog::connectToServer() {
    done(1);
}

// May run while refreshServers is still waiting further up the call stack, since that call handles
// events. Result 2 is neither Accepted nor Rejected, so QDialog emits finished() but not
// accepted() or rejected().
void ConnectDialog::cancel() {
    emit cancelled();
    // A download still running is cut short; the refresh that waits for it then fails.
    serverFetch_->abort();
    showServerCount();
    done(2);
}

void ConnectDialog::refreshServers() {
    // The download and the wait let other handlers run, this one too: a second press
    // meanwhile would fetch again and then fill the list twice, so it does nothing.
    if (refreshing_)
        return;
    // A null address leaves before the flag is set and the guard exists, so there is nothing to
    // undo.
    const QString address = systemserver::serverListAddress(options_.systemServer());
    if (address.isNull())
        return;
    refreshing_ = true;
    // However the refresh ends, failed or not, the connection is given up, the bar goes
    // and the count is shown again.
    const auto finish = qScopeGuard([this] {
        // Runs on a normal return and when an exception passes through. Resetting the flag here is
        // what lets the button work again after a failed refresh. It uses members, so the dialog
        // must stay alive until this call has returned.
        refreshing_ = false;
        serverFetch_->close();
        serverListProgress_->hide();
        showServerCount();
    });
    serverListProgress_->show();
    const QByteArray body = serverFetch_->get(QUrl(address));
    // Replaced as one step: a write that fails keeps the old list.
    cachefile::replace(serverCacheFile(), body);

    // Emptied only now, after the download and the cache write have succeeded. The event run below
    // lets the empty list be painted before the wait.
    serverList_->clear();
    QCoreApplication::processEvents();
    serverFetch_->close();
    // Shown again because closing the connection can reach onFetchDisconnected, which hides the
    // bar.
    serverListProgress_->show();
    delay(refreshWait());

    if (QFileInfo::exists(serverCacheFile()))
        fillServerList();
    else
        msgbox::show(this,
                     tr("Сервера для подключения не доступны в данный момент, "
                        "попробуйте повторить попытку позднее!"),
                     tr("Сообщение"), msgbox::Icon::Information);
}

// Adds to whatever the list holds; refreshServers has emptied it before. A cache file that cannot
// be read is treated as empty text.
void ConnectDialog::fillServerList() {
    const serverlist::FillResult result =
        serverlist::fill(cachefile::read(serverCacheFile()).value_or(QByteArray()));
    // The rows come before the error check, so that those read before a bad line are shown even
    // though the call then throws.
    for (const serverlist::ServerEntry& entry : result.rows)
        addServerRow(entry);
    if (!result.ok())
        throw ConversionError(result.error);
}

// The repaint draws the bar at once instead of waiting for the event loop, which may not run again
// until data arrives.
void ConnectDialog::onFetchConnected() {
    serverListProgress_->show();
    serverListProgress_->repaint();
}

void ConnectDialog::onFetchDisconnected() {
    serverListProgress_->hide();
    showServerCount();
}

// Lets the window paint and react during the download. This also lets button presses in, which is
// why refreshServers keeps its flag.
void ConnectDialog::onFetchBegin() {
    QCoreApplication::processEvents();
}

// The search text lasts until the next showServerCount, usually the next timer tick, and is set
// again when more data comes.
void ConnectDialog::onFetchWork(qint64 bytesReceived) {
    Q_UNUSED(bytesReceived);
    serverCountLabel_->setText(tr("Поиск серверов..."));
    QCoreApplication::processEvents();
}

void ConnectDialog::showEvent(QShowEvent* event) {
    // The skin's sheet may change the header's font and padding.
    fitColumnsToHeaders();
    QDialog::showEvent(event);
}

void ConnectDialog::changeEvent(QEvent* event) {
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::FontChange)
        fitColumnsToHeaders();
    QDialog::changeEvent(event);
}

// The base class is not called: its closeEvent would go through reject() and end with result 0
// instead of 2.
void ConnectDialog::closeEvent(QCloseEvent* event) {
    // The close box closes with result 2 and leaves the chat connection alone.
    event->accept();
    done(2);
}

// QDialog would answer Esc with reject(), giving result 0 and no cancelled() signal. Other keys go
// on to it, among them Enter for the default button.
void ConnectDialog::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        guarded([this] { cancel(); });
        return;
    }
    QDialog::keyPressEvent(event);
}

// The filter sees the release before the list does, so the row is read from a zero timer, once the
// list has handled the click. With this dialog as the timer's context, the call is dropped if the
// dialog is gone by then. The event itself is passed on. Moving through the rows by keyboard does
// not fill the fields.
bool ConnectDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == serverList_->viewport() && event->type() == QEvent::MouseButtonRelease)
        QTimer::singleShot(0, this, [this] { guarded([this] { takeSelectedServer(); }); });
    return QDialog::eventFilter(watched, event);
}
