#include "platform/richview.h"

#include <QMimeData>

#include <QApplication>
#include <QEvent>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextDocumentLayout>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextImageFormat>
#include <QTextLayout>
#include <QTextObjectInterface>
#include <QtMath>

// Each paragraph remembers how many display lines it was counted with; when the document
// deletes the paragraph it deletes this data too, which takes the lines off the total.
struct LineCountData : QTextBlockUserData {
    LineCountData(std::shared_ptr<int> t, int n) : total(std::move(t)), lines(n) {}
    ~LineCountData() override { *total -= lines; }
    std::shared_ptr<int> total;
    int lines;
};

namespace {
// A paragraph that stays this long after the lines cut off its top is split into short
// paragraphs (below): laying it out again after every cut would cost time
// that grows with what remains of it.
constexpr int kSplitLongerThan = 10000;
// Display lines per piece of a split paragraph: a cut inside a piece lays out no more.
constexpr int kLinesPerPiece = 8;
// The user state of a paragraph that continues the one before it: the two are one line of
// the text, split where a display line ended.
constexpr int kContinuation = 1;
// The same for a piece of an over-long line, split where it was inserted (insertPieces). Such
// a piece ends at a break chance, so it lays out the same at any width: it is never joined.
constexpr int kInsertedPiece = 2;
// A stretch of a line longer than this is inserted as pieces of about kPieceLength: a single
// paragraph of a million characters holds tens of bytes of layout per character while it is
// laid out, and every wrapped line of it is searched for a break.
constexpr int kPieceLength = 1000;
// Only a line longer than any the chat server relays (its longest command is 32 KiB) is
// inserted as pieces: each piece starts a display line of its own, so an ordinary long
// message keeps wrapping as one paragraph.
constexpr int kPieceLongerThan = 64 * 1024;

bool isContinuation(const QTextBlock& block) {
    return block.userState() == kContinuation || block.userState() == kInsertedPiece;
}

// The last paragraphs keep their shaped glyphs between layout and painting, so that a new
// line is shaped once rather than again for every paint; further up they let them go.
constexpr int kCachedBlocks = 64;

void releaseGlyphs(QTextLayout* layout) {
    layout->setCacheEnabled(false);
    // An empty layout pass frees what was kept; the paragraph is laid out again when
    // it is next painted or measured.
    layout->beginLayout();
    layout->endLayout();
}
} // namespace

namespace {

// Draws the embedded pictures from the images the view was given. A picture name the view
// does not know draws nothing.
class PictureHandler : public QObject, public QTextObjectInterface {
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)
public:
    PictureHandler(std::shared_ptr<QHash<QString, QImage>> pictures, QObject* parent)
        : QObject(parent), pictures_(std::move(pictures)) {}

    QSizeF intrinsicSize(QTextDocument*, int, const QTextFormat& format) override {
        const QTextImageFormat picture = format.toImageFormat();
        return QSizeF(picture.width(), picture.height());
    }

    void drawObject(QPainter* painter, const QRectF& rect, QTextDocument*, int,
                    const QTextFormat& format) override {
        const auto it = pictures_->constFind(format.toImageFormat().name());
        if (it == pictures_->constEnd())
            return;
        // A picture centred on the text may start between two device pixels; it is put on
        // the nearest one so that it is copied pixel for pixel rather than blurred.
        const QTransform toDevice = painter->deviceTransform();
        const QPointF corner = toDevice.map(rect.topLeft());
        const QPointF snapped =
            toDevice.inverted().map(QPointF(qRound(corner.x()), qRound(corner.y())));
        painter->save();
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        painter->drawImage(QRectF(snapped, rect.size()), *it);
        painter->restore();
    }

private:
    std::shared_ptr<QHash<QString, QImage>> pictures_;
};

// The plain-text layout with pictures centred on the text's middle, as the rich layout
// does, instead of standing on the baseline.
class ViewLayout : public QPlainTextDocumentLayout {
public:
    using QPlainTextDocumentLayout::QPlainTextDocumentLayout;

protected:
    void resizeInlineObject(QTextInlineObject item, int position,
                            const QTextFormat& format) override {
        QPlainTextDocumentLayout::resizeInlineObject(item, position, format);
        if (format.toCharFormat().verticalAlignment() != QTextCharFormat::AlignMiddle)
            return;
        const qreal height = item.ascent() + item.descent();
        const qreal halfX = QFontMetricsF(document()->defaultFont()).xHeight() / 2;
        item.setAscent((height + halfX) / 2);
        item.setDescent((height - halfX) / 2);
    }
};

} // namespace

