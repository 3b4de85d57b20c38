// The station's sealer on its own, under a real event loop: its key moves on
// with no data coming and before every seal, a failure is told once, its end
// once, and a seal file taken away by another program is told and started
// again.
#include "JournalSeal.h"
#include "JournalSealer.h"
#include "QtTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <sodium.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>

namespace {

using namespace tillscribe;
using test::TempDir;

std::vector<Seal> SealsOf(const std::string &sealFile)
{
    std::vector<Seal> seals;
    std::istringstream in(test::ReadFile(sealFile));
    for (std::string line; std::getline(in, line);)
        seals.push_back(ParseSeal(line).value());
    return seals;
}

std::string Sha256Hex(const std::string &bytes)
{
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size());
    return Hex(digest, sizeof digest);
}


TEST(JournalSealerTest, TheKeyMovesOnEachPeriodWithNoDataAndTheOldOneIsGone)
{
    TempDir dir;
    const SealInit init = InitSealedFolder(dir.Folder(), 1, std::time(nullptr));
    ASSERT_EQ(init.status, SealInit::Sealed) << init.text;
    const std::string first = test::ReadFile(dir / kSealKeyFileName);
    test::WriteFile(dir / "a.txt", "ITEM 1\r\n");
    JournalSealer sealer(dir.Folder());
    sealer.SealToEnd(dir / "a.txt"); // sealed: from now on the key moves by itself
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
    ASSERT_EQ(InitSealedFolder(dir.Folder(), 900, std::time(nullptr)).status, SealInit::Sealed);
    JournalSealer sealer(dir.Folder());
    std::vector<std::pair<bool, QString>> told;
    QObject::connect(&sealer, &JournalSealer::Notice, [&](bool problem, const QString &text) {
        told.emplace_back(problem, text);
    });
    // A folder stands where the seal file goes.
    std::filesystem::create_directory(dir / "a.txt.seal");
    test::WriteFile(dir / "a.txt", "ITEM 1\r\n");
    sealer.SealToEnd(dir / "a.txt");
    test::WriteFile(dir / "a.txt", "ITEM 1\r\nITEM 2\r\n");
    sealer.SealToEnd(dir / "a.txt");
    ASSERT_EQ(told.size(), 1u);
    EXPECT_TRUE(told[0].first);
    EXPECT_TRUE(told[0].second.contains("a.txt.seal")) << told[0].second.toStdString();

    std::filesystem::remove(dir / "a.txt.seal");
    sealer.SealToEnd(dir / "a.txt");
    ASSERT_EQ(told.size(), 2u);
    EXPECT_FALSE(told[1].first);
    // A second sealer of the folder would fork the chain: it seals nothing.
    JournalSealer second(dir.Folder());
    std::vector<QString> secondTold;
    QObject::connect(&second, &JournalSealer::Notice, [&](bool, const QString &text) { secondTold.push_back(text); });
    const std::string sealsBefore = test::ReadFile(dir / "a.txt.seal");
    test::WriteFile(dir / "a.txt", "ITEM 1\r\nITEM 2\r\nITEM 3\r\n");
    second.SealToEnd(dir / "a.txt");
    second.SealToEnd(dir / "a.txt");
    EXPECT_EQ(test::ReadFile(dir / "a.txt.seal"), sealsBefore);
    ASSERT_EQ(secondTold.size(), 1u);
    EXPECT_TRUE(secondTold[0].contains("another station seals this folder already")) << secondTold[0].toStdString();
    // Files outside the sealed folder are left alone.
    TempDir elsewhere;
    test::WriteFile(elsewhere / "b.txt", "x");
    sealer.SealToEnd(elsewhere / "b.txt");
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
    ASSERT_EQ(init.status, SealInit::Sealed) << init.text;
    std::string error;
    test::WriteFile(dir / "a.txt", "ITEM 1\r\n");
    {
        JournalSealer sealer(dir.Folder());
        sealer.SealToEnd(dir / "a.txt");
    }
    const SealState stopped = *ReadSealState(dir.Folder(), error);
    EXPECT_EQ(stopped.number, 1);
    EXPECT_EQ(stopped.seq, 0);
    const SealKeyBytes k1 = StepSealKey(ParseVerificationKey(init.text)->seed);
    EXPECT_EQ(stopped.key, FirstSealKey(k1));
    EXPECT_EQ(stopped.next, StepSealKey(k1));
    test::WriteFile(dir / "a.txt", "ITEM 1\r\nITEM 2\r\n");
    {
        JournalSealer sealer(dir.Folder());
        sealer.SealToEnd(dir / "a.txt");
    }
    EXPECT_EQ(ReadSealState(dir.Folder(), error)->number, 1);
    const std::string seals = test::ReadFile(dir / "a.txt.seal");
    const std::optional<Seal> second = ParseSeal(seals.substr(seals.find('\n') + 1, seals.rfind('\n') - seals.find('\n') - 1));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->period, 1);
    EXPECT_EQ(second->seq, 0);
    EXPECT_EQ(second->time, stopped.start + 3600);
    const SealVerification verified =
        VerifySealedFolder(*ParseVerificationKey(init.text), dir.Folder(), {}, std::time(nullptr));
    EXPECT_TRUE(verified.AllOk()) << verified.files.at(0).text;
}

