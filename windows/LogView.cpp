/*
 * Shows a text read-only in a scroll area, drawing only the lines in view from a list of where
 * each line starts, with a caret and an anchor that bound the selection. SetText builds the line
 * starts and the widest line in cells, and UpdateScrollBars sizes the bars from them: the vertical
 * bar counts lines, the horizontal one pixels. UpdateMetrics must run before sizing or painting,
 * since cell width and line height feed every position, and it runs again on a font change.
 * paintEvent groups printable ASCII characters into runs drawn from the font's glyph indexes, or
 * as text when the font lacks any of them. Key and mouse input all go through MoveCaret, which
 * clamps the caret, moves the anchor unless selecting, scrolls the caret into view and restarts
 * its blink.
 */
#include "LogView.h"

#include "ControlPictures.h"
#include "LogText.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGlyphRun>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>

namespace tillscribe {
namespace {

// Tab stops fall every eight cells.
constexpr int kTabCells = 8;
// Space between the frame and the text, as a text document's margin.
constexpr int kMarginX = 4;
// Top margin, in pixels; line positions, the visible line count and hit testing all subtract it.
constexpr int kMarginY = 2;

// A tab fills to the next stop, so at column 5 it takes 3 cells and at column 8 a full 8; any
// other character takes one cell.
inline qsizetype CellsOf(QChar c, qsizetype column)
{
    return c == QLatin1Char('\t') ? kTabCells - column % kTabCells : 1;
}

// Words for Ctrl+Left, Ctrl+Right and double click are runs of Unicode letters, digits and
// underscores.
inline bool IsWordChar(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_');
}

} // namespace

// Metrics come before the scroll bars because UpdateScrollBars divides by the line height and
// multiplies by the cell width.
LogView::LogView(QWidget *parent) : QAbstractScrollArea(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    UpdateMetrics();
    UpdateScrollBars();
}

// Starting the list with 0 gives an empty text one empty line.
void LogView::SetText(const QString &text)
{
    text_ = text;
    lineStarts_.clear();
    lineStarts_.append(0);
    // Line breaks and tabs found eight characters at a time; a tab widens
    // its line to the next multiple of eight cells.
    qsizetype widest = 0;
    qsizetype start = 0;
    qsizetype tabCells = 0; // cells the line's tabs add beyond one each
    const char16_t *chars = reinterpret_cast<const char16_t *>(text_.constData());
    const qsizetype size = text_.size();
    // Example "ab\tc": the tab at i 2 stands at column 2 and takes 6 cells, so tabCells becomes 5
    // and the line is 4 + 5 = 9 cells wide.
    for (qsizetype i = FindEither(chars, 0, size, u'\n', u'\t'); i < size;
         i = FindEither(chars, i + 1, size, u'\n', u'\t')) {
        if (chars[i] == u'\n') {
            widest = qMax(widest, i - start + tabCells);
            start = i + 1;
            tabCells = 0;
            // Each break starts a new line, so a text ending in a break gets an empty last line.
            lineStarts_.append(start);
        } else {
            tabCells += CellsOf(QLatin1Char('\t'), i - start + tabCells) - 1;
        }
    }
    // The last line has no break after it and is measured here.
    widest = qMax(widest, size - start + tabCells);
    widestLine_ = widest;
    // A new text drops the selection and any remembered column.
    anchor_ = caret_ = 0;
    goalColumn_ = -1;
    UpdateScrollBars();
    verticalScrollBar()->setValue(0);
    horizontalScrollBar()->setValue(0);
    viewport()->update();
}

qsizetype LogView::LineStart(qsizetype line) const
{
    // Any line outside the list gives -1.
    return line >= 0 && line < lineStarts_.size() ? lineStarts_[line] : -1;
}

qsizetype LogView::LineEnd(qsizetype line) const
{
    // A line's break sits one before the next line's start; the last line runs to the end of the
    // text.
    return line + 1 < lineStarts_.size() ? lineStarts_[line + 1] - 1 : text_.size();
}

qsizetype LogView::LineOf(qsizetype offset) const
{
    const auto after = std::upper_bound(lineStarts_.cbegin(), lineStarts_.cend(), offset);
    return qMax<qsizetype>(0, (after - lineStarts_.cbegin()) - 1);
}

QString LogView::LineShown(qsizetype line) const
{
    const qsizetype start = LineStart(line);
    if (start < 0)
        return {};
    // LogCharShown maps one character to one, so offsets into the shown line match offsets into
    // the text.
    QString shown = text_.mid(start, LineEnd(line) - start);
    for (QChar &c : shown)
        c = LogCharShown(c);
    return shown;
}

QString LogView::SelectedText() const
{
    return text_.mid(SelectionStart(), SelectionEnd() - SelectionStart());
}

void LogView::SetSelection(qsizetype start, qsizetype length)
{
    // The start is clamped first, then the end; a negative length puts the caret before the anchor
    // and so selects backwards.
    const qsizetype from = std::clamp<qsizetype>(start, 0, text_.size());
    anchor_ = from;
    MoveCaret(std::clamp<qsizetype>(from + length, 0, text_.size()), true);
}

void LogView::SelectAll()
{
    anchor_ = 0;
    MoveCaret(text_.size(), true);
}

void LogView::Copy() const
{
    if (SelectionEnd() > SelectionStart())
        QApplication::clipboard()->setText(SelectedText());
}

void LogView::MoveCaret(qsizetype offset, bool select, bool keepGoalColumn)
{
    // The goal column survives only vertical moves, which pass keepGoalColumn.
    caret_ = std::clamp<qsizetype>(offset, 0, text_.size());
    if (!select)
        anchor_ = caret_;
    if (!keepGoalColumn)
        goalColumn_ = -1;
    // Scrolling comes before the repaint, and the blink restarts so the caret shows at once after
    // each move.
    EnsureCaretVisible();
    RestartBlink();
    viewport()->update();
}

void LogView::EnsureCaretVisible()
{
    const qsizetype line = LineOf(caret_);
    QScrollBar *vertical = verticalScrollBar();
    if (line < vertical->value())
        vertical->setValue(static_cast<int>(line));
    else if (line >= vertical->value() + VisibleLines())
        vertical->setValue(static_cast<int>(line - VisibleLines() + 1));
    QScrollBar *horizontal = horizontalScrollBar();
    // The caret's cell is scrolled fully into view, in pixels, within the width left between both
    // margins.
    const qsizetype x = ColumnOf(caret_) * cellWidth_;
    const int width = viewport()->width() - 2 * kMarginX;
    if (x < horizontal->value())
        horizontal->setValue(static_cast<int>(x));
    else if (x + cellWidth_ > horizontal->value() + width)
        horizontal->setValue(static_cast<int>(x + cellWidth_ - width));
}

QRect LogView::CellRect(qsizetype offset) const
{
    const qsizetype at = std::clamp<qsizetype>(offset, 0, text_.size());
    const qsizetype column = ColumnOf(at);
    // A tab's rectangle covers all its cells; the end of the text gets one cell.
    const qsizetype cells = at < text_.size() ? CellsOf(text_.at(at), column) : 1;
    // The rectangle may lie above or below the viewport when the line is scrolled out of view.
    return QRect(static_cast<int>(kMarginX - horizontalScrollBar()->value() + column * cellWidth_),
                 static_cast<int>(kMarginY + (LineOf(at) - verticalScrollBar()->value()) * lineHeight_),
                 static_cast<int>(cells * cellWidth_), lineHeight_);
}

void LogView::UpdateMetrics()
{
    // qMax keeps both sizes at least 1, since hit testing and painting divide by them.
    const QFontMetrics metrics(font());
    cellWidth_ = qMax(1, metrics.horizontalAdvance(QLatin1Char('M')));
    lineHeight_ = qMax(1, metrics.height());
    ascent_ = metrics.ascent();

    controlPictures_ = FontHasControlPictures(font());
    rawFont_ = QRawFont::fromFont(font());
    QString ascii;
    // Collects the 95 printable ASCII characters, space to "~", to look up their glyphs.
    for (char16_t c = 0x20; c < 0x7f; ++c)
        ascii += QChar(c);
    const QList<quint32> glyphs = rawFont_.isValid() ? rawFont_.glyphIndexesForString(ascii) : QList<quint32>();
    // A glyph index of 0 or a short list means the font lacks one of them; clearing rawFont_ makes
    // paintEvent draw runs as text.
    if (glyphs.size() != ascii.size() || glyphs.contains(0u)) {
        rawFont_ = QRawFont(); // drawn as text instead
        return;
    }
    std::copy(glyphs.cbegin(), glyphs.cend(), asciiGlyphs_.begin());
}

int LogView::VisibleLines() const
{
    // Only whole lines below the top margin count, never fewer than one.
    return qMax(1, (viewport()->height() - kMarginY) / lineHeight_);
}

void LogView::UpdateScrollBars()
{
    QScrollBar *vertical = verticalScrollBar();
    // The range ends where the last line stands at the bottom: 100 lines with 20 visible give 0 to
    // 80.
    vertical->setRange(0, static_cast<int>(qMax<qsizetype>(0, LineCount() - VisibleLines())));
    vertical->setPageStep(VisibleLines());
    vertical->setSingleStep(1);
    QScrollBar *horizontal = horizontalScrollBar();
    // One cell past the widest line leaves room for the caret at a line's end; the range is
    // clamped to what an int holds.
    const qsizetype contentWidth = 2 * kMarginX + (widestLine_ + 1) * cellWidth_;
    const qsizetype limit = std::numeric_limits<int>::max();
    horizontal->setRange(0, static_cast<int>(std::clamp<qsizetype>(contentWidth - viewport()->width(), 0, limit)));
    horizontal->setPageStep(viewport()->width());
    horizontal->setSingleStep(cellWidth_);
}

qsizetype LogView::ColumnOf(qsizetype offset) const
{
    qsizetype column = 0;
    // Walks from the line's start, so its cost grows with the line's length.
    for (qsizetype i = lineStarts_[LineOf(offset)]; i < offset; ++i)
        column += CellsOf(text_.at(i), column);
    return column;
}

qsizetype LogView::OffsetAtColumn(qsizetype line, qsizetype column) const
{
    const qsizetype end = LineEnd(line);
    qsizetype at = 0;
    for (qsizetype i = lineStarts_[line]; i < end; ++i) {
        if (at >= column)
            return i;
        const qsizetype cells = CellsOf(text_.at(i), at);
        // Rounds to the nearer edge of the character: for a tab over cells 2 to 7, column 4 gives
        // (4 - 2) * 2 = 4 <= 6, before the tab, and column 6 gives 8 > 6, after it.
        if (at + cells > column)
            return (column - at) * 2 <= cells ? i : i + 1;
        at += cells;
    }
    return end;
}

qsizetype LogView::OffsetAt(const QPoint &point) const
{
    // Division truncates toward zero, so a point inside the top margin needs the extra -1 to fall
    // a line above; the result is clamped to the text's lines.
    const qsizetype line = std::clamp<qsizetype>(
        verticalScrollBar()->value() + (point.y() - kMarginY) / lineHeight_ - (point.y() < kMarginY ? 1 : 0), 0,
        LineCount() - 1);
    const int x = point.x() - kMarginX + horizontalScrollBar()->value();
    // Half a cell added rounds the point to the nearer cell edge.
    return OffsetAtColumn(line, x < 0 ? 0 : (x + cellWidth_ / 2) / cellWidth_);
}

void LogView::paintEvent(QPaintEvent *)
{
    QPainter painter(viewport());
    const QPalette &colours = palette();
    painter.fillRect(viewport()->rect(), colours.color(QPalette::Base));
    painter.setFont(font());
    const QColor highlight = colours.color(QPalette::Highlight);
    const QColor plain = colours.color(QPalette::Text);
    const QColor chosen = colours.color(QPalette::HighlightedText);

    const int left = kMarginX - horizontalScrollBar()->value();
    // Characters wholly left of firstColumn are skipped and the line stops once past lastColumn.
    const qsizetype firstColumn = qMax(0, -left) / cellWidth_;
    const qsizetype lastColumn = (viewport()->width() - left) / cellWidth_ + 1;
    const qsizetype selectionStart = SelectionStart();
    const qsizetype selectionEnd = SelectionEnd();
    const auto xOf = [&](qsizetype column) { return static_cast<int>(left + column * cellWidth_); };

    // A run of plain ASCII characters on one line, drawn in one go: as the
    // font's glyphs one to a cell (no shaping to do for them), or as text.
    QString run;
    QList<quint32> runGlyphs;
    QList<QPointF> runPositions;
    qsizetype runColumn = 0;
    bool runSelected = false;
    int baseline = 0;
    const auto flush = [&] {
        if (run.isEmpty())
            return;
        painter.setPen(runSelected ? chosen : plain);
        if (rawFont_.isValid()) {
            runGlyphs.clear();
            runPositions.clear();
            for (qsizetype k = 0; k < run.size(); ++k) {
                // Each run character indexes asciiGlyphs_ by its code less 0x20 and is placed one
                // cell further than the one before.
                runGlyphs.append(asciiGlyphs_[run.at(k).unicode() - 0x20]);
                runPositions.append(QPointF(static_cast<qreal>(k * cellWidth_), 0));
            }
            QGlyphRun glyphs;
            glyphs.setRawFont(rawFont_);
            glyphs.setGlyphIndexes(runGlyphs);
            glyphs.setPositions(runPositions);
            painter.drawGlyphRun(QPointF(xOf(runColumn), baseline), glyphs);
        } else {
            painter.drawText(QPoint(xOf(runColumn), baseline), run);
        }
        run.clear();
    };

    const qsizetype first = verticalScrollBar()->value();
    for (qsizetype line = first; line < LineCount(); ++line) {
        const int top = kMarginY + static_cast<int>(line - first) * lineHeight_;
        if (top >= viewport()->height())
            break;
        baseline = top + ascent_;
        const qsizetype end = LineEnd(line);
        qsizetype column = 0;
        qsizetype i = lineStarts_[line];
        for (; i < end && column <= lastColumn; ++i) {
            const QChar c = text_.at(i);
            const qsizetype cells = CellsOf(c, column);
            // A tab that straddles the left edge is still handled, so its selection background
            // shows.
            if (column + cells <= firstColumn) {
                column += cells;
                continue;
            }
            const bool selected = i >= selectionStart && i < selectionEnd;
            // The background goes down before the character is drawn over it.
            if (selected)
                painter.fillRect(xOf(column), top, static_cast<int>(cells * cellWidth_), lineHeight_, highlight);
            const QChar shown = LogCharShown(c);
            const bool simple = shown.unicode() >= 0x20 && shown.unicode() < 0x7f;
            // A run breaks at any character outside it and wherever selection changes, so one pen
            // serves the whole run.
            if (!simple || selected != runSelected)
                flush();
            if (simple) {
                if (run.isEmpty()) {
                    runColumn = column;
                    runSelected = selected;
                }
                run += shown;
            } else if (shown.unicode() >= 0x2400 && ControlCodeOf(shown) >= 0 && !controlPictures_) {
                DrawControlPicture(painter, QRectF(xOf(column), top, cellWidth_, lineHeight_), c.unicode(),
                                   selected ? chosen : plain);
            } else if (c != QLatin1Char('\t')) {
                // Drawn in its own cell: a glyph of another font may be wider.
                painter.setPen(selected ? chosen : plain);
                painter.drawText(QPoint(xOf(column), baseline), QString(shown));
            }
            column += cells;
        }
        // Flushing per line keeps a run from crossing into the next line.
        flush();
        // A selected line break shows as one cell at the end of the line.
        if (i == end && end < text_.size() && end >= selectionStart && end < selectionEnd)
            painter.fillRect(xOf(column), top, cellWidth_, lineHeight_, highlight);
    }

    // The caret is a one-pixel bar at its column, drawn only while the view has focus and the
    // blink is on.
    if (caretShown_ && hasFocus()) {
        const qsizetype line = LineOf(caret_);
        const int top = kMarginY + static_cast<int>(line - first) * lineHeight_;
        painter.fillRect(xOf(ColumnOf(caret_)), top, 1, lineHeight_, plain);
    }
}

void LogView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    // A new size changes the visible lines and the horizontal range.
    UpdateScrollBars();
}

