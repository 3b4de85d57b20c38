/*
 * Declarations made with the Add methods fill options_, and Parse then reads argv once. Parse
 * records each known option in given_ as an index into options_ with its value, and every other
 * argument in positionals_. It then checks, in order: value problems and unknown options, help,
 * version, how often each option was given, and the count of positional arguments. Has, Value,
 * Values, Positionals and WholeNumber only read what the last Parse left, so every declaration
 * must come before Parse. Every message goes through Say as a single escaped line on standard
 * error, and the help is laid out either as aligned columns or as roff.
 */
#include "CommandLine.h"

#include "Version.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace tillscribe {
namespace {

// One line whatever the arguments held: control characters written out.
std::string OneLine(const std::string &text)
{
    // Digits for the \xNN form; for example, escape 0x1b becomes "\x1b" and a tab becomes "\x09".
    static const char hex[] = "0123456789abcdef";
    std::string line;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // A newline is tested before the general control range because it is also below 0x20, and
        // it gets the shorter "\n".
        if (byte == '\n')
            line += "\\n";
        else if (byte < 0x20 || byte == 0x7f)
            line += std::string("\\x") + hex[byte >> 4] + hex[byte & 15];
        else
            line += c;
    }
    return line;
}

// One line of text as roff source: its backslashes and hyphens escaped, any
// other character than ASCII named.
std::string RoffEscaped(const std::string &line)
{
    std::string out;
    for (size_t i = 0; i < line.size(); ++i) {
        const auto byte = static_cast<unsigned char>(line[i]);
        // In roff, \e prints a backslash and \- asks for a minus sign rather than a hyphen.
        if (byte == '\\') {
            out += "\\e";
        } else if (byte == '-') {
            out += "\\-";
        } else if (byte >= 0x80) {
            // One UTF-8 sequence as the character's name.
            const int length = byte >= 0xf0 ? 4 : byte >= 0xe0 ? 3 : 2;
            std::uint32_t code = byte & (0x7f >> length);
            // The loop stops at the end of the line, so a cut-off sequence is named from the bytes
            // that are there.
            for (int k = 1; k < length && i + 1 < line.size(); ++k)
                code = (code << 6) | (static_cast<unsigned char>(line[++i]) & 0x3f);
            char name[16];
            // %04X pads to at least four digits. The largest code a four-byte sequence yields here
            // has six, so the name fits in 16 bytes.
            std::snprintf(name, sizeof name, "\\[u%04X]", static_cast<unsigned>(code));
            out += name;
        } else {
            out += line[i];
        }
    }
    return out;
}

// Text as roff source, a line ending each of its lines: lines that begin
// with a blank are kept as they are (lists lined up by hand), the rest
// filled; an empty line starts a new paragraph.
std::string Roff(const std::string &text)
{
    std::string out;
    bool asIs = false;
    size_t start = 0;
    // Using <= lets the loop run once more after a final newline. Text ending in "\n", like an
    // empty text, therefore ends with an empty line and so a ".PP".
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        if (line.empty()) {
            // No-fill is closed before the paragraph break, so the next paragraph starts out
            // filled.
            out += asIs ? ".fi\n.PP\n" : ".PP\n";
            asIs = false;
            continue;
        }
        // The mode switches only when a line's leading blank disagrees with the current mode. This
        // way a run of indented lines shares one .nf ... .fi pair.
        if ((line[0] == ' ') != asIs) {
            asIs = !asIs;
            out += asIs ? ".nf\n" : ".fi\n";
        }
        // Roff would read a line starting with '.' or '\'' as a request; the zero-width \& in
        // front keeps it as text.
        if (line[0] == '.' || line[0] == '\'')
            out += "\\&";
        out += RoffEscaped(line) + '\n';
    }
    if (asIs)
        out += ".fi\n";
    return out;
}

} // namespace

CommandLine::CommandLine(std::string program, std::string synopsis, std::string description)
    : program_(std::move(program)), synopsis_(std::move(synopsis)), description_(std::move(description))
{
}

std::string CommandLine::Spelled(const std::string &name)
{
    // For example, "s" gives "-s" and "dir" gives "--dir".
    return (name.size() == 1 ? "-" : "--") + name;
}

void CommandLine::AddOption(const std::string &name, const std::string &valueName, const std::string &description,
                            bool required)
{
    // An option with a value; repeatable stays false unless AddRepeatableOption sets it.
    options_.push_back({name, valueName, description, required});
}

void CommandLine::AddRepeatableOption(const std::string &name, const std::string &valueName,
                                      const std::string &description)
{
    AddOption(name, valueName, description);
    // This relies on AddOption having just appended the option at the back of options_.
    options_.back().repeatable = true;
}

void CommandLine::AddFlag(const std::string &name, const std::string &description)
{
    // A flag is an option whose valueName is empty. Parse, Values and both help texts tell flags
    // apart by that alone.
    options_.push_back({name, {}, description, false});
}

