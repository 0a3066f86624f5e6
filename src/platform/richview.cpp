#include "platform/richview.h"

#include <QAbstractTextDocumentLayout>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextImageFormat>
#include <QTextLayout>

// Each paragraph remembers how many display lines it was counted with; when the document
// deletes the paragraph it deletes this data too, which takes the lines off the total.
struct LineCountData : QTextBlockUserData {
    LineCountData(std::shared_ptr<int> t, int n) : total(std::move(t)), lines(n) {}
    ~LineCountData() override { *total -= lines; }
    std::shared_ptr<int> total;
    int lines;
};

namespace {
const QRegularExpression& linkPattern()
{
    static const QRegularExpression re(
        QStringLiteral(R"((?:(?:https?|ftp)://|www\.)[^\s<>"'\x{FFFC}]+)"),
        QRegularExpression::CaseInsensitiveOption);
    return re;
}
} // namespace

QString webLinkTarget(const QString& text)
{
    QString url = text;
    if (url.startsWith(QLatin1String("www."), Qt::CaseInsensitive))
        url.prepend(QLatin1String("http://"));
    return url;
}

RichView::RichView(QWidget* parent) : QTextEdit(parent)
{
    setReadOnly(true);
    setAcceptRichText(false);
    setUndoRedoEnabled(false);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard |
                            Qt::LinksAccessibleByMouse);
    connect(document(), &QTextDocument::contentsChange, this, &RichView::contentsChanged);
}

void RichView::insertRun(const QString& text, const QTextCharFormat& format)
{
    QScrollBar* bar = verticalScrollBar();
    const int scroll = bar->value();
    QTextCursor cursor = textCursor();
    cursor.setPosition(cursor.selectionStart());
    // "\r\n" is one line break; a lone "\r" is one too.
    QString plain = text;
    plain.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    plain.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    int from = 0;
    auto it = linkPattern().globalMatch(plain);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        if (m.capturedStart() > from)
            cursor.insertText(plain.mid(from, m.capturedStart() - from), format);
        QTextCharFormat link = format;
        link.setAnchor(true);
        link.setAnchorHref(m.captured());
        link.setForeground(QColor(0, 0, 238));
        link.setFontUnderline(true);
        cursor.insertText(m.captured(), link);
        from = m.capturedEnd();
    }
    if (from < plain.size())
        cursor.insertText(plain.mid(from), format);
    setTextCursor(cursor);
    bar->setValue(scroll);
}

void RichView::insertPicture(const QString& name, const QImage& image, int width, int height)
{
    QScrollBar* bar = verticalScrollBar();
    const int scroll = bar->value();
    if (!pictures_.contains(name))
        pictures_.insert(name, image);
    document()->addResource(QTextDocument::ImageResource, QUrl(name), image);
    QTextCursor cursor = textCursor();
    cursor.setPosition(cursor.selectionStart());
    QTextImageFormat picture;
    picture.setName(name);
    picture.setWidth(width);
    picture.setHeight(height);
    picture.setVerticalAlignment(QTextCharFormat::AlignMiddle);
    cursor.insertImage(picture);
    setTextCursor(cursor);
    bar->setValue(scroll);
}

QVariant RichView::loadResource(int type, const QUrl& name)
{
    // Pictures come back after the document dropped its resources (clearing does that).
    if (type == QTextDocument::ImageResource) {
        const auto it = pictures_.constFind(name.toString());
        if (it != pictures_.constEnd())
            return *it;
        return QVariant(); // nothing is ever loaded from outside
    }
    return QVariant();
}

int RichView::measure(const QTextBlock& block) const
{
    QAbstractTextDocumentLayout* layout = document()->documentLayout();
    layout->blockBoundingRect(block); // lays the paragraph out if it is not yet
    const QTextLayout* lines = block.layout();
    return lines ? qMax(1, lines->lineCount()) : 1;
}

void RichView::contentsChanged(int position, int charsRemoved, int charsAdded)
{
    Q_UNUSED(charsRemoved);
    QTextDocument* doc = document();
    QTextBlock block = doc->findBlock(position);
    const QTextBlock last = doc->findBlock(position + charsAdded);
    while (block.isValid()) {
        const int n = measure(block);
        if (auto* data = static_cast<LineCountData*>(block.userData())) {
            *totalLines_ += n - data->lines;
            data->lines = n;
        } else {
            *totalLines_ += n;
            block.setUserData(new LineCountData(totalLines_, n));
        }
        if (block == last)
            break;
        block = block.next();
    }
}

void RichView::recountAll()
{
    for (QTextBlock b = document()->begin(); b.isValid(); b = b.next()) {
        const int n = measure(b);
        if (auto* data = static_cast<LineCountData*>(b.userData())) {
            *totalLines_ += n - data->lines;
            data->lines = n;
        } else {
            *totalLines_ += n;
            b.setUserData(new LineCountData(totalLines_, n));
        }
    }
}

int RichView::displayLineCount() const
{
    const QTextBlock last = document()->lastBlock();
    int n = *totalLines_;
    if (last.isValid() && last.length() <= 1)
        n -= 1; // an empty last line does not count
    return qMax(0, n);
}

void RichView::deleteFirstLine()
{
    const QTextBlock first = document()->firstBlock();
    QTextCursor cursor(document());
    const QTextLayout* layout = first.layout();
    if (layout && layout->lineCount() > 1) {
        const QTextLine line = layout->lineAt(0);
        cursor.setPosition(first.position() + line.textStart() + line.textLength(),
                           QTextCursor::KeepAnchor);
    } else if (first.next().isValid()) {
        cursor.setPosition(first.next().position(), QTextCursor::KeepAnchor);
    } else {
        cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    }
    cursor.removeSelectedText();
}

void RichView::scrollToEnd()
{
    QTextCursor cursor = textCursor();
    cursor.movePosition(QTextCursor::End);
    setTextCursor(cursor);
    ensureCursorVisible();
}

QString RichView::plainTextWithoutPictures() const
{
    QString text = toPlainText();
    text.remove(QChar::ObjectReplacementCharacter);
    text.replace(QChar::LineSeparator, QLatin1Char('\n'));
    text.replace(QChar::Nbsp, QLatin1Char(' '));
    return text;
}

void RichView::mousePressEvent(QMouseEvent* event)
{
    pressedAnchor_ = anchorAt(event->position().toPoint());
    QTextEdit::mousePressEvent(event);
}

void RichView::mouseMoveEvent(QMouseEvent* event)
{
    QTextEdit::mouseMoveEvent(event);
    viewport()->setCursor(anchorAt(event->position().toPoint()).isEmpty() ? Qt::IBeamCursor
                                                                          : Qt::PointingHandCursor);
}

void RichView::mouseReleaseEvent(QMouseEvent* event)
{
    QTextEdit::mouseReleaseEvent(event);
    const QString anchor = anchorAt(event->position().toPoint());
    if (event->button() == Qt::LeftButton && !anchor.isEmpty() && anchor == pressedAnchor_ &&
        !textCursor().hasSelection())
        emit urlClick(anchor);
    pressedAnchor_.clear();
}

void RichView::resizeEvent(QResizeEvent* event)
{
    QTextEdit::resizeEvent(event);
    // Wrapping changes with the width; the next change notification then trims by the new
    // count.
    recountAll();
}
