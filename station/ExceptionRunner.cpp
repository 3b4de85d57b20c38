/*
 * Checks a program's path before it is run, then runs it once for each exception, one at a time,
 * from a queue. Run queues an exception and starts it when nothing runs. StartNext checks the
 * program again and starts it in a process group of its own, with the receipt in its environment
 * and text on standard input, then arms the time limit. Output is gathered into lines by
 * TakeOutput. Every end of a run (finished, failed start, refused check) goes through Ended, which
 * resets the run, tells of failure or recovery once, and starts the next run from the event loop;
 * Kill and Stop tear a running one down.
 */
#include "ExceptionRunner.h"

#include <QProcessEnvironment>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace tillscribe {

namespace {

// What one run may write to the log; the rest is left out, and said so.
constexpr std::uint64_t kOutputLimit = 64 * 1024;

// Only its owner, or root, may change what lies at path.
bool SafeOwner(const struct stat &st, bool folder, const std::string &path, std::string &why)
{
    // Root or the effective user may own it; a file of uid 1000 passes when the station runs as
    // uid 1000.
    if (st.st_uid != 0 && st.st_uid != ::geteuid()) {
        why = path + " belongs to another user";
        return false;
    }
    // Another user in a group that may write is as good as anyone; the
    // user's own group and root's are not others. A folder of root's with
    // the sticky bit (/tmp) lets nobody rename or remove another's names.
    const bool stickyRoot = folder && (st.st_mode & S_ISVTX) != 0 && st.st_uid == 0;
    // A root folder of mode 1777 is never "others write"; a file of mode 0664 whose group is
    // neither root's nor the effective group fails, the same file in the effective group passes.
    const bool othersWrite = !stickyRoot
        && ((st.st_mode & S_IWOTH) != 0 || ((st.st_mode & S_IWGRP) != 0 && st.st_gid != 0 && st.st_gid != ::getegid()));
    if (othersWrite) {
        why = path + (folder ? " is a folder that others can write" : " can be written by others");
        return false;
    }
    return true;
}

} // namespace

// real is set as soon as the path resolves, so it holds a value even when a later check refuses
// the program.
bool CheckExceptionProgram(const std::string &path, std::string &real, std::string &why)
{
    if (path.empty()) {
        why = "no program named";
        return false;
    }
    // realpath with a null buffer allocates the result, which is freed once copied into real.
    char *resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) {
        why = path + ": " + std::strerror(errno);
        return false;
    }
    real = resolved;
    std::free(resolved);
    struct stat st {};
    if (::stat(real.c_str(), &st) != 0) {
        why = path + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        why = path + " is not a regular file";
        return false;
    }
    if (::access(real.c_str(), X_OK) != 0) {
        why = path + " cannot be executed: " + std::strerror(errno);
        return false;
    }
    if (!SafeOwner(st, false, real, why))
        return false;
    // Every folder on its way: whoever can write one can put another file
    // under the name.
    for (std::string folder = real.substr(0, real.find_last_of('/'));; folder = folder.substr(0, folder.find_last_of('/'))) {
        const std::string shown = folder.empty() ? "/" : folder;
        if (::stat(shown.c_str(), &st) != 0) {
            why = shown + ": " + std::strerror(errno);
            return false;
        }
        if (!SafeOwner(st, true, shown, why)) {
            // The folder's own reason is kept, after the program's name.
            why = path + " is not safe to run: " + why;
            return false;
        }
        if (folder.empty())
            break;
    }
    return true;
}

ExceptionRunner::ExceptionRunner(QString program, int timeLimitMs, int queueLimit, QObject *parent)
    : QObject(parent), program_(std::move(program)), timeLimitMs_(timeLimitMs), queueLimit_(queueLimit)
{
    limit_.setSingleShot(true);
    connect(&limit_, &QTimer::timeout, this, [this] {
        if (!process_)
            return;
        // Marks the kill so that OnFinished tells of the time limit instead of a plain failure;
        // the negative pid sends the signal to the whole group.
        killedForTime_ = true;
        // The program and whatever it started: it leads a process group of its own.
        if (process_->processId() > 0)
            ::kill(-static_cast<pid_t>(process_->processId()), SIGKILL);
        process_->kill();
    });
}

ExceptionRunner::~ExceptionRunner()
{
    Kill();
}

void ExceptionRunner::Kill()
{
    limit_.stop();
    if (process_) {
        // Disconnected first, so the finished signal of this kill never reaches OnFinished and
        // Ended; then it waits up to 5 s before the object is deleted.
        process_->disconnect(this);
        if (process_->processId() > 0)
            ::kill(-static_cast<pid_t>(process_->processId()), SIGKILL);
        process_->kill();
        process_->waitForFinished(5000);
        delete process_;
        process_ = nullptr;
    }
    running_ = false;
}

