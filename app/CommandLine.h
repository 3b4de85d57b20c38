// The command line of every program here (tillscribe-cli and its commands,
// Tillsetup, setup, uninstall), read one way: --opt=value and --opt value,
// -opt as --opt, -- before arguments that begin with -, -h/--help and
// --version behave alike in all of them, and a bad command line is refused
// alike. Plain C++ with no Qt, so that a command that needs no Qt loads none.
//
//   CommandLine line("tillscribe-cli simulate", "--model MODEL --as COM<n> [FILE]",
//                    "Plays a journal as a register on a pseudo-terminal.");
//   line.AddOption("model", "MODEL", "the register model", CommandLine::kRequired);
//   line.AddFlag("loop", "play the journal again and again");
//   line.AddPositional("FILE", "the raw register bytes", 0, 1);
//   if (const std::optional<int> status = line.Parse(argc, argv))
//       return *status;   // help or version shown (0), or refused (2)
//   ... line.Value("model"), line.Has("loop"), line.Positionals() ...
//   if (nothing fits)
//       return line.Refuse("unknown register model 'ER-999'");
//
// A refusal is one line on standard error, "PROGRAM: what is wrong", and the
// exit status kExitBadCommandLine. Programs refuse before they create,
// open for writing or change anything, so a refused run leaves no trace.
//
// With TILLSCRIBE_HELP_FORMAT=man in the environment, --help prints the same
// text as manual-page source (roff): the build makes the manual pages from
// it, so they say what --help says.
//
// Arguments are bytes: a file name comes back exactly as given whatever its
// encoding.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tillscribe {

// The exit statuses of every program here.
inline constexpr int kExitDone = 0;
inline constexpr int kExitFailed = 1;          // failed while running
inline constexpr int kExitBadCommandLine = 2;  // refused before doing anything

class CommandLine {
public:
    static constexpr bool kRequired = true;

    // program as it names itself in messages ("tillscribe-cli capture");
    // synopsis is the usage line after the program's name.
    CommandLine(std::string program, std::string synopsis, std::string description);
    CommandLine(const CommandLine &) = delete;
    CommandLine &operator=(const CommandLine &) = delete;

    // A one-letter name is written -n, a longer one --name.
    void AddOption(const std::string &name, const std::string &valueName, const std::string &description,
                   bool required = false);
    // An option that may be given more than once (Values() has them all).
    void AddRepeatableOption(const std::string &name, const std::string &valueName, const std::string &description);
    void AddFlag(const std::string &name, const std::string &description);
    // Between min and max positional arguments, shown as name.
    void AddPositional(const std::string &name, const std::string &description, int min, int max);
    // A last paragraph of the help text.
    void AddNote(const std::string &note);
    // The help's line on exit statuses, for a program whose statuses differ
    // from the usual ones (search's are grep's).
    void SetExitStatuses(const std::string &text) { exitStatuses_ = text; }

    // argv holds the arguments only, not the program's name. Returns nothing
    // when the program is to go on; otherwise its exit status, with the help
    // or version printed (0) or the command line refused (2). Refused: an
    // unknown option, a value missing or not wanted, an option given twice,
    // a required option missing, too few or too many positional arguments.
    std::optional<int> Parse(int argc, char **argv);

    bool Has(const std::string &name) const;
    std::string Value(const std::string &name) const;
    std::vector<std::string> Values(const std::string &name) const;
    std::vector<std::string> Positionals() const;

    // The option as a whole decimal number from min to max; fallback when it
    // is not given. Refuses (and returns nothing) for anything else.
    std::optional<long> WholeNumber(const std::string &name, long min, long max, long fallback) const;

    // Prints "PROGRAM: problem" as one line; returns kExitBadCommandLine.
    int Refuse(const std::string &problem) const;
    // The same line for a failure while running; returns kExitFailed.
    int Fail(const std::string &problem) const;
    const std::string &Program() const { return program_; }
    // How an option is written: "--dir", "-s".
    static std::string Spelled(const std::string &name);

private:
    struct Option {
        std::string name, valueName, description;
        bool required = false;
        bool repeatable = false;
    };
    std::string HelpText() const;
    std::string ManText() const;
    void Say(const std::string &problem) const;

    std::string program_, synopsis_, description_;
    std::vector<std::string> notes_;
    std::string exitStatuses_ = "Exit status: 0 done, 1 failed while running, 2 bad command line.";
    std::vector<Option> options_;
    std::string positionalName_, positionalDescription_;
    int minPositionals_ = 0, maxPositionals_ = 0;
    // What Parse found: the options given (an index into options_, with
    // its value), in order, and the other arguments.
    std::vector<std::pair<size_t, std::string>> given_;
    std::vector<std::string> positionals_;
    bool helpAsked_ = false, versionAsked_ = false;
    const Option *Find(const std::string &name) const;
};

// A window can be shown: a display, or a platform chosen by hand. Programs
// that would show a box without one say it on standard error only.
bool CanShowWindows();

} // namespace tillscribe
