// setup: the loading program of the distribution. Unpacks the installer from
// "setup.1" beside it into a temporary folder (in $TMPDIR, default /tmp) and
// starts it with -s and the folder of the distribution files, passing on
// --silent and --dest DIR.
//
//   setup [--silent] [--dest DIR]
#include "Archive.h"
#include "CommandLine.h"
#include "Installation.h"
#include "WinePaths.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Parses the options and unpacks setup.1 from its own folder into a new temporary folder. Runs the
// unpacked Tillsetup with -s, the distribution folder and the passed options, and waits for it.
// Then removes the temporary folder and returns the installer's exit status. Every failure after
// the folder is made still reaches the cleanup.
int main(int argc, char **argv)
{
    tillscribe::CommandLine line("setup", "[--silent] [--dest DIR]",
                                 "Installs Tillscribe: starts the installer of this distribution.");
    line.AddFlag("silent", "take every default, show nothing, print one line per failure");
    line.AddOption("dest", "DIR", "the destination folder, a full path (default " + tillscribe::DefaultDestination()
                                      + ")");
    // A status comes back when the program should end at once, as for --help or a bad option.
    if (const std::optional<int> status = line.Parse(argc - 1, argv + 1))
        return *status;
    if (line.Has("dest")) {
        // The destination is checked before the temporary folder is made, so a bad one leaves
        // nothing to clean up.
        if (const std::string problem = tillscribe::DestinationProblem(line.Value("dest")); !problem.empty())
            return line.Refuse(problem);
    }

    std::string folder = tillscribe::ProgramFolder();
    // Without the trailing slash, the archive path has a single slash and the installer gets the
    // folder as a plain path.
    if (!folder.empty() && folder.back() == '/')
        folder.pop_back();
    const char *tmpdir = std::getenv("TMPDIR");
    // A relative TMPDIR is ignored. mkdtemp replaces the XXXXXX in the buffer itself, so pattern
    // holds the folder's name.
    std::string pattern = std::string(tmpdir && *tmpdir == '/' ? tmpdir : "/tmp") + "/tillsetup-XXXXXX";
    const char *temporary = ::mkdtemp(pattern.data());
    if (!temporary) {
        std::fprintf(stderr, "setup: cannot make a temporary folder: %s\n", std::strerror(errno));
        return tillscribe::kExitFailed;
    }
    // Stays 1 when unpacking, forking or waiting fails, or when the installer is killed.
    int status = 1;
    try {
        tillscribe::UnpackArchive(folder + "/setup.1", temporary);
        const std::string installer = std::string(temporary) + "/Tillsetup";
        // A local copy gives execv a pointer that stays valid and writable.
        std::string dest = line.Value("dest");
        std::vector<char *> arguments{const_cast<char *>(installer.c_str()), const_cast<char *>("-s"),
                                      folder.data()};
        if (line.Has("silent"))
            arguments.push_back(const_cast<char *>("--silent"));
        if (line.Has("dest")) {
            arguments.push_back(const_cast<char *>("--dest"));
            arguments.push_back(dest.data());
        }
        arguments.push_back(nullptr);
        const pid_t pid = ::fork();
        if (pid < 0)
            throw std::runtime_error(std::string("cannot start the installer: ") + std::strerror(errno));
        if (pid == 0) {
            ::execv(installer.c_str(), arguments.data());
            // Reached only when execv fails. _exit ends the child at once, so it never runs the
            // parent's cleanup; 127 is the shell's code for a command that could not be run.
            std::fprintf(stderr, "setup: cannot start the installer: %s\n", std::strerror(errno));
            ::_exit(127);
        }
        int raw = 0;
        // waitpid is retried when a signal interrupts it.
        while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
        }
        status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 1;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "setup: %s\n", e.what());
    }
    std::error_code ignored;
    // The error_code form keeps a failed cleanup from throwing or changing the status.
    std::filesystem::remove_all(temporary, ignored);
    return status;
}
