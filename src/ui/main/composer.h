#pragma once

#include <QList>
#include <QObject>
#include <QString>

class BanState;
class Connection;
class ContactList;
class ConversationViews;
class CuePlayer;
class ImageList;
class Options;
class QAction;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QToolBar;
class QToolButton;
class QWidget;

// The input area: sending public and private messages under the ban and empty-message
// rules, typing notices, emoticon insertion, quoting and adding lines.
class Composer : public QObject {
    Q_OBJECT
public:
    struct Controls {
        QPlainTextEdit* inputBox = nullptr;   // Edit1
        QPushButton* sendButton = nullptr;    // Button1
        QToolButton* addLineButton = nullptr; // ToolButton23
        QToolButton* quoteButton = nullptr;   // ToolButton21
        QToolBar* emoticonBar = nullptr;      // ToolBar1
        QList<QAction*> emoticonActions;      // ActionList1, in bar order
        QList<QToolButton*> emoticonButtons;
        QMenu* menu = nullptr;              // PopupMenu3
        QAction* cutAction = nullptr;       // N12
        QAction* copyAction = nullptr;      // N13
        QAction* pasteAction = nullptr;     // N14
        QAction* deleteAction = nullptr;    // N15
        QAction* addLineAction = nullptr;   // Addline1
        QAction* clearAction = nullptr;     // N19
        QAction* selectAllAction = nullptr; // N18
        QAction* undoAction = nullptr;      // N16
    };
    Composer(const Options& options, Connection& connection, const ContactList& contacts,
             const BanState& ban, ConversationViews& views, CuePlayer& cues,
             const Controls& controls, QWidget* window);

    bool hasText() const;
    // Text of the input box as it goes on the wire (line breaks as CR LF).
    QString inputText() const;
    void focusInput();
    // The input box's text size in percent of its usual size.
    void setZoom(int percent);
    const QList<QAction*>& emoticonActions() const { return c_.emoticonActions; }
    const QList<QToolButton*>& emoticonButtons() const { return c_.emoticonButtons; }
    int emptySendCount() const { return emptySendCount_; }
    void setEmptySendCount(int count) { emptySendCount_ = count; }

    // The emoticon actions show the pictures of the set, and the bar shows.
    void setEmoticonSet(const ImageList* set);
    void setEmoticonBarVisible(bool visible);
    // The emoticon bar works only while connected.
    void setEmoticonsEnabled(bool enabled);
    void enableTools();
    // The nick of a double-clicked user goes to the end of the message.
    void appendNick(const QString& nick);
    // "Написать пользователю": the nick and a comma go in front of the message.
    void address(const QString& nick);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void sendMessage();
    void onTextChanged();
    void quote();
    void addLine();
    void onMenuAboutToShow();

private:
    // Whether the command may go: not longer than the server takes, and, when the text has
    // characters the code page lacks, only if the user agrees to send it without them.
    bool mayLeave(const QString& command);
    // Returns true when the key was consumed.
    bool onKeyPress(int key, Qt::KeyboardModifiers modifiers);
    void insertEmoticon(int index);
    void insertInput(const QString& text, int selectionStart, int selectionLength);

    const Options& options_;
    Connection& connection_;
    const ContactList& contacts_;
    const BanState& ban_;
    ConversationViews& views_;
    CuePlayer& cues_;
    Controls c_;
    QWidget* window_ = nullptr;
    int emptySendCount_ = 0;
};
