// The real tillscribe program, offscreen: a register stream through a pty,
// SIGTERM, and the capture file compared byte for byte.
#include "FilterSupport.h"
#include "PtyPort.h"
#include "TestSupport.h"
#include "TillscribeVivudivUnit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <fcntl.h>

namespace {

using namespace tillscribe;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

template <typename Predicate>
bool WaitFor(Predicate done, std::chrono::milliseconds limit = 20s)
{
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// The program run from a copy in a temporary folder (it keeps its files
// beside itself), its standard error kept.
class Program {
public:
    Program(const test::TempDir &dir, const std::string &settings) : dir_(dir)
    {
        const std::string program = dir / "tillscribe";
        fs::copy_file(TILLSCRIBE_PROGRAM, program);
        test::WriteFile(dir / "YXOD172.UJJ", settings);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
            const int err = ::open((dir / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(err, STDERR_FILENO);
            ::execl(program.c_str(), program.c_str(), static_cast<char *>(nullptr));
            ::_exit(127);
        }
    }
    ~Program()
    {
        if (pid_ > 0 && !exited_)
            ::kill(pid_, SIGKILL), ::waitpid(pid_, nullptr, 0);
    }
    // The capture file the program made at start.
    std::string CaptureFile() const
    {
        std::string capture;
        WaitFor([&] {
            for (const auto &entry : fs::directory_iterator(dir_.Folder()))
                if (entry.path().extension() == ".txt" && entry.path().filename() != "stderr.txt")
                    capture = entry.path().string();
            return !capture.empty();
        });
        return capture;
    }
    // The exit status after SIGTERM; -1 when it did not end by itself.
    int Terminate()
    {
        ::kill(pid_, SIGTERM);
        int status = 0;
        exited_ = WaitFor([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; });
        if (!exited_)
            return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string Errors() const { return test::ReadFile(dir_ / "stderr.txt"); }
    // Waits until the program has opened and set up the line: hardware flow
    // control, its last setting, shows in the pty pair's settings. Bytes sent
    // before could meet a line not yet the program's.
    static bool LineSetUp(const test::PtyPort &port)
    {
        return WaitFor([&] {
            termios settings{};
            return ::tcgetattr(port.Master(), &settings) == 0 && (settings.c_cflag & CRTSCTS) != 0;
        });
    }

private:
    const test::TempDir &dir_;
    pid_t pid_ = -1;
    bool exited_ = false;
};

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("WINEPREFIX", (dir / "wine").c_str(), 1); }
    test::TempDir dir;
};

TEST_F(EndToEnd, SigtermWritesEveryFilteredByteToTheCaptureFile)
{
    test::PtyPort com5(5);
    ASSERT_TRUE(com5.Ok());
    Program program(dir, "[Maintain]\r\nCommPort=Direct to COM5\r\nPhoneNum=\r\nRegister=2\r\n"
                         "AutoConnect=TRUE\r\n");
    const std::string capture = program.CaptureFile();
    ASSERT_FALSE(capture.empty());
    ASSERT_TRUE(Program::LineSetUp(com5));

    std::string raw = "\x1b!!";
    for (int i = 0; i < 3000; ++i)
        raw += "ITEM " + std::to_string(i) + "   1.00\r\x1b!\x01" "TIME 10:41 d i\n";
    ASSERT_TRUE(com5.Send(raw));
    EXPECT_TRUE(WaitFor([&] { return com5.Unread() == 0; }));

    EXPECT_EQ(program.Terminate(), 0);
    EXPECT_EQ(test::ReadFile(capture), test::Filtered(2, raw));
    // The close saved the settings.
    EXPECT_NE(test::ReadFile(dir / "YXOD172.UJJ").find("AutoConnect=TRUE"), std::string::npos);
}

// Settings that cannot be saved at close (a folder now stands where the file
// was) no longer keep the program from ending: the capture is written, the
// error goes to standard error and the exit status says it.
TEST_F(EndToEnd, SigtermEndsTheProgramWhenTheSettingsCannotBeSaved)
{
    test::PtyPort com5(5);
    Program program(dir, "[Maintain]\r\nCommPort=Direct to COM5\r\nRegister=5\r\nAutoConnect=TRUE\r\n");
    const std::string capture = program.CaptureFile();
    ASSERT_FALSE(capture.empty());
    ASSERT_TRUE(Program::LineSetUp(com5));
    ASSERT_TRUE(com5.Send("TOTAL 3.97\n"));
    EXPECT_TRUE(WaitFor([&] { return com5.Unread() == 0; }));
    fs::remove(dir / "YXOD172.UJJ");
    fs::create_directory(dir / "YXOD172.UJJ");

    EXPECT_EQ(program.Terminate(), 1);
    EXPECT_EQ(test::ReadFile(capture), test::Filtered(5, "TOTAL 3.97\n"));
    EXPECT_NE(program.Errors().find("Failed to write value to INI file"), std::string::npos) << program.Errors();
}

// A signal while start-up waits on a box (the port cannot be opened) ends
// the box and then the program, in order: settings saved, exit 0.
TEST_F(EndToEnd, SigtermDuringStartUpBoxEndsInOrder)
{
    Program program(dir, "[Maintain]\r\nCommPort=Direct to COM9\r\nPhoneNum=555\r\nAutoConnect=TRUE\r\n");
    ASSERT_FALSE(program.CaptureFile().empty());
    std::this_thread::sleep_for(500ms); // the box is up by now
    EXPECT_EQ(program.Terminate(), 0) << program.Errors();
    EXPECT_NE(test::ReadFile(dir / "YXOD172.UJJ").find("PhoneNum=555"), std::string::npos);
    EXPECT_NE(test::ReadFile(dir / "YXOD172.UJJ").find("Register="), std::string::npos); // written at close
}

} // namespace