RichView::RichView(QWidget* parent) : QPlainTextEdit(parent) {
    auto* doc = new QTextDocument(this);
    auto* layout = new ViewLayout(doc);
    layout->registerHandler(QTextFormat::ImageObject, new PictureHandler(pictures_, layout));
    doc->setDocumentLayout(layout);
    doc->setUndoRedoEnabled(false);
    setDocument(doc);
    setReadOnly(true);
    setUndoRedoEnabled(false);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard |
                            Qt::LinksAccessibleByMouse);
    connect(doc, &QTextDocument::contentsChange, this, &RichView::contentsChange);
    connect(doc, &QTextDocument::contentsChanged, this, &RichView::contentsChanged);
}

RichView::~RichView() = default;

void RichView::placeCaret(int position) {
    const QTextCursor caret = textCursor();
    if (!caret.hasSelection() && caret.position() == position)
        return; // the insertion carried the caret along
    const int vertical = verticalScrollBar()->value();
    const int horizontal = horizontalScrollBar()->value();
    QTextCursor cursor(document());
    cursor.setPosition(position);
    setTextCursor(cursor);
    verticalScrollBar()->setValue(vertical);
    horizontalScrollBar()->setValue(horizontal);
}

namespace {
// A paragraph with a very long stretch that offers no line break costs the layout time that
// grows with the square of its length (each wrapped line searches the rest of the stretch for
// a break). Such stretches get an invisible break opportunity every so often; it is taken out
// again wherever the text leaves the view.
constexpr qsizetype kLongestUnbroken = 200;
constexpr QChar kZeroWidthSpace(0x200B);

QString breakable(const QString& text) {
    qsizetype run = 0;
    qsizetype i = 0;
    for (; i < text.size(); ++i) {
        run = text.at(i).isSpace() ? 0 : run + 1;
        if (run >= kLongestUnbroken)
            break;
    }
    if (i == text.size())
        return text;
    QString out;
    out.reserve(text.size() + text.size() / kLongestUnbroken + 1);
    run = 0;
    for (const QChar c : text) {
        out.append(c);
        run = c.isSpace() ? 0 : run + 1;
        if (run >= kLongestUnbroken) {
            out.append(kZeroWidthSpace);
            run = 0;
        }
    }
    return out;
}
} // namespace

QMimeData* RichView::createMimeDataFromSelection() const {
    QMimeData* data = QPlainTextEdit::createMimeDataFromSelection();
    if (data && data->hasText()) {
        // Reading the text first also makes the data take its formats from the selection now,
        // not later over the text set here.
        QString text = data->text();
        if (split_ || pieced_)
            text = selectedLines();
        text.remove(kZeroWidthSpace);
        text.remove(QChar::ObjectReplacementCharacter);
        data->setText(text);
    }
    return data;
}

// The selection as plain text where a long paragraph has been split: its pieces are one line.
QString RichView::selectedLines() const {
    const QTextCursor selection = textCursor();
    const int start = selection.selectionStart();
    const int end = selection.selectionEnd();
    QString text;
    for (QTextBlock b = document()->findBlock(start); b.isValid() && b.position() <= end;
         b = b.next()) {
        if (b.position() > start && !isContinuation(b))
            text += QLatin1Char('\n');
        const int from = qMax(start, b.position()) - b.position();
        const int to = qMin(end, b.position() + b.length() - 1) - b.position();
        if (to > from)
            text += b.text().mid(from, to - from);
    }
    text.replace(QChar::Nbsp, QLatin1Char(' '));
    return text;
}

