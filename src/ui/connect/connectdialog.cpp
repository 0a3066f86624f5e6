#include "ui/connect/connectdialog.h"

#include "core/errors.h"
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

const char* const kServerIcons[serverlist::IconCount] = {"globe", "prohibited", "house", "gear",
                                                         "network"};

// The list's columns and the widths they are given.
const int kColumnWidths[] = {170, 125, 38, 102};

int& refreshWait() {
    static int milliseconds = 4000;
    return milliseconds;
}

// The port text as a number within the field's range; false when it is none.
bool portNumber(const QString& text, int minimum, int maximum, int* value) {
    if (text.isEmpty() || text.size() > 5)
        return false;
    for (QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    *value = text.toInt();
    return *value >= minimum && *value <= maximum;
}

} // namespace

PortField::PortField(QWidget* parent) : QAbstractSpinBox(parent) {
    setAccelerated(true);
}

void PortField::stepBy(int steps) {
    int value = 0;
    if (!portNumber(text(), minimum(), maximum(), &value))
        value = minimum();
    else
        value = qBound(minimum(), value + steps, maximum());
    lineEdit()->setText(QString::number(value));
    selectAll();
}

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

ConnectDialog::ConnectDialog(const Options& options, QWidget* parent)
    : QDialog(parent), options_(options) {
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(QStringLiteral("Подключение"));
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
    auto* heading = new QLabel(QStringLiteral("Доступные сервера для подключения"), this);
    heading->setObjectName(QStringLiteral("TitleLabel"));
    QFont headingFont = heading->font();
    headingFont.setBold(true);
    heading->setFont(headingFont);
    layout->addWidget(heading);

    serverList = new QTreeWidget(this);
    serverList->setObjectName(QStringLiteral("ListView1"));
    serverList->setColumnCount(4);
    serverList->setHeaderLabels({QStringLiteral("Название"), QStringLiteral("Host (IP)"),
                                 QStringLiteral("Порт"), QStringLiteral("Online*")});
    serverList->setRootIsDecorated(false);
    serverList->setSelectionBehavior(QAbstractItemView::SelectRows);
    serverList->setSelectionMode(QAbstractItemView::SingleSelection);
    serverList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    serverList->setIconSize(QSize(16, 16));
    serverList->header()->setStretchLastSection(true);
    serverList->header()->setSectionsClickable(false);
    fitColumnsToHeaders();
    serverList->setAccessibleName(QStringLiteral("Доступные сервера для подключения"));
    QPalette listPalette = serverList->palette();
    listPalette.setColor(QPalette::Base, kFieldBackground);
    serverList->setPalette(listPalette);
    serverList->viewport()->installEventFilter(this);
    layout->addWidget(serverList, 1);

    auto* countRow = new QHBoxLayout;
    serverCountLabel = new QLabel(QStringLiteral("Всего серверов: 0"), this);
    serverCountLabel->setObjectName(QStringLiteral("Label1"));
    countRow->addWidget(serverCountLabel);
    serverListProgress = new QProgressBar(this);
    serverListProgress->setObjectName(QStringLiteral("ProgressBar1"));
    serverListProgress->setRange(0, 0);
    serverListProgress->setFixedSize(120, 12);
    serverListProgress->setTextVisible(false);
    serverListProgress->hide();
    countRow->addWidget(serverListProgress);
    countRow->addStretch(1);
    refreshButton = new QPushButton(QStringLiteral("Обновить"), this);
    refreshButton->setObjectName(QStringLiteral("sButton1"));
    refreshButton->setAutoDefault(false);
    countRow->addWidget(refreshButton);
    manualButton = new QPushButton(QStringLiteral("Вручную..."), this);
    manualButton->setObjectName(QStringLiteral("sBitBtn1"));
    manualButton->setAutoDefault(false);
    countRow->addWidget(manualButton);
    layout->addLayout(countRow);

    auto* fields = new QGridLayout;
    fields->setHorizontalSpacing(8);
    hostCaption = new QLabel(QStringLiteral("Host (IP):"), this);
    hostCaption->setObjectName(QStringLiteral("Label2"));
    hostEdit = new QLineEdit(this);
    hostEdit->setObjectName(QStringLiteral("Edit1"));
    hostCaption->setBuddy(hostEdit);
    portCaption = new QLabel(QStringLiteral("Порт:"), this);
    portCaption->setObjectName(QStringLiteral("Label3"));
    portField = new PortField(this);
    portField->setObjectName(QStringLiteral("Edit2"));
    portField->setAccessibleName(QStringLiteral("Порт:"));
    portField->setFixedWidth(80);
    portEdit = portField->edit();
    portCaption->setBuddy(portField);
    nickCaption = new QLabel(QStringLiteral("Ник:"), this);
    nickCaption->setObjectName(QStringLiteral("Label4"));
    QFont bold = nickCaption->font();
    bold.setBold(true);
    nickCaption->setFont(bold);
    nickEdit = new QLineEdit(this);
    nickEdit->setObjectName(QStringLiteral("Edit3"));
    nickCaption->setBuddy(nickEdit);
    for (QWidget* field : {static_cast<QWidget*>(hostEdit), static_cast<QWidget*>(portField),
                           static_cast<QWidget*>(nickEdit)}) {
        QPalette palette = field->palette();
        palette.setColor(QPalette::Base, kFieldBackground);
        field->setPalette(palette);
    }
    portEdit->setPalette(portField->palette());
    fields->addWidget(hostCaption, 0, 0);
    fields->addWidget(hostEdit, 0, 1);
    fields->addWidget(portCaption, 0, 2);
    fields->addWidget(portField, 0, 3);
    fields->addWidget(nickCaption, 1, 0);
    fields->addWidget(nickEdit, 1, 1, 1, 3);
    fields->setColumnStretch(1, 1);
    layout->addLayout(fields);

    auto* note = new QLabel(QStringLiteral("* - Время Московское (GMT +03:00)"), this);
    note->setAlignment(Qt::AlignRight);
    layout->addWidget(note);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    connectButton = new QPushButton(QStringLiteral("Подключиться"), this);
    connectButton->setObjectName(QStringLiteral("Button1"));
    connectButton->setDefault(true);
    connectButton->setEnabled(false);
    cancelButton = new QPushButton(QStringLiteral("Отмена"), this);
    cancelButton->setObjectName(QStringLiteral("Button2"));
    cancelButton->setAutoDefault(false);
    buttons->addWidget(connectButton);
    buttons->addWidget(cancelButton);
    layout->addLayout(buttons);

    hostCaption->setEnabled(false);
    hostEdit->setEnabled(false);
    portCaption->setEnabled(false);
    portField->setEnabled(false);

    buttonTimer = new QTimer(this);
    buttonTimer->setObjectName(QStringLiteral("Timer1"));
    buttonTimer->setInterval(100);

    serverFetch = new HttpFetch(this);
    serverFetch->setObjectName(QStringLiteral("IdHTTP1"));

    fillBuiltInRows();

    connect(serverFetch, &HttpFetch::connected, this,
            handler(this, &ConnectDialog::onFetchConnected));
    connect(serverFetch, &HttpFetch::disconnected, this,
            handler(this, &ConnectDialog::onFetchDisconnected));
    connect(serverFetch, &HttpFetch::workBegin, this, handler(this, &ConnectDialog::onFetchBegin));
    connect(serverFetch, &HttpFetch::work, this, handler(this, &ConnectDialog::onFetchWork));
    connect(buttonTimer, &QTimer::timeout, this,
            handler(this, &ConnectDialog::updateConnectButton));
    connect(nickEdit, &QLineEdit::textChanged, this, [this] { guarded([this] { checkNick(); }); });
    connect(manualButton, &QPushButton::clicked, this,
            handler(this, &ConnectDialog::toggleManualEntry));
    connect(connectButton, &QPushButton::clicked, this,
            handler(this, &ConnectDialog::connectToServer));
    connect(cancelButton, &QPushButton::clicked, this, handler(this, &ConnectDialog::cancel));
    connect(refreshButton, &QPushButton::clicked, this,
            handler(this, &ConnectDialog::refreshServers));

    loadValues();
    buttonTimer->start();
    // The nick is what is typed first.
    nickEdit->setFocus();
}

