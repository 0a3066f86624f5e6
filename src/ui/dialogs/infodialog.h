#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

// "Сведения": the user's nick, whether the user is banned, and the chosen server.
class InfoDialog : public QDialog {
    Q_OBJECT
public:
    explicit InfoDialog(QWidget* parent = nullptr);

    QLabel* lnick = nullptr;
    QLabel* lban = nullptr;
    QLabel* lhost = nullptr;
    QLabel* lport = nullptr;
    QPushButton* sButton1 = nullptr;

    void FormShow();
    void sButton1Click();

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};
