#include "CliSimulate.h"

#include "CliOptions.h"
#include "CommandLine.h"
#include "SampleJournals.h"
#include "TillscribeVivudivUnit.h"
#include "WinePaths.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace tillscribe {
namespace {

volatile std::sig_atomic_t gStop = 0;

extern "C" void OnStopSignal(int)
{
    gStop = 1;
}

double Now()
{
    timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The link $WINEPREFIX/dosdevices/com<n> that makes the pty COM n.
//
//   ComLink link(7);
//   link.Check(problem)         before the pty is made: is COM n free?
//   link.Make(pty, problem)     the folders and the link
//   ~ComLink                    the link goes, if it is still ours
class ComLink {
public:
    enum class Outcome { Made, Taken, Failed };

    explicit ComLink(int number)
        : folder_(WinePrefix() + "/dosdevices"), path_(folder_ + "/com" + std::to_string(number)),
          name_("COM" + std::to_string(number))
    {
    }
    ComLink(const ComLink &) = delete;
    ComLink &operator=(const ComLink &) = delete;

    // False when something stands at the link's place. A link to a device
    // that is gone (left by a simulator that was killed) is taken away here,
    // before a new pty can be given that device's name again and bring the
    // old link back to life.
    bool Check(std::string &problem) const
    {
        struct stat st;
        if (::lstat(path_.c_str(), &st) != 0)
            return true;
        if (S_ISLNK(st.st_mode) && ::stat(path_.c_str(), &st) != 0
            && (errno == ENOENT || errno == ENOTDIR || errno == ELOOP)) {
            ::unlink(path_.c_str());
            return true;
        }
        problem = path_ + " already exists; " + name_ + " is taken";
        return false;
    }

    Outcome Make(const std::string &target, std::string &problem)
    {
        for (const std::string &folder : {WinePrefix(), folder_})
            if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
                problem = folder + ": " + std::strerror(errno);
                return Outcome::Failed;
            }
        if (::symlink(target.c_str(), path_.c_str()) != 0) {
            const bool taken = errno == EEXIST;
            problem = path_ + (taken ? " already exists; " + name_ + " is taken" : std::string(": ") + std::strerror(errno));
            return taken ? Outcome::Taken : Outcome::Failed;
        }
        target_ = target;
        return Outcome::Made;
    }

    ~ComLink()
    {
        if (!target_.empty() && StillOurs())
            ::unlink(path_.c_str());
    }

private:
    // Still a link to our pty, not one that another simulator (or anyone)
    // put in its place meanwhile.
    bool StillOurs() const
    {
        std::vector<char> buffer(target_.size() + 2);
        const ssize_t n = ::readlink(path_.c_str(), buffer.data(), buffer.size());
        return n >= 0 && std::string(buffer.data(), static_cast<size_t>(n)) == target_;
    }

    std::string folder_, path_, name_, target_;
};

// The whole of a file named on the command line, or why it cannot be played.
bool ReadJournal(const std::string &file, std::string &journal, std::string &problem)
{
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        problem = file + ": " + std::strerror(errno);
        return false;
    }
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0;
    if (!ok)
        problem = file + ": " + std::strerror(errno);
    else if (S_ISDIR(st.st_mode) || !(S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode))) {
        problem = file + (S_ISDIR(st.st_mode) ? " is a folder, not a file" : " is not a file");
        ok = false;
    }
    if (ok)
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    char buffer[65536];
    while (ok) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            problem = file + ": " + std::strerror(errno);
            ok = false;
        } else if (n == 0) {
            break;
        } else {
            journal.append(buffer, static_cast<size_t>(n));
        }
    }
    ::close(fd);
    return ok;
}

// "COM7" or "com7": 7; 0 for anything but COM1 to COM50.
int ComNumber(const std::string &text)
{
    if (text.size() < 4 || text.size() > 5 || (text.compare(0, 3, "COM") != 0 && text.compare(0, 3, "com") != 0))
        return 0;
    for (size_t i = 3; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9')
            return 0;
    const int number = std::atoi(text.c_str() + 3);
    return number >= 1 && number <= 50 ? number : 0;
}

// True while somebody has the line open.
bool ReaderPresent(int master)
{
    pollfd p{master, POLLOUT, 0};
    ::poll(&p, 1, 0);
    return !(p.revents & POLLHUP);
}

void DiscardTyped(int master)
{
    char typed[256];
    while (::read(master, typed, sizeof typed) > 0) {
    }
}

} // namespace

