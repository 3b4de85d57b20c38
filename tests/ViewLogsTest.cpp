// The log viewer, offscreen: open, the three searches, save, print.
#include "CaptureWriter.h"
#include "ControlPictures.h"
#include "Cp1252.h"
#include "JournalSeal.h"
#include "JournalSealer.h"
#include "LogText.h"
#include "LogView.h"
#include "MessageBoxes.h"
#include "RecordingBoxes.h"
#include "TestSupport.h"
#include "TillscribeSearchResultsFm.h"
#include "TillscribeViewLogsFm.h"
#include "QtTestSupport.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QPrintDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <atomic>
#include <random>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <pwd.h>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace tillscribe;
using test::PressIn;
using test::ReadFile;
using test::RunWhen;
using test::TempDir;
using test::WriteFile;

namespace {

// FindText returns the index of the first match at or after the start index, or -1. Here
// "Total"(0) space "TOTAL"(6) space "total"(12) space "étÉ"(18) shows three things: case does not
// matter for a to z, starting at 1 skips the hit at 0, and starting at 7 skips the one at 6.
TEST(LogText, MatchingFoldsOnlyAsciiLetters)
{
    const QString text = QStringLiteral("Total TOTAL total \u00e9t\u00c9");
    EXPECT_EQ(FindText(text, "total"), 0);
    EXPECT_EQ(FindText(text, "total", 1), 6);
    EXPECT_EQ(FindText(text, "TOTAL", 7), 12);
    // Non-ASCII characters are matched only exactly, so "ét" finds index 18 while "ÉT" finds
    // nothing, because É is not folded to é.
    EXPECT_EQ(FindText(text, QStringLiteral("\u00e9t")), 18);
    EXPECT_EQ(FindText(text, QStringLiteral("\u00c9T")), -1); // no folding outside ASCII
    // An empty search text finds nothing, rather than matching at index 0.
    EXPECT_EQ(FindText(text, ""), -1);
    // Near misses before the hit, a first character that is not a letter,
    // a hit at the very end, nothing past the end.
    EXPECT_EQ(FindText("tot TOTA totAL", "total"), 9);
    // "1.5" at index 2 is followed by a space instead of '0', so the first hit is "1.50" at index
    // 8. The search text here begins with a digit, which has no case.
    EXPECT_EQ(FindText("a 1.5 b 1.50", "1.50"), 8);
    EXPECT_EQ(FindText("xyz", "YZ"), 1);
    // From index 2 only "z" is left, too short for "YZ". In the next line the search text is
    // longer than the whole text.
    EXPECT_EQ(FindText("xyz", "YZ", 2), -1);
    EXPECT_EQ(FindText("xyz", "xyzz"), -1);
}

TEST(LogText, LineBreaksAndBytesRoundTrip)
{
    // The 14 bytes are a, LF, b, CR, c, CRLF, d, CR, CRLF, NUL, 0x80, 0xFF. Each of LF, a lone CR
    // and CRLF becomes one '\n', giving 5 breaks and 12 characters: a\nb\nc\nd\n\n, then NUL at
    // index 9.
    const QByteArray raw("a\nb\rc\r\nd\r\r\n\0\x80\xff", 14);
    const QString text = LogTextFromBytes(raw);
    EXPECT_EQ(text.count('\n'), 5);
    EXPECT_EQ(text.size(), 12); // NUL kept
    EXPECT_EQ(text.mid(9), QString(QChar(0)) + QChar(0x20AC) + QChar(0xFF)); // Windows-1252, not Latin-1
    // In "\r\r\n\r" the lone CR, the CRLF pair and the trailing CR each give exactly one '\n'.
    EXPECT_EQ(LogTextFromBytes("\r\r\n\r"), "\n\n\n");
    // On the way back every '\n' is written as CRLF and the other characters go back to their
    // Windows-1252 bytes: 12 characters plus 5 extra CR bytes make 17 bytes.
    EXPECT_EQ(LogTextToBytes(text), QByteArray("a\r\nb\r\nc\r\nd\r\n\r\n\0\x80\xff", 17));
}

// Against a byte-by-byte reading: line ends, Windows-1252 bytes and plain
// stretches long enough for the widening done 16 bytes at a time, at every
// alignment.
TEST(LogText, BytesBecomeCharactersAsReadOneByOne)
{
    // The pieces are the bytes the decoder treats specially: CR and LF, the edges of the 0x80–0x9F
    // range where Windows-1252 differs from Latin-1, 0xA0, 0xFF and NUL.
    const char pieces[] = {'\r', '\n', '\x80', '\x9f', '\xa0', '\xff', '\0', 'a'};
    std::mt19937 random(7);
    for (int round = 0; round < 500; ++round) {
        QByteArray bytes;
        // The length is 0 to 79 bytes. About one byte in three is a special piece and the rest are
        // capital letters, so runs of plain bytes long enough for the 16-byte path occur at
        // varying offsets.
        const int length = static_cast<int>(random() % 80);
        for (int i = 0; i < length; ++i)
            bytes += random() % 3 == 0 ? pieces[random() % std::size(pieces)] : static_cast<char>('A' + random() % 26);
        QString expected;
        for (qsizetype i = 0; i < bytes.size(); ++i) {
            const auto c = static_cast<unsigned char>(bytes[i]);
            // A CR directly followed by LF is dropped, and the LF then produces the single line
            // break. Any other CR becomes '\n' by itself on the next step.
            if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')
                continue; // the LF after it is the line break
            expected += c == '\r' ? QString(QChar(u'\n')) : DecodeCp1252(QByteArray(1, static_cast<char>(c)));
        }
        ASSERT_EQ(LogTextFromBytes(bytes), expected) << bytes.toHex().toStdString();
    }
}

TEST(LogText, FindAllEntriesNumberLinesFromZeroAndCutAt4096)
{
    const QString longLine = QString(5000, 'x') + "HIT";
    const QString text = "hit first\nnothing\n" + longLine + "\nlast hit\n";
    const QStringList entries = FindAllEntries(text, "HIT");
    EXPECT_EQ(entries, (QStringList{"0     hit first", "3     last hit"}));
    EXPECT_EQ(FindAllEntries(text, "x").size(), 1);
    EXPECT_EQ(FindAllEntries(text, "x").first(), "2     " + QString(4096, 'x'));
    // A text ending in a line break has no extra empty line to match.
    EXPECT_EQ(FindAllEntries("a\n", "a"), QStringList{"0     a"});
}

// The searches against the plain reading of the matching rule: upper-case
// both, look line by line; random texts of few characters, so that near
// misses, hits at line ends and at the text's end are many.
TEST(LogText, SearchesAgreeWithTheRuleOnRandomTexts)
{
    // The reference upper-casing folds only 'a' to 'z', by subtracting 32 (for example 'a' 97
    // becomes 'A' 65). This matches FindText's rule, so é and É stay different here too.
    const auto upper = [](QString s) {
        for (QChar &c : s)
            if (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
                c = QChar(c.unicode() - 32);
        return s;
    };
    // Eight characters: two letters in both cases, a non-ASCII pair that must not fold, a space
    // and a line break. With so few characters, random texts of up to 39 characters and search
    // texts of 1 to 3 characters produce many hits and near misses.
    const QString alphabet = QStringLiteral("aAbB\u00e9\u00c9 \n");
    std::mt19937 random(19);
    const auto randomText = [&](int length) {
        QString s;
        for (int i = 0; i < length; ++i)
            s += alphabet[static_cast<int>(random() % alphabet.size())];
        return s;
    };
    for (int round = 0; round < 2000; ++round) {
        const QString text = randomText(static_cast<int>(random() % 40));
        const QString what = randomText(1 + static_cast<int>(random() % 3));
        // Every start index is tried, including text.size() itself, where both sides must give -1
        // unless the search text is empty. The random search texts are never empty.
        for (qsizetype from = 0; from <= text.size(); ++from)
            ASSERT_EQ(FindText(text, what, from), upper(text).indexOf(upper(what), from))
                << text.toStdString() << " / " << what.toStdString() << " from " << from;
        QStringList expected;
        // Splitting on '\n' numbers the lines from zero, the same way FindAllEntries does. A text
        // ending in '\n' gives a trailing empty piece, which the check below drops.
        const QStringList lines = text.split(QLatin1Char('\n'));
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (i == lines.size() - 1 && lines[i].isEmpty())
                break; // no extra empty line after a final line break
            if (upper(lines[i]).contains(upper(what)))
                expected << QString::number(i) + "     " + lines[i];
        }
        ASSERT_EQ(FindAllEntries(text, what), expected) << text.toStdString() << " / " << what.toStdString();
    }
}

class ViewLogsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Message boxes go to the recorder instead of appearing on screen. Each question gets the
        // answer in boxes.answerYes, which the tests below treat as No until it is set.
        SetMessageBoxes(&boxes);
        ViewLogsServices services;
        services.chooseFileToOpen = [this] { return QString::fromStdString(toOpen); };
        services.chooseFileToSave = [this] { return QString::fromStdString(toSave); };
        // Each call counts one dialog and picks queue "pdf" with 2 copies, the same choice that
        // PrintCommand turns into "-d pdf -n 2" in PrintSendsTheFileOnlyWhenThereIsOne.
        services.choosePrinter = [this]() -> std::optional<PrintChoice> {
            ++printDialogs;
            return PrintChoice{"pdf", 2, {}};
        };
        services.printFile = [this](const PrintChoice &, const QString &file) {
            printed << file;
            return true;
        };
        // When realResultsWindows is set, a real results window is made as a child of the owner,
        // so a test can find it with findChildren. Otherwise the entries, search text and file
        // name are only recorded.
        services.showSearchResults = [this](QWidget *owner, const QStringList &entries, const QString &what,
                                            const QString &name) {
            if (realResultsWindows)
                new TfrmTillscribeSearchResults(owner, entries, what, name);
            else
                results.push_back({entries, what, name});
        };
        viewer = std::make_unique<TfrmTillscribeViewLogs>(nullptr, services);
    }
    void TearDown() override
    {
        // The viewer is destroyed while the recorder is still installed, so any box shown during
        // that destruction is recorded rather than shown for real.
        viewer.reset();
        SetMessageBoxes(nullptr);
    }
    // The file is written into the temporary folder first, so the Open menu item, through
    // chooseFileToOpen, reads exactly these bytes.
    void Open(const std::string &name, const std::string &bytes)
    {
        WriteFile(dir / name, bytes);
        toOpen = dir / name;
        viewer->mnuFileOpen->trigger();
    }
    // The memo's selection start and end, converted to int so they compare with std::make_pair of
    // int literals.
    std::pair<int, int> Selection() const
    {
        return {static_cast<int>(viewer->memLog->SelectionStart()), static_cast<int>(viewer->memLog->SelectionEnd())};
    }
    struct Results {
        QStringList entries;
        QString what, name;
    };

    TempDir dir;
    test::RecordingBoxes boxes;
    std::string toOpen, toSave;
    int printDialogs = 0;
    QStringList printed;
    std::vector<Results> results;
    bool realResultsWindows = false;
    std::unique_ptr<TfrmTillscribeViewLogs> viewer;
};

