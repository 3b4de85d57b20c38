#include "CliSimulate.h"

#include "CliOptions.h"
#include "CommandLine.h"
#include "DeviceNames.h"
#include "NetAddress.h"
#include "Rfc2217Codec.h"
#include "SampleJournals.h"
#include "TillscribeVivudivUnit.h"
#include "WinePaths.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <memory>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace tillscribe {
namespace {

// Set only by OnStopSignal; the serving and playing loops check it on every pass to end.
volatile std::sig_atomic_t gStop = 0;

// Installed without SA_RESTART (sa_flags is zero), so a signal also cuts short the 20 ms poll and
// the loop sees the flag at once.
extern "C" void OnStopSignal(int)
{
    gStop = 1;
}

// A monotonic clock in seconds, so a change of wall-clock time cannot make the pacing allowance
// jump.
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
    // Taken is a refusal, a port someone else holds; Failed is an error while making the folders
    // or the link.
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
        // lstat looks at the link itself; when nothing at all stands there, the port is free.
        struct stat st;
        if (::lstat(path_.c_str(), &st) != 0)
            return true;
        // A symbolic link whose target cannot be reached (missing, a path through a non-folder, or
        // a loop) is removed, and the port counts as free. A live link or any other kind of file
        // means the port is taken.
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
        // Makes the prefix first, then dosdevices inside it; EEXIST is accepted, so existing
        // folders are fine.
        for (const std::string &folder : {WinePrefix(), folder_})
            if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
                problem = folder + ": " + std::strerror(errno);
                return Outcome::Failed;
            }
        if (::symlink(target.c_str(), path_.c_str()) != 0) {
            // EEXIST here means another process made the link after Check, so it is reported as
            // Taken rather than Failed.
            const bool taken = errno == EEXIST;
            problem = path_ + (taken ? " already exists; " + name_ + " is taken" : std::string(": ") + std::strerror(errno));
            return taken ? Outcome::Taken : Outcome::Failed;
        }
        // Set only on success, so the destructor removes only a link this object made itself.
        target_ = target;
        return Outcome::Made;
    }

    ~ComLink()
    {
        // Runs on every return path of RunSimulateCommand after Make succeeds; when Make never
        // succeeded, target_ is empty and nothing is removed.
        if (!target_.empty() && StillOurs())
            ::unlink(path_.c_str());
    }

private:
    // Still a link to our pty, not one that another simulator (or anyone)
    // put in its place meanwhile.
    bool StillOurs() const
    {
        // Two bytes more than the target: readlink writes no terminator and cuts long contents
        // short, so a longer link reads back longer than target_ and does not match.
        std::vector<char> buffer(target_.size() + 2);
        const ssize_t n = ::readlink(path_.c_str(), buffer.data(), buffer.size());
        return n >= 0 && std::string(buffer.data(), static_cast<size_t>(n)) == target_;
    }

    std::string folder_, path_, name_, target_;
};

