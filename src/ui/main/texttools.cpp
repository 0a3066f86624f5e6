#include "ui/main/texttools.h"

#include "core/textconversion.h"
#include "platform/errorbox.h"

#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTimer>
#include <QToolButton>

TextTools::TextTools(const Controls& controls, QObject* parent)
    : QObject(parent), c_(controls), languageTimer_(new QTimer(this)) {
    languageTimer_->setObjectName(QStringLiteral("TimerLng"));
    languageTimer_->setInterval(100);
    connect(c_.translitButton, &QToolButton::clicked, this,
            handler(this, &TextTools::transliterate));
    connect(c_.recodeButton, &QToolButton::clicked, this, handler(this, &TextTools::recode));
    // A press by a click, the keyboard or assistive technology (whose Toggle changes the
    // button without a click) is a choice of that layout, also on the button that is down
    // already (a third layout shows as Russian, and a press then loads Russian): the buttons
    // are not exclusive, so every press toggles, and the choice then puts the buttons as the
    // keyboard is. The timer's own setting of the buttons is no choice.
    auto choose = [this](void (TextTools::*choice)()) {
        return [this, choice](bool) {
            if (!showingLayout_)
                guarded([&] { (this->*choice)(); });
        };
    };
    connect(c_.russianButton, &QToolButton::toggled, this, choose(&TextTools::chooseRussian));
    connect(c_.englishButton, &QToolButton::toggled, this, choose(&TextTools::chooseEnglish));
    connect(languageTimer_, &QTimer::timeout, this, handler(this, &TextTools::onLanguageTick));
    languageTimer_->start();
}

void TextTools::transliterate() {
    rewriteInput(c_.translitBuffer, textconversion::translit);
}

void TextTools::recode() {
    rewriteInput(c_.recodeBuffer, textconversion::recodeConverter(c_.englishButton->isChecked()));
}

// Each line of the box is converted on its own and followed by a line break, the last one
// included; a box that already ends with a line break gains no empty line. The whole text is
// replaced in one edit, an ordinary change of the box that its change handling sees and that
// "Отмена" can undo.
void TextTools::rewriteInput(QPlainTextEdit* buffer, QString (*convert)(QStringView)) {
    const QString converted =
        textconversion::applyByLines(c_.inputBox->toPlainText(), convert, u"\n");
    buffer->setPlainText(converted);

    if (converted == c_.inputBox->toPlainText())
        return;
    QTextCursor cursor(c_.inputBox->document());
    cursor.select(QTextCursor::Document);
    cursor.insertText(converted);
    c_.inputBox->setTextCursor(cursor);
}

void TextTools::onLanguageTick() {
    // One state query; the active layout's button down, the other up.
    const bool english = textconversion::englishButtonFor(layout_.activeLayout());
    QToolButton* down = english ? c_.englishButton : c_.russianButton;
    QToolButton* up = english ? c_.russianButton : c_.englishButton;
    if (down->isChecked() && !up->isChecked())
        return;
    showingLayout_ = true;
    down->setChecked(true);
    up->setChecked(false);
    showingLayout_ = false;
}

void TextTools::chooseRussian() {
    layout_.activate(KeyboardLayout::kRussian);
    onLanguageTick();
}

void TextTools::chooseEnglish() {
    layout_.activate(KeyboardLayout::kUsEnglish);
    onLanguageTick();
}

void TextTools::enableTools() {
    c_.recodeButton->setEnabled(true);
}
