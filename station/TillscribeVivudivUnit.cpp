// The filter's face: one byte (FilterByte), the model's name. The rules are
// in VivudivRules.h, the block path in VivudivBlockFilter.cpp.
#include "TillscribeVivudivUnit.h"

#include "VivudivRules.h"

namespace tillscribe {

using namespace vivudiv;

void FilterByte(TVivudivFilterState &state, int model, std::uint8_t c, TEmuCommand &command)
{
    if (static_cast<unsigned>(model) >= kRegisterModelCount)
        return;
    ShiftIn(state, c);
    switch (kRulesOfModel[model]) {
    case Rules::EscapeSkip:
        EscapeSkipRules(state, c, command);
        break;
    case Rules::LineEnd:
        LineEndRules(state, c, command);
        break;
    case Rules::ByteMap:
        ByteMapRules(state, c, command);
        break;
    }
}

int RegisterModelFromText(std::string_view text)
{
    for (int i = 0; i < kRegisterModelCount; ++i)
        if (kRegisterModelNames[i] == text)
            return i;
    if (text.size() == 1 && text[0] >= '0' && text[0] < '0' + kRegisterModelCount)
        return text[0] - '0';
    return -1;
}

} // namespace tillscribe