// The question the viewer asks when Find Again reaches the end of the text, checked word for word
// by the tests below.
const QString kEnd = "Reached end of document, do you want to continue from the begininning?";

// In "AAAA" the second "aa" is found at 2–4, not at 1–3, because the next search starts at the end
// of the current hit. The third search finds nothing after index 4 and asks whether to start over.
TEST_F(ViewLogsTest, HitsNeverOverlapAndTheEndAsks)
{
    Open("a.txt", "AAAA");
    viewer->edtSearch->setText("aa");
    viewer->btnSearch->click();
    EXPECT_EQ(Selection(), std::make_pair(0, 2));
    viewer->btnAgain->click();
    EXPECT_EQ(Selection(), std::make_pair(2, 4));
    viewer->btnAgain->click(); // No: nothing changes
    EXPECT_EQ(boxes.shown, QStringList{kEnd});
    EXPECT_EQ(Selection(), std::make_pair(2, 4));
    boxes.answerYes = true;
    viewer->btnAgain->click();
    // With Yes the search starts again from the top and finds the first hit once more.
    EXPECT_EQ(Selection(), std::make_pair(0, 2));
}

TEST_F(ViewLogsTest, FindNextStartsAtTheCaret)
{
    // After loading, the CRLFs are single '\n' characters, so the lines start at offsets 0, 10 and
    // 20. Down then two Rights puts the caret at 12, inside "total two".
    Open("a.txt", "total one\r\ntotal two\r\ntotal three\r\n");
    QTest::keyClick(viewer->memLog, Qt::Key_Down);
    QTest::keyClick(viewer->memLog, Qt::Key_Right);
    QTest::keyClick(viewer->memLog, Qt::Key_Right); // inside the second line
    ASSERT_EQ(Selection(), std::make_pair(12, 12));
    viewer->edtSearch->setText("TOTAL");
    viewer->mnuFindFindAgain->trigger();
    // Find Again looks from the caret at 12. The "total" at 10 began before it, so the hit is the
    // third line's "total" at 20–25.
    EXPECT_EQ(Selection(), std::make_pair(20, 25));
}

