#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTimer;
class QTreeWidget;

// The connect dialog: pick a server from the list or type host and port, choose a nick.
// Created for each use; its result is 1 for "Подключиться" and 2 for "Отмена", Esc or the
// close box. The host, port and nick are remembered between uses.
class TForm2 : public QDialog {
    Q_OBJECT
public:
    explicit TForm2(QWidget* parent = nullptr);

    // Reads the remembered values into the fields.
    void FormCreate();
    // Writes the fields' texts back; the caller runs it once the dialog has closed.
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
    QSpinBox* SpinPort = nullptr;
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