void CommandLine::AddPositional(const std::string &name, const std::string &description, int min, int max)
{
    // There is one group of positional arguments; a later call replaces the earlier one.
    positionalName_ = name;
    positionalDescription_ = description;
    minPositionals_ = min;
    maxPositionals_ = max;
}

void CommandLine::AddNote(const std::string &note)
{
    notes_.push_back(note);
}

// A linear search in declaration order, so with duplicate names the first declared one is found.
const CommandLine::Option *CommandLine::Find(const std::string &name) const
{
    for (const Option &option : options_)
        if (option.name == name)
            return &option;
    return nullptr;
}

std::optional<int> CommandLine::Parse(int argc, char **argv)
{
    // Earlier results are cleared so that each call to Parse stands on its own.
    given_.clear();
    positionals_.clear();
    helpAsked_ = versionAsked_ = false;
    // Every argument is read whatever went wrong before it: the last
    // problem with a value is told, else the unknown options.
    std::string problem;
    std::vector<std::string> unknown;
    bool onlyPositionals = false;
    for (int i = 0; i < argc; ++i) {
        const std::string argument = argv[i];
        // A lone "-", any argument not starting with '-', and everything after "--" are
        // positional.
        if (onlyPositionals || argument.size() < 2 || argument[0] != '-') {
            positionals_.push_back(argument);
            continue;
        }
        if (argument == "--") {
            onlyPositionals = true;
            continue;
        }
        // One dash or two makes no difference: "-model" finds "model" and "--s" finds "s". For
        // example, "--dir=/tmp" gives nameAt 2, assign 5 and name "dir".
        const size_t nameAt = argument[1] == '-' ? 2 : 1;
        const size_t assign = argument.find('=');
        const std::string name =
            argument.substr(nameAt, assign == std::string::npos ? std::string::npos : assign - nameAt);
        const Option *option = Find(name);
        // -h, --help and --version work without being declared. A declared option with the same
        // name is used for its value handling, but it still sets the request.
        const bool help = name == "h" || name == "help", version = name == "version";
        if (!option && !help && !version) {
            unknown.push_back(name);
            continue;
        }
        if (!option || option->valueName.empty()) {
            if (assign != std::string::npos) {
                problem = "unexpected value after '" + argument.substr(0, assign) + "'";
                continue;
            }
            helpAsked_ = helpAsked_ || help;
            versionAsked_ = versionAsked_ || version;
            if (option)
                given_.emplace_back(static_cast<size_t>(option - options_.data()), std::string());
            continue;
        }
        if (assign != std::string::npos) {
            given_.emplace_back(static_cast<size_t>(option - options_.data()), argument.substr(assign + 1));
        } else if (i + 1 < argc) {
            // The next argument is taken as the value even if it starts with '-'; for example,
            // "--name -x" gives "-x".
            given_.emplace_back(static_cast<size_t>(option - options_.data()), argv[++i]);
        } else {
            // Each problem replaces the one before, so the last is the one reported.
            problem = "missing value after '" + argument + "'";
        }
    }
    const std::string seeHelp = " (see " + program_ + " --help)";
    // Unknown options are reported only when no value problem was found; for example, "x" and "y"
    // give "unknown options: x, y".
    if (problem.empty() && unknown.size() == 1)
        problem = "unknown option '" + unknown.front() + "'";
    if (problem.empty() && unknown.size() > 1) {
        problem = "unknown options: ";
        for (size_t k = 0; k < unknown.size(); ++k)
            problem += (k ? ", " : "") + unknown[k];
    }
    // A refusal comes before help, so "--help --bogus" is refused.
    if (!problem.empty())
        return Refuse(problem + seeHelp);
    // Help and version return before the counts are checked, so --help works without the required
    // options.
    if (helpAsked_) {
        const char *format = std::getenv("TILLSCRIBE_HELP_FORMAT");
        const std::string help = format && std::string(format) == "man" ? ManText() : HelpText();
        std::fwrite(help.data(), 1, help.size(), stdout);
        std::fflush(stdout);
        return kExitDone;
    }
    if (versionAsked_) {
        std::printf("%s %s\n", program_.c_str(), kFileVersion);
        std::fflush(stdout);
        return kExitDone;
    }
    for (size_t k = 0; k < options_.size(); ++k) {
        const Option &option = options_[k];
        const auto times = std::count_if(given_.begin(), given_.end(), [k](const auto &g) { return g.first == k; });
        if (!option.repeatable && times > 1)
            return Refuse(Spelled(option.name) + " is given more than once" + seeHelp);
        if (option.required && times == 0)
            return Refuse("missing " + Spelled(option.name) + " " + option.valueName + seeHelp);
    }
    // Only the first extra argument is named. For example, with max 1, the arguments "a b" give
    // "unexpected argument 'b'", and with no AddPositional call any positional is refused.
    if (static_cast<int>(positionals_.size()) > maxPositionals_)
        return Refuse("unexpected argument '" + positionals_[static_cast<size_t>(maxPositionals_)] + "'" + seeHelp);
    if (static_cast<int>(positionals_.size()) < minPositionals_)
        return Refuse("missing " + positionalName_ + seeHelp);
    return std::nullopt;
}

