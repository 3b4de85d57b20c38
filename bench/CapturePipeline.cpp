// Capture pipeline figure: a capture program on one end of a pty, the stream
// written into the other end as fast as the kernel takes it.
//
//   capture-pipeline tillscribe PROGRAM STREAM EXPECTED
//   capture-pipeline sealed     PROGRAM STREAM EXPECTED TILLSCRIBE-CLI
//   capture-pipeline picocom    picocom STREAM
//   capture-pipeline live       PROGRAM STREAM EXPECTED
//
// live is tillscribe with its live capture view open (--view-live), following
// the line as it fills.
//
// sealed is tillscribe in a folder sealed first (tillscribe-cli seal init),
// its file checked with tillscribe-cli verify afterwards.
//
// For tillscribe, a copy of PROGRAM runs offscreen in a temporary folder with
// settings that auto-connect to COM9, linked to the pty. For picocom, the pty
// is opened with --logfile. When every byte has been read off the line the
// program gets SIGTERM; the figure is MB/s from first byte to drained, CPU
// seconds per MB of the program, and whether its file holds every byte
// (tillscribe: the filtered EXPECTED; picocom: the raw STREAM).
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "RegisterLine.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

static std::string Slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int main(int argc, char **argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: capture-pipeline tillscribe|picocom PROGRAM STREAM [EXPECTED]\n");
        return 2;
    }
    const std::string mode = argv[1];
    const bool sealed = mode == "sealed";
    const bool live = mode == "live";
    const bool tillscribe = mode == "tillscribe" || sealed || live;
    if ((tillscribe && argc < 5) || (sealed && argc < 6)) {
        std::fprintf(stderr, "usage: capture-pipeline tillscribe|sealed PROGRAM STREAM EXPECTED [TILLSCRIBE-CLI]\n");
        return 2;
    }
    const std::string stream = Slurp(argv[3]);
    const std::string expected = tillscribe ? Slurp(argv[4]) : stream;

    char tmpl[] = "/tmp/capture-pipeline-XXXXXX";
    const fs::path dir = ::mkdtemp(tmpl);
    const RegisterLine line = OpenRegisterLine();
    if (line.master < 0) {
        std::perror("openpty");
        return 1;
    }

    fs::path captureFile;
    std::string program;
    std::string key;
    if (tillscribe) {
        if (sealed) {
            const std::string init = std::string("'") + argv[5] + "' seal init --dir " + dir.string();
            if (FILE *out = ::popen(init.c_str(), "r")) {
                char printed[256] = {};
                if (std::fgets(printed, sizeof printed, out))
                    key = printed;
                ::pclose(out);
            }
            while (!key.empty() && key.back() == '\n')
                key.pop_back();
            if (key.empty()) {
                std::fprintf(stderr, "the folder could not be sealed\n");
                return 1;
            }
        }
        ::setenv("WINEPREFIX", (dir / "wine").c_str(), 1);
        fs::create_directories(dir / "wine/dosdevices");
        fs::create_symlink(line.device, dir / "wine/dosdevices/com9");
        program = (dir / "tillscribe").string();
        fs::copy_file(argv[2], program);
        std::ofstream(dir / "YXOD172.UJJ")
            << "[Maintain]\nCommPort=Direct to COM9\nPhoneNum=\nRegister=2\nAutoConnect=TRUE\n";
    } else {
        program = argv[2];
        captureFile = dir / "picocom.log";
    }

    // picocom reads keys from its standard input: give it a terminal that
    // stays silent, so it neither ends at end of input nor gets any key.
    int keysMaster = -1, keysSlave = -1;
    ::openpty(&keysMaster, &keysSlave, nullptr, nullptr, nullptr);

    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setsid(); // picocom signals its whole process group when it ends
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        if (tillscribe) {
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
            ::execl(program.c_str(), program.c_str(), live ? "--view-live" : static_cast<char *>(nullptr),
                    static_cast<char *>(nullptr));
        } else {
            ::dup2(keysSlave, STDIN_FILENO);
            ::execlp(program.c_str(), program.c_str(), "--quiet", "--nolock", "--logfile",
                     captureFile.c_str(), line.device.c_str(), static_cast<char *>(nullptr));
        }
        ::_exit(127);
    }

    WaitUntilOpened(line);

    const auto start = Clock::now();
    WriteStream(line, stream);
    while (Unread(line) > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    ::kill(pid, SIGTERM);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    const double cpu = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6
        + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
    const double megabytes = stream.size() / 1e6;
    // Past the size limit the station goes on in the next file: all of them,
    // in the order of their numbers.
    std::string captured;
    if (tillscribe) {
        std::vector<std::pair<long, fs::path>> files;
        for (const auto &e : fs::directory_iterator(dir))
            if (e.path().extension() == ".txt") {
                const std::string name = e.path().stem().string();
                files.emplace_back(std::atol(name.substr(name.rfind('_') + 1).c_str()), e.path());
            }
        std::sort(files.begin(), files.end());
        for (const auto &f : files)
            captured += Slurp(f.second.string());
    } else {
        captured = Slurp(captureFile.string());
    }
    bool whole = true;
    if (sealed) {
        const std::string verify = std::string("'") + argv[5] + "' verify --key " + key + " --dir " + dir.string()
            + " >/dev/null";
        whole = std::system(verify.c_str()) == 0;
    }
    std::printf("%-10s %6.1f MB in %6.2f s = %7.1f MB/s; CPU %6.3f s = %6.3f s/MB; file %s (%zu of %zu bytes)%s\n",
                mode.c_str(), megabytes, seconds, megabytes / seconds, cpu, cpu / megabytes,
                captured == expected ? "complete" : "INCOMPLETE", captured.size(), expected.size(),
                !sealed ? "" : whole ? "; verify: whole" : "; verify: NOT WHOLE");
    ::close(line.master);
    fs::remove_all(dir);
    return captured == expected && whole ? 0 : 1;
}