void LogView::scrollContentsBy(int, int)
{
    // The vertical bar counts lines, not pixels: everything is drawn anew.
    viewport()->update();
}

void LogView::keyPressEvent(QKeyEvent *event)
{
    // Copy and Select All are checked first, so their shortcuts win over any key below.
    if (event == QKeySequence::Copy) {
        Copy();
        return;
    }
    if (event == QKeySequence::SelectAll) {
        SelectAll();
        return;
    }
    const bool select = event->modifiers() & Qt::ShiftModifier;
    const bool control = event->modifiers() & Qt::ControlModifier;
    const qsizetype line = LineOf(caret_);
    // The remembered column lets a move through a short line return to the first column on a
    // longer one.
    const auto moveLines = [&](qsizetype by) {
        const qsizetype goal = goalColumn_ >= 0 ? goalColumn_ : ColumnOf(caret_);
        const qsizetype to = std::clamp<qsizetype>(line + by, 0, LineCount() - 1);
        MoveCaret(OffsetAtColumn(to, goal), select, true);
        goalColumn_ = goal;
    };
    switch (event->key()) {
    case Qt::Key_Left:
        // Left with a selection and no modifier collapses it to its start without moving further.
        if (!select && !control && anchor_ != caret_) {
            MoveCaret(SelectionStart(), false);
        } else if (control) {
            // Skips non-word characters backwards, then the word, landing at the word's start.
            qsizetype at = caret_;
            while (at > 0 && !IsWordChar(text_.at(at - 1)))
                --at;
            while (at > 0 && IsWordChar(text_.at(at - 1)))
                --at;
            MoveCaret(at, select);
        } else {
            MoveCaret(caret_ - 1, select);
        }
        break;
    case Qt::Key_Right:
        if (!select && !control && anchor_ != caret_) {
            MoveCaret(SelectionEnd(), false);
        } else if (control) {
            // Skips the rest of the word, then the gap, landing at the next word's start.
            qsizetype at = caret_;
            while (at < text_.size() && IsWordChar(text_.at(at)))
                ++at;
            while (at < text_.size() && !IsWordChar(text_.at(at)))
                ++at;
            MoveCaret(at, select);
        } else {
            MoveCaret(caret_ + 1, select);
        }
        break;
    case Qt::Key_Up:
        // Ctrl+Up scrolls the view but leaves the caret.
        if (control)
            verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
        else
            moveLines(-1);
        break;
    case Qt::Key_Down:
        if (control)
            verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        else
            moveLines(1);
        break;
    case Qt::Key_PageUp:
        // The view scrolls a page first (the bar clamps to its range), then the caret moves the
        // same number of lines.
        verticalScrollBar()->setValue(verticalScrollBar()->value() - VisibleLines());
        moveLines(-VisibleLines());
        break;
    case Qt::Key_PageDown:
        verticalScrollBar()->setValue(verticalScrollBar()->value() + VisibleLines());
        moveLines(VisibleLines());
        break;
    case Qt::Key_Home:
        MoveCaret(control ? 0 : lineStarts_[line], select);
        break;
    case Qt::Key_End:
        MoveCaret(control ? text_.size() : LineEnd(line), select);
        break;
    default:
        // Enter, Escape and the rest go on to the window.
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    event->accept();
}

void LogView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    // Shift+click keeps the old anchor and so extends the selection.
    MoveCaret(OffsetAt(event->position().toPoint()), event->modifiers() & Qt::ShiftModifier);
    selecting_ = true;
}

