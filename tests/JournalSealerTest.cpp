// The station's sealer on its own, under a real event loop: its key moves on
// with no data coming, and a failure is told once, its end once.
#include "JournalSeal.h"
#include "JournalSealer.h"
#include "QtTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <ctime>
#include <filesystem>

namespace {

using namespace tillscribe;
using test::TempDir;

TEST(JournalSealerTest, TheKeyMovesOnEachPeriodWithNoDataAndTheOldOneIsGone)
{
    TempDir dir;
    const SealInit init = InitSealedFolder(dir.Folder(), 1, std::time(nullptr));
    ASSERT_EQ(init.status, 0) << init.text;
    const std::string first = test::ReadFile(dir / kSealKeyFileName);
    test::WriteFile(dir / "a.txt", "ITEM 1\r\n");
    JournalSealer sealer(dir.Folder());
    sealer.Closed(dir / "a.txt"); // sealed: from now on the key moves by itself
    std::string error;
    const std::int64_t before = ReadSealState(dir.Folder(), error)->number;
    ASSERT_TRUE(test::WaitUntil([&] { return ReadSealState(dir.Folder(), error)->number >= before + 2; }, 5000));
    EXPECT_EQ(test::ReadFile(dir / kSealKeyFileName).find(first.substr(first.find("key "))), std::string::npos);
    const SealVerification verified =
        VerifySealedFolder(*ParseVerificationKey(init.text), dir.Folder(), {}, std::time(nullptr));
    EXPECT_TRUE(verified.AllOk()) << verified.files.at(0).text;
}

TEST(JournalSealerTest, AFailureIsToldOnceAndItsEndOnce)
{
    TempDir dir;
    ASSERT_EQ(InitSealedFolder(dir.Folder(), 900, std::time(nullptr)).status, 0);
    JournalSealer sealer(dir.Folder());
    std::vector<std::pair<bool, QString>> told;
    QObject::connect(&sealer, &JournalSealer::Notice, [&](bool problem, const QString &text) {
        told.emplace_back(problem, text);
    });
    // A folder stands where the seal file goes.
    std::filesystem::create_directory(dir / "a.txt.seal");
    test::WriteFile(dir / "a.txt", "ITEM 1\r\n");
    sealer.Closed(dir / "a.txt");
    test::WriteFile(dir / "a.txt", "ITEM 1\r\nITEM 2\r\n");
    sealer.Closed(dir / "a.txt");
    ASSERT_EQ(told.size(), 1u);
    EXPECT_TRUE(told[0].first);
    EXPECT_TRUE(told[0].second.contains("a.txt.seal")) << told[0].second.toStdString();

    std::filesystem::remove(dir / "a.txt.seal");
    sealer.Closed(dir / "a.txt");
    ASSERT_EQ(told.size(), 2u);
    EXPECT_FALSE(told[1].first);
    // A second sealer of the folder would fork the chain: it seals nothing.
    JournalSealer second(dir.Folder());
    std::vector<QString> secondTold;
    QObject::connect(&second, &JournalSealer::Notice, [&](bool, const QString &text) { secondTold.push_back(text); });
    const std::string sealsBefore = test::ReadFile(dir / "a.txt.seal");
    test::WriteFile(dir / "a.txt", "ITEM 1\r\nITEM 2\r\nITEM 3\r\n");
    second.Closed(dir / "a.txt");
    second.Closed(dir / "a.txt");
    EXPECT_EQ(test::ReadFile(dir / "a.txt.seal"), sealsBefore);
    ASSERT_EQ(secondTold.size(), 1u);
    EXPECT_TRUE(secondTold[0].contains("another station seals this folder already")) << secondTold[0].toStdString();
    // Files outside the sealed folder are left alone.
    TempDir elsewhere;
    test::WriteFile(elsewhere / "b.txt", "x");
    sealer.Closed(elsewhere / "b.txt");
    EXPECT_FALSE(std::filesystem::exists(elsewhere / "b.txt.seal"));
    EXPECT_EQ(told.size(), 2u);
}

// Stopped, the station leaves the key of the next period on disk: the seals
// just made cannot be remade with it. Started again within the period, it
// seals with that key, its time the period's start; stopped again, no
// further.
TEST(JournalSealerTest, AStoppedStationLeavesTheNextPeriodsKeyOnly)
{
    TempDir dir;
    const SealInit init = InitSealedFolder(dir.Folder(), 3600, std::time(nullptr));
    ASSERT_EQ(init.status, 0) << init.text;
    std::string error;
    test::WriteFile(dir / "a.txt", "ITEM 1\r\n");
    {
        JournalSealer sealer(dir.Folder());
        sealer.Closed(dir / "a.txt");
    }
    const SealState stopped = *ReadSealState(dir.Folder(), error);
    EXPECT_EQ(stopped.number, 1);
    EXPECT_EQ(stopped.key, StepSealKey(ParseVerificationKey(init.text)->seed));
    test::WriteFile(dir / "a.txt", "ITEM 1\r\nITEM 2\r\n");
    {
        JournalSealer sealer(dir.Folder());
        sealer.Closed(dir / "a.txt");
    }
    EXPECT_EQ(ReadSealState(dir.Folder(), error)->number, 1);
    const std::string seals = test::ReadFile(dir / "a.txt.seal");
    const std::optional<Seal> second = ParseSeal(seals.substr(seals.find('\n') + 1, seals.rfind('\n') - seals.find('\n') - 1));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->period, 1);
    EXPECT_EQ(second->time, stopped.start + 3600);
    const SealVerification verified =
        VerifySealedFolder(*ParseVerificationKey(init.text), dir.Folder(), {}, std::time(nullptr));
    EXPECT_TRUE(verified.AllOk()) << verified.files.at(0).text;
}

} // namespace
