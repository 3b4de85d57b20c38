// A Hayes modem on a pseudo-terminal, for the tests: commands by V.250, the
// call's far end a register playing its journal.
//
// Like a modem in the field: echo on after reset, verbose results framed by
// CR LF, "CONNECT 9600" with a speed, "+++" an escape only with guard-time
// silence before and after it, any character ending a dial in progress.
// Dialled numbers ending in 2 are busy, in 3 not answered, in 4 give
// NO CARRIER, in 9 never answer; any other number connects.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QSocketNotifier>
#include <QStringList>
#include <QTimer>

#include <fcntl.h>
#include <pty.h>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace tillscribe::test {

// Owns the master end of a pseudo-terminal whose slave path the code under test opens as its
// serial port. Each byte read from the master goes through Receive, which either parses AT lines
// in command mode, aborts a pending dial, or, online, watches for the escape while player_ writes
// the journal out.
class ModemSimulator : public QObject {
public:
    explicit ModemSimulator(std::string journal, int guardMs = 100)
        : journal_(std::move(journal)), guardMs_(guardMs)
    {
        int slave = -1;
        char name[256] = {};
        ::openpty(&master_, &slave, name, nullptr, nullptr);
        // Raw mode stops the terminal driver from echoing or translating CR and LF, so every echo
        // and line ending the client sees comes from Receive and Respond.
        termios raw{};
        ::tcgetattr(slave, &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(slave, TCSANOW, &raw);
        ::close(slave);
        ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
        slavePath_ = name;
        notifier_ = new QSocketNotifier(master_, QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this, [this] { OnReadable(); });
        sinceLastByte_.start();
        result_.setSingleShot(true);
        connect(&result_, &QTimer::timeout, this, [this] { FinishDial(); });
        escape_.setSingleShot(true);
        // Fires only when guardMs_ passes after the third '+' with no further byte, because
        // Receive stops this timer on every byte. callUp_ is left true, so ATO can go back online.
        connect(&escape_, &QTimer::timeout, this, [this] {
            online_ = false;
            plusCount_ = 0;
            Respond("OK", "0");
        });
        // Repeating: it keeps ticking until Play has written the whole journal or ATH stops it.
        connect(&player_, &QTimer::timeout, this, [this] { Play(); });
    }
    ~ModemSimulator() override
    {
        delete notifier_;
        ::close(master_);
    }

    const std::string &SlavePath() const { return slavePath_; }
    // An empty journal counts as played from the start.
    bool JournalPlayed() const { return played_ == journal_.size(); }
    bool CallUp() const { return callUp_; }

    // Lines are stored upper-cased, only non-empty ones, and including those answered with ERROR.
    QStringList commands; // every command line, as received
    // Send the LF that ends the CONNECT line apart from it, as a slow line may.
    bool connectLineFeedLate = false;
    int dials = 0;
    // A run of '+' that did not become an escape is put back in front of the byte that broke it,
    // so "++a" is recorded as "++a".
    std::string typedOnline;

private:
    void Write(const std::string &bytes)
    {
        [[maybe_unused]] const ssize_t n = ::write(master_, bytes.data(), bytes.size());
    }
    // Verbose turns "OK" into CR LF OK CR LF; numeric turns "0" into 0 CR.
    void Respond(const char *verbal, const char *numeric)
    {
        Write(verbose_ ? std::string("\r\n") + verbal + "\r\n" : std::string(numeric) + "\r");
    }

    // Bytes from one read reach Receive back to back, so only the first of them can count as
    // quiet.
    void OnReadable()
    {
        char buffer[512];
        ssize_t n;
        while ((n = ::read(master_, buffer, sizeof buffer)) > 0)
            for (ssize_t i = 0; i < n; ++i)
                Receive(buffer[i]);
    }

    void Receive(char c)
    {
        // The gap since the previous byte, taken before the restart. With guardMs_ 100, a '+'
        // arriving 150 ms after the last byte can begin an escape; one arriving 20 ms after it is
        // plain data.
        const bool quietBefore = sinceLastByte_.elapsed() >= guardMs_;
        sinceLastByte_.restart();
        // Any byte cancels a pending escape; plusCount_ then stays 3, so a fourth '+' or any other
        // byte flushes the three '+' into typedOnline ahead of itself.
        escape_.stop();
        if (online_) {
            if (c == '+' && (plusCount_ > 0 || quietBefore) && plusCount_ < 3) {
                if (++plusCount_ == 3)
                    escape_.start(guardMs_); // silence after it makes the escape
                return;
            }
            typedOnline.append(static_cast<size_t>(plusCount_), '+');
            plusCount_ = 0;
            typedOnline += c;
            return;
        }
        // The aborting byte is neither echoed nor kept. Numbers ending in 9 never start result_,
        // so bytes sent during such a dial are parsed as commands.
        if (result_.isActive()) { // a character ends the dial
            result_.stop();
            Respond("NO CARRIER", "3");
            return;
        }
        if (echo_)
            Write(std::string(1, c));
        // The echo has already gone out, so an echoed CR precedes any result; an empty line gets
        // no result at all.
        if (c == '\r') {
            Execute(line_);
            line_.clear();
        } else if (c != '\n') {
            line_ += c;
        }
    }

    void Execute(const std::string &text)
    {
        std::string line;
        for (char c : text)
            line += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (line.empty())
            return;
        commands << QString::fromStdString(line);
        if (line.compare(0, 2, "AT") != 0) {
            Respond("ERROR", "4");
            return;
        }
        for (size_t i = 2; i < line.size(); ++i) {
            const char c = line[i];
            // At the end of the line the argument defaults to '0': "ATE" turns echo off and "ATV"
            // selects numeric results.
            const char arg = i + 1 < line.size() ? line[i + 1] : '0';
            switch (c) {
            // Resets only echo and verbose; a call that is up stays up.
            case 'Z':
                echo_ = verbose_ = true;
                break;
            case 'E':
                echo_ = arg == '1';
                ++i;
                break;
            case 'V':
                verbose_ = arg == '1';
                ++i;
                break;
            case 'Q':
                ++i;
                break;
            case 'H':
                callUp_ = false;
                player_.stop();
                if (i + 1 < line.size() && std::isdigit(static_cast<unsigned char>(arg)))
                    ++i;
                break;
            case 'O':
                // Returns at once, so CONNECT replaces OK and the rest of the line is ignored.
                // Without a call, O does nothing and the line ends in OK.
                if (callUp_) {
                    online_ = true;
                    Respond("CONNECT 9600", "12");
                    return;
                }
                break;
            case 'D': {
                // Everything after D is the number, so later commands on the line never run;
                // "ATDT5551" dials "5551". No OK follows: the result comes from FinishDial, or
                // never.
                std::string number = line.substr(i + 1);
                if (!number.empty() && (number[0] == 'T' || number[0] == 'P'))
                    number.erase(0, 1);
                Dial(number);
                return;
            }
            default:
                break;
            }
        }
        Respond("OK", "0");
    }

    void Dial(const std::string &number)
    {
        ++dials;
        dialled_ = number;
        if (!number.empty() && number.back() == '9')
            return; // rings for ever
        result_.start(50);
    }

    void FinishDial()
    {
        // An empty number counts as ending in 0, so a bare ATD connects.
        const char last = dialled_.empty() ? '0' : dialled_.back();
        if (last == '2')
            Respond("BUSY", "7");
        else if (last == '3')
            Respond("NO ANSWER", "8");
        else if (last == '4')
            Respond("NO CARRIER", "3");
        else if (connectLineFeedLate && verbose_) {
            // The CONNECT line's LF alone, a little later: a read of its own.
            Write("\r\nCONNECT 9600\r");
            online_ = callUp_ = true;
            QTimer::singleShot(100, this, [this] {
                Write("\n");
                // Journal bytes start 100 ms after the LF, so none of them arrives with it.
                player_.start(100);
            });
        } else {
            Respond("CONNECT 9600", "12");
            online_ = callUp_ = true;
            player_.start(5);
        }
    }

    void Play()
    {
        // player_ keeps ticking while offline after an escape but writes nothing, so ATO resumes
        // playback where it stopped.
        if (!online_ || !callUp_)
            return;
        // played_ never exceeds the journal's size, so the subtraction cannot wrap.
        const size_t want = std::min<size_t>(512, journal_.size() - played_);
        const ssize_t n = ::write(master_, journal_.data() + played_, want);
        // A partial write advances by what was taken; a failed one leaves played_ for the next
        // tick.
        if (n > 0)
            played_ += static_cast<size_t>(n);
        if (played_ == journal_.size())
            player_.stop();
    }

    std::string journal_;
    int guardMs_;
    int master_ = -1;
    std::string slavePath_;
    QSocketNotifier *notifier_ = nullptr;
    QElapsedTimer sinceLastByte_;
    QTimer result_, escape_, player_;
    std::string line_, dialled_;
    // online_ means data mode; callUp_ means a call exists, which stays true in command mode after
    // an escape until ATH.
    bool echo_ = true, verbose_ = true, online_ = false, callUp_ = false;
    int plusCount_ = 0;
    size_t played_ = 0;
};

} // namespace tillscribe::test