// A kill or a power cut may come at any moment: the key file as it stands
// after each seal (the sealer never stopped) fits none of the seals made,
// not even with every key that can be derived from it. The last seal remade
// over changed bytes with it is told, whichever number it is given.
TEST(JournalSealerTest, AtNoMomentDoesTheKeyLeftOnDiskFitASealMade)
{
    TempDir dir;
    const SealInit init = InitSealedFolder(dir.Folder(), 3600, std::time(nullptr));
    ASSERT_EQ(init.status, SealInit::Sealed) << init.text;
    const VerificationKey key = *ParseVerificationKey(init.text);
    auto sealer = std::make_unique<JournalSealer>(dir.Folder());
    std::string bytes, error;
    std::optional<SealState> left;
    for (int i = 1; i <= 3; ++i) {
        bytes += "ITEM " + std::to_string(i) + "\r\n";
        test::WriteFile(dir / "a.txt", bytes);
        sealer->SealToEnd(dir / "a.txt");
        left = ReadSealState(dir.Folder(), error);
        ASSERT_TRUE(left) << error;
        const std::vector<Seal> seals = SealsOf(dir / "a.txt.seal");
        ASSERT_EQ(seals.size(), static_cast<size_t>(i));
        EXPECT_EQ(seals.back().seq, left->seq - 1);
        for (const Seal &seal : seals) {
            SealKeyBytes k = left->key;
            for (int step = 0; step < 3; ++step, k = NextSealKey(k))
                EXPECT_FALSE(SealMacFits(seal, k)) << "seal " << seal.seq << " fits the key left, step " << step;
            EXPECT_FALSE(SealMacFits(seal, FirstSealKey(left->next)));
        }
    }
    ASSERT_TRUE(VerifySealedFolder(key, dir.Folder(), {}, std::time(nullptr)).AllOk());

    // Whoever takes the PC now changes the last line and remakes its seal.
    std::vector<Seal> seals = SealsOf(dir / "a.txt.seal");
    bytes.replace(bytes.size() - 3, 1, "9");
    test::WriteFile(dir / "a.txt", bytes);
    const struct {
        const char *name;
        std::function<void(Seal &)> relabel;
        const char *says;
    } remakes[] = {
        {"its own number", [](Seal &) {}, "seal 3 is forged or made with another period's key"},
        {"the key's number", [&](Seal &seal) { seal.seq = left->seq; }, "seal 3 is numbered 3 in its period, but 2 comes after the seal before it"},
    };
    for (const auto &remake : remakes) {
        SCOPED_TRACE(remake.name);
        std::vector<Seal> forged = seals;
        Seal &last = forged.back();
        last.hash = Sha256Hex(bytes.substr(forged[1].length));
        remake.relabel(last);
        MakeSealLine(last, left->key);
        std::string text;
        for (const Seal &seal : forged)
            text += seal.body + " " + seal.mac + "\n";
        test::WriteFile(dir / "a.txt.seal", text);
        const SealVerification verified = VerifySealedFolder(key, dir.Folder(), {}, std::time(nullptr));
        ASSERT_EQ(verified.files.size(), 1u);
        EXPECT_FALSE(verified.files[0].ok);
        EXPECT_NE(verified.files[0].text.find(remake.says), std::string::npos) << verified.files[0].text;
    }
}

