#pragma once

#include "platform/keyboardlayout.h"

#include <QObject>

class QPlainTextEdit;
class QTimer;
class QToolButton;

// Transliteration, the repair of text typed with the wrong keyboard layout, and the two
// keyboard-language buttons, which switch the layout and always show the active one.
class TextTools : public QObject {
    Q_OBJECT
public:
    struct Controls {
        QToolButton* translitButton = nullptr;    // ToolButton26
        QToolButton* recodeButton = nullptr;      // ToolButton25
        QToolButton* russianButton = nullptr;     // sSpeedButton8
        QToolButton* englishButton = nullptr;     // sSpeedButton9
        QPlainTextEdit* translitBuffer = nullptr; // TranslMemo
        QPlainTextEdit* recodeBuffer = nullptr;   // CoderMemo
        QPlainTextEdit* inputBox = nullptr;       // Edit1, which the tools rewrite
    };
    TextTools(const Controls& controls, QObject* parent);

    KeyboardLayout& keyboardLayout() { return layout_; }

    // The window's resize handler enables the tool buttons.
    void enableTools();

private slots:
    // Rewrites the input box line by line, Cyrillic letters in Latin letters.
    void transliterate();
    // Rewrites the input box line by line as typed on the other layout: with the English
    // button down the text is taken as Russian typed on US keys, otherwise the reverse.
    void recode();
    // TimerLng, every 100 ms: the button of the active layout goes down.
    void onLanguageTick();
    void chooseRussian();
    void chooseEnglish();

private:
    void rewriteInput(QPlainTextEdit* buffer, QString (*convert)(QStringView));

    Controls c_;
    QTimer* languageTimer_ = nullptr;
    KeyboardLayout layout_;
    bool showingLayout_ = false; // the timer puts a button down
};