namespace {
// The emoticon code a picture stands for, kept in the picture's own format so that it goes
// wherever the picture goes (trimmed with it, cleared with it).
constexpr int kPictureCode = QTextFormat::UserProperty + 1;

// Inserts text at the cursor in format, each line break ("\r\n", a lone "\r" or "\n") a
// paragraph break, with break chances as breakable() gives them. A paragraph that would grow longer
// than kPieceLongerThan goes in as pieces of about kPieceLength characters, each ending at a break
// chance and marked as continuing the one before: the text stays one line, and each piece is laid
// out on its own. Says whether it made a piece.
bool insertPieces(QTextCursor& cursor, QStringView text, const QTextCharFormat& format) {
    bool pieced = false;
    QString out;
    out.reserve(
        qMin(text.size() + text.size() / kLongestUnbroken + 1, qsizetype(2 * kPieceLength)));
    qsizetype run = 0;
    qsizetype inBlock = cursor.positionInBlock();
    qsizetype paragraphEnd = -1; // where the stretch of the current paragraph ends in text
    bool longParagraph = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (i > paragraphEnd) {
            paragraphEnd = i;
            while (paragraphEnd < text.size() && text[paragraphEnd] != u'\r' &&
                   text[paragraphEnd] != u'\n')
                ++paragraphEnd;
            longParagraph = inBlock + (paragraphEnd - i) > kPieceLongerThan;
        }
        const QChar c = text[i];
        if (c == u'\r' || c == u'\n') {
            out.append(u'\n');
            if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
                ++i;
            inBlock = 0;
            run = 0;
            continue;
        }
        out.append(c);
        ++inBlock;
        bool breakChance = c.isSpace();
        run = breakChance ? 0 : run + 1;
        if (run >= kLongestUnbroken) {
            out.append(kZeroWidthSpace);
            ++inBlock;
            run = 0;
            breakChance = true;
        }
        if (longParagraph && breakChance && inBlock >= kPieceLength && i + 1 < paragraphEnd) {
            cursor.insertText(out, format);
            out.resize(0);
            const int state = cursor.block().userState();
            cursor.insertBlock();
            cursor.block().previous().setUserState(state);
            cursor.block().setUserState(kInsertedPiece);
            inBlock = 0;
            pieced = true;
        }
    }
    if (!out.isEmpty())
        cursor.insertText(out, format);
    return pieced;
}

// Inserts text at the cursor in format, with its web links marked, as insertPieces does.
bool insertMarkedText(QTextCursor& cursor, const QString& text, const QTextCharFormat& format) {
    const QStringView view(text);
    bool pieced = false;
    qsizetype from = 0;
    for (const weblinks::Span& link : weblinks::find(view)) {
        if (link.start > from)
            pieced |= insertPieces(cursor, view.sliced(from, link.start - from), format);
        QTextCharFormat marked = format;
        marked.setAnchor(true);
        marked.setAnchorHref(text.mid(link.start, link.length));
        marked.setFontUnderline(true);
        pieced |= insertPieces(cursor, view.sliced(link.start, link.length), marked);
        from = link.start + link.length;
    }
    if (from < text.size())
        pieced |= insertPieces(cursor, view.sliced(from), format);
    return pieced;
}
} // namespace

RichView::LinePiece RichView::LinePiece::run(const QString& text, const QTextCharFormat& format) {
    LinePiece piece;
    piece.kind = Text;
    piece.text = text;
    piece.format = format;
    return piece;
}

RichView::LinePiece RichView::LinePiece::picture(const QString& name, const QImage& image,
                                                 QSize size, const QString& code) {
    LinePiece piece;
    piece.kind = Picture;
    piece.text = code;
    piece.name = name;
    piece.image = image;
    piece.size = size;
    return piece;
}

void RichView::insertPictureAt(QTextCursor& cursor, const QString& name, const QImage& image,
                               QSize size, const QString& code) {
    pictures_->insert(name, image);
    QTextImageFormat picture;
    picture.setName(name);
    picture.setWidth(size.width());
    picture.setHeight(size.height());
    // On the baseline, as a letter sits: nothing of the picture hangs below the text.
    picture.setVerticalAlignment(QTextCharFormat::AlignBaseline);
    if (!code.isEmpty())
        picture.setProperty(kPictureCode, code);
    cursor.insertImage(picture);
}

