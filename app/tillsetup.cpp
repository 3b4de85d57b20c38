// Tillsetup: installs Tillscribe from the distribution files.
//
//   Tillsetup -s FOLDER [--silent] [--dest DIR]
//
// The loading program ("setup") passes -s and the folder of the distribution
// files. --silent takes every default, shows nothing, prints one line per
// failure and exits 0 only on a complete installation. An empty or relative
// --dest is refused.
#include "Installation.h"
#include "installationV6.h"

#include <QApplication>
#include <QScreen>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

// A window can be shown: a display, or a platform chosen by hand.
bool CanShowWindows()
{
    for (const char *variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        if (const char *value = std::getenv(variable); value && *value)
            return true;
    return false;
}

} // namespace

int main(int argc, char **argv)
{
    tillscribe::InstallOptions options;
    bool silent = false;
    bool haveSource = false;
    bool haveDest = false;
    std::string unexpected;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-s") == 0 && i + 1 < argc) {
            options.distributionFolder = argv[++i];
            haveSource = true;
        } else if (std::strcmp(argv[i], "--silent") == 0) {
            silent = true;
        } else if (std::strcmp(argv[i], "--dest") == 0 && i + 1 < argc) {
            options.destination = argv[++i];
            haveDest = true;
        } else if (unexpected.empty()) {
            unexpected = argv[i];
        }
    }
    // Started from a file manager there is no terminal: what stops the
    // installer is also shown in a box.
    std::unique_ptr<QApplication> app;
    if (!silent && CanShowWindows())
        app = std::make_unique<QApplication>(argc, argv);
    const bool boxes = app != nullptr;
    if (!unexpected.empty())
        return tillscribe::RefuseToStart("unexpected argument '" + unexpected + "'", !boxes);
    if (!haveSource)
        return tillscribe::RefuseToStart("the path of the loading program was not passed (-s FOLDER); "
                                         "start the installation with \"setup\"",
                                         !boxes);
    if (haveDest) {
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
    for (const std::string &line : result.failures)
        std::fprintf(stderr, "Tillsetup: %s\n", line.c_str());
    return result.complete ? 0 : 1;
}
