// The uninstaller that Tillsetup installs beside the program:
//
//   uninstall [--silent] TILLSCRIBE
//
// Removes what the install record beside it lists, where the installation
// puts such things; whatever else the record names is refused, one line
// each, and the rest still goes. Without --silent it asks first; with it, it
// asks nothing and prints one line per failure or refusal. TILLSCRIBE, the
// product's name as the install record's UninstallString gives it, may be
// left out; any other name is refused. An install record that cannot be
// used (empty, too large to be one, not TILLSCRIBE's) removes nothing and
// stays: why is told (in a box, or with --silent on standard error) and the
// exit status is 1.
#include "CommandLine.h"
#include "Installation.h"
#include "WinePaths.h"

#include <QApplication>
#include <QMessageBox>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>


int main(int argc, char **argv)
{
    tillscribe::CommandLine line("uninstall", "[--silent] TILLSCRIBE",
                                 "Removes TILLSCRIBE, installed in this program's folder, and all of its\n"
                                 "components. Capture files and the settings file stay.");
    line.AddFlag("silent", "ask nothing; print one line per failure or refusal");
    line.AddPositional("TILLSCRIBE", "the product to remove", 0, 1);
    if (const std::optional<int> status = line.Parse(argc - 1, argv + 1))
        return *status;
    if (!line.Positionals().empty() && line.Positionals().front() != "TILLSCRIBE")
        return line.Refuse("unknown product '" + line.Positionals().front()
                           + "'; this uninstaller removes TILLSCRIBE");
    const bool silent = line.Has("silent");
    if (!silent && !tillscribe::CanShowWindows())
        return line.Refuse("no display to ask on; use --silent to remove without asking");
    std::string folder = tillscribe::ProgramFolder();
    if (!folder.empty() && folder.back() == '/')
        folder.pop_back();

    if (!silent) {
        // Qt sees none of the arguments: they are all read above.
        int qtArgc = 1;
        char qtName[] = "uninstall";
        char *qtArgv[] = {qtName, nullptr};
        QApplication app(qtArgc, qtArgv);
        if (const std::string problem = tillscribe::InstallRecordProblem(folder); !problem.empty()) {
            QMessageBox::critical(nullptr, QStringLiteral("Error"),
                                  QStringLiteral("TILLSCRIBE cannot be removed:\n") + QString::fromStdString(problem));
            return 1;
        }
        if (QMessageBox::question(nullptr, QStringLiteral("Confirm"),
                                  QStringLiteral("Remove TILLSCRIBE and all of its components?"))
            != QMessageBox::Yes)
            return 1;
        const auto failures = tillscribe::Uninstall(folder);
        if (failures.empty())
            QMessageBox::information(nullptr, QStringLiteral("Information"),
                                     QStringLiteral("TILLSCRIBE was removed."));
        else {
            QStringList lines;
            for (const std::string &failure : failures)
                lines << QString::fromStdString(failure);
            QMessageBox::warning(nullptr, QStringLiteral("Warning"),
                                 QStringLiteral("Some parts could not be removed:\n") + lines.join('\n'));
        }
        return failures.empty() ? 0 : 1;
    }
    const auto failures = tillscribe::Uninstall(folder);
    for (const std::string &failure : failures)
        std::fprintf(stderr, "uninstall: %s\n", failure.c_str());
    return failures.empty() ? 0 : 1;
}