template <typename Insert> void RichView::editAtSelection(Insert&& insert) {
    const bool follow = endInSight();
    QTextCursor cursor(document());
    cursor.setPosition(textCursor().selectionStart());
    // Whatever happens in the edit, the view paints again when it ends.
    struct ScrollGuard {
        RichView* view;
        bool on;
        ~ScrollGuard() {
            if (on)
                view->endScrollingEdit();
        }
    } scrolling{this, follow && cursor.atEnd() && beginScrollingEdit()};
    // One edit: the document lays the paragraphs out, reports the change (and so the line
    // count and the trimming run) once for all of it.
    cursor.beginEditBlock();
    insert(cursor);
    cursor.endEditBlock();
    if (scrolling.on)
        releaseLayout();
    placeCaret(cursor.position());
    if (follow && cursor.atEnd())
        keepEndInView();
}

// A line added at the end of a view that follows its end moves every line in sight up by
// the new line's height, and trimming takes lines off far above it. Instead of painting the
// whole view again, the pixels of the lines in sight are moved and only the new text is
// painted. This holds only while the lines in sight stay as they were: nothing selected, no
// change among them, the same width and horizontal position; otherwise the whole view is
// painted as usual.
bool RichView::beginScrollingEdit() {
    // An edit made while another one is watched (from a change notification) is taken in by
    // the outer one, which paints both.
    if (scroll_.active)
        return false;
    if (!viewport()->isVisible() || !viewport()->updatesEnabled() || textCursor().hasSelection())
        return false;
    const QTextBlock anchor = document()->lastBlock().previous();
    const QTextBlock first = firstVisibleBlock();
    if (!anchor.isValid() || !first.isValid() || first.position() > anchor.position())
        return false;
    scroll_ = ScrollingEdit{};
    scroll_.active = true;
    scroll_.from = first.position();
    scroll_.to = anchor.position() + anchor.length();
    scroll_.anchorTop = blockBoundingGeometry(anchor).translated(contentOffset()).top();
    scroll_.horizontal = horizontalScrollBar()->value();
    scroll_.size = viewport()->size();
    viewport()->setAttribute(Qt::WA_UpdatesDisabled, true);
    // The insertion raises the document's height and the trimming that follows it at the line
    // limit lowers it again. Each of the layout's size reports would set the scroll bars'
    // range, and each range change, even one undone at once, makes the scroll area lay out
    // and paint its bars and frame again later. The layout's reports are held until the
    // edit and its trimming are over, and the final size is reported once: a range that
    // ends as it began is then not touched at all. The layout's repaint requests held with
    // them concern the viewport, which paints what the edit changed when it ends.
    scroll_.layoutHeld = true;
    scroll_.layoutWasBlocked = document()->documentLayout()->blockSignals(true);
    return true;
}

void RichView::releaseLayout() {
    if (!scroll_.layoutHeld)
        return;
    scroll_.layoutHeld = false;
    QAbstractTextDocumentLayout* layout = document()->documentLayout();
    layout->blockSignals(scroll_.layoutWasBlocked);
    emit layout->documentSizeChanged(layout->documentSize());
}

void RichView::endScrollingEdit() {
    releaseLayout();
    viewport()->setAttribute(Qt::WA_UpdatesDisabled, false);
    const ScrollingEdit edit = scroll_;
    scroll_.active = false;
    const QTextBlock anchor = document()->findBlock(edit.to - 1);
    if (edit.spoiled || !anchor.isValid() || anchor.position() + anchor.length() != edit.to ||
        horizontalScrollBar()->value() != edit.horizontal || viewport()->size() != edit.size) {
        viewport()->update();
        return;
    }
    const QRectF box = blockBoundingGeometry(anchor).translated(contentOffset());
    const int dy = qRound(box.top() - edit.anchorTop);
    if (dy != 0)
        viewport()->scroll(0, dy);
    const int below = qFloor(box.bottom());
    viewport()->update(QRect(0, below, viewport()->width(), viewport()->height() - below));
}

void RichView::insertRun(const QString& text, const QTextCharFormat& format) {
    editAtSelection(
        [&](QTextCursor& cursor) { pieced_ |= insertMarkedText(cursor, text, format); });
}

void RichView::insertPicture(const QString& name, const QImage& image, int width, int height,
                             const QString& code) {
    editAtSelection([&](QTextCursor& cursor) {
        insertPictureAt(cursor, name, image, QSize(width, height), code);
    });
}

