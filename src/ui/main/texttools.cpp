#include "ui/main/texttools.h"

#include <QTimer>
#include <QToolButton>

TextTools::TextTools(const Controls& controls, QObject* parent)
    : QObject(parent), c_(controls), languageTimer_(new QTimer(this))
{
    languageTimer_->setObjectName(QStringLiteral("TimerLng"));
    languageTimer_->setInterval(100);
}

void TextTools::transliterate() {}
void TextTools::recode() {}
void TextTools::onLanguageTick() {}
void TextTools::chooseRussian() {}
void TextTools::chooseEnglish() {}

void TextTools::enableTools() { c_.recodeButton->setEnabled(true); }