// A seal that cannot be written (a full disk) after the key moved past it:
// its key is kept for the next seal, so the numbers along the chain have no
// gap and verify finds nothing wrong once sealing works again.
TEST(JournalSealerTest, ASealThatCannotBeWrittenLeavesNoGapInTheNumbers)
{
    TempDir dir;
    const SealInit init = InitSealedFolder(dir.Folder(), 3600, std::time(nullptr));
    ASSERT_EQ(init.status, SealInit::Sealed) << init.text;
    JournalSealer sealer(dir.Folder());
    std::vector<std::pair<bool, QString>> told;
    QObject::connect(&sealer, &JournalSealer::Notice,
                     [&](bool problem, const QString &text) { told.emplace_back(problem, text); });
    std::string bytes;
    for (int i = 1; i <= 3; ++i) {
        bytes += "ITEM " + std::to_string(i) + "\r\n";
        test::WriteFile(dir / "a.txt", bytes);
        if (i < 3) {
            sealer.SealToEnd(dir / "a.txt");
            continue;
        }
        // Room for a new key file, not for one more seal line.
        const std::string seals = test::ReadFile(dir / "a.txt.seal");
        test::FullDisk disk(0, seals.size() + 10);
        ASSERT_TRUE(disk.Ok());
        sealer.SealToEnd(dir / "a.txt");
        disk.Clear();
        EXPECT_EQ(test::ReadFile(dir / "a.txt.seal"), seals);
    }
    ASSERT_EQ(told.size(), 1u);
    EXPECT_TRUE(told[0].first);
    sealer.SealToEnd(dir / "a.txt");
    ASSERT_EQ(told.size(), 2u);
    EXPECT_FALSE(told[1].first);
    const std::vector<Seal> seals = SealsOf(dir / "a.txt.seal");
    ASSERT_EQ(seals.size(), 3u);
    EXPECT_EQ(seals[2].seq, 2);
    const SealVerification verified =
        VerifySealedFolder(*ParseVerificationKey(init.text), dir.Folder(), {}, std::time(nullptr));
    EXPECT_TRUE(verified.AllOk()) << verified.files.at(0).text;
}

// A folder sealed in the earlier form (the key file holding the period's own
// key, seals without a number MACed with it) still verifies, and sealing goes
// on in it with numbered seals, the key file rewritten in the present form.
TEST(JournalSealerTest, AFolderSealedInTheEarlierFormVerifiesAndSealsOn)
{
    TempDir dir;
    const std::int64_t start = std::time(nullptr);
    const VerificationKey key{start, 3600, {7, 7, 7}};
    test::WriteFile(dir / kSealKeyFileName, "tillscribe-seal-key 1\nstart " + std::to_string(start)
                                                + "\nperiod 3600\nnumber 0\nkey " + Hex(key.seed.data(), 32) + "\n");
    test::WriteFile(dir / "a.txt", "ITEM 1\r\n");
    const std::string body =
        "TS1 0 " + std::to_string(start) + " 8 a.txt " + Sha256Hex("ITEM 1\r\n") + " - " + std::string(64, '0');
    unsigned char mac[crypto_auth_hmacsha256_BYTES];
    crypto_auth_hmacsha256(mac, reinterpret_cast<const unsigned char *>(body.data()), body.size(), key.seed.data());
    test::WriteFile(dir / "a.txt.seal", body + " " + Hex(mac, sizeof mac) + "\n");
    ASSERT_TRUE(VerifySealedFolder(key, dir.Folder(), {}, start).AllOk());

    {
        JournalSealer sealer(dir.Folder());
        test::WriteFile(dir / "a.txt", "ITEM 1\r\nITEM 2\r\n");
        sealer.SealToEnd(dir / "a.txt");
    }
    const std::vector<Seal> seals = SealsOf(dir / "a.txt.seal");
    ASSERT_EQ(seals.size(), 2u);
    EXPECT_EQ(seals[0].version, 1);
    EXPECT_EQ(seals[1].version, 2);
    EXPECT_EQ(seals[1].seq, 0);
    EXPECT_EQ(seals[1].prevMac, seals[0].mac);
    EXPECT_EQ(test::ReadFile(dir / kSealKeyFileName).rfind("tillscribe-seal-key 2\n", 0), 0u);
    const SealVerification verified = VerifySealedFolder(key, dir.Folder(), {}, std::time(nullptr));
    EXPECT_TRUE(verified.AllOk()) << verified.files.at(0).text;
}

