#pragma once

#include <QAbstractSpinBox>
#include <QDialog>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTimer;
class QTreeWidget;

// The port field: a number field with up and down arrows, 0 to 65536, whose text is what
// the dialog hands back. The text is the field's only state: a remembered text that is not
// a number (or lies beyond the arrows' range) stays as it is, so that the caller, not the
// field, decides what to do with it. Typing accepts digits only; the arrows step the number.
class PortField : public QAbstractSpinBox {
public:
    explicit PortField(QWidget* parent = nullptr);

    int minimum() const { return 0; }
    int maximum() const { return 65536; }
    QLineEdit* edit() const { return lineEdit(); }

    void stepBy(int steps) override;
    QValidator::State validate(QString& input, int& pos) const override;
    void fixup(QString& input) const override;

protected:
    StepEnabled stepEnabled() const override;
};

// The connect dialog: pick a server from the list or type host and port, choose a nick.
// Created for each use; its result is 1 for "Подключиться" and 2 for "Отмена", Esc or the
// close box. The host, port and nick are remembered between uses.
class ConnectDialog : public QDialog {
    Q_OBJECT
public:
    explicit ConnectDialog(QWidget* parent = nullptr);
    // Writes the remembered values (saveValues), whatever the dialog's result.
    ~ConnectDialog() override;

    // Reads the remembered values into the fields.
    void loadValues();
    // Writes the fields' texts back; runs when the dialog is destroyed.
    void saveValues();

    void updateConnectButton();
    void checkNick();
    void toggleManualEntry();
    void takeSelectedServer();
    void connectToServer();
    // "Отмена" and Esc: the chat connection is closed (through cancelled()) and the dialog
    // ends with result 2.
    void cancel();
    void refreshServers();

    static const QStringList& reservedNicks();
    void addServerRow(const QString& name, const QString& host, const QString& port,
                      const QString& online, int icon);

    QTreeWidget* serverList = nullptr;
    QLabel* serverCountLabel = nullptr;
    QProgressBar* serverListProgress = nullptr;
    QPushButton* refreshButton = nullptr;
    QPushButton* manualButton = nullptr;
    QLabel* hostCaption = nullptr;
    QLineEdit* hostEdit = nullptr;
    QLabel* portCaption = nullptr;
    PortField* portField = nullptr;
    QLineEdit* portEdit = nullptr; // the port field's text
    QLabel* nickCaption = nullptr;
    QLineEdit* nickEdit = nullptr;
    QPushButton* connectButton = nullptr;
    QPushButton* cancelButton = nullptr;
    QTimer* buttonTimer = nullptr;

signals:
    // The user cancelled: whoever holds the chat connection closes it.
    void cancelled();

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fillBuiltInRows();
};
