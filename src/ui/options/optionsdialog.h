#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

class QCheckBox;
class QComboBox;
class QFontComboBox;
class QPushButton;
class QSpinBox;
class QTabWidget;

// The options dialog: its controls are the live option values; every change takes effect at
// once. Loaded from the store at creation, written back at exit.
class OptionsDialog : public QDialog {
    Q_OBJECT
public:
    explicit OptionsDialog(QWidget* parent = nullptr);

    // Reads every option and Record and Ban from the store and applies them.
    void FormCreate();
    // Writes every option and Record and Ban to the store.
    void FormDestroy();

    // The caption of the messenger-style emoticon set (also its stored text).
    static QString messengerSetCaption();
    static QStringList systemServers();
    static QStringList skinCaptions();

    bool sounds() const;
    bool skin() const;
    bool newUser() const;
    bool files() const;
    bool alwaysOnTop() const;
    bool timeOnChat() const;
    bool autoConnect() const;
    bool history() const;
    bool privateChat() const;
    bool sendYouWrite() const;
    bool sendWeWrite() const;
    QString smiles() const;
    QString skinName() const;
    QString systemServer() const;
    int countMessages() const;
    QString font() const;

    // Handlers of the controls that act on the main window.
    void CheckBoxSkinClick();
    void ComboBoxSkinChange();
    void CheckBoxOnTopClick();
    void CheckBoxAutoConnectClick();
    void ComboBoxSmilesChange();
    void FontComboBoxChange();
    void CheckBoxPrivateChatClick();

    QTabWidget* PageControl1 = nullptr;
    QCheckBox* CheckBoxSounds = nullptr;
    QCheckBox* CheckBoxSkin = nullptr;
    QComboBox* ComboBoxSkin = nullptr;
    QCheckBox* CheckBoxOnTop = nullptr;
    QComboBox* ComboBoxSmiles = nullptr;
    QFontComboBox* FontComboBox1 = nullptr;
    QCheckBox* CheckBoxFiles = nullptr;
    QCheckBox* CheckBoxAutoConnect = nullptr;
    QComboBox* ComboBoxServer = nullptr;
    QCheckBox* CheckBoxNewUser = nullptr;
    QCheckBox* CheckBoxTimeOnChat = nullptr;
    QCheckBox* CheckBoxSendYouWrite = nullptr;
    QCheckBox* CheckBoxSendWeWrite = nullptr;
    QCheckBox* CheckBoxHistory = nullptr;
    QSpinBox* SpinEditCount = nullptr;
    QCheckBox* CheckBoxPrivateChat = nullptr;
    QPushButton* ButtonOK = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
};
