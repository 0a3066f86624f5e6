/*
 * Turns screenshots of live widgets into a list of places with too little contrast. The entry
 * function hands the root and then its descendants, one at a time, to a single checker object,
 * which picks a routine by widget class. That routine works out in widget coordinates where text
 * or an indicator lies, renders the widget once, and passes image and rectangle to one of the
 * pixel measuring functions. The measure then goes through one gate that compares it with the
 * required ratio and appends failures to a list shared by the whole run. Widgets must already be
 * shown, since hidden ones are passed over without a finding.
 */
#pragma once

// Contrast of what a widget tree really paints, as the WCAG rules measure it: text against
// its background at least 4.5:1, indicators (check marks, radio buttons, arrows, progress
// chunks) against what surrounds them at least 3:1.
//
//     const QList<contrast::Finding> poor = contrast::check(window);
//     QVERIFY2(poor.isEmpty(), qPrintable(contrast::describe(poor)));
//
// Each visible widget under the root is rendered (QWidget::grab) and measured in the places
// where its kind draws text or an indicator: the background is the most frequent colour of
// the place, the foreground the pixel that differs most from it. Disabled widgets are left
// out unless asked for: the rules exempt inactive controls. Widgets shown elsewhere (a
// combo box's list, a menu, a tool tip) are checked by passing them as the root.

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QGroupBox>
#include <QHash>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QList>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOption>
#include <QTabBar>
#include <QTextEdit>
#include <QToolButton>
#include <QWidget>

#include <cmath>

namespace contrast {

// WCAG 2 relative luminance of an sRGB colour.
inline double relativeLuminance(const QColor& colour) {
    // Undoes the sRGB transfer curve, so that the weights below apply to linear light. Very dark
    // values up to 0.04045 lie on the curve's straight part, the others on its power part; 0 stays
    // 0 and 1 stays 1.
    auto channel = [](double c) {
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    // The weights add up to 1, which keeps the result between 0 for black and 1 for white. Alpha
    // plays no part.
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) +
           0.0722 * channel(colour.blueF());
}

// WCAG contrast ratio, from 1 (same luminance) to 21 (black on white).
inline double ratio(const QColor& a, const QColor& b) {
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    // The lighter colour goes on top, so the order of the arguments does not matter. The 0.05 also
    // keeps a black colour from dividing by zero: white on black is (1 + 0.05) / (0 + 0.05) = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The ratios a place must reach, and whether inactive controls count. A place that reaches its
// ratio exactly passes.
struct Options {
    double text = 4.5;
    double indicator = 3.0;
    bool includeDisabled = false;
};

struct Finding {
    QString widget; // class, object name and text, to find it again
    QString place;  // "text", "indicator", "tab 2", "item 3", ...
    QColor foreground;
    QColor background;
    double ratio = 0;
    double required = 0;
};

inline QString describe(const QList<Finding>& findings) {
    QStringList lines;
    for (const Finding& f : findings) {
        // Ratios are rounded only for printing: 4.498 is listed as 4.50:1 although it is below
        // 4.5.
        lines << QStringLiteral("%1 %2: %3 on %4 is %5:1, needs %6:1")
                     .arg(f.widget, f.place, f.foreground.name(), f.background.name())
                     .arg(f.ratio, 0, 'f', 2)
                     .arg(f.required, 0, 'f', 1);
    }
    return lines.join(QLatin1Char('\n'));
}

namespace detail {

// What a measuring function found in one place. While valid is false the place was too small to
// judge, and report drops it whatever the other fields hold.
struct Measure {
    QColor foreground;
    QColor background;
    double ratio = 1;
    bool valid = false;
};

// Counts the colours of the area's pixels, leaving out those inside except, and returns the
// commonest. Colours with equal counts are settled by hash order, so callers can't rely on which
// one wins. If no pixel is counted the result is black, so callers have to rule out empty areas
// themselves.
inline QColor mostFrequent(const QImage& image, const QRect& area, const QRect& except = {}) {
    QHash<QRgb, int> counts;
    // Clipping to the image lets callers pass rectangles that stick out of the widget.
    const QRect inside = area & image.rect();
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            if (!except.isNull() && except.contains(x, y))
                continue;
            // Forcing the alpha byte to opaque makes pixels with equal red, green and blue share
            // one count.
            ++counts[image.pixel(x, y) | 0xff000000u];
        }
    }
    QRgb best = 0;
    int bestCount = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > bestCount) {
            best = it.key();
            bestCount = it.value();
        }
    }
    return QColor::fromRgb(best);
}