void ExceptionRunner::Stop()
{
    // Taken before Kill, which clears process_.
    const bool wasRunning = process_ != nullptr;
    Kill();
    const std::size_t waiting = queue_.size();
    queue_.clear();
    if (wasRunning)
        emit Told(QStringLiteral("The exception program %1 was stopped with the station while it ran for %2")
                      .arg(program_, About(current_)));
    // Counts both queued and dropped exceptions: 3 waiting and 2 dropped are told as 5.
    if (waiting > 0 || dropped_ > 0)
        emit Told(QStringLiteral("The station stopped: %1 exceptions were not given to the exception program %2")
                      .arg(waiting + dropped_)
                      .arg(program_));
    dropped_ = 0;
}

QString ExceptionRunner::About(const StationException &exception)
{
    return QStringLiteral("exception %1 of receipt %2 (%3:%4)")
        .arg(exception.name, exception.number.isEmpty() ? QStringLiteral("-") : exception.number, exception.file)
        .arg(exception.line);
}

void ExceptionRunner::Run(const StationException &exception)
{
    // When idle, the exception is queued and taken off again at once; the queue limit only counts
    // while a run is going on.
    if (!running_) {
        queue_.push_back(exception);
        StartNext();
        return;
    }
    if (queue_.size() >= static_cast<std::size_t>(queueLimit_)) {
        // Only the first of a run of drops is told; e.g. with a limit of 100 and 100 waiting, the
        // 101st is told and later ones are only counted.
        if (dropped_++ == 0)
            emit Told(QStringLiteral("The exception program %1 is behind: %2 exceptions wait for it, so %3 is "
                                     "not given to it (nor any other until fewer wait)")
                          .arg(program_)
                          .arg(queue_.size())
                          .arg(About(exception)));
        return;
    }
    queue_.push_back(exception);
}

void ExceptionRunner::StartNext()
{
    // The queue ran dry: the drops since it was last empty are told once and the count starts
    // over.
    if (queue_.empty()) {
        if (dropped_ > 0)
            emit Told(QStringLiteral("The exception program %1 has caught up; %2 exceptions were not given to it")
                          .arg(program_)
                          .arg(dropped_));
        dropped_ = 0;
        return;
    }
    // Set before the check, so that Ended and About speak of this exception even when it cannot
    // run.
    current_ = queue_.front();
    queue_.pop_front();
    running_ = true;
    killedForTime_ = false;
    partial_.clear();
    outputBytes_ = 0;

    // Checked again at each run: the file may have changed since the start.
    std::string real, why;
    if (!CheckExceptionProgram(program_.toStdString(), real, why)) {
        // Ended schedules the next StartNext itself, so a refused program does not stop the queue.
        Ended(false, QStringLiteral("it cannot be run: ") + QString::fromStdString(why));
        return;
    }
    process_ = new QProcess(this);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TILLSCRIBE_EXCEPTION"), current_.name);
    env.insert(QStringLiteral("TILLSCRIBE_NUMBER"), current_.number);
    env.insert(QStringLiteral("TILLSCRIBE_CLERK"), current_.clerk);
    env.insert(QStringLiteral("TILLSCRIBE_TOTAL"), current_.total);
    env.insert(QStringLiteral("TILLSCRIBE_DATE"), current_.date);
    env.insert(QStringLiteral("TILLSCRIBE_TIME"), current_.time);
    env.insert(QStringLiteral("TILLSCRIBE_FILE"), current_.file);
    env.insert(QStringLiteral("TILLSCRIBE_LINE"), QString::number(current_.line));
    process_->setProcessEnvironment(env);
    process_->setProcessChannelMode(QProcess::MergedChannels);
    process_->setProgram(QString::fromStdString(real));
    process_->setArguments({});
    // Runs in the child before the program is executed.
    process_->setChildProcessModifier([] {
        // A group of its own, so that a kill takes what it started too; and
        // the signals the station ignores back to their defaults.
        ::setpgid(0, 0);
        ::signal(SIGPIPE, SIG_DFL);
        ::signal(SIGXFSZ, SIG_DFL);
    });
    connect(process_, &QProcess::readyRead, this, [this] { TakeOutput(false); });
    connect(process_, &QProcess::finished, this, &ExceptionRunner::OnFinished);
    connect(process_, &QProcess::errorOccurred, this, &ExceptionRunner::OnError);
    process_->start(QIODevice::ReadWrite);
    // A failed start may already have gone through OnError and Ended, which clear process_.
    if (!process_)
        return; // failed to start, already ended
    // The receipt's text ends in LF unless empty; closing the write channel gives the program end
    // of input.
    const QByteArray text = current_.text.toUtf8() + (current_.text.isEmpty() ? "" : "\n");
    process_->write(text);
    process_->closeWriteChannel();
    limit_.start(timeLimitMs_);
}