// The whole of a file named on the command line, or why it cannot be played.
bool ReadJournal(const std::string &file, std::string &journal, std::string &problem)
{
    // O_NONBLOCK lets the open of a FIFO return at once instead of waiting for a writer; the flag
    // is cleared below so that the reads then wait for data.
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
    // Reads until end of file, retrying on EINTR, and appends into journal, which keeps any bytes
    // read before an error.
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

// True while somebody has the line open.
bool ReaderPresent(int master)
{
    // A zero-timeout poll on the master: Linux reports POLLHUP there while no process holds the
    // slave side open.
    pollfd p{master, POLLOUT, 0};
    ::poll(&p, 1, 0);
    return !(p.revents & POLLHUP);
}

// The master is non-blocking, so the loop ends at the first read with nothing left (EAGAIN). What
// the reading program sends back is dropped, so that the pty's input never fills up.
void DiscardTyped(int master)
{
    char typed[256];
    while (::read(master, typed, sizeof typed) > 0) {
    }
}

// Bytes a second at the given rate, in slices: how many may go now.
class Pace {
public:
    // last_ starts at construction time; allowance_ starts at zero, so nothing may go until time
    // has passed.
    explicit Pace(long rate) : rate_(rate), last_(Now()) {}
    // Called while no client is connected, so the time without one builds up no allowance, and
    // output resumes from zero when the next client comes.
    void Pause()
    {
        last_ = Now();
        allowance_ = 0;
    }
    std::size_t Allowed()
    {
        const double now = Now();
        // Rate 0 allows everything at once. Otherwise the allowance grows by elapsed time times
        // the rate, capped at a tenth of a second's worth plus one. At 960 bytes a second, a 20 ms
        // pass adds 19.2 bytes and the cap is 97.
        allowance_ = rate_ == 0 ? 1e9 : std::min(allowance_ + (now - last_) * rate_, rate_ * 0.1 + 1);
        last_ = now;
        return static_cast<std::size_t>(allowance_);
    }
    // Only whole bytes are handed out, so the fraction left over carries into the next pass.
    void Used(std::size_t n) { allowance_ -= static_cast<double>(n); }

private:
    long rate_;
    double allowance_ = 0;
    double last_;
};

// One client of the network simulator: its socket, and on an RFC 2217 port
// the telnet side that answers it.
class Client {
public:
    Client(int fd, bool rfc2217) : fd_(fd)
    {
        if (rfc2217) {
            codec_ = std::make_unique<Rfc2217Codec>(Rfc2217Codec::Role::Server);
            // The telnet greeting is queued before any journal byte, and Serve sends no journal
            // bytes until this queue has drained.
            out_ = codec_->Greeting();
        }
    }
    ~Client() { ::close(fd_); }
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

    int Fd() const { return fd_; }
    bool Idle() const { return out_.empty(); }
    // The register's bytes, 255 doubled on an RFC 2217 port.
    void Queue(const char *bytes, std::size_t n)
    {
        out_ += codec_ ? Rfc2217Codec::Encode(std::string_view(bytes, n)) : std::string(bytes, n);
    }
    // Sends what it can; false when the client is gone.
    bool Flush()
    {
        while (!out_.empty()) {
            // MSG_NOSIGNAL makes a peer that closed the connection give an error instead of
            // SIGPIPE.
            const ssize_t n = ::send(fd_, out_.data(), out_.size(), MSG_NOSIGNAL);
            if (n > 0)
                out_.erase(0, static_cast<std::size_t>(n));
            else if (n < 0 && errno == EINTR)
                continue;
            else
                return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        }
        return true;
    }
    // Reads what the client sent (keys are dropped, as on the pty; option
    // requests are answered); false when it is gone.
    bool Read()
    {
        char buffer[4096];
        for (;;) {
            // Reads until the socket is empty. End of stream means the client left; EAGAIN,
            // EWOULDBLOCK or EINTR ends the read with the client kept.
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n == 0)
                return false;
            if (n < 0)
                return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
            if (codec_) {
                std::string keys;
                // Decoded keys are thrown away. The codec may append its replies to option
                // requests to out_, which the next Flush sends. On a raw port the bytes are just
                // dropped.
                codec_->Decode(buffer, static_cast<std::size_t>(n), keys, out_);
                TellLineSettings();
            }
        }
    }
    // Sends the rest and closes gently: the client gets every byte, then
    // the end of the stream. Waits up to two seconds for it to go.
    void Finish()
    {
        // First phase: up to 100 polls of 20 ms to drain out_, keeping on reading so that option
        // replies are still answered.
        for (int i = 0; i < 100 && !out_.empty(); ++i) {
            pollfd p{fd_, POLLOUT, 0};
            ::poll(&p, 1, 20);
            if (!Flush() || !Read())
                return;
        }
        ::shutdown(fd_, SHUT_WR);
        for (int i = 0; i < 100; ++i) {
            pollfd p{fd_, POLLIN, 0};
            ::poll(&p, 1, 20);
            if (!Read())
                return;
        }
    }

private:
    void TellLineSettings()
    {
        const Rfc2217Codec::LineSettings now = codec_->Settings();
        // Nothing is printed until baud, data bits, parity and stop bits are all set, and then
        // only when they differ from what was last printed.
        if (now.baud == 0 || now.dataBits == 0 || now.parity == 0 || now.stopBits == 0 || now == told_)
            return;
        told_ = now;
        // Codes outside these tables print "?", so an unknown code never reads past their ends.
        static const char *const parities[] = {"?", "no", "odd", "even", "mark", "space"};
        static const char *const stops[] = {"?", "1", "2", "1.5"};
        std::printf("Line set to %u baud, %u data bits, %s parity, %s stop bits\n", now.baud,
                    static_cast<unsigned>(now.dataBits), now.parity <= 5 ? parities[now.parity] : "?",
                    now.stopBits <= 3 ? stops[now.stopBits] : "?");
        std::fflush(stdout);
    }

    int fd_;
    std::unique_ptr<Rfc2217Codec> codec_;
    std::string out_;
    // The settings last printed, compared with the codec's current ones to print only changes.
    Rfc2217Codec::LineSettings told_;
};

