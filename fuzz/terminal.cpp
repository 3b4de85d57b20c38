// The terminal's grid under any bytes, geometry and calls: the cursor and the
// page stay on the grid and every row keeps its width. The bytes go through
// the register filter first, as on the line.
//
// Input: rows, columns, page height and model, then pairs of (operation,
// argument) bytes: most put the byte, the others move the cursor or the
// page, blank rows or clear.
#include "FuzzSupport.h"
#include "TerminalScreen.h"
#include "TillscribeVivudivUnit.h"

#include <climits>
#include <cstdint>

using namespace tillscribe;

namespace {

int Argument(std::uint8_t b)
{
    // Small numbers mostly, and the ends of int.
    switch (b) {
    case 255: return INT_MAX;
    case 254: return INT_MIN;
    case 253: return -1;
    default: return b % 64 - 8;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 4)
        return 0;
    const int rows = 1 + data[0] % 16;
    const int columns = 1 + data[1] % 16;
    const int page = 1 + data[2] % rows;
    const int model = data[3] % (kRegisterModelCount + 1) - 1;
    TerminalScreen screen(rows, columns, page);
    TVivudivFilterState state;
    TEmuCommand command;

    for (std::size_t i = 4; i + 1 < size; i += 2) {
        const std::uint8_t operation = data[i];
        const std::uint8_t byte = data[i + 1];
        switch (operation % 16) {
        case 0: screen.SetCursor(Argument(byte), Argument(operation)); break;
        case 1: screen.SetPageTop(Argument(byte)); break;
        case 2: screen.BlankRows(Argument(byte), Argument(operation)); break;
        case 3: screen.ClearAll(); break;
        case 4: screen.LineFeed(); break;
        default:
            command.Kind = kEmuNothing;
            FilterByte(state, model, byte, command);
            if (command.Kind == kEmuShowChar && command.Character != 0)
                screen.Put(command.Character);
            else if (command.Kind == kEmuShowText)
                for (int k = 0; k < command.Text.Length && k < TEmuCommand::kTextCapacity; ++k)
                    screen.Put(command.Text.Chars[k]);
            screen.Put(byte);
        }
        FUZZ_CHECK(screen.CursorRow() >= 0 && screen.CursorRow() < rows);
        FUZZ_CHECK(screen.CursorColumn() >= 0 && screen.CursorColumn() < columns);
        FUZZ_CHECK(screen.PageTop() >= 0 && screen.PageTop() < rows);
    }
    for (int r = 0; r < rows; ++r)
        FUZZ_CHECK(static_cast<int>(screen.Row(r).size()) == columns);
    return 0;
}
