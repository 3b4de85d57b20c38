// Runs a shop's own program for each exception the station tells of: the
// program file directly (no shell, no arguments), the receipt in its
// environment and its text on standard input.
//
//   std::string real, why;
//   if (!CheckExceptionProgram("/usr/local/bin/till-alarm", real, why)) refuse(why);
//   ExceptionRunner runner(real);
//   connect(&runner, &ExceptionRunner::Told, ...);     // failures, stops, drops
//   connect(&runner, &ExceptionRunner::Output, ...);   // what the program wrote
//   runner.Run(exception);                             // never waits
//
// One program runs at a time; the others wait in a queue of at most
// kQueueLimit. One that is still running after the time limit (30 s) is
// killed, and told. An exception that finds the queue full is not given to
// the program: the first of a run of them is told at once, and their number
// once the queue is empty again. A program that fails (cannot start, exits
// other than 0, dies of a signal) is told once, and then not again until it
// has succeeded once more. What the program writes on standard output and
// standard error comes back line by line through Output, never to a screen.
#pragma once

#include <QObject>
#include <QProcess>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <deque>
#include <string>

namespace tillscribe {

// One exception of one receipt, as the station tells of it.
struct StationException {
    QString name;                  // the rule's name: "no-sale"
    QString number, clerk, total;  // as the receipt has them; empty where it lacks them
    QString date;                  // YYYY-MM-DD: the receipt's date, else its file's day
    QString time;                  // as printed; empty when it has none
    QString file;                  // the capture file where the receipt begins (its path)
    std::int64_t line = 0;         // the receipt's first line in it
    QString text;                  // the receipt's lines, joined by LF
};

// Is path a program the station may run? True with real, the path with
// every link resolved. False with why: it does not exist, is no regular
// file, cannot be executed, or it or a folder on its way belongs to another
// user than root and this one, or can be written by others (a group other
// than root's and the user's own counts as others; a folder of root's with
// the sticky bit, such as /tmp, does not, since nobody can rename or remove
// another's names in it): whoever can change the file or put another under
// its name could run anything as the station.
bool CheckExceptionProgram(const std::string &path, std::string &real, std::string &why);

class ExceptionRunner : public QObject {
    Q_OBJECT
public:
    static constexpr int kTimeLimitMs = 30000;
    static constexpr int kQueueLimit = 100;

    // program: a path CheckExceptionProgram has taken.
    explicit ExceptionRunner(QString program, int timeLimitMs = kTimeLimitMs, int queueLimit = kQueueLimit,
                             QObject *parent = nullptr);
    ~ExceptionRunner() override;

    void Run(const StationException &exception);
    // The station stops: a program still running is killed, those waiting
    // are not run, and both are told.
    void Stop();

    const QString &Program() const { return program_; }
    bool Busy() const { return running_; }
    std::size_t Waiting() const { return queue_.size(); }

signals:
    // Something the user must hear of: a failure, a kill, exceptions not run.
    void Told(const QString &text);
    // A line the program wrote, "PROGRAM: line".
    void Output(const QString &line);
    // A run ended (for whoever waits for the queue to empty).
    void Finished();

private:
    void StartNext();
    void Kill();
    void OnFinished(int exitCode, QProcess::ExitStatus status);
    void OnError(QProcess::ProcessError error);
    void Ended(bool ok, const QString &failure);
    void TakeOutput(bool all);
    static QString About(const StationException &exception);

    QString program_;
    int timeLimitMs_;
    int queueLimit_;
    std::deque<StationException> queue_;
    QProcess *process_ = nullptr;
    QTimer limit_;
    bool running_ = false;
    bool killedForTime_ = false;
    bool failing_ = false;         // a failure was told; quiet until a success
    std::uint64_t failedSince_ = 0;
    std::uint64_t dropped_ = 0;    // not run since the queue was last empty
    StationException current_;
    QByteArray partial_;           // output not yet ended by a line end
    std::uint64_t outputBytes_ = 0;
};

} // namespace tillscribe