void RichView::insertLine(const QList<LinePiece>& pieces) {
    if (pieces.isEmpty())
        return;
    editAtSelection([&](QTextCursor& cursor) {
        for (const LinePiece& piece : pieces) {
            if (piece.kind == LinePiece::Picture)
                insertPictureAt(cursor, piece.name, piece.image, piece.size, piece.text);
            else if (!piece.text.isEmpty())
                pieced_ |= insertMarkedText(cursor, piece.text, piece.format);
        }
    });
}

void RichView::appendLine(const QString& line) {
    const bool follow = endInSight();
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    cursor.beginEditBlock();
    if (cursor.positionInBlock() != 0)
        cursor.insertBlock();
    pieced_ |= insertPieces(cursor, line, QTextCharFormat());
    cursor.insertText(QStringLiteral("\n"), QTextCharFormat());
    cursor.endEditBlock();
    if (follow)
        keepEndInView();
}

void RichView::setPlainText(const QString& text) {
    const bool follow = endInSight();
    QPlainTextEdit::setPlainText(breakable(text));
    if (follow)
        keepEndInView();
}

bool RichView::endInSight() const {
    const QScrollBar* bar = verticalScrollBar();
    return bar->value() >= bar->maximum();
}

void RichView::keepEndInView() {
    // The new paragraphs have been laid out by the count that ran when the edit ended; the
    // scroll range follows their real heights, pictures included.
    QScrollBar* bar = verticalScrollBar();
    bar->setValue(bar->maximum());
}

int RichView::measure(const QTextBlock& block) const {
    document()->documentLayout()->blockBoundingRect(block); // lays the paragraph out if needed
    const QTextLayout* lines = block.layout();
    return lines ? qMax(1, lines->lineCount()) : 1;
}

void RichView::count(const QTextBlock& block) const {
    QTextBlock b = block;
    const int n = measure(b);
    if (auto* data = static_cast<LineCountData*>(b.userData())) {
        *totalLines_ += n - data->lines;
        data->lines = n;
    } else {
        *totalLines_ += n;
        b.setUserData(new LineCountData(totalLines_, n));
    }
}

void RichView::contentsChange(int position, int charsRemoved, int charsAdded) {
    if (scroll_.active && !scroll_.spoiled) {
        if (position + charsRemoved <= scroll_.from) {
            scroll_.from += charsAdded - charsRemoved;
            scroll_.to += charsAdded - charsRemoved;
        } else if (position < scroll_.to) {
            scroll_.spoiled = true;
        }
    }
    if (uncountedCut_)
        return;
    const int to = position + charsAdded;
    // The paragraphs of the change near the end are about to be laid out and shown.
    QTextDocument* doc = document();
    const QTextBlock last = doc->findBlock(qMin(to, doc->characterCount() - 1));
    if (last.isValid()) {
        const int firstCached =
            qMax(doc->findBlock(position).blockNumber(), last.blockNumber() - kCachedBlocks + 1);
        for (QTextBlock b = doc->findBlockByNumber(firstCached); b.isValid(); b = b.next()) {
            b.layout()->setCacheEnabled(true);
            if (b == last)
                break;
        }
    }
    if (changeFrom_ < 0) {
        changeFrom_ = position;
        changeTo_ = to;
    } else {
        changeFrom_ = qMin(changeFrom_, position);
        changeTo_ = qMax(changeTo_, to);
    }
}

// The layout has taken the change in by now; the changed paragraphs are counted afresh.
void RichView::contentsChanged() {
    if (changeFrom_ < 0)
        return;
    QTextDocument* doc = document();
    QTextBlock block = doc->findBlock(qMin(changeFrom_, doc->characterCount() - 1));
    const QTextBlock last = doc->findBlock(qMin(changeTo_, doc->characterCount() - 1));
    changeFrom_ = changeTo_ = -1;
    while (block.isValid()) {
        count(block);
        if (block == last)
            break;
        block = block.next();
    }
    // Paragraphs that have moved up out of the last ones give their glyphs back.
    QTextBlock older = doc->lastBlock();
    for (int i = 0; i < kCachedBlocks && older.isValid(); ++i)
        older = older.previous();
    for (; older.isValid() && older.layout()->cacheEnabled(); older = older.previous())
        releaseGlyphs(older.layout());
}

