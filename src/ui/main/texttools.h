#pragma once

#include <QObject>

class QPlainTextEdit;
class QTimer;
class QToolButton;

// Transliteration, layout recoding and the keyboard-language toggles. The conversion tables
// and the layout switch are not wired in yet; the controls are in place and do nothing.
class TextTools : public QObject {
    Q_OBJECT
public:
    struct Controls {
        QToolButton* translitButton = nullptr; // ToolButtonTranslit
        QToolButton* recodeButton = nullptr;   // ToolButtonRecode
        QToolButton* russianButton = nullptr;  // sSpeedButtonRu
        QToolButton* englishButton = nullptr;  // sSpeedButtonEn
        QPlainTextEdit* translitBuffer = nullptr; // TranslMemo
        QPlainTextEdit* recodeBuffer = nullptr;   // CoderMemo
    };
    TextTools(const Controls& controls, QObject* parent);

    QTimer* languageTimer() const { return languageTimer_; }

    void transliterate();
    void recode();
    // TimerLng, every 100 ms: the language buttons follow the keyboard layout.
    void onLanguageTick();
    void chooseRussian();
    void chooseEnglish();
    // The window's resize handler enables the tool buttons.
    void enableTools();

private:
    Controls c_;
    QTimer* languageTimer_ = nullptr;
};
