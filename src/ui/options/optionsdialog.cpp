#include "ui/options/optionsdialog.h"

#include "app/forms.h"
#include "ui/main/mainwindow.h"
#include "platform/errorbox.h"
#include "platform/fixeddialog.h"
#include "platform/settingsstore.h"
#include "platform/skinmanager.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

const char* const kClassicSet = "Классические";
const char* const kNoSet = "Не использовать";

// The number field: digits only, 1 to 5000; an empty field counts as 1.
class CountSpin : public QSpinBox {
public:
    using QSpinBox::QSpinBox;

protected:
    QValidator::State validate(QString& input, int& pos) const override
    {
        if (input.isEmpty())
            return QValidator::Intermediate;
        for (const QChar c : input)
            if (!c.isDigit())
                return QValidator::Invalid;
        return QSpinBox::validate(input, pos);
    }
    void fixup(QString& input) const override
    {
        if (input.isEmpty())
            input = QStringLiteral("1");
        QSpinBox::fixup(input);
    }
};

QComboBox* editableList(const QStringList& items, QWidget* parent)
{
    auto* list = new QComboBox(parent);
    list->setEditable(true);
    list->setInsertPolicy(QComboBox::NoInsert);
    list->addItems(items);
    return list;
}

// Loads a stored text into an editable list without running its handler (the loading code
// runs them afterwards). A text that is one of the items also selects that item, so that the
// drop-down opens on it; any other text is kept as it is.
void setListText(QComboBox* list, const QString& text)
{
    const QSignalBlocker blocker(list);
    const int index = list->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index >= 0)
        list->setCurrentIndex(index);
    list->setEditText(text);
}

QWidget* page(QTabWidget* tabs, const QString& title, QVBoxLayout** layout)
{
    auto* widget = new QWidget(tabs);
    *layout = new QVBoxLayout(widget);
    (*layout)->setContentsMargins(10, 10, 10, 10);
    (*layout)->setSpacing(6);
    tabs->addTab(widget, title);
    return widget;
}


} // namespace

QString OptionsDialog::messengerSetCaption() { return QStringLiteral("Современные"); }

QStringList OptionsDialog::systemServers()
{
    return {QStringLiteral("http://tolvane.example.org"),
            QStringLiteral("http://mirror1.tolvane.example.org"),
            QStringLiteral("http://mirror2.tolvane.example.org")};
}

QStringList OptionsDialog::skinCaptions()
{
    return {QStringLiteral("Black Skin"), QStringLiteral("Blue Skin"), QStringLiteral("Dark Glass"),
            QStringLiteral("Easy Neutral Skin"), QStringLiteral("Pulsar")};
}