void RichView::recountAll() const {
    recount_ = false;
    for (QTextBlock b = document()->begin(); b.isValid(); b = b.next())
        count(b);
}

int RichView::displayLineCount() const {
    if (recount_)
        recountAll();
    const QTextBlock last = document()->lastBlock();
    int n = *totalLines_;
    if (last.isValid() && last.length() <= 1)
        if (const auto* data = static_cast<const LineCountData*>(last.userData()))
            n -= data->lines; // an empty last line does not count
    return qMax(0, n);
}

void RichView::deleteFirstLine() {
    deleteFirstLines(1);
}

void RichView::deleteFirstLines(int count) {
    // One cut from the top covers every line to go: deleting the lines of a long wrapped
    // paragraph one by one would lay the rest of it out again each time.
    if (count <= 0)
        return;
    if (recount_)
        recountAll();
    QTextDocument* doc = document();
    QTextBlock block = doc->firstBlock();
    int end = -1;
    bool wholeParagraphs = false;
    while (block.isValid()) {
        // The counted lines of a paragraph are its lines; it is laid out only to cut inside.
        const auto* counted = static_cast<const LineCountData*>(block.userData());
        int lines = counted ? counted->lines : measure(block);
        if (count < lines)
            lines = measure(block);
        if (count < lines) {
            end = block.position() + block.layout()->lineAt(count).textStart();
            if (block.position() + block.length() - end > kSplitLongerThan) {
                cutAndSplit(block, count);
                return;
            }
            break;
        }
        count -= lines;
        if (!block.next().isValid() || count == 0) {
            end = block.next().isValid() ? block.next().position() : -1;
            wholeParagraphs = end >= 0;
            break;
        }
        block = block.next();
    }
    // Inside an edit block the cursor does not lay out the line it is put on to know its x:
    // the paragraph below the cut has given its glyphs back and would be shaped again.
    QTextCursor cursor(doc);
    cursor.beginEditBlock();
    if (end < 0)
        cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    else
        cursor.setPosition(end, QTextCursor::KeepAnchor);
    // Whole paragraphs off the top leave the ones below as they were, counts included: the
    // paragraph that comes first is not counted (laid out and shaped) again.
    // (The document reports the change when the edit block ends.)
    uncountedCut_ = wholeParagraphs;
    cursor.removeSelectedText();
    cursor.endEditBlock();
    uncountedCut_ = false;
}

