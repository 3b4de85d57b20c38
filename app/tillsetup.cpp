// Tillsetup: installs Tillscribe from the distribution files.
//
//   Tillsetup -s FOLDER [--silent] [--dest DIR]
//
// The loading program ("setup") passes -s and the folder of the distribution
// files. --silent takes every default, shows nothing, prints one line per
// failure and exits 0 only on a complete installation. A bad command line
// (an empty or relative --dest, a FOLDER without files.1) is refused with
// exit status 2 before anything is made.
#include "CommandLine.h"
#include "Installation.h"
#include "installationV6.h"

#include <QApplication>
#include <QScreen>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Why FOLDER holds no distribution to install from; empty when it does.
std::string DistributionProblem(const std::string &folder)
{
    const std::string archive = folder + "/files.1";
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0)
        return "-s " + folder + ": " + std::strerror(errno);
    if (!S_ISDIR(st.st_mode))
        return "-s " + folder + " is not a folder";
    if (::stat(archive.c_str(), &st) != 0 || ::access(archive.c_str(), R_OK) != 0)
        return "-s " + folder + " holds no distribution: " + archive + ": " + std::strerror(errno);
    if (!S_ISREG(st.st_mode))
        return "-s " + folder + " holds no distribution: " + archive + " is not a file";
    return {};
}

} // namespace

int main(int argc, char **argv)
{
    tillscribe::CommandLine line("Tillsetup", "-s FOLDER [--silent] [--dest DIR]",
                                 "Installs Tillscribe from the distribution files in FOLDER. Start it through\n"
                                 "\"setup\", which passes -s.");
    line.AddOption("s", "FOLDER", "the folder of the distribution files (files.1)");
    line.AddFlag("silent", "take every default, show nothing, print one line per failure");
    line.AddOption("dest", "DIR", "the destination folder, a full path (default " + tillscribe::DefaultDestination()
                                      + ")");
    if (const std::optional<int> status = line.Parse(argc - 1, argv + 1))
        return *status;
    const bool silent = line.Has("silent");
    tillscribe::InstallOptions options;
    options.distributionFolder = line.Value("s");
    if (line.Has("dest"))
        options.destination = line.Value("dest");

    // Started from a file manager there is no terminal: what stops the
    // installer is also shown in a box.
    // Qt sees none of the arguments: they are all read above.
    int qtArgc = 1;
    char qtName[] = "Tillsetup";
    char *qtArgv[] = {qtName, nullptr};
    std::unique_ptr<QApplication> app;
    if (!silent && tillscribe::CanShowWindows())
        app = std::make_unique<QApplication>(qtArgc, qtArgv);
    const bool boxes = app != nullptr;
    if (!line.Has("s"))
        return tillscribe::RefuseToStart("the path of the loading program was not passed (-s FOLDER); "
                                         "start the installation with \"setup\"",
                                         !boxes);
    if (const std::string problem = DistributionProblem(options.distributionFolder); !problem.empty())
        return tillscribe::RefuseToStart(problem, !boxes);
    if (line.Has("dest")) {
        if (const std::string problem = tillscribe::DestinationProblem(options.destination); !problem.empty())
            return tillscribe::RefuseToStart(problem, !boxes);
    }
    if (!silent) {
        if (!app)
            return tillscribe::RefuseToStart("no display to show the installer on; "
                                             "use --silent to install without one",
                                             true);
        tillscribe::TfrmVSixInstall frmVSixInstall(options);
        // The whole screen, also where no window manager maximises it.
        if (const QScreen *screen = QGuiApplication::primaryScreen())
            frmVSixInstall.setGeometry(screen->availableGeometry());
        frmVSixInstall.showMaximized();
        return frmVSixInstall.Run();
    }
    const tillscribe::InstallResult result = tillscribe::Install(options);
    for (const std::string &failure : result.failures)
        std::fprintf(stderr, "Tillsetup: %s\n", failure.c_str());
    return result.complete ? 0 : 1;
}
