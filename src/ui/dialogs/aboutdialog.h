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

    // The version the client reports to the server: the dialog's version caption.
    QString version() const;
    // That caption, without the dialog.
    static QString versionCaption();

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLabel* versionLabel_ = nullptr;
    QLabel* siteLabel_ = nullptr;
    QPushButton* okButton_ = nullptr;
};
