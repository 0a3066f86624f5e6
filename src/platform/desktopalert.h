#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QTimer;

// A pop-up at the corner of the screen's work area with a bold header and a message, shown
// for a while without taking the focus. A click on the message is reported.
//
// The pop-up has colours and fonts of its own that no application style sheet (a skin)
// overrides, so it reads the same in every skin. The message wraps within the pop-up's
// width; what does not fit in its lines ends in "…".
class DesktopAlert : public QWidget {
    Q_OBJECT
public:
    explicit DesktopAlert(QWidget* parent = nullptr);

    void setHeaderText(const QString& text);
    QString headerText() const;
    // The full text; the pop-up shows as much of it as fits (see shownMessageLines()).
    void setMessageText(const QString& text);
    QString messageText() const { return messageText_; }
    void setDisplayTime(int milliseconds) { displayTime_ = milliseconds; }
    int displayTime() const { return displayTime_; }

    // The message as laid out in the pop-up: at most maxMessageLines() lines, each within
    // the message's width, the last ending in "…" when the text goes on.
    QStringList shownMessageLines() const;
    static constexpr int maxMessageLines() { return 3; }

    // Shows the pop-up (again) for the display time.
    void execute();

signals:
    void messageClicked();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void placeAtCorner();
    void layOutMessage();

    QLabel* header_;
    QLabel* message_;
    QTimer* hideTimer_;
    QString messageText_;
    QStringList shownLines_;
    int displayTime_ = 3500;
};
