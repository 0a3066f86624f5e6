#include "ui/options/optionsdialog.h"

#include "platform/errorbox.h"
#include "platform/fixeddialog.h"
#include "ui/options/options.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFontComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

// The number field: digits only, 1 to 5000; an empty field counts as 1.
class CountSpin : public QSpinBox {
public:
    using QSpinBox::QSpinBox;

protected:
    QValidator::State validate(QString& input, int& pos) const override {
        if (input.isEmpty())
            return QValidator::Intermediate;
        for (const QChar c : input)
            if (!c.isDigit())
                return QValidator::Invalid;
        return QSpinBox::validate(input, pos);
    }
    void fixup(QString& input) const override {
        if (input.isEmpty())
            input = QStringLiteral("1");
        QSpinBox::fixup(input);
    }
};

QComboBox* editableList(const QStringList& items, QWidget* parent) {
    auto* list = new QComboBox(parent);
    list->setEditable(true);
    list->setInsertPolicy(QComboBox::NoInsert);
    list->addItems(items);
    return list;
}

// Loads a stored text into an editable list without running its handler (the loading code
// runs them afterwards). A text that is one of the items also selects that item, so that the
// drop-down opens on it; any other text is kept as it is.
void setListText(QComboBox* list, const QString& text) {
    const QSignalBlocker blocker(list);
    const int index = list->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index >= 0)
        list->setCurrentIndex(index);
    list->setEditText(text);
}

QWidget* page(QTabWidget* tabs, const QString& title, QVBoxLayout** layout) {
    auto* widget = new QWidget(tabs);
    *layout = new QVBoxLayout(widget);
    (*layout)->setContentsMargins(10, 10, 10, 10);
    (*layout)->setSpacing(6);
    tabs->addTab(widget, title);
    return widget;
}

} // namespace

OptionsDialog::OptionsDialog(Options& options, QWidget* parent)
    : QDialog(parent), options_(options) {
    setUpFixedDialog(this, QStringLiteral("OptionsF"), tr("Настройки"), QSize(344, 248));
    build();
    connectControls();
    showValues();
    // Made on first use: the skin switch may have been set long before.
    onSkinChanged(options_.skin());
}

