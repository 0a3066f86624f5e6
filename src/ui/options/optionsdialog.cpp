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
    // Empty text is Intermediate rather than Invalid, so the user can clear the field before
    // typing a new number. The digit test comes before the base check and turns away signs and
    // blanks; the base class then applies the range.
    QValidator::State validate(QString& input, int& pos) const override {
        if (input.isEmpty())
            return QValidator::Intermediate;
        for (const QChar c : input)
            if (!c.isDigit())
                return QValidator::Invalid;
        return QSpinBox::validate(input, pos);
    }
    // Runs when editing ends on text that is not yet acceptable. An emptied field becomes 1, the
    // lowest value of the range set in build().
    void fixup(QString& input) const override {
        if (input.isEmpty())
            input = QStringLiteral("1");
        QSpinBox::fixup(input);
    }
};

// The user may type a text that is not among the items. NoInsert keeps such a text out of the
// drop-down when Enter is pressed, so the list holds just the given items.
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
    // The match is exact and case-sensitive, so a stored text that differs only in case is kept as
    // typed text instead of being replaced by the item's spelling.
    const int index = list->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index >= 0)
        list->setCurrentIndex(index);
    // Needed for texts without a matching item: the selected index then stays where it was and
    // only the edit field shows the stored text.
    list->setEditText(text);
}

QVBoxLayout* page(QTabWidget* tabs, const QString& title) {
    auto* widget = new QWidget(tabs);
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(6);
    tabs->addTab(widget, title);
    return layout;
}

const char* pageTitle(Options::Page page) {
    switch (page) {
    case Options::Page::General:
        return QT_TRANSLATE_NOOP("OptionsDialog", "Общие");
    case Options::Page::Connection:
        return QT_TRANSLATE_NOOP("OptionsDialog", "Соединение");
    case Options::Page::Contacts:
        return QT_TRANSLATE_NOOP("OptionsDialog", "Контакты");
    case Options::Page::Other:
        return QT_TRANSLATE_NOOP("OptionsDialog", "Другое");
    case Options::Page::None:
        break;
    }
    return "";
}

} // namespace

OptionsDialog::OptionsDialog(Options& options, QWidget* parent)
    : QDialog(parent), options_(options) {
    setUpFixedDialog(this, QStringLiteral("OptionsF"), tr("Настройки"), QSize(344, 248));
    build();
    connect(&options_, &Options::loaded, this, [this] { showValues(); });
    connect(&options_, &Options::skinChanged, this, handler(this, &OptionsDialog::onSkinChanged));
    showValues();
    // Made on first use: the skin switch may have been set long before.
    onSkinChanged(options_.skin());
}

// The pages and their controls come from the options' descriptors, in their order.
void OptionsDialog::build() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    pages_ = new QTabWidget(this);
    pages_->setObjectName(QStringLiteral("PageControl1"));
    layout->addWidget(pages_, 1);

    QVBoxLayout* current = nullptr;
    auto currentPage = Options::Page::None;
    for (const Options::Descriptor& d : Options::descriptors()) {
        if (d.control == Options::Control::None)
            continue;
        if (d.page != currentPage || !current) {
            if (current)
                current->addStretch(1);
            current = page(pages_, tr(pageTitle(d.page)));
            currentPage = d.page;
            lastRow_ = nullptr;
            lastForm_ = nullptr;
        }
        addControl(d, current);
    }
    if (current)
        current->addStretch(1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    okButton_ = new QPushButton(tr("OK"), this);
    okButton_->setObjectName(QStringLiteral("ButtonOK"));
    okButton_->setDefault(true);
    buttons->addWidget(okButton_);
    layout->addLayout(buttons);
    connect(okButton_, &QPushButton::clicked, this, &QDialog::accept);
}

