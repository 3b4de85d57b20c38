// The log viewer's memo: a read-only view of a text that lays out and
// paints only the lines in sight, so a file of any size the viewer takes is
// shown at once.
//
// In the order a caller uses it:
//   SetText(text)              the text, line breaks as "\n"; caret to 0
//   LineCount(), LineStart(n), LineOf(offset)
//                              lines as a memo counts them: a text ending in
//                              a line break has an empty last line
//   SetSelection(start, length), SelectionStart(), SelectionEnd(),
//   SelectedText(), SelectAll(), Copy()
//                              the selection; the caret stands at its end
//                              (where a key or the mouse left it), and
//                              setting it scrolls the caret into view
// Offsets count characters of the text, a line break one.
//
// The user moves the caret and selects with the keys (arrows, Home, End,
// Page Up and Down, with Ctrl for words and the whole text, with Shift to
// select) and the mouse (click, Shift+click, drag, double click for a word).
// What it hands to the clipboard is the text itself; on the screen a control
// code is drawn as its picture (U+2400 + code) in its one cell (painted
// from its abbreviation where the font has no such glyph), and a tab
// reaches the next multiple of eight cells. The selection is drawn also
// while another control has the focus.
#pragma once

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QList>
#include <QRawFont>
#include <QString>

#include <array>

namespace tillscribe {

class LogView : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit LogView(QWidget *parent = nullptr);

    void SetText(const QString &text);
    const QString &Text() const { return text_; }

    qsizetype LineCount() const { return lineStarts_.size(); }
    // -1 when the text has no such line.
    qsizetype LineStart(qsizetype line) const;
    // Where the line ends, before its line break.
    qsizetype LineEnd(qsizetype line) const;
    qsizetype LineOf(qsizetype offset) const;
    // The line as it is drawn: control codes as their pictures, tabs as they are.
    QString LineShown(qsizetype line) const;

    qsizetype SelectionStart() const { return qMin(anchor_, caret_); }
    qsizetype SelectionEnd() const { return qMax(anchor_, caret_); }
    qsizetype Caret() const { return caret_; }
    QString SelectedText() const;
    // Selects length characters from start (clamped to the text) with the
    // caret at the end, and scrolls the caret into view.
    void SetSelection(qsizetype start, qsizetype length);
    void SelectAll();
    // The selection to the clipboard as text; nothing when nothing is selected.
    void Copy() const;
    void EnsureCaretVisible();
    // Where the character at offset is drawn, in the viewport's coordinates.
    QRect CellRect(qsizetype offset) const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void changeEvent(QEvent *event) override;
    void timerEvent(QTimerEvent *event) override;

private:
    void UpdateMetrics();
    void UpdateScrollBars();
    int VisibleLines() const;
    // Cell of an offset within its line, tabs expanded.
    qsizetype ColumnOf(qsizetype offset) const;
    // The offset in line nearest to the left edge of column.
    qsizetype OffsetAtColumn(qsizetype line, qsizetype column) const;
    qsizetype OffsetAt(const QPoint &viewportPoint) const;
    // Moves the caret; the anchor follows unless selecting.
    void MoveCaret(qsizetype offset, bool select, bool keepGoalColumn = false);
    void RestartBlink();

    QString text_;
    QList<qsizetype> lineStarts_{0};
    qsizetype widestLine_ = 0; // in cells
    qsizetype anchor_ = 0;
    qsizetype caret_ = 0;
    qsizetype goalColumn_ = -1; // kept while moving up and down
    int cellWidth_ = 1;
    int lineHeight_ = 1;
    int ascent_ = 0;
    // The font's glyphs for the printable ASCII characters (space to "~"),
    // drawn one to a cell without shaping; empty when the font lacks one.
    QRawFont rawFont_;
    // Whether the font draws the control pictures; else they are painted.
    bool controlPictures_ = false;
    std::array<quint32, 0x7f - 0x20> asciiGlyphs_{};
    bool caretShown_ = false;
    bool selecting_ = false; // a drag with the left button
    QBasicTimer blink_;
};

} // namespace tillscribe