// With an empty search box every menu search is refused with "not found". Find Again also asks
// about wrapping first, and with Yes the wrapped search fails again, which gives four boxes from
// three menu items.
TEST_F(ViewLogsTest, EmptySearchBoxThroughTheMenu)
{
    Open("a.txt", "text");
    boxes.answerYes = true;
    viewer->mnuFindFindFirst->trigger();
    viewer->mnuFindFindAgain->trigger();
    viewer->FindAll1->trigger();
    const QString notFound = "Search String '' not found.";
    EXPECT_EQ(boxes.shown, (QStringList{notFound, kEnd, notFound, notFound}));
    // With the box empty the search button is disabled and Close is the default button, so Return
    // goes to Close.
    EXPECT_FALSE(viewer->btnSearch->isEnabled());
    EXPECT_TRUE(viewer->btnClose->isDefault());
}

TEST_F(ViewLogsTest, EnterFindsFirstThenNext)
{
    // "TOTAL" sits at 2–7 and "total" at 10–15, so two presses of Return must hit both, first
    // through Find First and then through Find Again once that button is the default.
    Open("a.txt", "x TOTAL y total");
    viewer->show();
    QTest::keyClicks(viewer->edtSearch, "total");
    EXPECT_TRUE(viewer->btnSearch->isDefault());
    QTest::keyClick(viewer->edtSearch, Qt::Key_Return);
    EXPECT_EQ(Selection(), std::make_pair(2, 7));
    EXPECT_TRUE(viewer->btnAgain->isDefault());
    QTest::keyClick(viewer->edtSearch, Qt::Key_Return);
    EXPECT_EQ(Selection(), std::make_pair(10, 15));
    QTest::keyClick(viewer->edtSearch, Qt::Key_L);
    EXPECT_TRUE(viewer->btnSearch->isDefault()); // changed text: Find First again
}

TEST_F(ViewLogsTest, SizeLimitAndHeldFiles)
{
    // 750000 bytes is the largest size that still opens. One byte more is refused, and the file
    // shown before stays loaded with its title.
    Open("limit.txt", std::string(750000, 'x'));
    EXPECT_EQ(viewer->Text().size(), 750000);
    EXPECT_EQ(viewer->windowTitle(), "TILLSCRIBE - View Logs - limit.txt");
    Open("over.txt", std::string(750001, 'x'));
    EXPECT_EQ(boxes.shown, QStringList{"File too large to open"});
    EXPECT_EQ(viewer->windowTitle(), "TILLSCRIBE - View Logs - limit.txt"); // unchanged
    EXPECT_EQ(viewer->Text().size(), 750000);

    // The capture station holds its file: refused, and the viewer is emptied.
    CaptureWriter capture;
    // With capture on, the capture writer holds capture.txt, and opening that file is refused.
    capture.SetCaptureFile(dir / "capture.txt");
    capture.SetCapture(cmOn);
    toOpen = dir / "capture.txt";
    viewer->mnuFileOpen->trigger();
    EXPECT_EQ(boxes.shown.last(), "Cannot Open, File Already in Use");
    EXPECT_EQ(viewer->windowTitle(), "TILLSCRIBE - View Logs - No File Selected");
    // Unlike the too-large case, this refusal also empties the viewer and forgets its file name.
    EXPECT_TRUE(viewer->Text().isEmpty());
    EXPECT_TRUE(viewer->FLogFile.isEmpty());
    capture.SetCapture(cmOff);
    // toOpen still names capture.txt; once capture is off the same file opens.
    viewer->mnuFileOpen->trigger();
    EXPECT_EQ(viewer->windowTitle(), "TILLSCRIBE - View Logs - capture.txt");

    // A name with no file behind it gets the same message as a held file.
    toOpen = dir / "vanished.txt";
    viewer->mnuFileOpen->trigger();
    EXPECT_EQ(boxes.shown.last(), "Cannot Open, File Already in Use");
}

// A file with seals beside it: the title tells what they say without the
// key; the caption (the file's name, used elsewhere) stays as it was.
TEST_F(ViewLogsTest, TitleTellsWhetherTheFileMatchesItsSeals)
{
    // Seals are set up for the temporary folder before anything is sealed; the test stops at once
    // if they cannot be.
    ASSERT_EQ(InitSealedFolder(dir.Folder(), 900, std::time(nullptr)).status, SealInit::Sealed);
    const std::string journal = "ITEM 1   1.00\r\nITEM 2   2.00\r\nTOTAL   3.00\r\n";
    // The first 15 bytes are exactly the line "ITEM 1   1.00\r\n", so the first seal covers one
    // line and the second covers the rest, through byte 44.
    WriteFile(dir / "12_9_2025_1.txt", journal.substr(0, 15));
    JournalSealer sealer(dir.Folder());
    sealer.SealToEnd(dir / "12_9_2025_1.txt");
    WriteFile(dir / "12_9_2025_1.txt", journal);
    sealer.SealToEnd(dir / "12_9_2025_1.txt");

    toOpen = dir / "12_9_2025_1.txt";
    viewer->mnuFileOpen->trigger();
    const QString title = viewer->windowTitle();
    // The whole journal is 15 + 15 + 14 = 44 bytes, all sealed, so the title reports byte 44
    // followed by the time of the seal.
    EXPECT_TRUE(title.startsWith("TILLSCRIBE - View Logs - 12_9_2025_1.txt - matches its seals: sealed through byte "
                                 + QString::number(journal.size()) + " at "))
        << title.toStdString();
    EXPECT_EQ(viewer->Caption(), "TILLSCRIBE - View Logs - 12_9_2025_1.txt");

    std::string changed = journal;
    changed[20] = '7';
    WriteFile(dir / "12_9_2025_1.txt", changed);
    viewer->mnuFileOpen->trigger();
    EXPECT_TRUE(viewer->windowTitle().startsWith(
        "TILLSCRIBE - View Logs - 12_9_2025_1.txt - DOES NOT MATCH ITS SEALS: changed within lines 2-3 (bytes 16-"))
        << viewer->windowTitle().toStdString();

    // Six bytes after the last sealed byte still count as a match, and the title reports them
    // separately.
    WriteFile(dir / "12_9_2025_1.txt", journal + "ITEM 3");
    viewer->mnuFileOpen->trigger();
    EXPECT_NE(viewer->windowTitle().indexOf(" - matches its seals: 6 bytes after the last seal ("), -1)
        << viewer->windowTitle().toStdString();

    Open("plain.txt", "no seals");
    EXPECT_EQ(viewer->windowTitle(), "TILLSCRIBE - View Logs - plain.txt");
}