// Compares by luminance ratio, so it finds lighter and darker pixels alike, but a different hue of
// equal luminance counts as no difference. When nothing stands out it returns the background
// itself, which gives the caller a ratio of 1.
inline QColor farthestFrom(const QImage& image, const QRect& area, const QColor& background) {
    QColor farthest = background;
    double best = 1;
    const QRect inside = area & image.rect();
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QColor pixel = QColor::fromRgb(image.pixel(x, y) | 0xff000000u);
            const double r = ratio(pixel, background);
            if (r > best) {
                best = r;
                farthest = pixel;
            }
        }
    }
    return farthest;
}

// Text: each row's most frequent colour is the background there (so a gradient is followed
// row by row); the text's colour is the pixel that differs most from its row, and the text
// is measured against the worst background row it crosses.
inline Measure measureText(const QImage& image, const QRect& area) {
    Measure m;
    const QRect inside = area & image.rect();
    // A place less than two pixels wide or high, such as one scrolled out of the image, is left
    // invalid rather than judged.
    if (inside.width() < 2 || inside.height() < 2)
        return m;
    QList<QColor> rowBackground;
    // First pass: the row with the strongest contrast supplies the text's colour. Smoothed glyph
    // edges are blends of text and background, so the strongest pixel is the closest to the real
    // text colour.
    double strongest = 1;
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        const QRect row(inside.left(), y, inside.width(), 1);
        const QColor background = mostFrequent(image, row);
        rowBackground << background;
        const QColor pixel = farthestFrom(image, row, background);
        const double r = ratio(pixel, background);
        if (r > strongest) {
            strongest = r;
            m.foreground = pixel;
            m.background = background;
        }
    }
    m.valid = true;
    // No row holds a pixel that stands out, as when text is painted in its background's colour.
    // This counts as a valid measure with ratio 1, so it becomes a finding; callers must therefore
    // skip widgets without text before they measure.
    if (strongest <= 1) {
        m.background = rowBackground.first();
        m.foreground = m.background;
        m.ratio = 1;
        return m;
    }
    // Second pass: the ratio can only go down from the best row's. For white text on a gradient, a
    // row of #767676 gives about 4.54 and a row of #808080 about 3.95; the first pass keeps 4.54,
    // this one lowers it to 3.95, which fails the 4.5 limit.
    m.ratio = strongest;
    // Rows the text reaches: those holding a pixel close to the text's colour.
    for (int i = 0; i < rowBackground.size(); ++i) {
        const int y = inside.top() + i;
        bool textInRow = false;
        // Closeness is judged by luminance. For black text a pixel counts while its luminance is
        // below 0.0075, because (0.0075 + 0.05) / 0.05 = 1.15; the paler blends at glyph edges do
        // not count.
        for (int x = inside.left(); x <= inside.right() && !textInRow; ++x)
            textInRow = ratio(QColor::fromRgb(image.pixel(x, y)), m.foreground) < 1.15;
        // Where a stroke or underline fills most of a row, the commonest colour is the text's own.
        // Comparing the text with itself would give 1 and report a false failure, so such rows are
        // passed over.
        if (!textInRow || rowBackground.at(i) == m.foreground)
            continue;
        const double r = ratio(m.foreground, rowBackground.at(i));
        if (r < m.ratio) {
            m.ratio = r;
            m.background = rowBackground.at(i);
        }
    }
    return m;
}

// An indicator: its background is the most frequent colour of a ring around it.
inline Measure measureIndicator(const QImage& image, const QRect& indicator, int ring = 3) {
    Measure m;
    const QRect inside = indicator & image.rect();
    if (inside.width() < 2 || inside.height() < 2)
        return m;
    // The indicator's own pixels are excluded, or a large filled mark would become its own
    // background. A 13 by 13 indicator with a ring of 3 leaves 19 * 19 - 13 * 13 = 192 pixels to
    // count.
    m.background = mostFrequent(image, inside.adjusted(-ring, -ring, ring, ring), inside);
    // Frame and mark both lie inside the rectangle, so the ratio is that of whichever stands out
    // more.
    m.foreground = farthestFrom(image, inside, m.background);
    m.ratio = ratio(m.foreground, m.background);
    m.valid = true;
    return m;
}

