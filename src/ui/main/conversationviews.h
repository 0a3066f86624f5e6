#pragma once

#include <QFont>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTextCharFormat>

class ContactList;
class FindDialog;
class ImageList;
class Options;
class QAction;
class QLabel;
class QMenu;
class QTabWidget;
class QToolButton;
class QWidget;
class RichView;

// The two conversation views: rendering a chat line with emoticon pictures in the message
// font, the plain system lines, trimming to the line limit, search, links, the typing notice
// and the views' commands.
class ConversationViews : public QObject {
    Q_OBJECT
public:
    struct Controls {
        QTabWidget* pages = nullptr;        // PageControl1
        RichView* publicView = nullptr;     // Memo1
        RichView* privateView = nullptr;    // MemoPrivate
        QToolButton* typingImage = nullptr; // WriteImage
        QLabel* typingLabel = nullptr;      // LabelWrite
        QMenu* menu = nullptr;              // PopupMenu2
        QAction* copyAction = nullptr;      // N5
        QAction* copyAllAction = nullptr;   // N8
        QAction* findAction = nullptr;      // N7
        QAction* clearAction = nullptr;     // N11
        QAction* selectAllAction = nullptr; // N6
        QToolButton* findButton = nullptr;  // ToolButton22
        QToolButton* clearButton = nullptr; // ToolButton20
        QAction* boldAction = nullptr;      // actBold
        QAction* italicAction = nullptr;    // actItalic
        QAction* underlineAction = nullptr; // actUnderline
        QList<QToolButton*> formatButtons;  // the buttons of ToolBarFormat
    };
    ConversationViews(const Options& options, const ContactList& contacts,
                      const ImageList* emoticonSet, const Controls& controls, QWidget* window);

    const QFont& messageFont() const { return messageFont_; }
    const QList<QToolButton*>& formatButtons() const { return c_.formatButtons; }
    const ImageList* emoticonSet() const { return emoticonSet_; }

    // A chat line, emoticon codes drawn as pictures, into the public view, or the private
    // one in private mode with private chat on.
    void appendChatLine(const QString& line);
    // A system line at the end of the public view: plain text, no pictures.
    void appendPlainLine(const QString& line);
    void scrollPublicToEnd();
    // The caret of the view the next chat line goes to, to its end: a received line never
    // lands where the user clicked or where a history load left the caret.
    void moveCaretToEnd();
    // Focus to the public view, or to the private one when the public page is not shown.
    // Fails when neither can take it.
    void focusConversation();
    void clearPublic();
    // A saved history replaces the public conversation.
    void showHistory(const QString& text);
    // The public conversation as received: each picture as its emoticon code.
    QString publicText() const;
    void showTyping(const QString& sender);
    void hideTyping();
    // The notice goes when its sender is not among the nicks of a new roster.
    void hideTypingUnlessPresent(const QStringList& nicks);

    void setEmoticonSet(const ImageList* set);
    void setConversationFont(const QString& family);
    void setPrivateTabs(bool visible);
    // The conversation's text size in percent of its usual size: the lines shown and the
    // lines to come; each view keeps its line limit and shows the same lines at its top.
    void setZoom(int percent);
    // Whether the page's title carries the mark of lines not yet seen.
    bool pageMarked(int page) const;
    int currentPage() const;
    void setCurrentPage(int page);
    void enableTools();
    void hideFind();

signals:
    // A key other than an arrow in the public view sends the typing to the input box.
    void inputFocusRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void onPublicChanged();
    void onPrivateChanged();
    void onPageShown(int page);
    void onTextNotFound(const QString& text);
    void openLink(const QString& url);
    void find();
    void copy();
    void copyAll();
    void selectAll();
    void toggleBold();
    void toggleItalic();
    void toggleUnderline();

private:
    // A key pressed in the public view; copies: it is the copy shortcut.
    void onPublicKey(int key, bool copies);
    RichView* chosenView() const;
    void readOnlyFlash(bool makeReadOnly);
    void trimView(RichView* view);
    void showFormat();
    // Lines went into the view: its page is marked while it is not the one shown.
    void markIfHidden(RichView* view);

    const Options& options_;
    const ContactList& contacts_;
    Controls c_;
    QWidget* window_ = nullptr;
    FindDialog* findDialog_ = nullptr;
    const ImageList* emoticonSet_ = nullptr;
    QFont messageFont_;
    // The character format of a chat line's text, made from messageFormatFont_.
    QTextCharFormat messageFormat_;
    QFont messageFormatFont_;
    bool trimming_ = false;
    bool zooming_ = false; // the lines change size, nothing new comes in
    QString typingSender_; // whose typing the notice shows
};