TEST_F(ViewLogsTest, SaveAsWritesCrLfByteForByte)
{
    // The 19 bytes hold an LF, a lone CR, a NUL and a final LF. Saving writes each break as CRLF
    // and keeps the NUL, giving 22 bytes.
    Open("lf.txt", std::string("one\ntwo\rthree\0end\n", 19));
    toSave = dir / "saved.txt";
    viewer->SaveAs1->trigger();
    EXPECT_EQ(ReadFile(dir / "saved.txt"), std::string("one\r\ntwo\r\nthree\0end\r\n", 22));
    EXPECT_EQ(viewer->windowTitle(), "TILLSCRIBE - View Logs - saved.txt");

    // An existing file makes the viewer ask before replacing it. With the recorder's default No,
    // both the file and the title stay as they were.
    WriteFile(dir / "keep.txt", "keep");
    toSave = dir / "keep.txt";
    viewer->SaveAs1->trigger(); // asked, answered No
    EXPECT_EQ(boxes.shown, QStringList{"File already exists. Do you want to replace it?"});
    EXPECT_EQ(ReadFile(dir / "keep.txt"), "keep");
    EXPECT_EQ(viewer->windowTitle(), "TILLSCRIBE - View Logs - saved.txt");

    // A folder that does not exist gets the same message as a file in use.
    toSave = dir / "no-such-folder/x.txt";
    viewer->SaveAs1->trigger();
    EXPECT_EQ(boxes.shown.last(), "Cannot save, file already in use");
}

// Saving over what someone planted at the name: a pipe never holds the
// window up, and another user's link is not followed.
TEST_F(ViewLogsTest, SaveAsNeitherWaitsOnAPipeNorWritesThroughAStrangersLink)
{
    Open("journal.txt", "TOTAL\r\n");
    boxes.answerYes = true;
    // The FIFO has no reader, so a plain blocking open for writing would wait forever. The test
    // only needs the save to be refused and the call to return.
    ASSERT_EQ(::mkfifo((dir / "pipe.txt").c_str(), 0644), 0);
    toSave = dir / "pipe.txt";
    viewer->SaveAs1->trigger(); // "replace it?" answered Yes
    EXPECT_EQ(boxes.shown.last(), "Cannot save, file already in use");

    WriteFile(dir / "victim", "precious");
    std::filesystem::create_symlink(dir / "victim", dir / "link.txt");
    // The link gets owner 65534, not this process's user. The assert requires lchown to succeed,
    // so the test needs rights to change ownership.
    ASSERT_EQ(::lchown((dir / "link.txt").c_str(), 65534, 65534), 0);
    toSave = dir / "link.txt";
    viewer->SaveAs1->trigger();
    EXPECT_EQ(boxes.shown.last(), "Cannot save, file already in use");
    // The file the link points to keeps its bytes, so the save neither wrote through the link nor
    // replaced its target.
    EXPECT_EQ(ReadFile(dir / "victim"), "precious");
}

TEST_F(ViewLogsTest, FindAllHandsEntriesAndNameToTheResultsWindow)
{
    Open("journal.txt", "TOTAL 1\r\nCASH\r\nsubtotal\r\n");
    viewer->edtSearch->setText("total");
    viewer->btnFindAll->click();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].entries, (QStringList{"0     TOTAL 1", "2     subtotal"}));
    EXPECT_EQ(results[0].what, "total");
    EXPECT_EQ(results[0].name, "journal.txt");
    EXPECT_EQ(Selection(), std::make_pair(0, 0)); // untouched
}

TEST_F(ViewLogsTest, PrintSendsTheFileOnlyWhenThereIsOne)
{
    // Print with no file open still asks for a printer but sends nothing and shows no message.
    viewer->btnPrintClick();
    EXPECT_EQ(printDialogs, 1);
    EXPECT_TRUE(printed.isEmpty());
    EXPECT_TRUE(boxes.shown.isEmpty());
    Open("p.txt", "print me");
    viewer->mnuFilePrint->trigger();
    EXPECT_EQ(printed, QStringList{QString::fromStdString(dir / "p.txt")});
    // "--" ends the options, so a file name starting with '-' reaches lp as a name and is not read
    // as an option.
    EXPECT_EQ(PrintCommand({"pdf", 2, {}}, "/tmp/-odd name.txt"),
              (QStringList{"-d", "pdf", "-n", "2", "--", "/tmp/-odd name.txt"}));
    // An empty queue name leaves out "-d", so lp's default queue is used, and 0 copies becomes "-n
    // 1".
    EXPECT_EQ(PrintCommand({"", 0, {}}, "f"), (QStringList{"-n", "1", "--", "f"}));
}

TEST_F(ViewLogsTest, NewAndSelectAll)
{
    // "abc\r\ndef" loads as 7 characters, the CRLF counting as one '\n'.
    Open("a.txt", "abc\r\ndef");
    viewer->SelectAll1->trigger();
    EXPECT_EQ(Selection(), std::make_pair(0, 7));
    viewer->New1->trigger();
    EXPECT_TRUE(viewer->Text().isEmpty());
    EXPECT_TRUE(viewer->FLogFile.isEmpty());
    EXPECT_EQ(viewer->windowTitle(), "TILLSCRIBE - View Logs - No File Selected");
}