// The cut ends inside a long paragraph that would stay long. What remains of it is split,
// once, into paragraphs of a few display lines each, marked as continuing the one before, so
// that later cuts take whole short paragraphs or lay out one short piece again. Lines laid
// out from the start of a display line at the same width are the same lines, so the view
// shows what it showed.
// Where the width or the font changes, the paragraph is joined again first (joinSplitLines)
// and wraps as a whole.
void RichView::cutAndSplit(const QTextBlock& block, int cutLines) {
    const QTextLayout* layout = block.layout();
    const int position = block.position();
    const int end = position + layout->lineAt(cutLines).textStart();
    QList<int> lineStarts;
    for (int i = cutLines + kLinesPerPiece; i < layout->lineCount(); i += kLinesPerPiece)
        lineStarts.append(position + layout->lineAt(i).textStart());
    QTextCursor cursor(document());
    cursor.beginEditBlock();
    // From the last line up, so that the places still to split keep their positions.
    for (auto it = lineStarts.crbegin(); it != lineStarts.crend(); ++it) {
        cursor.setPosition(*it);
        cursor.insertBlock();
    }
    cursor.setPosition(0);
    cursor.setPosition(end, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    QTextBlock piece = document()->firstBlock();
    piece.setUserState(-1);
    for (qsizetype i = 0; i < lineStarts.size() && piece.isValid(); ++i) {
        piece = piece.next();
        piece.setUserState(kContinuation);
    }
    split_ = true;
    cursor.endEditBlock();
}

void RichView::joinSplitLines() {
    if (!split_)
        return;
    split_ = false;
    QList<int> breaks;
    for (QTextBlock b = document()->firstBlock().next(); b.isValid(); b = b.next())
        if (b.userState() == kContinuation)
            breaks.append(b.position() - 1);
    if (breaks.isEmpty())
        return;
    QTextCursor cursor(document());
    cursor.beginEditBlock();
    for (auto it = breaks.crbegin(); it != breaks.crend(); ++it) {
        cursor.setPosition(*it);
        cursor.deleteChar();
    }
    for (QTextBlock b = document()->firstBlock(); b.isValid(); b = b.next())
        if (b.userState() == kContinuation)
            b.setUserState(-1);
    cursor.endEditBlock();
}

void RichView::moveCaretToEnd() {
    // The end's position straight from the document: moving a cursor there would lay out the
    // last line to find the caret's x.
    placeCaret(document()->characterCount() - 1);
}

void RichView::scrollToEnd() {
    // Most often the caret is at the end and the end in sight already: nothing to move, and
    // setting the caret would lay out and measure the last line again for nothing.
    const QTextCursor caret = textCursor();
    if (!caret.hasSelection() && caret.atEnd() && endInSight() &&
        horizontalScrollBar()->value() == horizontalScrollBar()->minimum())
        return;
    QTextCursor cursor = caret;
    cursor.movePosition(QTextCursor::End);
    setTextCursor(cursor);
    ensureCursorVisible();
}

QString RichView::textAsReceived() const {
    QString text;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        if (block != document()->begin() && !isContinuation(block))
            text += QLatin1Char('\n');
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            if (format.isImageFormat()) // pictures of the same format may share a fragment
                text += format.stringProperty(kPictureCode).repeated(fragment.length());
            else
                text += fragment.text();
        }
    }
    // Text from the chat or a history file never holds a zero-width space (Windows-1251 has
    // none): every one is a break chance of the view's own.
    text.remove(kZeroWidthSpace);
    text.replace(QChar::LineSeparator, QLatin1Char('\n'));
    return text;
}

namespace {
// One line of the text: a paragraph and the pieces that continue it, with where each piece
// starts in the line's text.
struct TextLine {
    QString text;
    QList<QTextBlock> pieces;
    QList<int> starts;

    explicit TextLine(QTextBlock block) {
        while (block.isValid() && isContinuation(block) && block.previous().isValid())
            block = block.previous();
        do {
            pieces.append(block);
            starts.append(int(text.size()));
            text += block.text();
            block = block.next();
        } while (block.isValid() && isContinuation(block));
        text.replace(QChar::Nbsp, QLatin1Char(' '));
    }
    QTextBlock last() const { return pieces.last(); }
    int offsetOf(int position) const {
        for (qsizetype i = pieces.size() - 1; i >= 0; --i)
            if (position >= pieces[i].position())
                return starts[i] + qMin(position - pieces[i].position(), pieces[i].length() - 1);
        return 0;
    }
    // The document position of an offset: where a piece ends and the next begins, the start
    // of the next one for a match's start, the end of the one before for its end.
    int positionOf(int offset, bool isEnd) const {
        for (qsizetype i = pieces.size() - 1; i >= 0; --i)
            if (offset > starts[i] || (offset == starts[i] && (!isEnd || i == 0)))
                return pieces[i].position() + offset - starts[i];
        return pieces.first().position();
    }
};

// Where text occurs in a line from offset on (backwards: at or before it), as
// QTextDocument::find searches one paragraph.
int findInLine(const QString& line, const QString& text, int offset,
               QTextDocument::FindFlags flags) {
    const Qt::CaseSensitivity sensitivity =
        flags & QTextDocument::FindCaseSensitively ? Qt::CaseSensitive : Qt::CaseInsensitive;
    const bool backward = flags & QTextDocument::FindBackward;
    while (offset >= 0 && offset <= line.size()) {
        const int at = int(backward ? line.lastIndexOf(text, offset, sensitivity)
                                    : line.indexOf(text, offset, sensitivity));
        if (at < 0)
            return -1;
        const int end = at + int(text.size());
        if (flags & QTextDocument::FindWholeWords &&
            ((at > 0 && line.at(at - 1).isLetterOrNumber()) ||
             (end < line.size() && line.at(end).isLetterOrNumber()))) {
            offset = backward ? at - 1 : end + 1;
            continue;
        }
        return at;
    }
    return -1;
}
} // namespace

