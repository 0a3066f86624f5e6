#pragma once

#include <QDialog>

class Options;
class QCheckBox;
class QComboBox;
class QFontComboBox;
class QPushButton;
class QSpinBox;
class QTabWidget;

// "Настройки": edits the live option values. Every change takes effect at once through the
// options' change signals; the dialog itself acts on nothing but its own controls.
class OptionsDialog : public QDialog {
    Q_OBJECT
public:
    explicit OptionsDialog(Options& options, QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void build();
    void connectControls();
    // Puts every control to the option values, without running their change handlers.
    void showValues();
    void onSkinChanged(bool on);
    void padTabs();

    Options& options_;
    QTabWidget* pages_ = nullptr;
    QCheckBox* soundsBox_ = nullptr;
    QCheckBox* skinBox_ = nullptr;
    QComboBox* skinList_ = nullptr;
    QCheckBox* onTopBox_ = nullptr;
    QComboBox* smilesList_ = nullptr;
    QFontComboBox* fontList_ = nullptr;
    QCheckBox* filesBox_ = nullptr;
    QCheckBox* autoConnectBox_ = nullptr;
    QComboBox* serverList_ = nullptr;
    QCheckBox* newUserBox_ = nullptr;
    QCheckBox* timeOnChatBox_ = nullptr;
    QCheckBox* sendTypingBox_ = nullptr;
    QCheckBox* receiveTypingBox_ = nullptr;
    QCheckBox* historyBox_ = nullptr;
    QSpinBox* countField_ = nullptr;
    QCheckBox* privateChatBox_ = nullptr;
    QCheckBox* notificationsBox_ = nullptr;
    QPushButton* okButton_ = nullptr;
};
