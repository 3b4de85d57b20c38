// tillscribe-cli filter, run as a program.
#include "FilterSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

namespace {

using tillscribe::test::FilteredByteByByte;
using tillscribe::test::ReadFile;
using tillscribe::test::TempDir;
using tillscribe::test::WriteFile;

// The exit status and both output streams of one run.
struct Result {
    int status;
    std::string out;
    std::string err;
};

// Runs the program through the shell, with input taken from a file in dir and both outputs sent to
// files there, then reads the files back. The single quotes keep the spaces in paths together. The
// status is -1 when the program did not exit normally, for example when a signal ended it.
Result RunCli(const TempDir &dir, const std::string &arguments, const std::string &input = "")
{
    WriteFile(dir / "stdin", input);
    const std::string command = std::string("'") + TILLSCRIBE_CLI + "' " + arguments + " <'"
        + (dir / "stdin") + "' >'" + (dir / "stdout") + "' 2>'" + (dir / "stderr") + "'";
    const int raw = std::system(command.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, ReadFile(dir / "stdout"),
            ReadFile(dir / "stderr")};
}

// Three ways of naming the same input and model: by name with a file argument, by index 1 on
// standard input, and as --model=NAME with "-" for standard input. All three must give the same
// output, so index 1 acts as ER-650 here.
TEST(CliFilter, FiltersFileOrStandardInputByNameOrIndex)
{
    TempDir dir;
    const std::string raw = "AB\x1bxyziCD\nNo.\n";
    const std::string expected = "ABCD\r\nNo.\r\n\r\n";
    WriteFile(dir / "raw.bin", raw);
    for (const std::string &arguments :
         {"filter --model ER-650 '" + (dir / "raw.bin") + "'", std::string("filter --model 1"),
          std::string("filter --model=ER-650 -")}) {
        const Result r = RunCli(dir, arguments, raw);
        EXPECT_EQ(r.status, 0) << arguments << r.err;
        EXPECT_EQ(r.out, expected) << arguments;
    }
}

TEST(CliFilter, LargeStreamMatchesBlockBoundaries)
{
    TempDir dir;
    // Widened space runs straddle the 1 MiB read blocks.
    std::string raw = "\x1b!!";
    // Repeats the unit until there are at least 3 << 20 = 3145728 bytes, so the input spans
    // several 1 MiB read blocks.
    while (raw.size() < (3u << 20))
        raw += "TOTAL 12.50   \x1b!\x01";
    std::string once;
    {
        const Result r = RunCli(dir, "filter --model SPS-1000", raw);
        ASSERT_EQ(r.status, 0) << r.err;
        once = r.out;
    }
    const std::string unit = "TOTAL 12.50" "  " "           ";
    ASSERT_GT(once.size(), unit.size());
    // Compares the first unit of output, one character short, with the text followed by its run of
    // spaces.
    EXPECT_EQ(once.substr(0, unit.size() - 1), "TOTAL 12.50" "  " "          ");
    // No escape byte may be left anywhere in the output, including where units cross block
    // boundaries.
    EXPECT_EQ(once.find('\x1b'), std::string::npos);
}

// The program filters in blocks, with the widest vector instructions this
// processor has; what it writes is what the per-byte rules show, for
// receipts of each kind of register across several read blocks.
TEST(CliFilter, AJournalComesOutAsThePerByteRulesShowIt)
{
    TempDir dir;
    const std::string receipts[] = {
        "\x1b!!VIVUDIV MARKET      \x1b!\x01\nNo. 000001  CLERK 02\nDATE 12/28/2025  TIME 14:33\n"
        "BREAD                2.49\nMILK 1L              1.19\n@\x1b!\x01SUBTOTAL          3.68\n"
        "TAX \xab             0.36\t\x15\nTOTAL            4.04\x1b!\x01" "dCASH             5.00\n\x0f\x12"
        "CHANGE            0.96\n\n",
        "VIVUDIV MARKET\r\nNo. 000002  CLERK 11\nDATE 12/04/2025  TIME 09:29\n\x1b" "E1iTOMATOES           19.19\n"
        "\x1b" "E1iSOAP                7.53\n@\x1b!\x01SUBTOTAL         26.72\nTOTAL diet i  29.39\x1b!\x01" "dCASH\n\n",
        "VIVUDIV MARKET\r\nNo. 000003  CLERK 06\nDATE 12/05/2025  TIME 10:02\nRICE 1KG           11.49   \x1b!\x01\r\n"
        "PASTA               8.45   \x1b!\x01\r\n!\x01\x1b" "d REGIME IME \x07\x1b!\x01 $@{} \x08\xac\n\n",
    };
    std::string raw;
    // Repeats the three receipts in turn, each followed by 0 to 6 spaces (i % 7), until the input
    // is past 600000 bytes; receipt edges therefore fall at shifting offsets.
    for (std::size_t i = 0; raw.size() < 600000; ++i)
        raw += receipts[i % std::size(receipts)] + std::string(i % 7, ' ');
    for (const char *model : {"SPS-1000", "ER-7000", "SPS-2000", "ER-650", "ER-6500"}) {
        const Result r = RunCli(dir, std::string("filter --model ") + model, raw);
        ASSERT_EQ(r.status, 0) << r.err;
        // The reference is FilteredByteByByte, given the model that RegisterModelFromText parses
        // from the same text the program was given.
        EXPECT_EQ(r.out, FilteredByteByByte(tillscribe::RegisterModelFromText(model), raw)) << model;
    }
}

} // namespace