// The journal served on 127.0.0.1: to one client at a time, from where the
// last one left off, only while a client is connected.
int Serve(const CommandLine &line, int model, const NetAddress &address, long rate, bool loop,
          const std::string &journal)
{
    // Non-blocking, so the accept4 in the loop returns at once when nobody is waiting.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener < 0)
        return line.Fail(std::string("cannot make a socket: ") + std::strerror(errno));
    // SO_REUSEADDR lets the simulator be restarted on the same port while connections from the
    // last run are still closing.
    const int on = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(address.port);
    // Always binds the loopback address; the host of the URL was already required to be 127.0.0.1.
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0 || ::listen(listener, 4) != 0) {
        const std::string why = std::strerror(errno);
        ::close(listener);
        return line.Fail("cannot listen on " + address.text + ": " + why);
    }
    std::printf("Simulating %s on %s\n", kRegisterModelNames[model].data(), address.text.c_str());
    std::fflush(stdout);

    const bool rfc2217 = address.kind == NetAddress::Kind::Rfc2217;
    std::unique_ptr<Client> client;
    std::size_t done = 0;
    Pace pace(rate);
    // Keeps going while journal is left, while looping, or while a client still has queued bytes
    // to take; gStop ends it in every case.
    while (!gStop && (done < journal.size() || loop || (client && !client->Idle()))) {
        // With --loop, the journal starts over once fully queued, so a client sees the day repeat
        // without a break.
        if (done == journal.size() && loop)
            done = 0;
        // While there is no client, the second slot holds fd -1, which poll ignores.
        pollfd p[2] = {{listener, POLLIN, 0}, {client ? client->Fd() : -1, POLLIN, 0}};
        ::poll(p, 2, 20);
        if (!client) {
            const int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd >= 0)
                client = std::make_unique<Client>(fd, rfc2217);
            // Accepting a client also pauses the pace, so the new client gets no burst from time
            // spent waiting.
            pace.Pause();
            continue;
        }
        // Reading first lets option replies queue before anything is flushed. A read or flush
        // error drops the client, but done keeps its place for the next one.
        if (!client->Read() || !client->Flush()) {
            client.reset(); // gone: the journal waits for the next one
            continue;
        }
        // Journal bytes go only into an empty queue, so at most one slice is ever waiting in out_.
        if (!client->Idle())
            continue;
        // With a rate of 960, this is about 19 bytes each 20 ms pass, never past the end of the
        // journal.
        const std::size_t want = std::min(journal.size() - done, pace.Allowed());
        if (want == 0)
            continue;
        client->Queue(journal.data() + done, want);
        done += want;
        pace.Used(want);
        if (!client->Flush())
            client.reset();
    }
    // The last client gets everything queued, and the end of the stream, before the listener
    // closes.
    if (client)
        client->Finish();
    ::close(listener);
    std::printf("Stopped after %zu bytes of the journal\n", done);
    std::fflush(stdout);
    return kExitDone;
}

// "YYYY-MM-DD" of a real day into day.
bool ParseSampleDay(const std::string &text, SampleDay &day)
{
    int year = 0, month = 0, date = 0;
    char end = 0;
    // The string must be exactly 10 characters, with dashes at positions 4 and 7. The %c must
    // match nothing, so a count of 3 means nothing follows the day.
    if (text.size() != 10 || std::sscanf(text.c_str(), "%4d-%2d-%2d%c", &year, &month, &date, &end) != 3
        || text[4] != '-' || text[7] != '-')
        return false;
    std::tm probe{};
    probe.tm_year = year - 1900;
    probe.tm_mon = month - 1;
    probe.tm_mday = date;
    probe.tm_hour = 12;
    std::tm copy = probe;
    // timegm normalizes out-of-range fields, so 2023-02-30 comes back as 2 March. The day or month
    // then differs and the date is refused; years below 1 are refused too.
    if (year < 1 || ::timegm(&copy) == -1 || copy.tm_mday != date || copy.tm_mon != month - 1)
        return false;
    day.year = year;
    day.month = month;
    day.day = date;
    return true;
}