void OptionsDialog::build() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    pages_ = new QTabWidget(this);
    pages_->setObjectName(QStringLiteral("PageControl1"));
    layout->addWidget(pages_, 1);

    QVBoxLayout* general = nullptr;
    page(pages_, tr("Общие"), &general);
    soundsBox_ = new QCheckBox(tr("Использовать звуки"));
    general->addWidget(soundsBox_);
    auto* skinRow = new QHBoxLayout;
    skinBox_ = new QCheckBox(tr("Использовать скин"));
    skinList_ = editableList(Options::skinCaptions(), this);
    skinList_->setObjectName(QStringLiteral("ComboBoxSkin"));
    skinRow->addWidget(skinBox_);
    skinRow->addWidget(skinList_, 1);
    general->addLayout(skinRow);
    onTopBox_ = new QCheckBox(tr("Поверх всех окон"));
    general->addWidget(onTopBox_);
    auto* generalForm = new QFormLayout;
    smilesList_ = editableList(
        {Options::modernSetCaption(), Options::classicSetCaption(), Options::noSetCaption()}, this);
    smilesList_->setObjectName(QStringLiteral("ComboBoxSmiles"));
    generalForm->addRow(tr("Смайлы:"), smilesList_);
    fontList_ = new QFontComboBox(this);
    fontList_->setObjectName(QStringLiteral("FontComboBox1"));
    generalForm->addRow(tr("Шрифт:"), fontList_);
    general->addLayout(generalForm);
    general->addStretch(1);

    QVBoxLayout* connection = nullptr;
    page(pages_, tr("Соединение"), &connection);
    filesBox_ = new QCheckBox(tr("Разрешить передачу файлов"));
    connection->addWidget(filesBox_);
    autoConnectBox_ = new QCheckBox(tr("Держать связь"));
    connection->addWidget(autoConnectBox_);
    connection->addWidget(new QLabel(tr("Системный сервер:")));
    serverList_ = editableList(Options::systemServers(), this);
    serverList_->setObjectName(QStringLiteral("ComboBoxServer"));
    connection->addWidget(serverList_);
    connection->addStretch(1);

    QVBoxLayout* contacts = nullptr;
    page(pages_, tr("Контакты"), &contacts);
    newUserBox_ = new QCheckBox(tr("Оповещать о новом пользователе в сети"));
    timeOnChatBox_ = new QCheckBox(tr("Добавлять время в разговор"));
    sendTypingBox_ = new QCheckBox(tr("Посылать запрос \"Вы печатаете\""));
    receiveTypingBox_ = new QCheckBox(tr("Принимать запрос \"Вам печатают\""));
    for (QCheckBox* box : {newUserBox_, timeOnChatBox_, sendTypingBox_, receiveTypingBox_})
        contacts->addWidget(box);
    contacts->addStretch(1);

    QVBoxLayout* other = nullptr;
    page(pages_, tr("Другое"), &other);
    historyBox_ = new QCheckBox(tr("Сохранять историю"));
    other->addWidget(historyBox_);
    auto* countRow = new QHBoxLayout;
    countRow->addWidget(new QLabel(tr("Кол-во сообщений в окне чата:")));
    countField_ = new CountSpin(this);
    countField_->setObjectName(QStringLiteral("SpinEditCount"));
    countField_->setRange(1, 5000);
    countField_->setValue(30);
    countRow->addWidget(countField_);
    countRow->addStretch(1);
    other->addLayout(countRow);
    privateChatBox_ = new QCheckBox(tr("Личные сообщения в отдельном чате"));
    other->addWidget(privateChatBox_);
    notificationsBox_ = new QCheckBox(tr("Системные уведомления"));
    notificationsBox_->setToolTip(
        tr("Оповещения показывает служба уведомлений рабочего стола, если она есть"));
    other->addWidget(notificationsBox_);
    other->addStretch(1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    okButton_ = new QPushButton(tr("OK"), this);
    okButton_->setObjectName(QStringLiteral("ButtonOK"));
    okButton_->setDefault(true);
    buttons->addWidget(okButton_);
    layout->addLayout(buttons);

    const struct {
        QCheckBox* box;
        const char* name;
    } names[] = {{soundsBox_, "CheckBoxSounds"},
                 {skinBox_, "CheckBoxSkin"},
                 {onTopBox_, "CheckBoxOnTop"},
                 {filesBox_, "CheckBoxFiles"},
                 {autoConnectBox_, "CheckBoxAutoConnect"},
                 {newUserBox_, "CheckBoxNewUser"},
                 {timeOnChatBox_, "CheckBoxTimeOnChat"},
                 {sendTypingBox_, "CheckBoxSendYouWrite"},
                 {receiveTypingBox_, "CheckBoxSendWeWrite"},
                 {historyBox_, "CheckBoxHistory"},
                 {privateChatBox_, "CheckBoxPrivateChat"},
                 {notificationsBox_, "CheckBoxSystemNotifications"}};
    for (const auto& n : names)
        n.box->setObjectName(QLatin1String(n.name));
}