TEST_F(ViewLogsTest, EditKeysActOnTheMemoFromTheSearchBoxAndCopyTheFilesCharacters)
{
    // The text loads as "A", SOH, "B", tab, "C", '\n', "line two", '\n', which is 15 characters,
    // and "line" starts at offset 6.
    Open("a.txt", std::string("A\x01" "B\tC\r\nline two\r\n"));
    viewer->show();
    viewer->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(viewer.get()));
    QClipboard *clipboard = QApplication::clipboard();
    clipboard->setText("before");

    QTest::keyClicks(viewer->edtSearch, "LINE");
    QTest::keyClick(viewer->edtSearch, Qt::Key_Return); // Find First leaves the focus in the box
    ASSERT_EQ(QApplication::focusWidget(), viewer->edtSearch);
    // Ctrl+C typed in the search box copies the memo's selection "line" as it stands in the file,
    // not the box's text "LINE".
    QTest::keyClick(viewer->edtSearch, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(clipboard->text(), "line");

    // Ctrl+A typed in the search box selects the whole memo and moves the focus there, leaving the
    // box's text alone.
    QTest::keyClick(viewer->edtSearch, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(Selection(), std::make_pair(0, 15));
    EXPECT_EQ(QApplication::focusWidget(), viewer->memLog);
    EXPECT_EQ(viewer->edtSearch->text(), "LINE");
    // The memo draws the control code as a picture; the clipboard gets the code.
    EXPECT_EQ(viewer->memLog->LineShown(0).at(1), QChar(0x2401));
    QTest::keyClick(viewer->memLog, Qt::Key_C, Qt::ControlModifier);
    // The clipboard gets the raw SOH byte and a '\n' for each break, not the CRLF from the file.
    EXPECT_EQ(clipboard->text(), QString::fromLatin1("A\x01" "B\tC\nline two\n"));
}

// The memo worked with keys: a tab and a control code are one character
// each, Up and Down keep the column, Shift selects, and the window's menu
// keys copy and select all.
TEST_F(ViewLogsTest, MemoCaretAndSelectionByKeys)
{
    // The offsets are: "TOTAL\t12.50" 0–10 with its break at 11, "CASH\x01 20.00" 12–22 with its
    // break at 23, "CHANGE  7.50" 24–35 with its break at 36, and the empty last line at 37.
    Open("a.txt", std::string("TOTAL\t12.50\r\nCASH\x01 20.00\r\nCHANGE  7.50\r\n"));
    viewer->show();
    viewer->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(viewer.get()));
    LogView *memo = viewer->memLog;
    EXPECT_EQ(memo->LineCount(), 4); // the empty line after the last break
    memo->setFocus();
    const auto press = [memo](Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(memo, key, modifiers);
    };
    press(Qt::Key_End);
    EXPECT_EQ(Selection(), std::make_pair(11, 11));
    // The tab reaches cell 8: the line is 13 cells wide, wider than the next two.
    EXPECT_EQ(memo->CellRect(6).left() - memo->CellRect(0).left(), 8 * memo->CellRect(0).width());
    // The caret keeps column 13 from the first line. The second line is only 11 cells wide, so the
    // caret stops at its end, 23.
    press(Qt::Key_Down);
    EXPECT_EQ(Selection(), std::make_pair(23, 23));
    press(Qt::Key_Down);
    // The third line is 12 cells wide, still short of column 13, so the caret again stops at the
    // line's end, 36.
    EXPECT_EQ(Selection(), std::make_pair(36, 36));
    press(Qt::Key_Home);
    press(Qt::Key_Right, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(Selection(), std::make_pair(24, 32)); // "CHANGE  "
    // Shift+Up from 32 (column 8) goes to column 8 of the line above, 12 + 8 = 20. The selection
    // keeps its far end at 24, which gives ".00\n".
    press(Qt::Key_Up, Qt::ShiftModifier);
    EXPECT_EQ(Selection(), std::make_pair(20, 24)); // back to cell 8 of the line above
    EXPECT_EQ(memo->SelectedText(), ".00\n");
    QClipboard *clipboard = QApplication::clipboard();
    clipboard->setText("before");
    press(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(clipboard->text(), ".00\n");
    // Left with a selection collapses it to its start, 20, without moving one further.
    press(Qt::Key_Left);
    EXPECT_EQ(Selection(), std::make_pair(20, 20));
    press(Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(Selection(), std::make_pair(37, 37));
    press(Qt::Key_Home, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(Selection(), std::make_pair(0, 37));
    // After Ctrl+Shift+Home selected everything, Right leaves the caret at the end, 37. Shift+Left
    // then selects only the last line break.
    press(Qt::Key_Right);
    press(Qt::Key_Left, Qt::ShiftModifier);
    EXPECT_EQ(memo->SelectedText(), "\n"); // the line break counts one
    clipboard->setText("before");
    viewer->New1->trigger();
    EXPECT_EQ(Selection(), std::make_pair(0, 0));
    EXPECT_EQ(memo->LineCount(), 1);
    press(Qt::Key_C, Qt::ControlModifier); // nothing selected: nothing copied
    EXPECT_EQ(clipboard->text(), "before");

    // A long text: the caret stays in sight.
    std::string lines;
    // 2000 lines plus the empty line after the last break make the last line index 2000, far more
    // than one page, so scrolling has to follow the caret.
    for (int i = 0; i < 2000; ++i)
        lines += "ITEM " + std::to_string(i) + "\r\n";
    Open("long.txt", lines);
    memo->setFocus();
    const auto caretInSight = [memo] { return memo->viewport()->rect().contains(memo->CellRect(memo->Caret())); };
    press(Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(memo->LineOf(memo->Caret()), 2000);
    EXPECT_TRUE(caretInSight());
    press(Qt::Key_PageUp);
    press(Qt::Key_PageUp);
    const qsizetype line = memo->LineOf(memo->Caret());
    EXPECT_LT(line, 1990);
    EXPECT_TRUE(caretInSight());
    press(Qt::Key_PageDown);
    EXPECT_GT(memo->LineOf(memo->Caret()), line);
    EXPECT_TRUE(caretInSight());
    press(Qt::Key_Home, Qt::ControlModifier);
    // Ctrl+Home scrolls back to the very top as well as moving the caret.
    EXPECT_EQ(memo->verticalScrollBar()->value(), 0);
}

// The memo worked with the mouse, and the selection drawn while the search
// box has the focus.
TEST_F(ViewLogsTest, MemoMouseSelectsAndTheSelectionShowsWithoutFocus)
{
    // The offsets are: "first line" 0–9 with its break at 10, "TOTAL" 11–15, "12.50" 17–21 with
    // its break at 22, and "last" 23–26.
    Open("a.txt", "first line\r\nTOTAL 12.50\r\nlast\r\n");
    viewer->show();
    viewer->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(viewer.get()));
    LogView *memo = viewer->memLog;
    QWidget *page = memo->viewport();
    // A point 1 pixel right of and 2 pixels below a cell's top-left corner stays inside the cell
    // near its left edge, so a click there puts the caret just before that offset.
    const auto leftEdge = [memo](qsizetype offset) { return memo->CellRect(offset).topLeft() + QPoint(1, 2); };

    // Double-clicking offset 13, inside "TOTAL", selects the whole word, 11–16.
    QTest::mouseDClick(page, Qt::LeftButton, {}, memo->CellRect(13).center());
    EXPECT_EQ(Selection(), std::make_pair(11, 16)); // the word TOTAL
    EXPECT_EQ(QApplication::focusWidget(), memo);
    QTest::mouseClick(page, Qt::LeftButton, {}, leftEdge(2));
    EXPECT_EQ(Selection(), std::make_pair(2, 2));
    QTest::mouseClick(page, Qt::LeftButton, Qt::ShiftModifier, leftEdge(14));
    EXPECT_EQ(Selection(), std::make_pair(2, 14));
    QTest::mousePress(page, Qt::LeftButton, {}, leftEdge(23));
    QTest::mouseMove(page, leftEdge(27));
    QTest::mouseRelease(page, Qt::LeftButton, {}, leftEdge(27));
    EXPECT_EQ(Selection(), std::make_pair(23, 27)); // "last"

    // Find First leaves the focus in the search box; the hit is drawn selected.
    QTest::keyClicks(viewer->edtSearch, "total");
    QTest::keyClick(viewer->edtSearch, Qt::Key_Return);
    ASSERT_EQ(Selection(), std::make_pair(11, 16));
    ASSERT_EQ(QApplication::focusWidget(), viewer->edtSearch);
    EXPECT_EQ(page->cursor().shape(), Qt::IBeamCursor); // the busy pointer gone, the text's own back
    const QImage shown = page->grab().toImage();
    // The grab can have more pixels than the widget at a device pixel ratio above 1, so widget
    // coordinates are scaled into the image. A range counts as highlighted when more than half of
    // its cells' pixels have the exact highlight color.
    const auto highlighted = [&](qsizetype from, qsizetype to) {
        const QRect cells = memo->CellRect(from).united(memo->CellRect(to - 1));
        const QRgb highlight = memo->palette().color(QPalette::Highlight).rgb();
        int count = 0;
        for (int y = cells.top(); y <= cells.bottom(); ++y)
            for (int x = cells.left(); x <= cells.right(); ++x)
                count += shown.pixel(x * shown.width() / page->width(), y * shown.height() / page->height()) == highlight;
        return count * 2 > cells.width() * cells.height();
    };
    EXPECT_TRUE(highlighted(11, 16));
    // "12.50", at 17–22 on the same line, must not be drawn as selected.
    EXPECT_FALSE(highlighted(17, 22));
}

// Each character stands in the cell the caret, the selection and the mouse
// take it to be in, however far along its line.
TEST_F(ViewLogsTest, MemoDrawsEachCharacterInItsCell)
{
    // The 40 spaces draw no ink, so any pixel on that row that differs from the background belongs
    // to the X at offset 40.
    Open("a.txt", std::string(40, ' ') + "X\r\n");
    viewer->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(viewer.get()));
    LogView *memo = viewer->memLog;
    QWidget *page = memo->viewport();
    const QImage shown = page->grab().toImage().scaled(page->size());
    const QRect cell = memo->CellRect(40);
    const QRgb base = memo->palette().color(QPalette::Base).rgb();
    int inkLeft = page->width(), inkRight = -1;
    for (int y = cell.top(); y <= cell.bottom(); ++y)
        for (int x = 0; x < page->width(); ++x)
            if (shown.pixel(x, y) != base) {
                inkLeft = std::min(inkLeft, x);
                inkRight = std::max(inkRight, x);
            }
    ASSERT_GE(inkRight, 0) << "nothing drawn";
    // A pixel of slack on each side allows for antialiasing at the glyph's edges.
    EXPECT_GE(inkLeft, cell.left() - 1);
    EXPECT_LE(inkRight, cell.right() + 1);
}

// Control codes show as symbols in their cells whatever fonts the machine
// has (few hold the standard pictures, and one without any showed empty
// cells): each cell inked, and no two codes alike.
TEST_F(ViewLogsTest, MemoDrawsControlCodesAsSymbols)
{
    // NUL is added as a separate one-character string, because building a std::string from a C
    // string stops at the first NUL.
    const std::string codes = std::string("\x1b\x01\x07", 3) + std::string(1, '\0') + "\x1f\x7f";
    Open("codes.txt", "A" + codes + "B\r\n");
    viewer->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(viewer.get()));
    LogView *memo = viewer->memLog;
    QWidget *page = memo->viewport();
    const QImage shown = page->grab().toImage().scaled(page->size());
    const QRgb base = memo->palette().color(QPalette::Base).rgb();
    std::vector<QImage> cells;
    // Offsets 1 to 6 hold the six codes after the leading "A". Each cell must have ink and differ
    // from every cell checked before it.
    for (qsizetype at = 1; at <= static_cast<qsizetype>(codes.size()); ++at) {
        const QImage cell = shown.copy(memo->CellRect(at));
        int ink = 0;
        for (int y = 0; y < cell.height(); ++y)
            for (int x = 0; x < cell.width(); ++x)
                ink += cell.pixel(x, y) != base;
        EXPECT_GT(ink, 0) << "control code " << int(codes[at - 1]) << " drawn as an empty cell";
        for (const QImage &other : cells)
            EXPECT_NE(cell, other) << "control code " << int(codes[at - 1]) << " drawn like another";
        cells.push_back(cell);
    }
    EXPECT_EQ(ControlCodeName(0x1b), "ESC");
    EXPECT_EQ(ControlCodeName(0), "NUL");
    EXPECT_EQ(ControlCodeName(0x7f), "DEL");
}

// Opens a FIFO for writing whenever someone has it open for reading: that
// frees a reader stuck in open() and records that there was one.
class FifoWatch {
public:
    // With O_NONBLOCK, opening a FIFO for writing fails while no one has it open for reading, so a
    // descriptor here means a reader was present. Opening and closing it also lets a reader that
    // is blocked in open() continue.
    explicit FifoWatch(std::string path)
        : thread_([this, path] {
              while (!stop_) {
                  const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
                  if (fd >= 0) {
                      readerSeen_ = true;
                      ::close(fd);
                  }
                  // The FIFO is checked about every 20 ms until stop_ is set.
                  std::this_thread::sleep_for(std::chrono::milliseconds(20));
              }
          })
    {
    }
    // Setting stop_ before the join lets the loop end after at most one more sleep.
    ~FifoWatch()
    {
        stop_ = true;
        thread_.join();
    }
    bool ReaderSeen() const { return readerSeen_; }

private:
    std::atomic<bool> stop_{false};
    std::atomic<bool> readerSeen_{false};
    // Members are built in declaration order, so both flags exist before the thread starts and
    // reads them.
    std::thread thread_;
};

TEST_F(ViewLogsTest, OnlyRegularFilesAreOpenedOrWritten)
{
    const std::string fifo = dir / "journal.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ::mkdir((dir / "folder.txt").c_str(), 0700);
    FifoWatch watch(fifo);
    // A FIFO, a folder whose name ends in ".txt", and a device are each refused with the in-use
    // message.
    for (const std::string &special : {fifo, dir / "folder.txt", std::string("/dev/null")}) {
        // A normal file is loaded before each attempt, so the check that the viewer is emptied
        // shows something actually changed.
        Open("before.txt", "shown before");
        boxes.shown.clear();
        toOpen = special;
        viewer->mnuFileOpen->trigger();
        EXPECT_EQ(boxes.shown, QStringList{"Cannot Open, File Already in Use"}) << special;
        EXPECT_EQ(viewer->windowTitle(), "TILLSCRIBE - View Logs - No File Selected") << special;
        EXPECT_TRUE(viewer->Text().isEmpty()) << special;
    }
    Open("before.txt", "shown before");
    toSave = fifo;
    boxes.answerYes = true; // replace it: yes
    boxes.shown.clear();
    viewer->SaveAs1->trigger();
    // The FIFO exists, so the viewer asks before replacing it. The Yes answer still leads to a
    // refusal, and the title keeps the file that was loaded.
    EXPECT_EQ(boxes.shown, (QStringList{"File already exists. Do you want to replace it?",
                                        "Cannot save, file already in use"}));
    EXPECT_EQ(viewer->windowTitle(), "TILLSCRIBE - View Logs - before.txt");
    // The watch would have seen any open of the FIFO for reading during the opens and the save
    // above.
    EXPECT_FALSE(watch.ReaderSeen()) << "the viewer opened the named pipe";
}

TEST_F(ViewLogsTest, SearchTextsAndFileNamesShowAsTyped)
{
    // A real message box: the search text is not read as markup.
    SetMessageBoxes(nullptr);
    QString label;
    Qt::TextFormat format = Qt::AutoText;
    RunWhen("the message box", [] { return qobject_cast<QMessageBox *>(QApplication::activeModalWidget()); }, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        auto *text = box->findChild<QLabel *>("qt_msgbox_label");
        label = text->text();
        format = text->textFormat();
        PressIn(box, Qt::Key_Return);
    });
    viewer->edtSearch->setText("<b>x</b><hr>");
    viewer->btnSearch->click(); // returns once the box is answered
    SetMessageBoxes(&boxes);
    EXPECT_EQ(label, "Search String '<b>x</b><hr>' not found.");
    EXPECT_EQ(format, Qt::PlainText);

    // A file name in the caption, in the results window's title and passed on.
    realResultsWindows = true;
    Open("<b>a<hr>[*].txt", "TOTAL");
    viewer->show();
    // The window handle's title shows the name exactly as typed, including "<b>", "<hr>" and
    // "[*]". In a QWidget window title "[*]" is otherwise read as the modified-mark placeholder.
    EXPECT_EQ(viewer->windowHandle()->title(), "TILLSCRIBE - View Logs - <b>a<hr>[*].txt");
    viewer->edtSearch->setText("total");
    viewer->btnFindAll->click();
    const auto windows = viewer->findChildren<TfrmTillscribeSearchResults *>();
    ASSERT_EQ(windows.size(), 1);
    EXPECT_EQ(windows.first()->lblTitle->text(), "Search Results - <b>a<hr>[*].txt");
    EXPECT_EQ(windows.first()->lblTitle->textFormat(), Qt::PlainText);
}

} // namespace