void OptionsDialog::addControl(const Options::Descriptor& d, QVBoxLayout* layout) {
    using C = Options::Control;
    QWidget* control = nullptr;
    const QString caption = d.caption ? tr(d.caption) : QString();
    switch (d.control) {
    case C::CheckBox: {
        control = new QCheckBox(caption, this);
        lastRow_ = new QHBoxLayout;
        lastRow_->addWidget(control);
        layout->addLayout(lastRow_);
        lastForm_ = nullptr;
        break;
    }
    case C::ListBeside:
        control = editableList(d.items(), this);
        if (lastRow_)
            lastRow_->addWidget(control, 1);
        else
            layout->addWidget(control);
        break;
    case C::ListInForm:
    case C::FontInForm:
        if (d.control == C::FontInForm)
            control = new QFontComboBox(this);
        else
            control = editableList(d.items(), this);
        if (!lastForm_) {
            lastForm_ = new QFormLayout;
            layout->addLayout(lastForm_);
        }
        lastForm_->addRow(caption, control);
        lastRow_ = nullptr;
        break;
    case C::ListBelowLabel:
        layout->addWidget(new QLabel(caption, this));
        control = editableList(d.items(), this);
        layout->addWidget(control);
        lastRow_ = nullptr;
        lastForm_ = nullptr;
        break;
    case C::NumberInRow: {
        auto* row = new QHBoxLayout;
        row->addWidget(new QLabel(caption, this));
        auto* field = new CountSpin(this);
        field->setRange(d.minimum, d.maximum);
        field->setValue(d.numberDefault);
        row->addWidget(field);
        row->addStretch(1);
        layout->addLayout(row);
        control = field;
        lastRow_ = nullptr;
        lastForm_ = nullptr;
        break;
    }
    case C::None:
        return;
    }
    control->setObjectName(QLatin1String(d.objectName));
    if (d.toolTip)
        control->setToolTip(tr(d.toolTip));
    if (d.textChanged == &Options::skinNameChanged)
        skinList_ = control;
    controls_.append({&d, control});
    connectControl(d, control);
}

// Every control writes its option; the options that act on the windows signal the change.
void OptionsDialog::connectControl(const Options::Descriptor& d, QWidget* control) {
    Options* o = &options_;
    const Options::Descriptor* option = &d;
    if (auto* box = qobject_cast<QCheckBox*>(control)) {
        connect(box, &QCheckBox::toggled, this,
                [o, option](bool on) { guarded([&] { o->setFlag(*option, on); }); });
    } else if (auto* fonts = qobject_cast<QFontComboBox*>(control)) {
        // A family chosen applies; one only typed is kept without being applied.
        connect(fonts, &QFontComboBox::currentFontChanged, this,
                [o, fonts] { guarded([&] { o->setFont(fonts->currentText()); }); });
        connect(fonts, &QComboBox::editTextChanged, this,
                [o](const QString& text) { guarded([&] { o->setFont(text, false); }); });
    } else if (auto* list = qobject_cast<QComboBox*>(control)) {
        connect(list, &QComboBox::currentTextChanged, this,
                [o, option](const QString& text) { guarded([&] { o->setText(*option, text); }); });
    } else if (auto* field = qobject_cast<QSpinBox*>(control)) {
        // An empty number field counts as its least value.
        connect(field, &QSpinBox::textChanged, this, [o, option, field](const QString& text) {
            guarded(
                [&] { o->setNumber(*option, text.isEmpty() ? option->minimum : field->value()); });
        });
    }
}

void OptionsDialog::showValues() {
    for (const auto& [d, control] : std::as_const(controls_)) {
        const QSignalBlocker blocker(control);
        if (auto* box = qobject_cast<QCheckBox*>(control)) {
            box->setChecked(options_.flag(*d));
        } else if (auto* fonts = qobject_cast<QFontComboBox*>(control)) {
            fonts->setCurrentFont(QFont(options_.text(*d)));
            fonts->setEditText(options_.text(*d));
        } else if (auto* list = qobject_cast<QComboBox*>(control)) {
            setListText(list, options_.text(*d));
        } else if (auto* field = qobject_cast<QSpinBox*>(control)) {
            field->setValue(options_.number(*d));
        }
    }
    pages_->setCurrentIndex(0);
}

// Centres at each show event, so a position the user dragged the dialog to is not kept for the
// next opening.
void OptionsDialog::showEvent(QShowEvent* event) {
    centreOnScreen(this);
    QDialog::showEvent(event);
}

// The skin name can be edited only while skins are on. Called by the constructor as well as by the
// options' signal.
void OptionsDialog::onSkinChanged(bool on) {
    skinList_->setEnabled(on);
    padTabs();
}

// pages_ is null until build() has made the tabs, and a style change may arrive before that, hence
// the check.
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
    // The empty sheet is what removes the narrower padding again after a skin is taken away.
    const QString sheet =
        skinned ? QStringLiteral("QTabBar::tab { padding-left: 7px; padding-right: 7px; }")
                : QString();
    // Setting a sheet makes Qt restyle the bar even when the text is the same, and padTabs() can
    // run twice for one skin switch.
    if (pages_->tabBar()->styleSheet() != sheet)
        pages_->tabBar()->setStyleSheet(sheet);
}