// Every control writes its option; the options that act on the windows signal the change.
void OptionsDialog::connectControls() {
    Options* o = &options_;
    const struct {
        QCheckBox* box;
        void (Options::*set)(bool);
    } boxes[] = {{soundsBox_, &Options::setSounds},
                 {skinBox_, &Options::setSkin},
                 {onTopBox_, &Options::setAlwaysOnTop},
                 {filesBox_, &Options::setFiles},
                 {autoConnectBox_, &Options::setAutoConnect},
                 {newUserBox_, &Options::setNewUser},
                 {timeOnChatBox_, &Options::setTimeOnChat},
                 {sendTypingBox_, &Options::setSendYouWrite},
                 {receiveTypingBox_, &Options::setSendWeWrite},
                 {historyBox_, &Options::setHistory},
                 {privateChatBox_, &Options::setPrivateChat},
                 {notificationsBox_, &Options::setSystemNotifications}};
    for (const auto& b : boxes)
        connect(b.box, &QCheckBox::toggled, this,
                [o, set = b.set](bool on) { guarded([&] { (o->*set)(on); }); });
    connect(skinList_, &QComboBox::currentTextChanged, this,
            [o](const QString& text) { guarded([&] { o->setSkinName(text); }); });
    connect(smilesList_, &QComboBox::currentTextChanged, this,
            [o](const QString& text) { guarded([&] { o->setSmiles(text); }); });
    connect(serverList_, &QComboBox::currentTextChanged, this,
            [o](const QString& text) { guarded([&] { o->setSystemServer(text); }); });
    connect(fontList_, &QFontComboBox::currentFontChanged, this,
            [this] { guarded([this] { options_.setFont(fontList_->currentText()); }); });
    connect(fontList_, &QComboBox::editTextChanged, this,
            [o](const QString& text) { guarded([&] { o->setFont(text, false); }); });
    // An empty number field counts as 1.
    connect(countField_, &QSpinBox::textChanged, this, [this](const QString& text) {
        guarded([&] { options_.setCountMessages(text.isEmpty() ? 1 : countField_->value()); });
    });
    connect(okButton_, &QPushButton::clicked, this, &QDialog::accept);

    connect(o, &Options::loaded, this, [this] { showValues(); });
    connect(o, &Options::skinChanged, this, handler(this, &OptionsDialog::onSkinChanged));
}

void OptionsDialog::showValues() {
    const struct {
        QCheckBox* box;
        bool value;
    } boxes[] = {{soundsBox_, options_.sounds()},
                 {skinBox_, options_.skin()},
                 {onTopBox_, options_.alwaysOnTop()},
                 {filesBox_, options_.files()},
                 {autoConnectBox_, options_.autoConnect()},
                 {newUserBox_, options_.newUser()},
                 {timeOnChatBox_, options_.timeOnChat()},
                 {sendTypingBox_, options_.sendYouWrite()},
                 {receiveTypingBox_, options_.sendWeWrite()},
                 {historyBox_, options_.history()},
                 {privateChatBox_, options_.privateChat()},
                 {notificationsBox_, options_.systemNotifications()}};
    for (const auto& b : boxes) {
        const QSignalBlocker blocker(b.box);
        b.box->setChecked(b.value);
    }
    setListText(smilesList_, options_.smiles());
    setListText(skinList_, options_.skinName());
    setListText(serverList_, options_.systemServer());
    {
        const QSignalBlocker blocker(countField_);
        countField_->setValue(options_.countMessages());
    }
    {
        const QSignalBlocker blocker(fontList_);
        fontList_->setCurrentFont(QFont(options_.font()));
        fontList_->setEditText(options_.font());
    }
    pages_->setCurrentIndex(0);
}

void OptionsDialog::showEvent(QShowEvent* event) {
    centreOnScreen(this);
    QDialog::showEvent(event);
}

void OptionsDialog::onSkinChanged(bool on) {
    skinList_->setEnabled(on);
    padTabs();
}

void OptionsDialog::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    // The application's sheet changed: a skin was put in force or taken away.
    if (event->type() == QEvent::StyleChange && pages_)
        padTabs();
}

void OptionsDialog::padTabs() {
    // The skins pad tab headers for the wide main window; here the four headers must share
    // the dialog's 344 pixels without scroll arrows, so they are padded less. Unskinned (also
    // when the skin name is none of the skins), the plain style's headers fit as they are
    // and keep their own look.
    const bool skinned = !qApp->styleSheet().isEmpty();
    const QString sheet =
        skinned ? QStringLiteral("QTabBar::tab { padding-left: 7px; padding-right: 7px; }")
                : QString();
    if (pages_->tabBar()->styleSheet() != sheet)
        pages_->tabBar()->setStyleSheet(sheet);
}