void LogView::mouseMoveEvent(QMouseEvent *event)
{
    // Only a drag that started with a press in this view selects.
    if (selecting_ && (event->buttons() & Qt::LeftButton))
        MoveCaret(OffsetAt(event->position().toPoint()), true);
}

void LogView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !selecting_)
        return;
    selecting_ = false;
    QClipboard *clipboard = QApplication::clipboard();
    // On platforms with a selection clipboard, a mouse selection is placed there as well.
    if (anchor_ != caret_ && clipboard->supportsSelection())
        clipboard->setText(SelectedText(), QClipboard::Selection);
}

void LogView::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const qsizetype at = OffsetAt(event->position().toPoint());
    qsizetype start = at;
    qsizetype end = at;
    // On a non-word character both loops stop at once, leaving no selection and the caret at the
    // click.
    while (start > 0 && IsWordChar(text_.at(start - 1)))
        --start;
    while (end < text_.size() && IsWordChar(text_.at(end)))
        ++end;
    anchor_ = start;
    MoveCaret(end, true);
    QClipboard *clipboard = QApplication::clipboard();
    if (anchor_ != caret_ && clipboard->supportsSelection())
        clipboard->setText(SelectedText(), QClipboard::Selection);
}

void LogView::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu menu(this);
    QAction *copy = menu.addAction(tr("&Copy"), this, &LogView::Copy);
    // Copy is enabled only with something selected.
    copy->setEnabled(anchor_ != caret_);
    menu.addAction(tr("Select All"), this, [this] {
        SelectAll();
        // Focus returns to the view so keys act on it after the menu closes.
        setFocus();
    });
    menu.exec(event->globalPos());
}

