#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

// "О программе": product name and version; the version label is where the program takes
// the client version it reports from.
class AboutDialog : public QDialog {
    Q_OBJECT
public:
    explicit AboutDialog(QWidget* parent = nullptr);

    QLabel* LabelVersion = nullptr;
    QLabel* LabelSite = nullptr;
    QPushButton* sButton1 = nullptr;

    void sButton1Click();

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
};
