// The capture file is the writer's own: made only where its name is free,
// never written through a link, a pipe or someone else's file, written again
// whole when it is deleted or replaced, left alone (and told) when it is moved
// away or cut short, and never larger than the limit plus
// one buffer.
#include "CaptureWriter.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace tillscribe;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

std::string Stream(std::size_t size, char first = 'a')
{
    std::string bytes;
    bytes.reserve(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes += static_cast<char>(first + i % 23);
    return bytes;
}

void Show(CaptureWriter &capture, const std::string &bytes)
{
    for (char c : bytes)
        capture.Append(static_cast<std::uint8_t>(c));
}

std::vector<CaptureEvent::Kind> Kinds(const std::vector<CaptureEvent> &events)
{
    std::vector<CaptureEvent::Kind> kinds;
    for (const CaptureEvent &e : events)
        kinds.push_back(e.kind);
    return kinds;
}

class OwnedCapture : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directory(dir / "captures");
        capture.SetNextFileName([this] {
            for (int n = 1;; ++n) {
                const std::string name = Folder() + "next_" + std::to_string(n) + ".txt";
                struct stat st;
                if (::lstat(name.c_str(), &st) != 0)
                    return name;
            }
        });
        capture.SetCaptureFile(Live());
        capture.SetCapture(cmOn);
    }
    std::string Folder() const { return dir / "captures/"; }
    std::string Live() const { return Folder() + "live.txt"; }

    TempDir dir;
    CaptureWriter capture;
};

// What someone does to the live file while the station writes it, and where
// its bytes must then be found.
struct Swap {
    std::string name;
    std::function<void(const std::string &live, const TempDir &dir)> act;
    bool sameName; // written again under its own name, else in the next file
};

class SwappedLiveFile : public OwnedCapture, public ::testing::WithParamInterface<Swap> {};

TEST_P(SwappedLiveFile, NothingIsWrittenThroughItAndNothingIsLost)
{
    const std::string first = Stream(CaptureWriter::kBufferSize + 10);
    Show(capture, first);
    ASSERT_EQ(ReadFile(Live()), first.substr(0, CaptureWriter::kBufferSize));
    WriteFile(dir / "target", "someone else's");

    GetParam().act(Live(), dir);
    const std::string second = Stream(CaptureWriter::kBufferSize, 'A');
    Show(capture, second); // the next write notices
    capture.SetCapture(cmOff);
    capture.SetCapture(cmAppend); // the tick
    Show(capture, "end");
    capture.SetCapture(cmOff);

    EXPECT_EQ(ReadFile(dir / "target"), "someone else's");
    const std::string whole = first + second + "end";
    if (GetParam().sameName) {
        EXPECT_EQ(ReadFile(Live()), whole);
        EXPECT_EQ(capture.CaptureFile(), Live());
    } else {
        EXPECT_EQ(ReadFile(Folder() + "next_1.txt"), whole);
        EXPECT_EQ(capture.CaptureFile(), Folder() + "next_1.txt");
    }
    const std::vector<CaptureEvent> events = capture.TakeEvents();
    EXPECT_EQ(Kinds(events), (std::vector<CaptureEvent::Kind>{CaptureEvent::kDisplaced, CaptureEvent::kRewritten}));
    EXPECT_EQ(events.back().count, 0u);
    EXPECT_EQ(capture.Pending() + capture.Lost(), 0u);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Capture, SwappedLiveFile, ::testing::Values(
    Swap{"Deleted", [](const std::string &live, const TempDir &) { ::unlink(live.c_str()); }, true},
    Swap{"FolderRemadeEmpty", [](const std::string &live, const TempDir &) {
        const auto folder = std::filesystem::path(live).parent_path();
        std::filesystem::remove_all(folder);
        std::filesystem::create_directory(folder); }, true},
    Swap{"LinkPlanted", [](const std::string &live, const TempDir &dir) {
        ::unlink(live.c_str());
        std::filesystem::create_symlink(dir / "target", live); }, false},
    Swap{"FifoPlanted", [](const std::string &live, const TempDir &) {
        ::unlink(live.c_str());
        ASSERT_EQ(::mkfifo(live.c_str(), 0644), 0); }, false},
    Swap{"OtherFilePutInItsPlace", [](const std::string &live, const TempDir &) {
        ::unlink(live.c_str());
        WriteFile(live, "not ours"); }, false}
), test::CaseName<Swap>);
// clang-format on

