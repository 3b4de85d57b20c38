// The print-stream filter: a whole block gives what the terminal shows byte
// by byte, and so does the block arriving in two reads under each kernel the
// processor runs, for every model, invalid ones included.
//
// Input: one byte choosing the model, one choosing where the block splits,
// then the register's bytes.
#include "FuzzSupport.h"
#include "TillscribeVivudivUnit.h"

#include <climits>
#include <cstdint>
#include <vector>

using namespace tillscribe;

namespace {

int ModelOf(std::uint8_t choice)
{
    // 0-7 the models; around them the indexes no selector gives.
    static const int kOthers[] = {-1, -2, 8, 9, 100, INT_MIN, INT_MAX, -100};
    return choice < 200 ? choice % kRegisterModelCount : kOthers[choice % 8];
}

// What the terminal shows for one byte, by the display command's rules.
void Show(const TEmuCommand &command, std::vector<std::uint8_t> &shown)
{
    if (command.Kind == kEmuShowChar) {
        if (command.Character != 0)
            shown.push_back(command.Character);
    } else if (command.Kind == kEmuShowText) {
        FUZZ_CHECK(command.Text.Length <= TEmuCommand::kTextCapacity);
        shown.insert(shown.end(), command.Text.Chars, command.Text.Chars + command.Text.Length);
    } else {
        FUZZ_CHECK(command.Kind == kEmuNothing);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 2)
        return 0;
    const int model = ModelOf(data[0]);
    const std::size_t length = size - 2;
    const std::size_t split = length ? data[1] % (length + 1) : 0;
    const std::uint8_t *bytes = data + 2;

    std::vector<std::uint8_t> whole(length * TEmuCommand::kTextCapacity + 1);
    TVivudivFilterState wholeState;
    whole.resize(FilterBlock(wholeState, model, bytes, length, whole.data()));

    std::vector<std::uint8_t> byByte;
    TVivudivFilterState byteState;
    TEmuCommand command; // one for the terminal's life; the kind cleared before each byte
    for (std::size_t i = 0; i < length; ++i) {
        command.Kind = kEmuNothing;
        FilterByte(byteState, model, bytes[i], command);
        Show(command, byByte);
    }
    FUZZ_CHECK(byByte == whole);

    // Each kernel the processor runs, in two reads.
    for (FilterKernel kernel : {FilterKernel::Baseline, FilterKernel::Avx2, FilterKernel::Avx512}) {
        if (!FilterKernelRuns(kernel))
            continue;
        std::vector<std::uint8_t> twoReads(length * TEmuCommand::kTextCapacity + 1);
        TVivudivFilterState readState;
        std::size_t n = FilterBlockWith(kernel, readState, model, bytes, split, twoReads.data());
        n += FilterBlockWith(kernel, readState, model, bytes + split, length - split, twoReads.data() + n);
        twoReads.resize(n);
        FUZZ_CHECK(twoReads == whole);
    }
    return 0;
}