int RunSimulateCommand(int argc, char **argv)
{
    CommandLine line("tillscribe-cli simulate", "--model MODEL --as COM<n> [--loop] [--rate BYTES] [FILE]",
                     "Plays FILE, or a sample journal of the model, as a register: on a pseudo-terminal\n"
                     "linked as COM n ($WINEPREFIX/dosdevices/com<n>), while a program has it open.");
    AddRegisterModelOption(line);
    line.AddOption("as", "COM<n>", "the port the register is on, COM1 to COM50", CommandLine::kRequired);
    line.AddFlag("loop", "play the journal again and again until SIGINT or SIGTERM");
    line.AddOption("rate", "BYTES",
                   "bytes a second, 0 to 1000000 (default 960, as 9600 baud; 0: all at once)");
    line.AddPositional("FILE", "the raw register bytes to play", 0, 1);
    if (const std::optional<int> status = line.Parse(argc, argv))
        return *status;
    const std::optional<int> model = RegisterModelOption(line);
    if (!model)
        return kExitBadCommandLine;
    const int number = ComNumber(line.Value("as"));
    if (number == 0)
        return line.Refuse("--as '" + line.Value("as") + "' is not a port from COM1 to COM50");
    const std::optional<long> rate = line.WholeNumber("rate", 0, 1000000, 960);
    if (!rate)
        return kExitBadCommandLine;
    const bool loop = line.Has("loop");

    std::string journal, problem;
    if (line.Positionals().empty())
        journal = SampleJournal(*model);
    else if (!ReadJournal(line.Positionals().front(), journal, problem))
        return line.Refuse(problem);

    ComLink link(number);
    if (!link.Check(problem))
        return line.Refuse(problem);

    // A stop from now on still takes the link away.
    struct sigaction action = {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    for (int signo : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(signo, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    int master = -1, slave = -1;
    char slaveName[256] = {};
    if (::openpty(&master, &slave, slaveName, nullptr, nullptr) != 0)
        return line.Fail(std::string("cannot make a pseudo-terminal: ") + std::strerror(errno));
    termios raw{};
    ::tcgetattr(slave, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(slave, TCSANOW, &raw);
    ::close(slave);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);

    switch (link.Make(slaveName, problem)) {
    case ComLink::Outcome::Made:
        break;
    case ComLink::Outcome::Taken:
        ::close(master);
        return line.Refuse(problem);
    case ComLink::Outcome::Failed:
        ::close(master);
        return line.Fail(problem);
    }

    std::printf("Simulating %s on COM%d (%s)\n", kRegisterModelNames[*model].data(), number, slaveName);
    std::fflush(stdout);

    // Bytes go out only while a reader has the line open: nothing is played
    // into an empty room. At the given rate, in slices of 20 ms.
    std::size_t at = 0;
    double allowance = 0, last = Now();
    while (!gStop) {
        if (at == journal.size()) {
            if (!loop)
                break;
            at = 0;
        }
        pollfd p{master, POLLIN, 0};
        ::poll(&p, 1, 20);
        DiscardTyped(master);
        const double now = Now();
        if (!ReaderPresent(master)) {
            last = now;
            allowance = 0;
            continue;
        }
        allowance = *rate == 0 ? 1e9 : std::min(allowance + (now - last) * *rate, *rate * 0.1 + 1);
        last = now;
        const std::size_t want = std::min<std::size_t>(journal.size() - at, static_cast<std::size_t>(allowance));
        if (want == 0)
            continue;
        const ssize_t n = ::write(master, journal.data() + at, want);
        if (n > 0) {
            at += static_cast<std::size_t>(n);
            allowance -= static_cast<double>(n);
        }
    }
    // Give the reader a moment to take the last bytes before the line goes.
    for (int i = 0; i < 50 && !gStop && ReaderPresent(master); ++i) {
        DiscardTyped(master);
        ::usleep(20000);
    }
    ::close(master);
    return kExitDone;
}

} // namespace tillscribe
