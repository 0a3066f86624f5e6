#include "ui/connect/connectdialog.h"

#include "platform/errorbox.h"
#include "platform/messagebox.h"
#include "platform/settingsstore.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

const QColor kFieldBackground(0xEA, 0xF2, 0xFB);

const char* const kServerIcons[] = {"globe", "prohibited", "house", "gear", "network"};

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

ConnectDialog::ConnectDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(QStringLiteral("Подключение"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint | Qt::WindowTitleHint);
    setFixedSize(474, 350);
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
    serverList->setColumnWidth(0, 170);
    serverList->setColumnWidth(1, 125);
    serverList->setColumnWidth(2, 38);
    serverList->setColumnWidth(3, 102);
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

    fillBuiltInRows();

    connect(buttonTimer, &QTimer::timeout, this, handler(this, &ConnectDialog::updateConnectButton));
    connect(nickEdit, &QLineEdit::textChanged, this, [this] { guarded([this] { checkNick(); }); });
    connect(manualButton, &QPushButton::clicked, this, handler(this, &ConnectDialog::toggleManualEntry));
    connect(connectButton, &QPushButton::clicked, this, handler(this, &ConnectDialog::connectToServer));
    connect(cancelButton, &QPushButton::clicked, this, handler(this, &ConnectDialog::cancel));
    connect(refreshButton, &QPushButton::clicked, this, handler(this, &ConnectDialog::refreshServers));

    loadValues();
    buttonTimer->start();
    // The nick is what is typed first.
    nickEdit->setFocus();
}

const QStringList& ConnectDialog::reservedNicks() {
    static const QStringList nicks{QStringLiteral("Admin"), QStringLiteral("Moderator"),
                                   QStringLiteral("Test [!]"), QStringLiteral("Server"),
                                   QStringLiteral("Tolvane")};
    return nicks;
}

void ConnectDialog::addServerRow(const QString& name, const QString& host, const QString& port,
                          const QString& online, int icon) {
    auto* row = new QTreeWidgetItem(serverList, QStringList{name, host, port, online});
    if (icon >= 0 && icon < int(std::size(kServerIcons)))
        row->setIcon(
            0,
            QIcon(
                QStringLiteral(":/resources/icons/%1.svg").arg(QLatin1String(kServerIcons[icon]))));
}

void ConnectDialog::fillBuiltInRows() {
    addServerRow(QStringLiteral("Локальная сеть"), QStringLiteral("localhost"),
                 QStringLiteral("2009"), QStringLiteral("Нет данных"), 4);
    addServerRow(QStringLiteral("Tolvane Центральный"), QStringLiteral("chat.tolvane.example.org"),
                 QStringLiteral("2009"), QStringLiteral("14.00 - 19.00"), 0);
    addServerRow(QStringLiteral("Северный"), QStringLiteral("north.tolvane.example.org"),
                 QStringLiteral("2222"), QStringLiteral("10.00 - 20.00"), 0);
    addServerRow(QStringLiteral("Домашний"), QStringLiteral("192.0.2.10"), QStringLiteral("3333"),
                 QStringLiteral("13.00 - 22.00"), 2);
    addServerRow(QStringLiteral("Технический"), QStringLiteral("192.0.2.20"),
                 QStringLiteral("5555"), QStringLiteral("Нет данных"), 3);
    addServerRow(QStringLiteral("Старый сервер"), QStringLiteral("old.tolvane.example.org"),
                 QStringLiteral("2009"), QStringLiteral("Отключен"), 1);
    addServerRow(QStringLiteral("Южный"), QStringLiteral("south.tolvane.example.org"),
                 QStringLiteral("2222"), QStringLiteral("Недоступен"), 0);
    addServerRow(QStringLiteral("Студенческий"), QStringLiteral("198.51.100.7"),
                 QStringLiteral("3333"), QStringLiteral("10.00 - 20.00"), 2);
    addServerRow(QStringLiteral("Ночной"), QStringLiteral("night.tolvane.example.org"),
                 QStringLiteral("5555"), QStringLiteral("13.00 - 22.00"), 0);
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
    serverCountLabel->setText(QStringLiteral("Всего серверов: %1").arg(serverList->topLevelItemCount()));
}

void ConnectDialog::checkNick() {
    const QString nick = nickEdit->text();
    for (const QString& reserved : reservedNicks()) {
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
    serverCountLabel->setText(QStringLiteral("Всего серверов: %1").arg(serverList->topLevelItemCount()));
    done(2);
}

void ConnectDialog::refreshServers() {
    // The server list download is not part of the program yet; the built-in rows stay.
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