// The live file moved or renamed away (an archiving script, a user tidying
// up) is whole where it went: capture goes on in the next file and copies
// nothing of it, so no receipt is in the journal twice.
struct Move {
    std::string name;
    std::function<void(const std::string &live, const TempDir &dir)> act;
};

class MovedLiveFile : public OwnedCapture, public ::testing::WithParamInterface<Move> {};

TEST_P(MovedLiveFile, IsLeftWholeWhereItWentAndNothingIsWrittenTwice)
{
    const std::string first = Stream(CaptureWriter::kBufferSize + 10);
    Show(capture, first);
    GetParam().act(Live(), dir);
    const std::string second = Stream(CaptureWriter::kBufferSize, 'A');
    Show(capture, second); // the next write notices
    capture.SetCapture(cmOff);

    EXPECT_EQ(ReadFile(dir / "moved.txt"), first.substr(0, CaptureWriter::kBufferSize));
    EXPECT_EQ(ReadFile(Folder() + "next_1.txt"), first.substr(CaptureWriter::kBufferSize) + second);
    EXPECT_EQ(capture.CaptureFile(), Folder() + "next_1.txt");
    const std::vector<CaptureEvent> events = capture.TakeEvents();
    ASSERT_EQ(Kinds(events), std::vector<CaptureEvent::Kind>{CaptureEvent::kMovedAway});
    EXPECT_EQ(events[0].detail, Live());
    EXPECT_EQ(events[0].name, Folder() + "next_1.txt");
    EXPECT_EQ(capture.Pending() + capture.Lost(), 0u);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Capture, MovedLiveFile, ::testing::Values(
    Move{"RenamedAway", [](const std::string &live, const TempDir &dir) {
        std::filesystem::rename(live, dir / "moved.txt"); }},
    Move{"MovedAndItsNameReused", [](const std::string &live, const TempDir &dir) {
        std::filesystem::rename(live, dir / "moved.txt");
        WriteFile(live, "a new file of the same name"); }},
    Move{"LinkedElsewhereThenDeleted", [](const std::string &live, const TempDir &dir) {
        std::filesystem::create_hard_link(live, dir / "moved.txt");
        ::unlink(live.c_str()); }}
), test::CaseName<Move>);
// clang-format on

// Cut or emptied in place (": > file", an editor saving over it) the file
// keeps its inode; its length shows what another program took. The loss is
// told with its size, the cut file is left as it is, and capture goes on in
// the next file, while writing or at the next open.
class CutLiveFile : public OwnedCapture, public ::testing::WithParamInterface<bool> {};

TEST_P(CutLiveFile, IsToldWithItsLossAndLeftAlone)
{
    const bool whileOff = GetParam();
    const std::string first = Stream(CaptureWriter::kBufferSize + 10);
    Show(capture, first);
    std::uint64_t held = CaptureWriter::kBufferSize;
    if (whileOff) {
        capture.SetCapture(cmOff);
        held = first.size();
    }
    ASSERT_EQ(::truncate(Live().c_str(), 100), 0);
    if (whileOff)
        capture.SetCapture(cmAppend); // the tick
    const std::string second = Stream(CaptureWriter::kBufferSize, 'A');
    Show(capture, second);
    capture.SetCapture(cmOff);

    const std::vector<CaptureEvent> events = capture.TakeEvents();
    ASSERT_EQ(Kinds(events), std::vector<CaptureEvent::Kind>{CaptureEvent::kCutShort});
    EXPECT_EQ(events[0].detail, Live());
    EXPECT_EQ(events[0].count, held - 100);
    EXPECT_EQ(ReadFile(Live()), first.substr(0, 100));
    EXPECT_EQ(capture.CaptureFile(), Folder() + "next_1.txt");
    EXPECT_EQ(ReadFile(Folder() + "next_1.txt"), first.substr(held) + second);
}

INSTANTIATE_TEST_SUITE_P(Capture, CutLiveFile, ::testing::Values(false, true),
                         [](const auto &param) { return param.param ? "WhileCaptureWasOff" : "WhileWriting"; });