QTextCursor RichView::find(const QString& text, const QTextCursor& from,
                           QTextDocument::FindFlags flags) const {
    QTextDocument* doc = document();
    if (!(split_ || pieced_) || text.isEmpty())
        return doc->find(text, from, flags);
    const bool backward = flags & QTextDocument::FindBackward;
    const int position =
        from.isNull() ? 0 : (backward ? from.selectionStart() : from.selectionEnd());
    TextLine line(doc->findBlock(position));
    // A backward search does not take the character at the starting position.
    int offset = line.offsetOf(position) - (backward ? 1 : 0);
    for (;;) {
        const int at = findInLine(line.text, text, offset, flags);
        if (at >= 0) {
            QTextCursor found(doc);
            found.setPosition(line.positionOf(at, false));
            found.setPosition(line.positionOf(at + int(text.size()), true),
                              QTextCursor::KeepAnchor);
            return found;
        }
        const QTextBlock next = backward ? line.pieces.first().previous() : line.last().next();
        if (!next.isValid())
            return QTextCursor();
        line = TextLine(next);
        offset = backward ? int(line.text.size()) - 1 : 0;
    }
}

void RichView::mousePressEvent(QMouseEvent* event) {
    pressedAnchor_ = anchorAt(event->position().toPoint());
    pressedAt_ = event->position().toPoint();
    QPlainTextEdit::mousePressEvent(event);
}

void RichView::mouseMoveEvent(QMouseEvent* event) {
    QPlainTextEdit::mouseMoveEvent(event);
    viewport()->setCursor(anchorAt(event->position().toPoint()).isEmpty() ? Qt::IBeamCursor
                                                                          : Qt::PointingHandCursor);
}

void RichView::mouseReleaseEvent(QMouseEvent* event) {
    QPlainTextEdit::mouseReleaseEvent(event);
    // A click is a press and release on the same link without dragging in between; a drag
    // that selects text across a link opens nothing.
    const QPoint at = event->position().toPoint();
    const QString anchor = anchorAt(at);
    if (event->button() == Qt::LeftButton && !anchor.isEmpty() && anchor == pressedAnchor_ &&
        (at - pressedAt_).manhattanLength() < QApplication::startDragDistance())
        emit urlClick(anchor);
    pressedAnchor_.clear();
}

void RichView::resizeEvent(QResizeEvent* event) {
    QPlainTextEdit::resizeEvent(event);
    // Wrapping changes with the width; the next count takes every paragraph afresh, and the
    // next change notification then trims by it.
    if (viewport()->width() != layoutWidth_) {
        layoutWidth_ = viewport()->width();
        // Set first: the join is a change, and trimming after it must count at the new width.
        recount_ = true;
        joinSplitLines();
    }
}

// Under a style sheet the text area leaves its background to the view beneath it, which
// makes it transparent to the window system: every repaint of a line then paints each widget
// under it, up to the main window, and the lines that scroll up cannot be moved on the
// screen but are painted again. Where that background is one solid colour (the text area's
// own, as the style sheet gives it), the text area paints it itself and counts as opaque.
void RichView::paintOwnBackground() {
    QWidget* area = viewport();
    const QBrush& background = area->palette().brush(area->backgroundRole());
    area->setAttribute(Qt::WA_OpaquePaintEvent, !area->autoFillBackground() &&
                                                    background.style() == Qt::SolidPattern &&
                                                    background.isOpaque());
}

void RichView::showEvent(QShowEvent* event) {
    QPlainTextEdit::showEvent(event);
    paintOwnBackground();
}

void RichView::paintEvent(QPaintEvent* event) {
    if (viewport()->testAttribute(Qt::WA_OpaquePaintEvent)) {
        QPainter painter(viewport());
        painter.fillRect(event->rect(), viewport()->palette().brush(viewport()->backgroundRole()));
    }
    QPlainTextEdit::paintEvent(event);
}

void RichView::changeEvent(QEvent* event) {
    QPlainTextEdit::changeEvent(event);
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::PaletteChange ||
        event->type() == QEvent::EnabledChange)
        paintOwnBackground();
    if (event->type() == QEvent::FontChange) {
        recount_ = true;
        joinSplitLines();
    }
}

#include "richview.moc"