void LogView::focusInEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusInEvent(event);
    RestartBlink();
}

void LogView::focusOutEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusOutEvent(event);
    // The caret hides while the selection stays drawn.
    blink_.stop();
    caretShown_ = false;
    viewport()->update();
}

void LogView::changeEvent(QEvent *event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        UpdateMetrics();
        UpdateScrollBars();
        viewport()->update();
    }
}

void LogView::RestartBlink()
{
    if (!hasFocus())
        return;
    // The caret shows at once and then toggles every half flash time; a flash time of 0 or less
    // stops blinking with the caret left shown.
    caretShown_ = true;
    const int flash = QApplication::cursorFlashTime();
    if (flash > 0)
        blink_.start(flash / 2, this);
    else
        blink_.stop();
}

void LogView::timerEvent(QTimerEvent *event)
{
    // Only the blink timer is handled here; other timers go to the base class.
    if (event->timerId() != blink_.timerId()) {
        QAbstractScrollArea::timerEvent(event);
        return;
    }
    caretShown_ = !caretShown_;
    // Only the caret's line is repainted for each toggle.
    const int top = kMarginY + static_cast<int>(LineOf(caret_) - verticalScrollBar()->value()) * lineHeight_;
    viewport()->update(0, top, viewport()->width(), lineHeight_);
}

} // namespace tillscribe