// The name is checked before every write of the buffer, not only when the
// file is opened again: the write that fills the buffer after a swap goes to
// no file but the writer's own, with no switch or tick in between.
TEST_F(OwnedCapture, ASwapIsNoticedAtTheNextWriteOfTheBuffer)
{
    const std::string first = Stream(CaptureWriter::kBufferSize);
    Show(capture, first);
    ASSERT_EQ(ReadFile(Live()), first);
    WriteFile(dir / "other.txt", "someone else's");
    std::filesystem::rename(dir / "other.txt", Live());

    const std::string second = Stream(CaptureWriter::kBufferSize, 'A');
    Show(capture, second); // exactly fills the buffer: one write

    const std::vector<CaptureEvent> events = capture.TakeEvents();
    EXPECT_EQ(Kinds(events), (std::vector<CaptureEvent::Kind>{CaptureEvent::kDisplaced, CaptureEvent::kRewritten}));
    EXPECT_EQ(ReadFile(Live()), "someone else's");
    EXPECT_EQ(capture.CaptureFile(), Folder() + "next_1.txt");
    EXPECT_EQ(ReadFile(Folder() + "next_1.txt"), first + second);
    EXPECT_EQ(capture.Pending(), 0u);
}

TEST_F(OwnedCapture, WhileTheFolderIsMissingTheBytesWaitAndAreWrittenWholeWhenItIsBack)
{
    const std::string first = Stream(CaptureWriter::kBufferSize);
    Show(capture, first);
    std::filesystem::remove_all(Folder());
    const std::string second = Stream(CaptureWriter::kBufferSize + 5, 'A');
    Show(capture, second);
    EXPECT_TRUE(capture.Keeping());
    capture.SetCapture(cmOff);
    EXPECT_THROW(capture.SetCapture(cmAppend), CaptureError); // the tick: still no folder
    EXPECT_EQ(capture.Pending(), first.size() + second.size());

    std::filesystem::create_directory(Folder());
    capture.SetCapture(cmOff);
    capture.SetCapture(cmAppend);
    capture.SetCapture(cmOff);
    EXPECT_EQ(ReadFile(Live()), first + second);
    EXPECT_EQ(Kinds(capture.TakeEvents()),
              (std::vector<CaptureEvent::Kind>{CaptureEvent::kDisplaced, CaptureEvent::kRewritten}));
}

TEST_F(OwnedCapture, ANameTakenMeanwhileIsLeftAloneAndTheNextOneMade)
{
    capture.SetCapture(cmOff);
    WriteFile(Folder() + "taken.txt", "another station's");
    capture.SetCaptureFile(Folder() + "taken.txt");
    capture.SetCapture(cmOn);
    EXPECT_EQ(ReadFile(Folder() + "taken.txt"), "another station's");
    EXPECT_EQ(capture.CaptureFile(), Folder() + "next_1.txt");
    Show(capture, "mine");
    capture.SetCapture(cmOff);
    EXPECT_EQ(ReadFile(Folder() + "next_1.txt"), "mine");
}

// A fast line and no tick: each write that takes a file past the limit
// starts the next, so every file opens in the viewer.
TEST_F(OwnedCapture, AWritePastTheLimitStartsTheNextFileAtOnce)
{
    const std::string sent = Stream(2'500'000);
    Show(capture, sent);
    capture.SetCapture(cmOff);
    std::string joined = ReadFile(Live());
    int rolled = 0;
    for (const CaptureEvent &e : capture.TakeEvents()) {
        ASSERT_EQ(e.kind, CaptureEvent::kRolledOver);
        EXPECT_EQ(e.name, Folder() + "next_" + std::to_string(++rolled) + ".txt");
    }
    EXPECT_EQ(rolled, 3);
    EXPECT_GT(std::filesystem::file_size(Live()), 700000u);
    for (int n = 1; n <= rolled; ++n)
        joined += ReadFile(Folder() + "next_" + std::to_string(n) + ".txt");
    for (const auto &entry : std::filesystem::directory_iterator(Folder()))
        EXPECT_LE(entry.file_size(), 708192u) << entry.path();
    EXPECT_EQ(joined, sent);
}

} // namespace
