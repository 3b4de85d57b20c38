/*
 * Keeps a grid of rows by columns as a ring of rows in one vector, so that scrolling blanks one
 * row and moves firstRow_ instead of copying cells. Logical row 0 is the oldest; Cell and Row map
 * a logical row through firstRow_ modulo rows_. Put acts on CR, LF, BS and any other byte, moving
 * the cursor and calling LineFeed, which scrolls only at the bottom row. The constructor keeps
 * rows and columns at least 1 and the page height within 1 to rows.
 */
#include "TerminalScreen.h"

#include <algorithm>
#include <cstring>

namespace tillscribe {

TerminalScreen::TerminalScreen(int rows, int columns, int pageHeight)
    : rows_(std::max(rows, 1)),
      columns_(std::max(columns, 1)),
      pageHeight_(std::clamp(pageHeight, 1, rows_)),
      cells_(static_cast<size_t>(rows_) * columns_, ' ')
{
}

std::uint8_t *TerminalScreen::Cell(int row, int column)
{
    // Example: with 200 rows and firstRow_ 5, logical row 196 is stored as ring row 1.
    const int ring = (firstRow_ + row) % rows_;
    return &cells_[static_cast<size_t>(ring) * columns_ + column];
}

std::string_view TerminalScreen::Row(int r) const
{
    const int ring = (firstRow_ + std::clamp(r, 0, rows_ - 1)) % rows_;
    return {reinterpret_cast<const char *>(&cells_[static_cast<size_t>(ring) * columns_]),
            static_cast<size_t>(columns_)};
}

void TerminalScreen::SetCursor(int row, int column)
{
    cursorRow_ = std::clamp(row, 0, rows_ - 1);
    cursorColumn_ = std::clamp(column, 0, columns_ - 1);
}

void TerminalScreen::SetPageTop(int row)
{
    pageTop_ = std::clamp(row, 0, rows_ - 1);
}

void TerminalScreen::ScrollUp()
{
    // Logical row 0 becomes the new bottom row, so it is blanked before firstRow_ moves past it.
    std::memset(Cell(0, 0), ' ', columns_);
    firstRow_ = (firstRow_ + 1) % rows_;
}

void TerminalScreen::LineFeed()
{
    if (cursorRow_ + 1 < rows_)
        ++cursorRow_;
    else
        ScrollUp();
}

void TerminalScreen::Put(std::uint8_t c)
{
    switch (c) {
    case '\r':
        cursorColumn_ = 0;
        break;
    case '\n':
        LineFeed();
        break;
    case '\b':
        if (cursorColumn_ > 0) {
            --cursorColumn_;
            *Cell(cursorRow_, cursorColumn_) = ' ';
        }
        break;
    default:
        *Cell(cursorRow_, cursorColumn_) = c;
        // The wrap happens as soon as the last column is written, so the cursor never rests past
        // columns_ - 1: with 133 columns, the 133rd glyph leaves the cursor at column 0 of the
        // next row.
        if (++cursorColumn_ == columns_) {
            cursorColumn_ = 0;
            LineFeed();
        }
        break;
    }
}

void TerminalScreen::BlankRows(int first, int count)
{
    const int begin = std::clamp(first, 0, rows_);
    // The sum is taken as long long so a huge count cannot overflow int, and end is never below
    // begin, so a negative count blanks nothing.
    const int end = static_cast<int>(std::clamp<long long>(static_cast<long long>(first) + count, begin, rows_));
    for (int r = begin; r < end; ++r)
        std::memset(Cell(r, 0), ' ', columns_);
}

void TerminalScreen::ClearAll()
{
    std::fill(cells_.begin(), cells_.end(), ' ');
    firstRow_ = 0;
    cursorRow_ = cursorColumn_ = pageTop_ = 0;
}

} // namespace tillscribe