void ExceptionRunner::TakeOutput(bool all)
{
    if (!process_)
        return;
    partial_ += process_->readAll();
    qsizetype start = 0;
    // For "a\r\nb" the line "a" is emitted and "b" stays in partial_; each line counts its length
    // plus one for the LF, and past 64 KiB lines are counted but no longer emitted.
    for (qsizetype nl; (nl = partial_.indexOf('\n', start)) >= 0; start = nl + 1) {
        QByteArray line = partial_.mid(start, nl - start);
        if (line.endsWith('\r'))
            line.chop(1);
        outputBytes_ += static_cast<std::uint64_t>(line.size()) + 1;
        if (outputBytes_ <= kOutputLimit)
            emit Output(program_ + QStringLiteral(": ") + QString::fromLocal8Bit(line));
    }
    partial_.remove(0, start);
    // At the end of a run the last unterminated text is emitted too.
    if (all && !partial_.isEmpty()) {
        outputBytes_ += static_cast<std::uint64_t>(partial_.size());
        if (outputBytes_ <= kOutputLimit)
            emit Output(program_ + QStringLiteral(": ") + QString::fromLocal8Bit(partial_));
        partial_.clear();
    }
    // A line that never ends is cut where the limit is.
    if (partial_.size() > static_cast<qsizetype>(kOutputLimit)) {
        outputBytes_ += static_cast<std::uint64_t>(partial_.size());
        partial_.clear();
    }
}

void ExceptionRunner::OnError(QProcess::ProcessError error)
{
    // Only a start that failed ends a run here; the others end in finished.
    if (error != QProcess::FailedToStart || !process_)
        return;
    Ended(false, QStringLiteral("it could not be started: ") + process_->errorString());
}

void ExceptionRunner::OnFinished(int exitCode, QProcess::ExitStatus status)
{
    TakeOutput(true);
    // Tells how many bytes were counted but not emitted.
    if (outputBytes_ > kOutputLimit)
        emit Output(program_ + QStringLiteral(": (%1 more bytes of output left out)").arg(outputBytes_ - kOutputLimit));
    if (killedForTime_) {
        emit Told(QStringLiteral("The exception program %1 was still running after %2 s for %3, and was stopped")
                      .arg(program_)
                      .arg(timeLimitMs_ / 1000.0)
                      .arg(About(current_)));
        // The timeout was told just above, so the failure text is empty: it counts as a failure
        // but does not start a quiet streak.
        Ended(false, QString());
        return;
    }
    if (status == QProcess::CrashExit)
        Ended(false, QStringLiteral("it ended by a signal"));
    else if (exitCode != 0)
        Ended(false, QStringLiteral("it exited with status %1").arg(exitCode));
    else
        Ended(true, QString());
}

void ExceptionRunner::Ended(bool ok, const QString &failure)
{
    limit_.stop();
    // deleteLater, since Ended can run inside the process's own signal.
    if (process_) {
        process_->disconnect(this);
        process_->deleteLater();
        process_ = nullptr;
    }
    if (ok) {
        if (failing_)
            emit Told(QStringLiteral("The exception program %1 works again (%2 runs had failed)")
                          .arg(program_)
                          .arg(failedSince_));
        failing_ = false;
        failedSince_ = 0;
    } else {
        // Counts failures; only the first one of a streak with a reason is told and sets failing_,
        // which keeps later ones quiet until a success, e.g. three failures then a success tell "3
        // runs had failed".
        ++failedSince_;
        // failure empty: told already (a run stopped for its time).
        if (!failing_ && !failure.isEmpty())
            emit Told(QStringLiteral("The exception program %1 failed for %2: %3; it is told again only "
                                     "once it has worked")
                          .arg(program_, About(current_), failure));
        failing_ = failing_ || !failure.isEmpty();
    }
    running_ = false;
    emit Finished();
    // From the event loop: a long queue of programs that cannot start does
    // not run down the stack.
    QMetaObject::invokeMethod(this, [this] {
        if (!running_)
            StartNext();
    }, Qt::QueuedConnection);
}

} // namespace tillscribe