// The widget as it is seen: taken from its window, so that a widget that paints no
// background of its own shows what lies behind it.
inline QImage render(QWidget* widget) {
    QWidget* window = widget->window();
    const QRect area(widget->mapTo(window, QPoint(0, 0)), widget->size());
    // Callers index this image with the widget's own coordinates, so its top left corner is the
    // widget's and one image pixel has to stand for one logical pixel. RGB32 has no transparency
    // left to consider.
    return window->grab(area).toImage().convertToFormat(QImage::Format_RGB32);
}

// Builds a label such as QPushButton#ok "Save" (disabled). Text is cut to 30 characters, so that
// the contents of a long editor don't flood the report.
inline QString name(const QWidget* widget, const QString& text = {}) {
    QString result = QString::fromLatin1(widget->metaObject()->className());
    if (!widget->objectName().isEmpty())
        result += QLatin1Char('#') + widget->objectName();
    if (!text.isEmpty())
        result += QStringLiteral(" \"%1\"").arg(text.left(30));
    if (!widget->isEnabled())
        result += QStringLiteral(" (disabled)");
    return result;
}

// Collects findings over any number of calls to widget. A call measures just the widget it is
// given and does not go down to its children; check does the walking.
class Checker {
public:
    explicit Checker(const Options& options) : options_(options) {}

    void widget(QWidget* w) {
        // A child of a window that has not been shown is not visible either, so checking such a
        // window gives an empty list.
        if (!w->isVisible() || (!w->isEnabled() && !options_.includeDisabled))
            return;
        // The order matters where one class derives from another: a header view is also an item
        // view, and check boxes, radio buttons and tool buttons are also abstract buttons, so the
        // special cases come first. A widget that matches no branch is ignored.
        if (auto* header = qobject_cast<QHeaderView*>(w))
            headerView(header);
        else if (auto* view = qobject_cast<QAbstractItemView*>(w))
            itemView(view);
        else if (auto* label = qobject_cast<QLabel*>(w))
            labelText(label);
        else if (auto* box = qobject_cast<QCheckBox*>(w))
            indicatorButton(box, QStyle::SE_CheckBoxContents, QStyle::SE_CheckBoxIndicator);
        else if (auto* radio = qobject_cast<QRadioButton*>(w))
            indicatorButton(radio, QStyle::SE_RadioButtonContents, QStyle::SE_RadioButtonIndicator);
        else if (auto* tool = qobject_cast<QToolButton*>(w))
            toolButton(tool);
        else if (auto* button = qobject_cast<QAbstractButton*>(w))
            pushButton(button);
        else if (auto* edit = qobject_cast<QLineEdit*>(w))
            lineEdit(edit);
        else if (auto* plain = qobject_cast<QPlainTextEdit*>(w))
            textArea(plain, plain->toPlainText());
        else if (auto* rich = qobject_cast<QTextEdit*>(w))
            textArea(rich, rich->toPlainText());
        else if (auto* combo = qobject_cast<QComboBox*>(w))
            comboBox(combo);
        else if (auto* spin = qobject_cast<QAbstractSpinBox*>(w))
            spinBox(spin);
        else if (auto* tabs = qobject_cast<QTabBar*>(w))
            tabBar(tabs);
        else if (auto* progress = qobject_cast<QProgressBar*>(w))
            progressBar(progress);
        else if (auto* group = qobject_cast<QGroupBox*>(w))
            groupBox(group);
        else if (auto* menu = qobject_cast<QMenu*>(w))
            menuItems(menu);
    }

    QList<Finding> findings;

private:
    void report(const QWidget* w, const QString& text, const QString& place, const Measure& m,
                double required) {
        // The one place where a measure is held against its limit.
        if (!m.valid || m.ratio >= required)
            return;
        findings << Finding{name(w, text), place, m.foreground, m.background, m.ratio, required};
    }

    void labelText(QLabel* label) {
        if (label->text().isEmpty())
            return;
        // The contents rectangle leaves out the label's frame, whose lines could otherwise pass
        // for text.
        report(label, label->text(), QStringLiteral("text"),
               measureText(render(label), label->contentsRect()), options_.text);
    }