OptionsDialog::OptionsDialog(QWidget* parent) : QDialog(parent)
{
    setUpFixedDialog(this, QStringLiteral("OptionsF"), QStringLiteral("Настройки"), QSize(344, 248));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    PageControl1 = new QTabWidget(this);
    PageControl1->setObjectName(QStringLiteral("PageControl1"));
    layout->addWidget(PageControl1, 1);

    QVBoxLayout* general = nullptr;
    page(PageControl1, QStringLiteral("Общие"), &general);
    CheckBoxSounds = new QCheckBox(QStringLiteral("Использовать звуки"));
    general->addWidget(CheckBoxSounds);
    auto* skinRow = new QHBoxLayout;
    CheckBoxSkin = new QCheckBox(QStringLiteral("Использовать скин"));
    ComboBoxSkin = editableList(skinCaptions(), this);
    ComboBoxSkin->setObjectName(QStringLiteral("ComboBoxSkin"));
    skinRow->addWidget(CheckBoxSkin);
    skinRow->addWidget(ComboBoxSkin, 1);
    general->addLayout(skinRow);
    CheckBoxOnTop = new QCheckBox(QStringLiteral("Поверх всех окон"));
    general->addWidget(CheckBoxOnTop);
    auto* generalForm = new QFormLayout;
    ComboBoxSmiles = editableList(
        {messengerSetCaption(), QString::fromUtf8(kClassicSet), QString::fromUtf8(kNoSet)}, this);
    ComboBoxSmiles->setObjectName(QStringLiteral("ComboBoxSmiles"));
    generalForm->addRow(QStringLiteral("Смайлы:"), ComboBoxSmiles);
    FontComboBox1 = new QFontComboBox(this);
    FontComboBox1->setObjectName(QStringLiteral("FontComboBox1"));
    generalForm->addRow(QStringLiteral("Шрифт:"), FontComboBox1);
    general->addLayout(generalForm);
    general->addStretch(1);

    QVBoxLayout* connection = nullptr;
    page(PageControl1, QStringLiteral("Соединение"), &connection);
    CheckBoxFiles = new QCheckBox(QStringLiteral("Разрешить передачу файлов"));
    connection->addWidget(CheckBoxFiles);
    CheckBoxAutoConnect = new QCheckBox(QStringLiteral("Держать связь"));
    connection->addWidget(CheckBoxAutoConnect);
    connection->addWidget(new QLabel(QStringLiteral("Системный сервер:")));
    ComboBoxServer = editableList(systemServers(), this);
    ComboBoxServer->setObjectName(QStringLiteral("ComboBoxServer"));
    connection->addWidget(ComboBoxServer);
    connection->addStretch(1);

    QVBoxLayout* contacts = nullptr;
    page(PageControl1, QStringLiteral("Контакты"), &contacts);
    CheckBoxNewUser = new QCheckBox(QStringLiteral("Оповещать о новом пользователе в сети"));
    CheckBoxTimeOnChat = new QCheckBox(QStringLiteral("Добавлять время в разговор"));
    CheckBoxSendYouWrite = new QCheckBox(QStringLiteral("Посылать запрос \"Вы печатаете\""));
    CheckBoxSendWeWrite = new QCheckBox(QStringLiteral("Принимать запрос \"Вам печатают\""));
    for (QCheckBox* box : {CheckBoxNewUser, CheckBoxTimeOnChat, CheckBoxSendYouWrite, CheckBoxSendWeWrite})
        contacts->addWidget(box);
    contacts->addStretch(1);

    QVBoxLayout* other = nullptr;
    page(PageControl1, QStringLiteral("Другое"), &other);
    CheckBoxHistory = new QCheckBox(QStringLiteral("Сохранять историю"));
    other->addWidget(CheckBoxHistory);
    auto* countRow = new QHBoxLayout;
    countRow->addWidget(new QLabel(QStringLiteral("Кол-во сообщений в окне чата:")));
    SpinEditCount = new CountSpin(this);
    SpinEditCount->setObjectName(QStringLiteral("SpinEditCount"));
    SpinEditCount->setRange(1, 5000);
    SpinEditCount->setValue(30);
    countRow->addWidget(SpinEditCount);
    countRow->addStretch(1);
    other->addLayout(countRow);
    CheckBoxPrivateChat = new QCheckBox(QStringLiteral("Личные сообщения в отдельном чате"));
    other->addWidget(CheckBoxPrivateChat);
    other->addStretch(1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    ButtonOK = new QPushButton(QStringLiteral("OK"), this);
    ButtonOK->setObjectName(QStringLiteral("ButtonOK"));
    ButtonOK->setDefault(true);
    buttons->addWidget(ButtonOK);
    layout->addLayout(buttons);

    const struct {
        QCheckBox* box;
        const char* name;
    } names[] = {{CheckBoxSounds, "CheckBoxSounds"},     {CheckBoxSkin, "CheckBoxSkin"},
                 {CheckBoxOnTop, "CheckBoxOnTop"},       {CheckBoxFiles, "CheckBoxFiles"},
                 {CheckBoxAutoConnect, "CheckBoxAutoConnect"},
                 {CheckBoxNewUser, "CheckBoxNewUser"},   {CheckBoxTimeOnChat, "CheckBoxTimeOnChat"},
                 {CheckBoxSendYouWrite, "CheckBoxSendYouWrite"},
                 {CheckBoxSendWeWrite, "CheckBoxSendWeWrite"},
                 {CheckBoxHistory, "CheckBoxHistory"},   {CheckBoxPrivateChat, "CheckBoxPrivateChat"}};
    for (const auto& n : names)
        n.box->setObjectName(QLatin1String(n.name));

    connect(CheckBoxSkin, &QCheckBox::toggled, this, handler(this, &OptionsDialog::CheckBoxSkinClick));
    connect(ComboBoxSkin, &QComboBox::currentTextChanged, this,
            [this] { guarded([this] { ComboBoxSkinChange(); }); });
    connect(CheckBoxOnTop, &QCheckBox::toggled, this, handler(this, &OptionsDialog::CheckBoxOnTopClick));
    connect(CheckBoxAutoConnect, &QCheckBox::toggled, this,
            handler(this, &OptionsDialog::CheckBoxAutoConnectClick));
    connect(ComboBoxSmiles, &QComboBox::currentTextChanged, this,
            [this] { guarded([this] { ComboBoxSmilesChange(); }); });
    connect(FontComboBox1, &QFontComboBox::currentFontChanged, this,
            [this] { guarded([this] { FontComboBoxChange(); }); });
    connect(CheckBoxPrivateChat, &QCheckBox::toggled, this,
            handler(this, &OptionsDialog::CheckBoxPrivateChatClick));
    connect(ButtonOK, &QPushButton::clicked, this, &QDialog::accept);

    FormCreate();
}

void OptionsDialog::FormCreate()
{
    SettingsStore store;
    store.open();
    // Setting a box to the stored value takes effect as if the user had set it; the toggled
    // handlers only run on a change, so each box is first put to the opposite state.
    auto load = [&store](QCheckBox* box, const char* name, bool defaultValue) {
        const bool value = store.readBool(QLatin1String(name), defaultValue);
        box->blockSignals(true);
        box->setChecked(!value);
        box->blockSignals(false);
        box->setChecked(value);
    };
    load(CheckBoxSounds, "Sounds", true);
    load(CheckBoxSkin, "Skin", true);
    load(CheckBoxNewUser, "NewUser", true);
    load(CheckBoxFiles, "Files", false);
    load(CheckBoxOnTop, "AlwaysOnTop", true);
    load(CheckBoxTimeOnChat, "TimeOnChat", true);
    load(CheckBoxAutoConnect, "AutoConnect", false);
    load(CheckBoxHistory, "History", true);
    CheckBoxPrivateChat->blockSignals(true);
    CheckBoxPrivateChat->setChecked(store.readBool(QStringLiteral("PrivateChat"), false));
    CheckBoxPrivateChat->blockSignals(false);
    load(CheckBoxSendYouWrite, "SendYouWrite", true);
    load(CheckBoxSendWeWrite, "SendWeWrite", true);
    setListText(ComboBoxSmiles, store.readString(QStringLiteral("Smiles"), messengerSetCaption()));
    setListText(ComboBoxSkin, store.readString(QStringLiteral("SkinName"), QStringLiteral("Blue Skin")));
    setListText(ComboBoxServer,
                store.readString(QStringLiteral("SystemServer"), systemServers().first()));
    SpinEditCount->setValue(qBound(1, store.readInt(QStringLiteral("CountMessages"), 30), 5000));
    FontComboBox1->blockSignals(true);
    FontComboBox1->setCurrentFont(QFont(store.readString(QStringLiteral("Font"), QStringLiteral("Tahoma"))));
    FontComboBox1->setEditText(store.readString(QStringLiteral("Font"), QStringLiteral("Tahoma")));
    FontComboBox1->blockSignals(false);
    Form1->UserRecord = store.readInt(QStringLiteral("Record"), 4);
    Form1->BanFlag = store.readBool(QStringLiteral("Ban"), false);
    store.close();

    PageControl1->setCurrentIndex(0);
    ComboBoxSmilesChange();
    ComboBoxSkinChange();
    FontComboBoxChange();
    CheckBoxPrivateChatClick();
}

void OptionsDialog::showEvent(QShowEvent* event)
{
    centreOnScreen(this);
    QDialog::showEvent(event);
}

void OptionsDialog::FormDestroy()
{
    SettingsStore store;
    store.open();
    store.writeBool(QStringLiteral("Sounds"), sounds());
    store.writeBool(QStringLiteral("Skin"), skin());
    store.writeBool(QStringLiteral("NewUser"), newUser());
    store.writeBool(QStringLiteral("Files"), files());
    store.writeBool(QStringLiteral("AlwaysOnTop"), alwaysOnTop());
    store.writeBool(QStringLiteral("TimeOnChat"), timeOnChat());
    store.writeBool(QStringLiteral("AutoConnect"), autoConnect());
    store.writeBool(QStringLiteral("History"), history());
    store.writeBool(QStringLiteral("PrivateChat"), privateChat());
    store.writeBool(QStringLiteral("SendYouWrite"), sendYouWrite());
    store.writeBool(QStringLiteral("SendWeWrite"), sendWeWrite());
    store.writeString(QStringLiteral("Smiles"), smiles());
    store.writeString(QStringLiteral("SkinName"), skinName());
    store.writeString(QStringLiteral("SystemServer"), systemServer());
    store.writeInt(QStringLiteral("CountMessages"), countMessages());
    store.writeString(QStringLiteral("Font"), font());
    store.writeInt(QStringLiteral("Record"), Form1->UserRecord);
    store.writeBool(QStringLiteral("Ban"), Form1->BanFlag);
    store.close();
}

bool OptionsDialog::sounds() const { return CheckBoxSounds->isChecked(); }
bool OptionsDialog::skin() const { return CheckBoxSkin->isChecked(); }
bool OptionsDialog::newUser() const { return CheckBoxNewUser->isChecked(); }
bool OptionsDialog::files() const { return CheckBoxFiles->isChecked(); }
bool OptionsDialog::alwaysOnTop() const { return CheckBoxOnTop->isChecked(); }
bool OptionsDialog::timeOnChat() const { return CheckBoxTimeOnChat->isChecked(); }
bool OptionsDialog::autoConnect() const { return CheckBoxAutoConnect->isChecked(); }
bool OptionsDialog::history() const { return CheckBoxHistory->isChecked(); }
bool OptionsDialog::privateChat() const { return CheckBoxPrivateChat->isChecked(); }
bool OptionsDialog::sendYouWrite() const { return CheckBoxSendYouWrite->isChecked(); }
bool OptionsDialog::sendWeWrite() const { return CheckBoxSendWeWrite->isChecked(); }
QString OptionsDialog::smiles() const { return ComboBoxSmiles->currentText(); }
QString OptionsDialog::skinName() const { return ComboBoxSkin->currentText(); }
QString OptionsDialog::systemServer() const { return ComboBoxServer->currentText(); }
int OptionsDialog::countMessages() const
{
    // An empty field counts as 1.
    return SpinEditCount->text().isEmpty() ? 1 : SpinEditCount->value();
}
QString OptionsDialog::font() const { return FontComboBox1->currentText(); }

void OptionsDialog::CheckBoxSkinClick()
{
    Form1->sSkinManager1->setActive(skin());
    ComboBoxSkin->setEnabled(skin());
    // The skins pad tab headers for the wide main window; here the four headers must share
    // the dialog's 344 pixels without scroll arrows, so they are padded less. Unskinned, the
    // plain style's headers fit as they are and keep their own look.
    PageControl1->tabBar()->setStyleSheet(
        skin() ? QStringLiteral("QTabBar::tab { padding-left: 7px; padding-right: 7px; }")
               : QString());
}

void OptionsDialog::ComboBoxSkinChange()
{
    const int index = skinCaptions().indexOf(skinName());
    if (index < 0)
        return;
    Form1->sSkinManager1->setSkinName(SkinManager::internalSkinNames().at(index));
}

void OptionsDialog::CheckBoxOnTopClick() { Form1->setAlwaysOnTop(alwaysOnTop()); }

void OptionsDialog::CheckBoxAutoConnectClick() { Form1->setAutoConnect(autoConnect()); }

void OptionsDialog::ComboBoxSmilesChange()
{
    const QString set = smiles();
    if (set == messengerSetCaption())
        Form1->setEmoticonSet(Form1->ImageListNew.get());
    else if (set == QString::fromUtf8(kClassicSet))
        Form1->setEmoticonSet(Form1->ImageListClassic.get());
    else if (set == QString::fromUtf8(kNoSet))
        Form1->setEmoticonBarVisible(false);
}

void OptionsDialog::FontComboBoxChange() { Form1->setConversationFont(font()); }

void OptionsDialog::CheckBoxPrivateChatClick() { Form1->setPrivateTabs(privateChat()); }
