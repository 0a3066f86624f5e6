#pragma once

#include <QHash>
#include <QImage>
#include <QPlainTextEdit>
#include <QString>
#include <QTextCharFormat>
#include <QUrl>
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

    // Inserts text at the start of the selection without replacing it; the caret ends up
    // right after it with nothing selected. Web links in the text are marked as links.
    // The view does not scroll.
    void insertRun(const QString& text, const QTextCharFormat& format);
    // Embeds a picture the same way; name identifies the picture, image is its content
    // (drawn into width × height; an image with a device pixel ratio of 2 stays crisp on
    // screens of up to twice the density).
    // Adds a line of plain text at the end, in the view's own format, as a line of its own.
    void appendLine(const QString& line);
    void insertPicture(const QString& name, const QImage& image, int width, int height);

    // Display lines, not counting an empty last line.
    int displayLineCount() const;
    // Removes the first display line (the first line of a wrapped paragraph, or the whole
    // first paragraph).
    void deleteFirstLine();
    // Removes the first count display lines in one edit.
    void deleteFirstLines(int count);

    // Puts the caret at the end of the text and scrolls it into view.
    void scrollToEnd();
    // Content as plain text without pictures, line breaks as "\n".
    QString plainTextWithoutPictures() const;

signals:
    // A click on a marked link, with the link's text as written.
    void urlClick(const QString& url);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    QMimeData* createMimeDataFromSelection() const override;

private:
    void contentsChange(int position, int charsRemoved, int charsAdded);
    void contentsChanged();
    int measure(const QTextBlock& block) const;
    void count(const QTextBlock& block) const;
    void recountAll() const;
    // Moves the caret to position, nothing selected, keeping the scroll position.
    void placeCaret(int position);

    // Shared with the paragraphs' data, which may outlive the view's own members at
    // destruction.
    std::shared_ptr<int> totalLines_ = std::make_shared<int>(0);
    // The range of the last change, counted once the layout has taken it in.
    int changeFrom_ = -1;
    int changeTo_ = -1;
    // Set when wrapping may have changed (width, font): the next count recounts everything.
    mutable bool recount_ = false;
    int layoutWidth_ = -1;
    QString pressedAnchor_;
    QPoint pressedAt_;
    std::shared_ptr<QHash<QString, QImage>> pictures_ =
        std::make_shared<QHash<QString, QImage>>();
};

// The address a marked link opens: http, https and ftp addresses with a host, and www.
// addresses as http. Anything else (file:, javascript:, mailto:, a bare word) gives an empty
// URL and must not be opened.
QUrl webLinkToOpen(const QString& linkText);
