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
    // Writes the remembered values (FormDestroy), whatever the dialog's result.
    ~ConnectDialog() override;

    // Reads the remembered values into the fields.
    void FormCreate();
    // Writes the fields' texts back; runs when the dialog is destroyed.
    void FormDestroy();

    void Timer1Timer();
    void Edit3Change();
    void sBitBtn1Click();
    void ListView1Click();
    void Button1Click();
    void Button2Click();
    void sButton1Click();

    static const QStringList& reservedNicks();
    void addServerRow(const QString& name, const QString& host, const QString& port,
                      const QString& online, int icon);

    QTreeWidget* ListView1 = nullptr;
    QLabel* Label1 = nullptr;
    QProgressBar* ProgressBar1 = nullptr;
    QPushButton* sButton1 = nullptr;
    QPushButton* sBitBtn1 = nullptr;
    QLabel* Label2 = nullptr;
    QLineEdit* Edit1 = nullptr;
    QLabel* Label3 = nullptr;
    PortField* SpinPort = nullptr;
    QLineEdit* Edit2 = nullptr; // the port field's text
    QLabel* Label4 = nullptr;
    QLineEdit* Edit3 = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* Button2 = nullptr;
    QTimer* Timer1 = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fillBuiltInRows();
};
