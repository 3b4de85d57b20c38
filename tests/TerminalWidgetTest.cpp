// The terminal window's drawing of what the register printed.
#include "ControlPictures.h"
#include "TerminalWidget.h"

#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

#include <string>

using namespace tillscribe;

namespace {

// Control codes, DEL among them, show as symbols in their cells, as the
// viewer shows them: each inked, none like a blank, no two alike. DEL was
// drawn as a blank cell.
TEST(TerminalWidget, DrawsControlCodesAndDelAsSymbols)
{
    Terminal terminal;
    const std::string shown = std::string("A \x1b \x7f \x01 B", 9);
    for (const char c : shown)
        terminal.Show(static_cast<std::uint8_t>(c));
    TerminalWidget widget;
    widget.SetTerminal(&terminal);
    widget.resize(480, 200);
    widget.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
    EXPECT_EQ(widget.RowText(0).at(4), QChar(ControlPictureOf(0x7f)));
    EXPECT_EQ(ControlCodeOf(widget.RowText(0).at(4)), 0x7f);

    QWidget *page = widget.viewport();
    const QImage image = page->grab().toImage().scaled(page->size());
    const QFontMetrics metrics(widget.font());
    const int width = metrics.horizontalAdvance(QLatin1Char('M'));
    const int height = metrics.height();
    const auto cell = [&](int column) { return image.copy(column * width, 0, width, height); };
    const auto ink = [&](const QImage &picture) {
        int count = 0;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                count += qGray(picture.pixel(x, y)) > 64;
        return count;
    };
    const QImage blank = cell(1);
    EXPECT_EQ(ink(blank), 0);
    const QImage esc = cell(2), del = cell(4), soh = cell(6);
    EXPECT_GT(ink(esc), 0) << "ESC drawn as an empty cell";
    EXPECT_GT(ink(del), 0) << "DEL drawn as an empty cell";
    EXPECT_GT(ink(soh), 0) << "SOH drawn as an empty cell";
    EXPECT_NE(del, esc);
    EXPECT_NE(del, soh);
}

} // namespace
