#pragma once

#include "core/weblinks.h"

#include <QHash>
#include <QImage>
#include <QList>
#include <QPlainTextEdit>
#include <QSize>
#include <QString>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <memory>

// A rich-text conversation view: inserts text with a character format and pictures at the
// start of the selection, marks web links and reports clicks on them, and counts its display
// lines (wrapped lines count one each) without recounting the whole document on a change.
//
// It sits on the plain-text layout, which lays out each paragraph on its own: the views are
// trimmed from the top on every new line, and the full document layout would reposition
// every held paragraph on each such deletion. Character formats and inline pictures work
// the same on this layout; pictures are drawn by the view itself from the images it was
// given, never loaded from anywhere.
class RichView : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit RichView(QWidget* parent = nullptr);
    ~RichView() override;

    // One piece of a line for insertLine: a text run in its format, or a picture with the
    // emoticon code it stands for.
    struct LinePiece {
        enum Kind { Text, Picture } kind = Text;
        QString text; // Text: the run; Picture: its code, kept in the saved text
        QTextCharFormat format;
        QString name; // Picture: identifies the picture; image is its content
        QImage image;
        QSize size;
        static LinePiece run(const QString& text, const QTextCharFormat& format);
        static LinePiece picture(const QString& name, const QImage& image, QSize size,
                                 const QString& code);
    };

    // Every insertion below goes in at the start of the selection without replacing it, as
    // one edit (one change notification, one count of display lines), and leaves the caret
    // right after it with nothing selected. Web links in text are marked as links. The view
    // keeps its scroll position, except that an insertion landing at the end of a view whose
    // end was in sight brings the whole new text into view.
    //
    // A whole line of pieces in order.
    void insertLine(const QList<LinePiece>& pieces);
    // One text run.
    void insertRun(const QString& text, const QTextCharFormat& format);
    // One picture: name identifies it, image is its content (drawn into width × height; an
    // image with a device pixel ratio of 2 stays crisp on screens of up to twice the
    // density), code is the text it stands for in textAsReceived.
    void insertPicture(const QString& name, const QImage& image, int width, int height,
                       const QString& code = QString());
    // Adds a line of plain text at the end, in the view's own format, as a line of its own;
    // it comes into view as above.
    void appendLine(const QString& line);
    // Replaces the content with plain text; a view whose end was in sight shows the end of
    // the new text.
    void setPlainText(const QString& text);

    // Display lines, not counting an empty last line.
    int displayLineCount() const;
    // Removes the first display line (the first line of a wrapped paragraph, or the whole
    // first paragraph).
    void deleteFirstLine();
    // Removes the first count display lines in one edit.
    void deleteFirstLines(int count);

    // Puts the caret at the end of the text and scrolls it into view.
    void scrollToEnd();
    // The caret to the end, nothing selected, the view scrolled where it was.
    void moveCaretToEnd();
    // Content as plain text, every character as it was inserted, each picture replaced by
    // its code, line breaks as "\n".
    QString textAsReceived() const;
    // As QTextDocument::find, but a long paragraph that has been split into pieces is searched
    // as the one paragraph it is: a match may run across the pieces' boundaries, and neither
    // a boundary nor a whole-word check sees one there.
    QTextCursor find(const QString& text, const QTextCursor& from,
                     QTextDocument::FindFlags flags) const;

signals:
    // A click on a marked link, with the link's text as written.
    void urlClick(const QString& url);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    QMimeData* createMimeDataFromSelection() const override;

private:
    void contentsChange(int position, int charsRemoved, int charsAdded);
    void contentsChanged();
    int measure(const QTextBlock& block) const;
    void count(const QTextBlock& block) const;
    void recountAll() const;
    // Moves the caret to position, nothing selected, keeping the scroll position.
    void placeCaret(int position);
    void cutAndSplit(const QTextBlock& block, int cutLines);
    // Makes the paragraphs split by cutAndSplit one paragraph again.
    void joinSplitLines();
    QString selectedLines() const;
    template <typename Insert> void editAtSelection(Insert&& insert);
    void insertPictureAt(QTextCursor& cursor, const QString& name, const QImage& image, QSize size,
                         const QString& code);
    bool beginScrollingEdit();
    void releaseLayout();
    void endScrollingEdit();
    bool endInSight() const;
    void keepEndInView();
    void paintOwnBackground();

    // Shared with the paragraphs' data, which may outlive the view's own members at
    // destruction.
    std::shared_ptr<int> totalLines_ = std::make_shared<int>(0);
    // The range of the last change, counted once the layout has taken it in.
    int changeFrom_ = -1;
    int changeTo_ = -1;
    // A cut of whole paragraphs from the top is going on: it changes no paragraph's count.
    bool uncountedCut_ = false;
    // Set when wrapping may have changed (width, font): the next count recounts everything.
    mutable bool recount_ = false;
    int layoutWidth_ = -1;
    // Some paragraph has been split into short paragraphs (cutAndSplit).
    bool split_ = false;
    // Some over-long line has been inserted as pieces (see insertPieces).
    bool pieced_ = false;
    // An edit at the end while the lines in sight are watched, so that they can be moved
    // rather than painted again: their range in the text and where the last one stood.
    struct ScrollingEdit {
        bool active = false;
        bool spoiled = false;
        int from = 0;
        int to = 0;
        qreal anchorTop = 0;
        int horizontal = 0;
        QSize size;
        bool layoutHeld = false;
        bool layoutWasBlocked = false;
    } scroll_;
    QString pressedAnchor_;
    QPoint pressedAt_;
    std::shared_ptr<QHash<QString, QImage>> pictures_ = std::make_shared<QHash<QString, QImage>>();
};

// webLinkToOpen (core/weblinks.h) gives the address a marked link may open.
