/*
 * Loads a capture folder's receipts into a head office's database as one register. It checks the
 * connection text, the register name, the folder and the rules file, refusing any bad one as a
 * command-line mistake. It then hands the folder, name and rules to ReceiptDatabase::Load and
 * prints one summary line. Usage failures that Load reports, such as a name in conflict, are
 * refused the same way, while other failures and per-file troubles end with status 1.
 */
#include "CliIndex.h"

#include "CommandLine.h"
#include "ReceiptDatabase.h"
#include "ReceiptRules.h"

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>

namespace tillscribe {
namespace {

// 0 and 1 are this command's own statuses; a refused command line returns whatever Refuse gives.
constexpr int kIndexLoaded = 0;
constexpr int kIndexFailed = 1;

} // namespace

int RunIndexCommand(int argc, char **argv)
{
    // The capture files' names hold the short date of the regional settings.
    std::setlocale(LC_TIME, "");
    CommandLine line("tillscribe-cli index", "--dir DIR --db URI [--register NAME] [--rules FILE]",
                     "Loads the receipts of the capture files of DIR into a head office's PostgreSQL\n"
                     "database, as the register NAME: the first time all of them, then what changed\n"
                     "since (a grown file from its last complete receipt, a changed or removed file\n"
                     "again). Each file's receipts go in in one transaction: a load cut short keeps\n"
                     "whole files, and the next load goes on from there. The database's tables are\n"
                     "made, or brought up to date, by the first load.");
    line.AddOption("dir", "DIR", "the folder of the capture files", CommandLine::kRequired);
    line.AddOption("db", "URI",
                   "the database: a URI postgresql://USER@HOST/DB or keywords \"host=HOST\n"
                   "dbname=DB\", never with a password (~/.pgpass, PGPASSFILE or PGPASSWORD)",
                   CommandLine::kRequired);
    line.AddOption("register", "NAME",
                   "the register's name in the database (1 to 64 characters, no '/'), needed\n"
                   "the first time; a folder keeps the name it was first given");
    line.AddOption("rules", "FILE",
                   "the receipt rules; default: $XDG_CONFIG_HOME/tillscribe/receipts.ini,\n"
                   "else the built-in rules for the simulated registers");
    line.SetExitStatuses("Exit status: 0 when the database is up to date with the folder, 1 when it could\n"
                         "not be brought up to date (the server cannot be reached, refuses the login, holds\n"
                         "a newer layout, or went away), 2 for a bad command line or rules file, or a\n"
                         "register name in conflict with the one the folder or the name already has.");
    if (const std::optional<int> status = line.Parse(argc, argv))
        return *status;

    const std::string folder = line.Value("dir");
    std::string problem;
    // The connection text is checked before the folder, so a bad URI is refused before anything is
    // read.
    if (!CheckDatabaseConnection(line.Value("db"), problem))
        return line.Refuse(problem);
    // Without --register the name is empty, and Load decides it from the folder's kept name.
    const std::string name = line.Has("register") ? line.Value("register") : std::string();
    if (line.Has("register") && !IsRegisterName(name))
        return line.Refuse("--register '" + name + "' is not a register name (1 to 64 printable characters, no '/')");
    if (folder.empty())
        return line.Refuse("--dir needs a folder");
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0)
        return line.Refuse(folder + ": " + std::strerror(errno));
    if (!S_ISDIR(st.st_mode))
        return line.Refuse(folder + ": not a folder");
    // An empty --rules is refused rather than passed on, because an empty path asks
    // LoadReceiptRules for the default rules.
    if (line.Has("rules") && line.Value("rules").empty())
        return line.Refuse("--rules needs a file");
    ReceiptRules rules;
    if (!LoadReceiptRules(line.Has("rules") ? line.Value("rules") : std::string(), rules, problem))
        return line.Refuse(problem);

    ReceiptDatabase db(line.Value("db"));
    if (!db.Load(folder, name, false, rules, problem)) {
        // A Usage failure is the caller's mistake and gets the command-line status. Anything else,
        // such as an unreachable server, gets 1.
        if (db.LastFailure() == ReceiptDatabase::Failure::Usage)
            return line.Refuse(problem);
        line.Fail(problem);
        return kIndexFailed;
    }
    const DatabaseLoadStats &stats = db.LastLoad();
    // Troubles do not stop the load: each one is reported, the summary is still printed, and the
    // exit status becomes 1.
    for (const std::string &trouble : stats.troubles)
        line.Fail(trouble);
    // For example "shop1: new register; 3 files read, 120 receipts added, 0 removed". When both
    // flags are set, "new register" is the one shown.
    std::printf("%s: %s%zu files read, %zu receipts added, %zu removed\n", stats.registerName.c_str(),
                stats.registered ? "new register; " : stats.reloaded ? "read again (new rules); " : "",
                stats.filesRead, stats.receiptsAdded, stats.receiptsRemoved);
    std::fflush(stdout);
    return stats.troubles.empty() ? kIndexLoaded : kIndexFailed;
}

} // namespace tillscribe