void ConnectDialog::addServerRow(const serverlist::ServerEntry& entry) {
    auto* row = new QTreeWidgetItem(serverList,
                                    QStringList{entry.name, entry.host, entry.port, entry.online});
    if (entry.icon && *entry.icon >= 0 && *entry.icon < serverlist::IconCount)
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

void ConnectDialog::fitColumnsToHeaders() {
    if (!serverList)
        return;
    QHeaderView* header = serverList->header();
    for (int column = 0; column < int(std::size(kColumnWidths)); ++column)
        serverList->setColumnWidth(column,
                                   qMax(kColumnWidths[column], header->sectionSizeHint(column)));
}

void ConnectDialog::loadValues() {
    SettingsStore store;
    store.open();
    hostEdit->setText(store.readString(QStringLiteral("IP"), QStringLiteral("localhost")));
    // The port field keeps the remembered text even where the arrows could not show it.
    portEdit->setText(store.readString(QStringLiteral("Port"), QStringLiteral("2009")));
    const QString nick = store.readString(QStringLiteral("Nick"), QString());
    store.close();
    nickEdit->setText(nick);
}

ConnectDialog::~ConnectDialog() {
    // Whatever the result and however the dialog went, its three values are remembered.
    guarded([this] { saveValues(); });
}

void ConnectDialog::saveValues() {
    SettingsStore store;
    store.open();
    store.writeString(QStringLiteral("IP"), hostEdit->text());
    store.writeString(QStringLiteral("Port"), portEdit->text());
    store.writeString(QStringLiteral("Nick"), nickEdit->text());
    store.close();
}

void ConnectDialog::updateConnectButton() {
    connectButton->setEnabled(!nickEdit->text().isEmpty());
    showServerCount();
}

void ConnectDialog::showServerCount() {
    serverCountLabel->setText(
        QStringLiteral("Всего серверов: %1").arg(serverList->topLevelItemCount()));
}

void ConnectDialog::checkNick() {
    const QString nick = nickEdit->text();
    for (const QString& reserved : wire::reservedNicks()) {
        if (nick == reserved) {
            msgbox::show(this, QStringLiteral("Это имя нельзя использовать в данном клиенте!"),
                         msgbox::applicationTitle());
            nickEdit->clear();
            return;
        }
    }
}

void ConnectDialog::toggleManualEntry() {
    hostCaption->setEnabled(!hostCaption->isEnabled());
    portCaption->setEnabled(!portCaption->isEnabled());
    hostEdit->setEnabled(!hostEdit->isEnabled());
    portField->setEnabled(!portField->isEnabled());
}

void ConnectDialog::takeSelectedServer() {
    const QList<QTreeWidgetItem*> selected = serverList->selectedItems();
    if (selected.isEmpty())
        return;
    hostEdit->setText(selected.first()->text(1));
    portEdit->setText(selected.first()->text(2));
}

void ConnectDialog::connectToServer() {
    done(1);
}

void ConnectDialog::cancel() {
    emit cancelled();
    // A download still running is cut short; the refresh that waits for it then fails.
    serverFetch->abort();
    showServerCount();
    done(2);
}

void ConnectDialog::refreshServers() {
    // The download and the wait let other handlers run, this one too: a second press
    // meanwhile would fetch again and then fill the list twice, so it does nothing.
    if (refreshing_)
        return;
    const QString address = systemserver::serverListAddress(options_.systemServer());
    if (address.isNull())
        return;
    refreshing_ = true;
    // However the refresh ends, failed or not, the connection is given up, the bar goes
    // and the count is shown again.
    const auto finish = qScopeGuard([this] {
        refreshing_ = false;
        serverFetch->close();
        serverListProgress->hide();
        showServerCount();
    });
    serverListProgress->show();
    const QByteArray body = serverFetch->get(QUrl(address));
    // Replaced as one step: a write that fails keeps the old list.
    cachefile::replace(serverCacheFile(), body);

    serverList->clear();
    QCoreApplication::processEvents();
    serverFetch->close();
    serverListProgress->show();
    Delay(refreshWait());

    if (QFileInfo::exists(serverCacheFile()))
        fillServerList();
    else
        msgbox::show(this,
                     QStringLiteral("Сервера для подключения не доступны в данный момент, "
                                    "попробуйте повторить попытку позднее!"),
                     QStringLiteral("Сообщение"), msgbox::Icon::Information);
}

void ConnectDialog::fillServerList() {
    const serverlist::FillResult result =
        serverlist::fill(cachefile::read(serverCacheFile()).value_or(QByteArray()));
    for (const serverlist::ServerEntry& entry : result.rows)
        addServerRow(entry);
    if (!result.ok())
        throw ConversionError(result.error);
}

void ConnectDialog::onFetchConnected() {
    serverListProgress->show();
    serverListProgress->repaint();
}

void ConnectDialog::onFetchDisconnected() {
    serverListProgress->hide();
    showServerCount();
}

void ConnectDialog::onFetchBegin() {
    QCoreApplication::processEvents();
}

void ConnectDialog::onFetchWork(qint64 bytesReceived) {
    Q_UNUSED(bytesReceived);
    serverCountLabel->setText(QStringLiteral("Поиск серверов..."));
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

void ConnectDialog::closeEvent(QCloseEvent* event) {
    // The close box closes with result 2 and leaves the chat connection alone.
    event->accept();
    done(2);
}

void ConnectDialog::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        guarded([this] { cancel(); });
        return;
    }
    QDialog::keyPressEvent(event);
}

bool ConnectDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == serverList->viewport() && event->type() == QEvent::MouseButtonRelease)
        QTimer::singleShot(0, this, [this] { guarded([this] { takeSelectedServer(); }); });
    return QDialog::eventFilter(watched, event);
}
