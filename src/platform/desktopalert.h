#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QTimer;

// A pop-up at the corner of the screen's work area with a bold header and a message, shown
// for a while without taking the focus. A click on the message is reported.
class DesktopAlert : public QWidget {
    Q_OBJECT
public:
    explicit DesktopAlert(QWidget* parent = nullptr);

    void setHeaderText(const QString& text);
    QString headerText() const;
    void setMessageText(const QString& text);
    QString messageText() const;
    void setDisplayTime(int milliseconds) { displayTime_ = milliseconds; }
    int displayTime() const { return displayTime_; }

    // Shows the pop-up (again) for the display time.
    void execute();

signals:
    void messageClicked();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void placeAtCorner();

    QLabel* header_;
    QLabel* message_;
    QTimer* hideTimer_;
    int displayTime_ = 3500;
};
