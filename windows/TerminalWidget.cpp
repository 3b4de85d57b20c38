/*
 * Paints a Terminal's screen grid in a scroll area and sends typed keys to a sink. A change only
 * schedules a repaint on a single-shot timer. When the timer fires, Repaint scrolls the cursor row
 * into view and asks the viewport to update. paintEvent then draws only the rows from the scroll
 * position down to the viewport's bottom. Scroll ranges are measured in character cells, each the
 * width of 'M' by the font's line height, and are refreshed on resize and when a new terminal is
 * set. Until SetTerminal, the widget shows its own Terminal, so terminal_ is never null.
 */
#include "TerminalWidget.h"

#include "ControlPictures.h"
#include "Cp1252.h"

#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>

namespace tillscribe {
namespace {

// Repaints gather the changes of this many milliseconds.
constexpr int kRepaintDelayMs = 40;

// This is both the text colour and the cursor colour.
const QColor kSilver(0xC0, 0xC0, 0xC0);

} // namespace

TerminalWidget::TerminalWidget(QWidget *parent) : QAbstractScrollArea(parent)
{
    // The font is fixed-pitch, so the width of 'M' is every column's width and column i sits at i
    // × CharWidth().
    QFont font(QStringLiteral("Courier"));
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    font.setPixelSize(12);
    setFont(font);
    QPalette palette = viewport()->palette();
    palette.setColor(QPalette::Base, Qt::black);
    palette.setColor(QPalette::Window, Qt::black);
    palette.setColor(QPalette::Text, kSilver);
    viewport()->setPalette(palette);
    viewport()->setAutoFillBackground(true);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The timer is single-shot and is not restarted while running, so a burst of changes leads to
    // one repaint at most 40 ms after the first change.
    repaintTimer_.setSingleShot(true);
    repaintTimer_.setInterval(kRepaintDelayMs);
    connect(&repaintTimer_, &QTimer::timeout, this, &TerminalWidget::Repaint);
    UpdateScrollBars();
}

TerminalWidget::~TerminalWidget() = default;

void TerminalWidget::SetTerminal(const Terminal *terminal)
{
    // Passing null goes back to the widget's own terminal.
    terminal_ = terminal ? terminal : &ownTerminal_;
    UpdateScrollBars();
    Repaint();
}

QString TerminalWidget::RowText(int row) const
{
    const std::string_view cells = terminal_->Screen().Row(row);
    // There is one QChar per cell byte, so column i of the text is cell i of the row.
    QString text(static_cast<qsizetype>(cells.size()), QChar(' '));
    for (std::size_t i = 0; i < cells.size(); ++i) {
        const auto c = static_cast<unsigned char>(cells[i]);
        // Control codes get their control picture, so they can be seen.
        text[static_cast<qsizetype>(i)] = c < 0x20 || c == 0x7f ? QChar(ControlPictureOf(c)) : Cp1252ToUnicode(c);
    }
    return text;
}

void TerminalWidget::ScheduleRepaint()
{
    // An active timer is left alone; restarting it on every byte would keep putting off the
    // repaint during a steady stream.
    if (!repaintTimer_.isActive())
        repaintTimer_.start();
}

void TerminalWidget::Repaint()
{
    // Scrolling comes first, so the update paints the rows around the cursor.
    FollowCursor();
    viewport()->update();
}

int TerminalWidget::LineHeight() const
{
    // The value is at least 1, so divisions by it, as in visibleRows, never divide by zero.
    return qMax(1, fontMetrics().height());
}

int TerminalWidget::CharWidth() const
{
    return qMax(1, fontMetrics().horizontalAdvance(QLatin1Char('M')));
}

void TerminalWidget::UpdateScrollBars()
{
    const TerminalScreen &screen = terminal_->Screen();
    // For example, a viewport 300 pixels high with 15-pixel lines shows 20 rows; a 25-row screen
    // then scrolls from 0 to 5.
    const int visibleRows = qMax(1, viewport()->height() / LineHeight());
    verticalScrollBar()->setRange(0, qMax(0, screen.Rows() - visibleRows));
    verticalScrollBar()->setPageStep(visibleRows);
    const int width = screen.Columns() * CharWidth();
    // The horizontal range is in pixels: the grid's width beyond the viewport's width.
    horizontalScrollBar()->setRange(0, qMax(0, width - viewport()->width()));
    horizontalScrollBar()->setPageStep(viewport()->width());
}

void TerminalWidget::FollowCursor()
{
    const int visibleRows = qMax(1, viewport()->height() / LineHeight());
    const int cursor = terminal_->Screen().CursorRow();
    QScrollBar *bar = verticalScrollBar();
    // Scrolls only as far as needed. For example, with 20 visible rows, value 5 and the cursor on
    // row 30 (past 24), the value becomes 11, so the cursor is on the last visible row.
    if (cursor < bar->value())
        bar->setValue(cursor);
    else if (cursor >= bar->value() + visibleRows)
        bar->setValue(cursor - visibleRows + 1);
}

void TerminalWidget::resizeEvent(QResizeEvent *event)
{
    // The base class updates the viewport's size first, and the scroll ranges are then computed
    // from it.
    QAbstractScrollArea::resizeEvent(event);
    UpdateScrollBars();
    FollowCursor();
}

void TerminalWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(viewport());
    painter.setFont(font());
    painter.setPen(kSilver);
    const int lineHeight = LineHeight();
    const int ascent = fontMetrics().ascent();
    const int first = verticalScrollBar()->value();
    // The horizontal scroll value shifts every row left.
    const int x = -horizontalScrollBar()->value();
    const int rows = terminal_->Screen().Rows();
    for (int r = first, y = 0; r < rows && y < viewport()->height(); ++r, y += lineHeight)
        DrawTextWithControlPictures(painter, QPointF(x, y + ascent), RowText(r)); // as the viewer draws them
    const TerminalScreen &screen = terminal_->Screen();
    // The cursor is a 2-pixel bar at the bottom of its cell and is skipped when its row is
    // scrolled above the view.
    if (screen.CursorRow() >= first) {
        const QRect cursor(x + screen.CursorColumn() * CharWidth(),
                           (screen.CursorRow() - first) * lineHeight + lineHeight - 2,
                           CharWidth(), 2);
        painter.fillRect(cursor, kSilver);
    }
}

void TerminalWidget::keyPressEvent(QKeyEvent *event)
{
    QByteArray bytes;
    switch (event->key()) {
    // These keys send the control codes a terminal expects: CR, BS and ESC.
    case Qt::Key_Return:
    case Qt::Key_Enter:
        bytes = "\r";
        break;
    case Qt::Key_Backspace:
        bytes = "\b";
        break;
    case Qt::Key_Escape:
        bytes = "\x1b";
        break;
    default:
        // Keys with no text, such as the arrows, give no bytes; characters outside Latin-1 cannot
        // be sent as themselves.
        bytes = event->text().toLatin1();
        break;
    }
    // If there are no bytes, no sink, or the sink refuses, the scroll area handles the key
    // instead, for example to scroll.
    if (bytes.isEmpty() || !keySink_ || !keySink_(bytes)) {
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    event->accept();
}

} // namespace tillscribe