// The seal file of the file being sealed, taken away by another program
// between two seals: told once, with the file named, and a new seal file
// started whose first seal both checks report as a seal file started again.
TEST(JournalSealerTest, ASealFileTakenAwayIsToldAndStartedAgain)
{
    const struct {
        const char *name;
        void (*takeAway)(const TempDir &dir);
        const char *told;
    } cases[] = {
        {"deleted", [](const TempDir &dir) { std::filesystem::remove(dir / "a.txt.seal"); },
         "was deleted by another program: the seals it held are gone"},
        {"moved away",
         [](const TempDir &dir) { std::filesystem::rename(dir / "a.txt.seal", dir / "kept elsewhere"); },
         "was moved away by another program"},
        // An older copy put in its place (a restore, an editor's save).
        {"replaced",
         [](const TempDir &dir) {
             std::filesystem::copy_file(dir / "a.txt.seal", dir / "copy");
             std::filesystem::rename(dir / "copy", dir / "a.txt.seal");
         },
         "was replaced by another program (what stood in its place is kept as "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const SealInit init = InitSealedFolder(dir.Folder(), 3600, std::time(nullptr));
        ASSERT_EQ(init.status, SealInit::Sealed) << init.text;
        JournalSealer sealer(dir.Folder());
        std::vector<std::pair<bool, QString>> told;
        QObject::connect(&sealer, &JournalSealer::Notice,
                         [&](bool problem, const QString &text) { told.emplace_back(problem, text); });
        test::WriteFile(dir / "a.txt", "ITEM 1\r\n");
        sealer.SealToEnd(dir / "a.txt");
        test::WriteFile(dir / "a.txt", "ITEM 1\r\nITEM 2\r\n");
        sealer.SealToEnd(dir / "a.txt");
        c.takeAway(dir);
        test::WriteFile(dir / "a.txt", "ITEM 1\r\nITEM 2\r\nITEM 3\r\n");
        sealer.SealToEnd(dir / "a.txt");
        test::WriteFile(dir / "a.txt", "ITEM 1\r\nITEM 2\r\nITEM 3\r\nITEM 4\r\n");
        sealer.SealToEnd(dir / "a.txt");

        ASSERT_EQ(told.size(), 1u);
        EXPECT_TRUE(told[0].first);
        const std::string text = told[0].second.toStdString();
        EXPECT_NE(text.find("The seal file " + dir / "a.txt.seal " + c.told), std::string::npos) << text;
        EXPECT_NE(text.find("goes on in a new"), std::string::npos) << text;
        // The new seal file: its seals from the one after the taking away on.
        const std::vector<Seal> seals = SealsOf(dir / "a.txt.seal");
        ASSERT_EQ(seals.size(), 2u);
        EXPECT_EQ(seals[0].length, 24u);
        EXPECT_EQ(seals[0].prevFile, "a.txt");
        const SealCheck check = CheckWithoutKey(dir / "a.txt");
        EXPECT_EQ(check.state, SealCheck::Broken);
        EXPECT_NE(check.text.find("its seal file was started again"), std::string::npos) << check.text;
        const SealVerification verified =
            VerifySealedFolder(*ParseVerificationKey(init.text), dir.Folder(), {}, std::time(nullptr));
        ASSERT_EQ(verified.files.size(), 1u);
        EXPECT_FALSE(verified.files[0].ok);
        EXPECT_NE(verified.files[0].text.find("its seal file was started again"), std::string::npos)
            << verified.files[0].text;
    }
}

// A seal file that holds anything but seal lines is refused, its line named,
// by the sealer as by the checks (one reader for all).
TEST(JournalSealerTest, ASealFileWithOtherLinesIsRefusedAndNamed)
{
    TempDir dir;
    ASSERT_EQ(InitSealedFolder(dir.Folder(), 3600, std::time(nullptr)).status, SealInit::Sealed);
    {
        JournalSealer sealer(dir.Folder());
        test::WriteFile(dir / "a.txt", "ITEM 1\r\n");
        sealer.SealToEnd(dir / "a.txt");
    }
    const std::string seals = test::ReadFile(dir / "a.txt.seal");
    test::WriteFile(dir / "a.txt.seal", seals + "junk\n");
    JournalSealer sealer(dir.Folder());
    std::vector<QString> told;
    QObject::connect(&sealer, &JournalSealer::Notice, [&](bool, const QString &text) { told.push_back(text); });
    test::WriteFile(dir / "a.txt", "ITEM 1\r\nITEM 2\r\n");
    sealer.SealToEnd(dir / "a.txt");
    ASSERT_EQ(told.size(), 1u);
    EXPECT_TRUE(told[0].contains(QString::fromStdString(dir / "a.txt.seal is damaged: line 2 is not a seal line")))
        << told[0].toStdString();
    EXPECT_EQ(test::ReadFile(dir / "a.txt.seal"), seals + "junk\n");
    EXPECT_EQ(CheckWithoutKey(dir / "a.txt").text, "its seal file a.txt.seal is damaged: line 2 is not a seal line");
}

// A middle file put back as an older copy with its older seals: the next
// file's first seal follows a seal the middle one no longer holds. The
// middle file is named; the next one is whole.
TEST(JournalSealerTest, AnOlderCopyOfAMiddleFileIsTheOneNamed)
{
    TempDir dir, older;
    const SealInit init = InitSealedFolder(dir.Folder(), 3600, std::time(nullptr));
    ASSERT_EQ(init.status, SealInit::Sealed) << init.text;
    {
        JournalSealer sealer(dir.Folder());
        for (const char *name : {"a.txt", "b.txt", "c.txt"}) {
            test::WriteFile(dir / name, "ITEM 1\r\n");
            sealer.SealToEnd(dir / name);
            if (std::string(name) == "b.txt") {
                std::filesystem::copy_file(dir / "b.txt", older / "b.txt");
                std::filesystem::copy_file(dir / "b.txt.seal", older / "b.txt.seal");
            }
            test::WriteFile(dir / name, "ITEM 1\r\nITEM 2\r\n");
            sealer.SealToEnd(dir / name);
        }
    }
    const VerificationKey key = *ParseVerificationKey(init.text);
    ASSERT_TRUE(VerifySealedFolder(key, dir.Folder(), {}, std::time(nullptr)).AllOk());
    for (const char *name : {"b.txt", "b.txt.seal"})
        std::filesystem::copy_file(older / name, dir / name, std::filesystem::copy_options::overwrite_existing);
    const SealVerification verified = VerifySealedFolder(key, dir.Folder(), {}, std::time(nullptr));
    ASSERT_EQ(verified.files.size(), 3u);
    EXPECT_TRUE(verified.files[0].ok) << verified.files[0].text;
    EXPECT_EQ(verified.files[1].name, "b.txt");
    EXPECT_FALSE(verified.files[1].ok);
    EXPECT_EQ(verified.files[1].text, "seals missing from its seal file: seal 1 of c.txt follows a seal of it that is "
                                      "not there (an older copy of b.txt and its seals put back, or its last seals "
                                      "cut away)");
    EXPECT_TRUE(verified.files[2].ok) << verified.files[2].text;
}

} // namespace