bool CommandLine::Has(const std::string &name) const
{
    const Option *option = Find(name);
    // True for a flag or an option given at least once, with or without a value.
    return option
        && std::any_of(given_.begin(), given_.end(),
                       [k = static_cast<size_t>(option - options_.data())](const auto &g) { return g.first == k; });
}

std::string CommandLine::Value(const std::string &name) const
{
    const std::vector<std::string> values = Values(name);
    // The last one given wins: "--dir a --dir b" gives "b". The result is empty for a flag or an
    // option that was not given.
    return values.empty() ? std::string() : values.back();
}

std::vector<std::string> CommandLine::Values(const std::string &name) const
{
    std::vector<std::string> values;
    if (const Option *option = Find(name))
        for (const auto &[k, value] : given_)
            if (k == static_cast<size_t>(option - options_.data()) && !option->valueName.empty())
                values.push_back(value);
    return values;
}

std::vector<std::string> CommandLine::Positionals() const
{
    return positionals_;
}

std::optional<long> CommandLine::WholeNumber(const std::string &name, long min, long max, long fallback) const
{
    if (!Has(name))
        return fallback;
    const std::string text = Value(name);
    // Only decimal digits, at most 18 of them, are accepted; "", "-1", "+5" and " 5" are refused.
    const bool digits = !text.empty() && text.size() <= 18
        && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    const long value = digits ? std::strtol(text.c_str(), nullptr, 10) : 0;
    if (!digits || value < min || value > max) {
        // The status Refuse returns is dropped, so a caller that gets nothing back must return
        // kExitBadCommandLine itself; the message has already been printed.
        Refuse(Spelled(name) + " '" + text + "' is not a whole number from " + std::to_string(min) + " to "
               + std::to_string(max));
        return std::nullopt;
    }
    return value;
}

void CommandLine::Say(const std::string &problem) const
{
    // OneLine keeps the message on one line even when an argument quoted in it holds newlines.
    const std::string line = program_ + ": " + OneLine(problem) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

int CommandLine::Refuse(const std::string &problem) const
{
    Say(problem);
    return kExitBadCommandLine;
}

int CommandLine::Fail(const std::string &problem) const
{
    Say(problem);
    return kExitFailed;
}

std::string CommandLine::HelpText() const
{
    std::vector<std::pair<std::string, std::string>> rows;
    for (const Option &option : options_)
        rows.emplace_back(Spelled(option.name) + (option.valueName.empty() ? "" : " " + option.valueName),
                          option.description);
    if (maxPositionals_ > 0)
        rows.emplace_back(positionalName_, positionalDescription_);
    rows.emplace_back("-h, --help", "show this help");
    rows.emplace_back("--version", "show the version");
    // The widest left column sets where every description begins.
    size_t width = 0;
    for (const auto &row : rows)
        width = std::max(width, row.first.size());

    std::string text = "usage: " + program_ + " " + synopsis_ + "\n\n" + description_ + "\n\n";
    for (const auto &[left, description] : rows) {
        // Two blanks of indent plus width + 2 of padding start each description at column width +
        // 4. For example, with width 12, "--dir DIR" (9 characters) gets 5 blanks.
        text += "  " + left + std::string(width + 2 - left.size(), ' ');
        for (const char c : description)
            text += c == '\n' ? "\n" + std::string(width + 4, ' ') : std::string(1, c);
        text += '\n';
    }
    for (const std::string &note : notes_)
        text += "\n" + note + "\n";
    text += "\n" + exitStatuses_ + "\n";
    return text;
}

std::string CommandLine::ManText() const
{
    // The synopsis between markers: the page's SYNOPSIS takes it from there.
    std::string text = ".\\\" synopsis\n.B " + RoffEscaped(program_) + "\n" + Roff(synopsis_)
        + ".\\\" end of synopsis\n.PP\n" + Roff(description_);
    // Each row is a roff tagged paragraph (.TP): the tag line, then the description as filled
    // text.
    const auto row = [&text](const std::string &left, const std::string &description) {
        text += ".TP\n" + left + "\n" + Roff(description);
    };
    for (const Option &option : options_)
        row("\\fB" + RoffEscaped(Spelled(option.name)) + "\\fR"
                + (option.valueName.empty() ? "" : " \\fI" + RoffEscaped(option.valueName) + "\\fR"),
            option.description);
    if (maxPositionals_ > 0)
        row("\\fI" + RoffEscaped(positionalName_) + "\\fR", positionalDescription_);
    // These literals skip RoffEscaped, so their minus signs are escaped by hand.
    row("\\fB\\-h\\fR, \\fB\\-\\-help\\fR", "show this help");
    row("\\fB\\-\\-version\\fR", "show the version");
    for (const std::string &note : notes_)
        text += ".PP\n" + Roff(note);
    text += ".PP\n" + Roff(exitStatuses_);
    return text;
}

bool CanShowWindows()
{
    // Any one of the three variables being set and non-empty is enough.
    for (const char *variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        if (const char *value = std::getenv(variable); value && *value)
            return true;
    return false;
}

} // namespace tillscribe
