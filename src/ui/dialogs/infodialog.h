#pragma once

#include <QDialog>

class Options;
class QLabel;
class QPushButton;

// "Сведения": the user's nick, whether the user is banned, and the chosen server.
class InfoDialog : public QDialog {
    Q_OBJECT
public:
    explicit InfoDialog(const Options& options, QWidget* parent = nullptr);

    void setNick(const QString& nick);
    void setServer(const QString& host, const QString& port);

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // The ban line is recomputed at each showing.
    void showBan();

    const Options& options_;
    QLabel* nickLabel_ = nullptr;
    QLabel* banLabel_ = nullptr;
    QLabel* hostLabel_ = nullptr;
    QLabel* portLabel_ = nullptr;
    QPushButton* closeButton_ = nullptr;
};
