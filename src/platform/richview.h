#pragma once

#include <QImage>
#include <QString>
#include <QTextCharFormat>
#include <QTextEdit>
#include <memory>

// A rich-text conversation view: inserts text with a character format and pictures at the
// start of the selection, marks web links and reports clicks on them, and counts its display
// lines (wrapped lines count one each) without recounting the whole document on a change.
class RichView : public QTextEdit {
    Q_OBJECT
public:
    explicit RichView(QWidget* parent = nullptr);

    // Inserts text at the start of the selection without replacing it; the caret ends up
    // right after it with nothing selected. Web links in the text are marked as links.
    // The view does not scroll.
    void insertRun(const QString& text, const QTextCharFormat& format);
    // Embeds a picture the same way; name identifies the picture, image is its content.
    void insertPicture(const QString& name, const QImage& image, int width, int height);

    // Display lines, not counting an empty last line.
    int displayLineCount() const;
    // Removes the first display line (the first line of a wrapped paragraph, or the whole
    // first paragraph).
    void deleteFirstLine();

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
    QVariant loadResource(int type, const QUrl& name) override;

private:
    void contentsChanged(int position, int charsRemoved, int charsAdded);
    int measure(const QTextBlock& block) const;
    void recountAll();

    // Shared with the paragraphs' data, which may outlive the view's own members at
    // destruction.
    std::shared_ptr<int> totalLines_ = std::make_shared<int>(0);
    QString pressedAnchor_;
    QHash<QString, QImage> pictures_;
};

// Web links as the views mark them: http://, https://, ftp:// and www. addresses.
QString webLinkTarget(const QString& text);