namespace {

// Where cups-pdf writes the PDFs of this process's jobs: its "Out" setting
// (the queue's own file over the common one), ${HOME} and ${USER} being
// those of the job's owner in the user database, whatever $HOME says.
QString CupsPdfFolder()
{
    // The default "Out" folder, used when neither configuration file sets one.
    std::string out = "/var/spool/cups-pdf/${USER}";
    // The queue's own file is read after the common one, so its "Out" line wins. A file that
    // cannot be opened simply gives no lines.
    for (const char *name : {"/etc/cups/cups-pdf.conf", "/etc/cups/cups-pdf-TillscribePDF.conf"}) {
        std::ifstream conf(name);
        for (std::string line; std::getline(conf, line);) {
            std::istringstream words(line);
            std::string key, value;
            // A line whose first word is "Out" sets the folder to the rest of the line, with
            // leading whitespace skipped. A later such line replaces an earlier one.
            if (words >> key && key == "Out" && std::getline(words >> std::ws, value))
                out = value;
        }
    }
    // The owner is looked up by effective user id, not taken from $HOME or $USER. With no user
    // entry, both fields are replaced by empty strings.
    const passwd *owner = ::getpwuid(::geteuid());
    const std::pair<std::string, std::string> fields[] = {
        {"${HOME}", owner ? owner->pw_dir : ""}, {"${USER}", owner ? owner->pw_name : ""}};
    // Each search resumes after the inserted value, so a value that itself contains the field is
    // not expanded again. For example, "${HOME}/PDF" with home "/home/x" becomes "/home/x/PDF".
    for (const auto &[field, value] : fields)
        for (auto at = out.find(field); at != std::string::npos; at = out.find(field, at + value.size()))
            out.replace(at, field.size(), value);
    return QString::fromStdString(out);
}

// Through a real CUPS scheduler: the file comes out of the PDF queue as a PDF.
// scripts/test.sh runs it beside a scheduler of its own (scripts/with-cups.sh)
// and sets TILLSCRIBE_PRINT_TEST=required, so that there a missing queue
// fails; run by hand without a scheduler it is skipped.
TEST(ViewLogsPrinting, FileReachesTheCupsQueue)
{
    // lpstat exits with a nonzero status when the queue is not there, or when it cannot reach a
    // scheduler.
    if (QProcess::execute(QStringLiteral("lpstat"), {QStringLiteral("-p"), QStringLiteral("TillscribePDF")}) != 0) {
        const char *required = std::getenv("TILLSCRIBE_PRINT_TEST");
        // FAIL() returns from the test at once, so the skip below is reached only when the test is
        // not required.
        if (required && std::string(required) == "required")
            FAIL() << "no CUPS queue TillscribePDF, but the print test is required here";
        GTEST_SKIP() << "no CUPS scheduler with the TillscribePDF queue here (scripts/with-cups.sh makes one)";
    }
    TempDir dir;
    // The process id in the stem tells this run's PDF apart from others in the shared output
    // folder. The stem is later matched with "*stem*.pdf".
    const std::string stem = "tillscribe-print-" + std::to_string(::getpid());
    const std::string name = dir / (stem + ".txt");
    WriteFile(name, "TOTAL 12.50\r\nCASH 20.00\r\n");
    test::RecordingBoxes boxes;
    SetMessageBoxes(&boxes);
    ViewLogsServices services;
    services.chooseFileToOpen = [&name] { return QString::fromStdString(name); };
    services.choosePrinter = [] { return std::optional<PrintChoice>(PrintChoice{"TillscribePDF", 1, {}}); };
    TfrmTillscribeViewLogs viewer(nullptr, services);
    // mnuFileOpenClick opens the file named by chooseFileToOpen, and btnPrintClick sends it to the
    // queue from choosePrinter.
    viewer.mnuFileOpenClick();
    viewer.btnPrintClick();
    // lp runs beside the event loop; its end is awaited here, so that what
    // it reports lands in this test's boxes.
    EXPECT_TRUE(test::WaitUntil([] { return qApp->findChildren<QProcess *>().isEmpty(); }));
    SetMessageBoxes(nullptr);
    EXPECT_TRUE(boxes.shown.isEmpty()) << boxes.shown.join('\n').toStdString();

    const QDir out(CupsPdfFolder());
    QString pdf;
    QElapsedTimer clock;
    clock.start();
    // The test waits up to 60 seconds, checking every 200 ms.
    while (pdf.isEmpty() && clock.elapsed() < 60000) {
        // Taken once cups-pdf has finished writing it.
        const QStringList found = out.entryList({QString::fromStdString("*" + stem + "*.pdf")}, QDir::Files);
        // A file matching the pattern is accepted only once it contains "%%EOF"; before that the
        // test keeps waiting.
        if (!found.isEmpty() && ReadFile(out.filePath(found.first()).toStdString()).find("%%EOF") != std::string::npos)
            pdf = out.filePath(found.first());
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ASSERT_FALSE(pdf.isEmpty()) << "no PDF in " << out.path().toStdString();
    EXPECT_EQ(ReadFile(pdf.toStdString()).substr(0, 5), "%PDF-");
    // The PDF lies outside the temporary folder, so it has to be removed here.
    QFile::remove(pdf);
}


// "Print to File (PDF)" in the real print dialog: the PDF is written there,
// from the file on disk, and nothing goes to a printer.
TEST(ViewLogsPrinting, PrintToFileWritesThePdf)
{
    TempDir dir;
    const std::string name = dir / "journal.txt";
    WriteFile(name, "TOTAL 12.50\r\nCASH\x01 20.00\r\n");
    const QString pdf = QString::fromStdString(dir / "journal.pdf");
    test::RecordingBoxes boxes;
    SetMessageBoxes(&boxes);
    ViewLogsServices services;
    // choosePrinter is not set here; RunWhen expects the real print dialog to come up as the modal
    // widget.
    services.chooseFileToOpen = [&name] { return QString::fromStdString(name); };
    TfrmTillscribeViewLogs viewer(nullptr, services);
    viewer.mnuFileOpenClick();
    RunWhen("the print dialog", [] { return qobject_cast<QPrintDialog *>(QApplication::activeModalWidget()); }, [&] {
        auto *dialog = qobject_cast<QPrintDialog *>(QApplication::activeModalWidget());
        // "printers" and "filename" are the object names of the printer list and the output file
        // box inside the print dialog. Both must be found or the test stops.
        auto *printers = dialog->findChild<QComboBox *>("printers");
        auto *file = dialog->findChild<QLineEdit *>("filename");
        ASSERT_TRUE(printers && file);
        printers->setCurrentIndex(printers->findText("Print to File (PDF)"));
        file->setText(pdf);
        dialog->accept(); // as its Print button does
    });
    viewer.btnPrintClick();
    SetMessageBoxes(nullptr);
    EXPECT_TRUE(boxes.shown.isEmpty()) << boxes.shown.join('\n').toStdString();
    ASSERT_EQ(ReadFile(pdf.toStdString()).substr(0, 5), "%PDF-");
    QProcess text;
    // pdftotext with "-layout" keeps each line's spacing, and "-" sends the text to standard
    // output, so "TOTAL 12.50" can be matched as one string.
    text.start("pdftotext", {"-layout", pdf, "-"});
    text.waitForFinished();
    const QString words = QString::fromUtf8(text.readAllStandardOutput());
    EXPECT_TRUE(words.contains("TOTAL 12.50")) << words.toStdString();
    EXPECT_TRUE(words.contains("20.00")) << words.toStdString();
}

TEST(ViewLogsPrinting, FailedSpoolingIsReported)
{
    TempDir dir;
    const std::string name = dir / "journal.txt";
    WriteFile(name, "TOTAL\r\n");
    test::RecordingBoxes boxes;
    SetMessageBoxes(&boxes);
    ViewLogsServices services;
    services.chooseFileToOpen = [&name] { return QString::fromStdString(name); };
    // A queue name that matches no queue, so spooling fails and the viewer has to report it.
    services.choosePrinter = [] { return std::optional<PrintChoice>(PrintChoice{"NoSuchTillscribeQueue", 1, {}}); };
    TfrmTillscribeViewLogs viewer(nullptr, services);
    viewer.mnuFileOpenClick();
    viewer.btnPrintClick();
    // The failure is reported asynchronously, so the test waits for the first box before checking
    // it.
    EXPECT_TRUE(test::WaitUntil([&] { return !boxes.shown.isEmpty(); }));
    SetMessageBoxes(nullptr);
    // Exactly one box is shown: an error whose text starts with "Cannot print: ".
    ASSERT_EQ(boxes.all.size(), 1u);
    EXPECT_EQ(boxes.all[0].kind, MsgKind::Error);
    EXPECT_TRUE(boxes.all[0].text.startsWith("Cannot print: ")) << boxes.all[0].text.toStdString();
}

} // namespace
