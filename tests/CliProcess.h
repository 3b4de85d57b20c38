// tillscribe-cli running in the background for a test, its standard output
// read line by line.
#pragma once

#include <chrono>
#include <csignal>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace tillscribe::test {

// Owns one forked child whose standard output is a pipe. The destructor kills and reaps the child
// unless Wait already reaped it, and closes the read end. Copying is deleted so that only one
// object does this.
class CliProcess {
public:
    CliProcess(const std::string &command, const std::vector<std::string> &arguments)
        : CliProcess(WithProgram(command, arguments), nullptr)
    {
    }
    // Any program: argv[0] is its path; env, when given, its whole environment.
    CliProcess(const std::vector<std::string> &argv, const std::vector<std::string> *env)
    {
        int out[2];
        if (::pipe(out) != 0)
            return;
        // In the child, the argument strings stay valid until exec replaces the process, so their
        // c_str pointers can be passed straight to exec.
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::close(out[0]);
            std::vector<char *> args, vars;
            for (const std::string &a : argv)
                args.push_back(const_cast<char *>(a.c_str()));
            args.push_back(nullptr);
            if (env) {
                for (const std::string &v : *env)
                    vars.push_back(const_cast<char *>(v.c_str()));
                // execve needs its environment list ended by a null pointer; with no env given,
                // execv keeps the test's own environment.
                vars.push_back(nullptr);
                ::execve(args[0], args.data(), vars.data());
            } else {
                ::execv(args[0], args.data());
            }
            ::_exit(127);
        }
        ::close(out[1]);
        // The parent keeps only the read end. Closing its write end lets read return 0 once the
        // child side is closed, which WaitFor takes as the end.
        out_ = out[0];
    }
    ~CliProcess()
    {
        // Killing and waiting leaves no zombie behind when a test ends without Stop or Wait.
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0)
            ::close(out_);
    }
    CliProcess(const CliProcess &) = delete;
    CliProcess &operator=(const CliProcess &) = delete;

    // Waits for a new line that begins with prefix; every line read stays in Said().
    bool WaitFor(const std::string &prefix, std::chrono::milliseconds limit = std::chrono::seconds(20))
    {
        const auto until = std::chrono::steady_clock::now() + limit;
        for (;;) {
            // Scans only whole lines after seen_, and a match moves seen_ past that line. For
            // example, with said_ "a\nready 1\nre" and prefix "ready", the second line matches and
            // seen_ becomes 10. The unfinished "re" waits for more data.
            size_t at = seen_;
            for (size_t nl; (nl = said_.find('\n', at)) != std::string::npos; at = nl + 1)
                if (said_.compare(at, prefix.size(), prefix) == 0) {
                    seen_ = nl + 1;
                    return true;
                }
            // The time left is worked out again on each round, so several reads share one limit.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            pollfd p{out_, POLLIN, 0};
            // Returns false on timeout, on a poll failure, or when read reports the end of the
            // pipe or an error.
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                return false;
            char buffer[4096];
            const ssize_t n = ::read(out_, buffer, sizeof buffer);
            if (n <= 0)
                return false;
            said_.append(buffer, static_cast<size_t>(n));
        }
    }
    const std::string &Said() const { return said_; }
    void Signal(int signo) { ::kill(pid_, signo); }
    pid_t Pid() const { return pid_; }
    int Wait()
    {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        exited_ = true;
        // Returns -1 when a signal ended the child rather than an exit.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    int Stop()
    {
        Signal(SIGTERM);
        return Wait();
    }

private:
    static std::vector<std::string> WithProgram(const std::string &command,
                                                const std::vector<std::string> &arguments)
    {
        // TILLSCRIBE_CLI serves both as argv[0] and as the path that execv runs, followed by the
        // command and its arguments.
        std::vector<std::string> argv{TILLSCRIBE_CLI, command};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return argv;
    }

    pid_t pid_ = -1;
    int out_ = -1;
    bool exited_ = false;
    std::string said_;
    // The offset in said_ just past the last matched line, where the next WaitFor starts its scan.
    size_t seen_ = 0;
};

} // namespace tillscribe::test