// The journal into a file made for it, or standard output.
int WriteJournal(const CommandLine &line, const std::string &file, const std::string &journal)
{
    const bool toStdout = file == "-";
    // O_NOFOLLOW makes the open fail when FILE is a symbolic link, so the write never lands on the
    // link's target; an existing file is truncated.
    const int fd = toStdout ? STDOUT_FILENO : ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return line.Fail(file + ": " + std::strerror(errno));
    size_t done = 0;
    // Loops over partial writes and retries on EINTR until the whole journal is out.
    while (done < journal.size()) {
        const ssize_t n = ::write(fd, journal.data() + done, journal.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int error = errno;
            if (!toStdout)
                ::close(fd);
            return line.Fail((toStdout ? std::string("standard output") : file) + ": " + std::strerror(error));
        }
        done += static_cast<size_t>(n);
    }
    // Standard output is left open. The file's close is checked too, since close can report an
    // error from earlier writes.
    if (!toStdout && ::close(fd) != 0)
        return line.Fail(file + ": " + std::strerror(errno));
    return kExitDone;
}

} // namespace

int RunSimulateCommand(int argc, char **argv)
{
    CommandLine line("tillscribe-cli simulate",
                     "--model MODEL (--as COM<n> | --serve URL | --out FILE) [--loop] [--rate BYTES]\n"
                     "[--receipts N] [--day YYYY-MM-DD] [FILE]",
                     "Plays FILE, or a sample journal of the model, as a register: on a pseudo-terminal\n"
                     "linked as COM n ($WINEPREFIX/dosdevices/com<n>), while a program has it open; or\n"
                     "as a serial device server on 127.0.0.1, to one client at a time. The sample journal\n"
                     "is a shop's day: sales, voided items, voided receipts, refunds, no-sales and\n"
                     "cancelled sales at the rates shops see them, then the end-of-day report.");
    AddRegisterModelOption(line);
    line.AddOption("as", "COM<n>", "the port the register is on, COM1 to COM50");
    line.AddOption("serve", "URL",
                   "serve instead as rfc2217://127.0.0.1:PORT (telnet, the COM port option)\n"
                   "or tcp://127.0.0.1:PORT (raw); the journal goes on from where a client\n"
                   "that left stopped");
    line.AddOption("out", "FILE",
                   "write the journal's raw bytes to FILE (- for standard output) instead of\n"
                   "playing it");
    line.AddFlag("loop", "play the journal again and again until SIGINT or SIGTERM");
    line.AddOption("rate", "BYTES",
                   "bytes a second, 0 to 1000000 (default 960, as 9600 baud; 0: all at once)");
    line.AddOption("receipts", "N", "receipts in the sample journal's day, 1 to 1000000 (default 60)");
    line.AddOption("day", "YYYY-MM-DD", "the sample journal's day (default today)");
    line.AddPositional("FILE", "the raw register bytes to play", 0, 1);
    if (const std::optional<int> status = line.Parse(argc, argv))
        return *status;
    const std::optional<int> model = RegisterModelOption(line);
    if (!model)
        return kExitBadCommandLine;
    // Checked even when FILE is given, so a bad --receipts fails before the conflict check below.
    const std::optional<long> receipts = line.WholeNumber("receipts", 1, 1000000, 60);
    if (!receipts)
        return kExitBadCommandLine;
    SampleDay day;
    day.receipts = static_cast<int>(*receipts);
    if (line.Has("day")) {
        if (!ParseSampleDay(line.Value("day"), day))
            return line.Refuse("--day '" + line.Value("day") + "' is not a date of the form YYYY-MM-DD");
    } else {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        day.year = local.tm_year + 1900;
        day.month = local.tm_mon + 1;
        day.day = local.tm_mday;
    }
    // Any explicit --receipts or --day together with FILE is refused, even when it equals the
    // default.
    if (!line.Positionals().empty() && (line.Has("receipts") || line.Has("day")))
        return line.Refuse("--receipts and --day are for the sample journal, not for FILE");
    if (line.Has("out")) {
        // --out only writes the bytes, so every playing option is refused with it rather than
        // silently ignored.
        for (const char *other : {"as", "serve", "loop", "rate"})
            if (line.Has(other))
                return line.Refuse("--out writes the journal; it takes no " + CommandLine::Spelled(other));
        std::string journal, problem;
        if (line.Positionals().empty())
            journal = SampleJournal(*model, day);
        else if (!ReadJournal(line.Positionals().front(), journal, problem))
            return line.Refuse(problem);
        return WriteJournal(line, line.Value("out"), journal);
    }
    if (!line.Has("as") && !line.Has("serve"))
        return line.Refuse("missing --as COM<n> (or --serve URL)");
    if (line.Has("as") && line.Has("serve"))
        return line.Refuse("give either --as COM<n> or --serve URL, not both");
    std::string problem;
    std::optional<NetAddress> address;
    if (line.Has("serve")) {
        address = ParseNetAddress(line.Value("serve"), problem);
        if (!address)
            return line.Refuse("--serve " + problem);
        if (address->host != "127.0.0.1")
            return line.Refuse("--serve '" + address->text + "': the simulator serves on 127.0.0.1 only");
    }
    // ComNumber returns 0 for anything outside COM1 to COM50; 0 also stands for "no port" on the
    // --serve path.
    const int number = address ? 0 : ComNumber(line.Value("as"));
    if (!address && number == 0)
        return line.Refuse("--as '" + line.Value("as") + "' is not a port from COM1 to COM50");
    const std::optional<long> rate = line.WholeNumber("rate", 0, 1000000, 960);
    if (!rate)
        return kExitBadCommandLine;
    const bool loop = line.Has("loop");

    std::string journal;
    if (line.Positionals().empty())
        journal = SampleJournal(*model, day);
    else if (!ReadJournal(line.Positionals().front(), journal, problem))
        return line.Refuse(problem);

    // The network path sets up its stop signals here and never reaches the ComLink code below.
    if (address) {
        struct sigaction action = {};
        action.sa_handler = OnStopSignal;
        sigemptyset(&action.sa_mask);
        for (int signo : {SIGINT, SIGTERM, SIGHUP})
            ::sigaction(signo, &action, nullptr);
        return Serve(line, *model, *address, *rate, loop, journal);
    }

    ComLink link(number);
    // Checked before the pty exists. Check may remove a dangling link whose device name openpty
    // could hand out again.
    if (!link.Check(problem))
        return line.Refuse(problem);

    // A stop from now on still takes the link away.
    struct sigaction action = {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    for (int signo : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(signo, &action, nullptr);
    // SIGPIPE is ignored, so no signal can end the process while writing to the master; an error
    // from write just sends nothing that pass.
    std::signal(SIGPIPE, SIG_IGN);

    int master = -1, slave = -1;
    char slaveName[256] = {};
    if (::openpty(&master, &slave, slaveName, nullptr, nullptr) != 0)
        return line.Fail(std::string("cannot make a pseudo-terminal: ") + std::strerror(errno));
    // The slave is put in raw mode, so the bytes pass unchanged. It is then closed: from then on
    // POLLHUP on the master shows whether another program holds it open.
    termios raw{};
    ::tcgetattr(slave, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(slave, TCSANOW, &raw);
    ::close(slave);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);

    // The link points at the slave's device path; on success, the ComLink destructor removes it at
    // any return from here on.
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
    // The same allowance scheme as Pace: it grows with time at the rate and is capped at a tenth
    // of a second's worth plus one.
    double allowance = 0, last = Now();
    while (!gStop) {
        // At the end of the journal, the loop stops, or with --loop starts over from byte 0.
        if (at == journal.size()) {
            if (!loop)
                break;
            at = 0;
        }
        pollfd p{master, POLLIN, 0};
        ::poll(&p, 1, 20);
        // Typed bytes are dropped on every pass, whether or not anyone is reading.
        DiscardTyped(master);
        const double now = Now();
        // With no reader, the allowance is reset and the position kept, so a program that opens
        // the port later gets the journal from where it stood, with no burst.
        if (!ReaderPresent(master)) {
            last = now;
            allowance = 0;
            continue;
        }
        // Rate 0 allows everything at once. At 960, each 20 ms adds 19.2 bytes, capped at 97.
        allowance = *rate == 0 ? 1e9 : std::min(allowance + (now - last) * *rate, *rate * 0.1 + 1);
        last = now;
        const std::size_t want = std::min<std::size_t>(journal.size() - at, static_cast<std::size_t>(allowance));
        if (want == 0)
            continue;
        // The master is non-blocking, so a full pty may take fewer bytes or none; only what was
        // written moves the position and uses up allowance.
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