    void indicatorButton(QAbstractButton* button, QStyle::SubElement contents,
                         QStyle::SubElement indicator) {
        // The style needs the button's state to say where its parts lie. The option is filled here
        // because the button's own initStyleOption is protected.
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        option.icon = button->icon();
        option.iconSize = button->iconSize();
        option.state |= button->isChecked() ? QStyle::State_On : QStyle::State_Off;
        const QImage image = render(button);
        const QRect mark = button->style()->subElementRect(indicator, &option, button);
        if (!button->text().isEmpty()) {
            const QRect text = button->style()->subElementRect(contents, &option, button);
            report(button, button->text(), QStringLiteral("text"), measureText(image, text),
                   options_.text);
        }
        // Measured even when the button has no text, unlike the label part above.
        report(button, button->text(), QStringLiteral("indicator"), measureIndicator(image, mark),
               options_.indicator);
    }

    void pushButton(QAbstractButton* button) {
        if (button->text().isEmpty())
            return;
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        // Also serves other button classes that have no branch of their own. The contents
        // rectangle keeps the button's border out of the measure.
        const QRect text =
            button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
        report(button, button->text(), QStringLiteral("text"), measureText(render(button), text),
               options_.text);
    }

    void toolButton(QToolButton* button) {
        if (button->text().isEmpty() || button->toolButtonStyle() == Qt::ToolButtonIconOnly)
            return;
        QRect text = button->rect().adjusted(2, 2, -2, -2);
        const int line = button->fontMetrics().height() + 2;
        // With an icon, the icon's pixels must stay out of the text's rectangle. Under an icon
        // only the bottom line is kept: in a button 40 high with a font height of 15, rows 20 to
        // 37. Beside a 16 pixel icon the text starts at 2 + 16 + 2 = 20. If the button follows the
        // style's choice, the text's position is not known here and nothing is measured.
        if (!button->icon().isNull()) {
            if (button->toolButtonStyle() == Qt::ToolButtonTextUnderIcon)
                text.setTop(text.bottom() - line);
            else if (button->toolButtonStyle() == Qt::ToolButtonTextBesideIcon)
                text.setLeft(text.left() + button->iconSize().width() + 2);
            else if (button->toolButtonStyle() != Qt::ToolButtonTextOnly)
                return;
        }
        report(button, button->text(), QStringLiteral("text"), measureText(render(button), text),
               options_.text);
    }

    void lineEdit(QLineEdit* edit) {
        // A placeholder is held to the same ratio as typed text.
        const QString text = edit->text().isEmpty() ? edit->placeholderText() : edit->text();
        if (text.isEmpty())
            return;
        // The inset keeps the frame, often the strongest contrast in the widget, from being taken
        // for text.
        report(edit, text, QStringLiteral("text"),
               measureText(render(edit), edit->rect().adjusted(3, 3, -3, -3)), options_.text);
    }

    void textArea(QAbstractScrollArea* area, const QString& text) {
        if (text.trimmed().isEmpty())
            return;
        // The text is painted on the viewport; rendering that instead of the whole area leaves out
        // frame and scroll bars.
        QWidget* viewport = area->viewport();
        report(area, text, QStringLiteral("text"),
               measureText(render(viewport), viewport->rect().adjusted(2, 2, -2, -2)),
               options_.text);
    }

