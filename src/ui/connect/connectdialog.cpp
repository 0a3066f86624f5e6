#include "ui/connect/connectdialog.h"

#include "app/forms.h"
#include "ui/main/mainwindow.h"
#include "platform/clientsocket.h"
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

    ListView1 = new QTreeWidget(this);
    ListView1->setObjectName(QStringLiteral("ServerList"));
    ListView1->setColumnCount(4);
    ListView1->setHeaderLabels({QStringLiteral("Название"), QStringLiteral("Host (IP)"),
                                QStringLiteral("Порт"), QStringLiteral("Online*")});
    ListView1->setRootIsDecorated(false);
    ListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListView1->setSelectionMode(QAbstractItemView::SingleSelection);
    ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListView1->setIconSize(QSize(16, 16));
    ListView1->header()->setStretchLastSection(true);
    ListView1->header()->setSectionsClickable(false);
    ListView1->setColumnWidth(0, 170);
    ListView1->setColumnWidth(1, 125);
    ListView1->setColumnWidth(2, 38);
    ListView1->setColumnWidth(3, 102);
    ListView1->setAccessibleName(QStringLiteral("Доступные сервера для подключения"));
    QPalette listPalette = ListView1->palette();
    listPalette.setColor(QPalette::Base, kFieldBackground);
    ListView1->setPalette(listPalette);
    ListView1->viewport()->installEventFilter(this);
    layout->addWidget(ListView1, 1);

    auto* countRow = new QHBoxLayout;
    Label1 = new QLabel(QStringLiteral("Всего серверов: 0"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    countRow->addWidget(Label1);
    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setRange(0, 0);
    ProgressBar1->setFixedSize(120, 12);
    ProgressBar1->setTextVisible(false);
    ProgressBar1->hide();
    countRow->addWidget(ProgressBar1);
    countRow->addStretch(1);
    sButton1 = new QPushButton(QStringLiteral("Обновить"), this);
    sButton1->setObjectName(QStringLiteral("sButton1"));
    sButton1->setAutoDefault(false);
    countRow->addWidget(sButton1);
    sBitBtn1 = new QPushButton(QStringLiteral("Вручную..."), this);
    sBitBtn1->setObjectName(QStringLiteral("sBitBtn1"));
    sBitBtn1->setAutoDefault(false);
    countRow->addWidget(sBitBtn1);
    layout->addLayout(countRow);

    auto* fields = new QGridLayout;
    fields->setHorizontalSpacing(8);
    Label2 = new QLabel(QStringLiteral("Host (IP):"), this);
    Edit1 = new QLineEdit(this);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Label2->setBuddy(Edit1);
    Label3 = new QLabel(QStringLiteral("Порт:"), this);
    SpinPort = new PortField(this);
    SpinPort->setObjectName(QStringLiteral("Edit2"));
    SpinPort->setAccessibleName(QStringLiteral("Порт:"));
    SpinPort->setFixedWidth(80);
    Edit2 = SpinPort->edit();
    Label3->setBuddy(SpinPort);
    Label4 = new QLabel(QStringLiteral("Ник:"), this);
    QFont bold = Label4->font();
    bold.setBold(true);
    Label4->setFont(bold);
    Edit3 = new QLineEdit(this);
    Edit3->setObjectName(QStringLiteral("Edit3"));
    Label4->setBuddy(Edit3);
    for (QWidget* field : {static_cast<QWidget*>(Edit1), static_cast<QWidget*>(SpinPort),
                           static_cast<QWidget*>(Edit3)}) {
        QPalette palette = field->palette();
        palette.setColor(QPalette::Base, kFieldBackground);
        field->setPalette(palette);
    }
    Edit2->setPalette(SpinPort->palette());
    fields->addWidget(Label2, 0, 0);
    fields->addWidget(Edit1, 0, 1);
    fields->addWidget(Label3, 0, 2);
    fields->addWidget(SpinPort, 0, 3);
    fields->addWidget(Label4, 1, 0);
    fields->addWidget(Edit3, 1, 1, 1, 3);
    fields->setColumnStretch(1, 1);
    layout->addLayout(fields);

    auto* note = new QLabel(QStringLiteral("* - Время Московское (GMT +03:00)"), this);
    note->setAlignment(Qt::AlignRight);
    layout->addWidget(note);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    Button1 = new QPushButton(QStringLiteral("Подключиться"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setDefault(true);
    Button1->setEnabled(false);
    Button2 = new QPushButton(QStringLiteral("Отмена"), this);
    Button2->setObjectName(QStringLiteral("Button2"));
    Button2->setAutoDefault(false);
    buttons->addWidget(Button1);
    buttons->addWidget(Button2);
    layout->addLayout(buttons);

    Label2->setEnabled(false);
    Edit1->setEnabled(false);
    Label3->setEnabled(false);
    SpinPort->setEnabled(false);

    Timer1 = new QTimer(this);
    Timer1->setInterval(100);

    fillBuiltInRows();

    connect(Timer1, &QTimer::timeout, this, handler(this, &ConnectDialog::Timer1Timer));
    connect(Edit3, &QLineEdit::textChanged, this, [this] { guarded([this] { Edit3Change(); }); });
    connect(sBitBtn1, &QPushButton::clicked, this, handler(this, &ConnectDialog::sBitBtn1Click));
    connect(Button1, &QPushButton::clicked, this, handler(this, &ConnectDialog::Button1Click));
    connect(Button2, &QPushButton::clicked, this, handler(this, &ConnectDialog::Button2Click));
    connect(sButton1, &QPushButton::clicked, this, handler(this, &ConnectDialog::sButton1Click));

    FormCreate();
    Timer1->start();
    // The nick is what is typed first.
    Edit3->setFocus();
}

const QStringList& ConnectDialog::reservedNicks() {
    static const QStringList nicks{QStringLiteral("Admin"), QStringLiteral("Moderator"),
                                   QStringLiteral("Test [!]"), QStringLiteral("Server"),
                                   QStringLiteral("Tolvane")};
    return nicks;
}

void ConnectDialog::addServerRow(const QString& name, const QString& host, const QString& port,
                          const QString& online, int icon) {
    auto* row = new QTreeWidgetItem(ListView1, QStringList{name, host, port, online});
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

void ConnectDialog::FormCreate() {
    SettingsStore store;
    store.open();
    Edit1->setText(store.readString(QStringLiteral("IP"), QStringLiteral("localhost")));
    // The port field keeps the remembered text even where the arrows could not show it.
    Edit2->setText(store.readString(QStringLiteral("Port"), QStringLiteral("2009")));
    const QString nick = store.readString(QStringLiteral("Nick"), QString());
    store.close();
    Edit3->setText(nick);
}

ConnectDialog::~ConnectDialog() {
    // Whatever the result and however the dialog went, its three values are remembered.
    guarded([this] { FormDestroy(); });
}

void ConnectDialog::FormDestroy() {
    SettingsStore store;
    store.open();
    store.writeString(QStringLiteral("IP"), Edit1->text());
    store.writeString(QStringLiteral("Port"), Edit2->text());
    store.writeString(QStringLiteral("Nick"), Edit3->text());
    store.close();
}

void ConnectDialog::Timer1Timer() {
    Button1->setEnabled(!Edit3->text().isEmpty());
    Label1->setText(QStringLiteral("Всего серверов: %1").arg(ListView1->topLevelItemCount()));
}

void ConnectDialog::Edit3Change() {
    const QString nick = Edit3->text();
    for (const QString& reserved : reservedNicks()) {
        if (nick == reserved) {
            msgbox::show(this, QStringLiteral("Это имя нельзя использовать в данном клиенте!"),
                         msgbox::applicationTitle());
            Edit3->clear();
            return;
        }
    }
}

void ConnectDialog::sBitBtn1Click() {
    Label2->setEnabled(!Label2->isEnabled());
    Label3->setEnabled(!Label3->isEnabled());
    Edit1->setEnabled(!Edit1->isEnabled());
    SpinPort->setEnabled(!SpinPort->isEnabled());
}

void ConnectDialog::ListView1Click() {
    const QList<QTreeWidgetItem*> selected = ListView1->selectedItems();
    if (selected.isEmpty())
        return;
    Edit1->setText(selected.first()->text(1));
    Edit2->setText(selected.first()->text(2));
}

void ConnectDialog::Button1Click() {
    done(1);
}

void ConnectDialog::Button2Click() {
    if (Form1 && Form1->ClientSocket1->isOpen())
        Form1->ClientSocket1->close();
    Label1->setText(QStringLiteral("Всего серверов: %1").arg(ListView1->topLevelItemCount()));
    done(2);
}

void ConnectDialog::sButton1Click() {
    // The server list download is not part of the program yet; the built-in rows stay.
}

void ConnectDialog::closeEvent(QCloseEvent* event) {
    // The close box closes with result 2 and leaves the chat connection alone.
    event->accept();
    done(2);
}

void ConnectDialog::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        guarded([this] { Button2Click(); });
        return;
    }
    QDialog::keyPressEvent(event);
}

bool ConnectDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ListView1->viewport() && event->type() == QEvent::MouseButtonRelease)
        QTimer::singleShot(0, this, [this] { guarded([this] { ListView1Click(); }); });
    return QDialog::eventFilter(watched, event);
}
