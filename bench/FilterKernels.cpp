// The block filter's kernels side by side, in memory (no reading, no
// writing): each kernel this processor runs filters FILE under MODEL in
// 128 KiB blocks, as tillscribe-cli filter does, ROUNDS times in turn. Prints
// each kernel's median and the output's check that all kernels agree.
//
//   filter-kernels FILE [MODEL] [ROUNDS]
#include "TillscribeVivudivUnit.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace tillscribe;

// Times each block-filter kernel this processor can run over the same in-memory input and checks
// that they all produce the same output. The whole file is read into memory once. Each round, each
// kernel filters it in 128 KiB blocks, with a fresh filter state per pass that carries across that
// pass's blocks. The first round's output is kept for comparison but its time is dropped. The exit
// status is 0 only if every kernel's output equals the first kernel's.
int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: filter-kernels FILE [MODEL] [ROUNDS]\n");
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary);
    // A file that cannot be opened leaves the stream failed, which the check below catches;
    // reading goes through the stream buffer, so a file that was read leaves the stream good.
    const std::vector<std::uint8_t> in{std::istreambuf_iterator<char>(file), {}};
    const int model = RegisterModelFromText(argc > 2 ? argv[2] : "SPS-1000");
    // atoi gives 0 for text that is not a number, which the check below rejects along with a
    // negative model number.
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 9;
    if (!file || model < 0 || rounds < 1) {
        std::fprintf(stderr, "filter-kernels: cannot read %s, or a bad model or round count\n", argv[1]);
        return 2;
    }

    struct Kernel {
        FilterKernel kernel;
        const char *name;
        std::vector<double> ms;
        std::vector<std::uint8_t> shown;
    };
    std::vector<Kernel> kernels;
    // The baseline comes first whenever it runs, so it is the reference that the other kernels'
    // output is compared with.
    for (auto [kernel, name] : {std::pair{FilterKernel::Baseline, "baseline (SSE2)"},
                                std::pair{FilterKernel::Avx2, "AVX2 + BMI2"},
                                std::pair{FilterKernel::Avx512, "AVX-512 VBMI2"}})
        if (FilterKernelRuns(kernel))
            kernels.push_back({kernel, name, {}, {}});

    constexpr std::size_t kBlock = 1 << 17;
    std::vector<std::uint8_t> out(kBlock * TEmuCommand::kTextCapacity);
    for (int round = 0; round < rounds; ++round)
        for (Kernel &k : kernels) {
            // The state is passed to every block call of this pass, so each kernel starts the
            // stream afresh.
            TVivudivFilterState state;
            const auto start = std::chrono::steady_clock::now();
            // The last block is shorter: 300,000 bytes are filtered as 131,072, then 131,072, then
            // 37,856.
            for (std::size_t at = 0; at < in.size(); at += kBlock) {
                const std::size_t n =
                    FilterBlockWith(k.kernel, state, model, in.data() + at, std::min(kBlock, in.size() - at), out.data());
                if (round == 0)
                    k.shown.insert(k.shown.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n));
            }
            const auto end = std::chrono::steady_clock::now();
            if (round > 0) // the first round fills the pages of the output
                k.ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
        }
    std::printf("%s, %zu bytes, model %s, medians of %d rounds in turn:\n", argv[1], in.size(),
                argc > 2 ? argv[2] : "SPS-1000", rounds - 1);
    bool agree = true;
    for (Kernel &k : kernels) {
        std::sort(k.ms.begin(), k.ms.end());
        // With an even count this takes the upper middle: of 8 sorted times it takes index 4.
        const double median = k.ms.empty() ? 0 : k.ms[k.ms.size() / 2];
        // For 131,072 bytes in 0.5 ms, this prints 3.81 ns per byte and 262 MB/s.
        std::printf("  %-16s %7.1f ms = %6.2f ns per byte, %7.0f MB/s\n", k.name, median,
                    median * 1e6 / static_cast<double>(in.size()), static_cast<double>(in.size()) / median / 1e3);
        agree = agree && k.shown == kernels.front().shown;
    }
    std::printf("  output of every kernel the same: %s\n", agree ? "yes" : "NO");
    return agree ? 0 : 1;
}