    void comboBox(QComboBox* combo) {
        QStyleOptionComboBox option;
        option.initFrom(combo);
        option.editable = combo->isEditable();
        option.currentText = combo->currentText();
        option.subControls = QStyle::SC_All;
        const QImage image = render(combo);
        QStyle* style = combo->style();
        // An editable combo box's text is its line edit's, checked as a widget of its own.
        if (!combo->isEditable() && !combo->currentText().isEmpty()) {
            const QRect field = style->subControlRect(QStyle::CC_ComboBox, &option,
                                                      QStyle::SC_ComboBoxEditField, combo);
            report(combo, combo->currentText(), QStringLiteral("text"), measureText(image, field),
                   options_.text);
        }
        const QRect arrow =
            style->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxArrow, combo);
        // The rectangle holds the arrow together with the button face around it, so the row by row
        // text measure fits here better than a ring outside the rectangle, though the limit is the
        // indicator's.
        report(combo, combo->currentText(), QStringLiteral("arrow"),
               measureText(image, arrow.adjusted(1, 1, -1, -1)), options_.indicator);
    }

    void spinBox(QAbstractSpinBox* spin) {
        QStyleOptionSpinBox option;
        option.initFrom(spin);
        option.subControls = QStyle::SC_All;
        option.buttonSymbols = spin->buttonSymbols();
        // The option serves only to ask for geometry. The arrows are measured as the real widget
        // painted them, so one greyed out at the end of the range is judged in its grey.
        option.stepEnabled = QAbstractSpinBox::StepUpEnabled | QAbstractSpinBox::StepDownEnabled;
        const QImage image = render(spin);
        for (auto [control, place] : {std::pair{QStyle::SC_SpinBoxUp, "up arrow"},
                                      std::pair{QStyle::SC_SpinBoxDown, "down arrow"}}) {
            const QRect arrow =
                spin->style()->subControlRect(QStyle::CC_SpinBox, &option, control, spin);
            // If the style gives an empty rectangle for a button, the measure is invalid and
            // nothing is reported. The spin box's text belongs to its inner line edit, which check
            // visits separately.
            report(spin, spin->text(), QString::fromLatin1(place), measureText(image, arrow),
                   options_.indicator);
        }
    }

    void tabBar(QTabBar* tabs) {
        const QImage image = render(tabs);
        for (int i = 0; i < tabs->count(); ++i) {
            // Hidden tabs keep their index, so the number in the finding is the one the QTabBar
            // methods take, counted from 0.
            if (!tabs->isTabVisible(i) || tabs->tabText(i).isEmpty())
                continue;
            report(tabs, tabs->tabText(i), QStringLiteral("tab %1").arg(i),
                   measureText(image, tabs->tabRect(i).adjusted(3, 3, -3, -2)), options_.text);
        }
    }

    void progressBar(QProgressBar* bar) {
        const QImage image = render(bar);
        const QRect inner = bar->rect().adjusted(3, 3, -3, -3);
        // Chunk and groove are both present only strictly between the ends. The first test also
        // keeps out a bar whose minimum equals its maximum, which would divide by zero below.
        if (bar->maximum() > bar->minimum() && bar->value() > bar->minimum() &&
            bar->value() < bar->maximum()) {
            // The chunk against the empty groove beside it.
            const double done =
                double(bar->value() - bar->minimum()) / (bar->maximum() - bar->minimum());
            // In a bar 206 wide, inner starts at 3 and is 200 wide. At 25 of 0 to 100 the edge is
            // 3 + 50 = 53, so the chunk is sampled from 3 to 50 and the groove from 56 on; the gap
            // skips the blended pixels at the boundary.
            const int edge = inner.left() + int(inner.width() * done);
            QRect chunk = inner;
            chunk.setRight(edge - 3);
            QRect groove = inner;
            groove.setLeft(edge + 3);
            Measure m;
            // Both sides are surfaces, so their commonest colours are compared; the strongest
            // pixel could belong to the bar's text.
            m.foreground = mostFrequent(image, chunk);
            m.background = mostFrequent(image, groove);
            m.ratio = ratio(m.foreground, m.background);
            // A strip of two pixels or less is too narrow to sample. In the bar above, a value of
            // 2 puts the edge at 7 and leaves a chunk 2 wide, so no finding is made.
            m.valid = chunk.width() > 2 && groove.width() > 2;
            report(bar, QString(), QStringLiteral("chunk"), m, options_.indicator);
        }
        if (bar->isTextVisible() && !bar->text().isEmpty()) {
            // Kept to the text's own width plus a small margin, so that as little as possible of
            // the chunk's edge falls inside and passes for text.
            const int width = bar->fontMetrics().horizontalAdvance(bar->text()) + 4;
            QRect text(0, 0, width, bar->fontMetrics().height());
            text.moveCenter(bar->rect().center());
            report(bar, bar->text(), QStringLiteral("text"), measureText(image, text),
                   options_.text);
        }
    }

    void groupBox(QGroupBox* group) {
        if (group->title().isEmpty())
            return;
        QStyleOptionGroupBox option;
        option.initFrom(group);
        option.text = group->title();
        option.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
        option.textAlignment = group->alignment();
        // The label's rectangle alone, without the frame or the widgets inside the box, which are
        // checked on their own.
        const QRect title = group->style()->subControlRect(QStyle::CC_GroupBox, &option,
                                                           QStyle::SC_GroupBoxLabel, group);
        report(group, group->title(), QStringLiteral("title"), measureText(render(group), title),
               options_.text);
    }

    void menuItems(QMenu* menu) {
        const QImage image = render(menu);
        const QList<QAction*> actions = menu->actions();
        for (int i = 0; i < actions.size(); ++i) {
            QAction* action = actions.at(i);
            // An action can be disabled in an enabled menu, so the option is applied again for
            // each item.
            if (action->isSeparator() || !action->isVisible() || action->text().isEmpty() ||
                (!action->isEnabled() && !options_.includeDisabled))
                continue;
            QString place = QStringLiteral("item %1").arg(i);
            if (menu->activeAction() == action)
                place += QStringLiteral(" (highlighted)");
            // The text begins after the room kept for icons and check marks.
            QRect text = menu->actionGeometry(action).adjusted(2, 2, -2, -2);
            // With a small icon size of 16, an item at the left edge is measured from 2 + 16 + 4 =
            // 22.
            text.setLeft(text.left() + menu->style()->pixelMetric(QStyle::PM_SmallIconSize) + 4);
            report(menu, action->text(), place, measureText(image, text), options_.text);
        }
    }

    void itemView(QAbstractItemView* view) {
        QAbstractItemModel* model = view->model();
        if (!model)
            return;
        QWidget* viewport = view->viewport();
        // Rendered from the viewport because visualRect gives viewport coordinates.
        const QImage image = render(viewport);
        // Looks at column 0 of at most the first 50 rows directly under the view's root index.
        // Deeper levels of a tree and other columns are not measured.
        for (int row = 0; row < std::min(model->rowCount(view->rootIndex()), 50); ++row) {
            const QModelIndex index = model->index(row, 0, view->rootIndex());
            const QString text = index.data().toString();
            // A row cut by the viewport's edge shows only slivers of its glyphs, whose
            // faint edges say nothing about the row's colours: only whole rows count.
            const QRect whole = view->visualRect(index);
            const QRect rect = whole & viewport->rect();
            if (text.isEmpty() || whole.top() < 0 || whole.bottom() > viewport->rect().bottom())
                continue;
            QString place = QStringLiteral("item %1").arg(row);
            // Selected rows are usually painted in other colours, so the finding says which state
            // was measured.
            if (view->selectionModel() && view->selectionModel()->isSelected(index))
                place += QStringLiteral(" (selected)");
            report(view, text, place, measureText(image, rect.adjusted(1, 1, -1, -1)),
                   options_.text);
        }
    }

    void headerView(QHeaderView* header) {
        QAbstractItemModel* model = header->model();
        if (!model || header->isHidden())
            return;
        const QImage image = render(header->viewport());
        for (int section = 0; section < header->count(); ++section) {
            if (header->isSectionHidden(section))
                continue;
            const QString text = model->headerData(section, header->orientation()).toString();
            if (text.isEmpty())
                continue;
            // The position allows for scrolling and for sections the user has moved, while section
            // stays the model's index. A section scrolled fully out of sight does not meet the
            // image, so its measure is invalid.
            const int position = header->sectionViewportPosition(section);
            const QRect rect =
                header->orientation() == Qt::Horizontal
                    ? QRect(position, 0, header->sectionSize(section), header->height())
                    : QRect(0, position, header->width(), header->sectionSize(section));
            // The inset is a pixel larger at the right and bottom, to keep separator lines out of
            // the measure.
            report(header, text, QStringLiteral("section %1").arg(section),
                   measureText(image, rect.adjusted(2, 2, -3, -3)), options_.text);
        }
    }

    Options options_;
};

} // namespace detail

// Every place under root (root included) whose contrast is below the required ratio.
inline QList<Finding> check(QWidget* root, const Options& options = {}) {
    detail::Checker checker(options);
    checker.widget(root);
    // The search covers all levels below root, which must not be null. Findings therefore start
    // with the root's own, followed by those of its descendants in the order findChildren returns
    // them.
    for (QWidget* child : root->findChildren<QWidget*>())
        checker.widget(child);
    return checker.findings;
}

} // namespace contrast
