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

QString Latin1(const std::string &bytes)
{
    return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

std::string Bytes(const QString &text)
{
    return text.toLatin1().toStdString();
}

// One line whatever the arguments held: control characters written out.
std::string OneLine(const std::string &text)
{
    static const char hex[] = "0123456789abcdef";
    std::string line;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '\n')
            line += "\\n";
        else if (byte < 0x20 || byte == 0x7f)
            line += std::string("\\x") + hex[byte >> 4] + hex[byte & 15];
        else
            line += c;
    }
    return line;
}

// Qt's "Unknown option 'x'." as the middle of our line.
std::string AsClause(std::string text)
{
    while (!text.empty() && (text.back() == '.' || text.back() == '\n'))
        text.pop_back();
    if (!text.empty())
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

// One line of text as roff source: its backslashes and hyphens escaped, any
// other character than ASCII named.
std::string RoffEscaped(const std::string &line)
{
    std::string out;
    for (size_t i = 0; i < line.size(); ++i) {
        const auto byte = static_cast<unsigned char>(line[i]);
        if (byte == '\\') {
            out += "\\e";
        } else if (byte == '-') {
            out += "\\-";
        } else if (byte >= 0x80) {
            // One UTF-8 sequence as the character's name.
            const int length = byte >= 0xf0 ? 4 : byte >= 0xe0 ? 3 : 2;
            std::uint32_t code = byte & (0x7f >> length);
            for (int k = 1; k < length && i + 1 < line.size(); ++k)
                code = (code << 6) | (static_cast<unsigned char>(line[++i]) & 0x3f);
            char name[16];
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
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        if (line.empty()) {
            out += asIs ? ".fi\n.PP\n" : ".PP\n";
            asIs = false;
            continue;
        }
        if ((line[0] == ' ') != asIs) {
            asIs = !asIs;
            out += asIs ? ".nf\n" : ".fi\n";
        }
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
    // -model works as --model does; no bundling of one-letter options.
    parser_.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser_.addOption(QCommandLineOption(QStringList{QStringLiteral("h"), QStringLiteral("help")}));
    parser_.addOption(QCommandLineOption(QStringLiteral("version")));
}

std::string CommandLine::Spelled(const std::string &name)
{
    return (name.size() == 1 ? "-" : "--") + name;
}

void CommandLine::AddOption(const std::string &name, const std::string &valueName, const std::string &description,
                            bool required)
{
    parser_.addOption(QCommandLineOption(Latin1(name), Latin1(description), Latin1(valueName)));
    options_.push_back({name, valueName, description, required});
}

void CommandLine::AddRepeatableOption(const std::string &name, const std::string &valueName,
                                      const std::string &description)
{
    AddOption(name, valueName, description);
    options_.back().repeatable = true;
}

void CommandLine::AddFlag(const std::string &name, const std::string &description)
{
    parser_.addOption(QCommandLineOption(Latin1(name), Latin1(description)));
    options_.push_back({name, {}, description, false});
}

void CommandLine::AddPositional(const std::string &name, const std::string &description, int min, int max)
{
    positionalName_ = name;
    positionalDescription_ = description;
    minPositionals_ = min;
    maxPositionals_ = max;
}

void CommandLine::AddNote(const std::string &note)
{
    notes_.push_back(note);
}

std::optional<int> CommandLine::Parse(int argc, char **argv)
{
    QStringList arguments{Latin1(program_)};
    for (int i = 0; i < argc; ++i)
        arguments << Latin1(argv[i]);
    const std::string seeHelp = " (see " + program_ + " --help)";
    if (!parser_.parse(arguments))
        return Refuse(AsClause(Bytes(parser_.errorText())) + seeHelp);
    if (parser_.isSet(QStringLiteral("help"))) {
        const char *format = std::getenv("TILLSCRIBE_HELP_FORMAT");
        const std::string help = format && std::string(format) == "man" ? ManText() : HelpText();
        std::fwrite(help.data(), 1, help.size(), stdout);
        std::fflush(stdout);
        return kExitDone;
    }
    if (parser_.isSet(QStringLiteral("version"))) {
        std::printf("%s %s\n", program_.c_str(), kFileVersion);
        std::fflush(stdout);
        return kExitDone;
    }
    const QStringList given = parser_.optionNames();
    for (const Option &option : options_) {
        if (!option.repeatable && given.count(Latin1(option.name)) > 1)
            return Refuse(Spelled(option.name) + " is given more than once" + seeHelp);
        if (option.required && !Has(option.name))
            return Refuse("missing " + Spelled(option.name) + " " + option.valueName + seeHelp);
    }
    const std::vector<std::string> positionals = Positionals();
    if (static_cast<int>(positionals.size()) > maxPositionals_)
        return Refuse("unexpected argument '" + positionals[static_cast<size_t>(maxPositionals_)] + "'" + seeHelp);
    if (static_cast<int>(positionals.size()) < minPositionals_)
        return Refuse("missing " + positionalName_ + seeHelp);
    return std::nullopt;
}

bool CommandLine::Has(const std::string &name) const
{
    return parser_.isSet(Latin1(name));
}

std::string CommandLine::Value(const std::string &name) const
{
    return Bytes(parser_.value(Latin1(name)));
}

std::vector<std::string> CommandLine::Values(const std::string &name) const
{
    std::vector<std::string> values;
    for (const QString &value : parser_.values(Latin1(name)))
        values.push_back(Bytes(value));
    return values;
}

std::vector<std::string> CommandLine::Positionals() const
{
    std::vector<std::string> positionals;
    for (const QString &argument : parser_.positionalArguments())
        positionals.push_back(Bytes(argument));
    return positionals;
}

std::optional<long> CommandLine::WholeNumber(const std::string &name, long min, long max, long fallback) const
{
    if (!Has(name))
        return fallback;
    const std::string text = Value(name);
    const bool digits = !text.empty() && text.size() <= 18
        && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    const long value = digits ? std::strtol(text.c_str(), nullptr, 10) : 0;
    if (!digits || value < min || value > max) {
        Refuse(Spelled(name) + " '" + text + "' is not a whole number from " + std::to_string(min) + " to "
               + std::to_string(max));
        return std::nullopt;
    }
    return value;
}

void CommandLine::Say(const std::string &problem) const
{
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
    size_t width = 0;
    for (const auto &row : rows)
        width = std::max(width, row.first.size());

    std::string text = "usage: " + program_ + " " + synopsis_ + "\n\n" + description_ + "\n\n";
    for (const auto &[left, description] : rows) {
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
    const auto row = [&text](const std::string &left, const std::string &description) {
        text += ".TP\n" + left + "\n" + Roff(description);
    };
    for (const Option &option : options_)
        row("\\fB" + RoffEscaped(Spelled(option.name)) + "\\fR"
                + (option.valueName.empty() ? "" : " \\fI" + RoffEscaped(option.valueName) + "\\fR"),
            option.description);
    if (maxPositionals_ > 0)
        row("\\fI" + RoffEscaped(positionalName_) + "\\fR", positionalDescription_);
    row("\\fB\\-h\\fR, \\fB\\-\\-help\\fR", "show this help");
    row("\\fB\\-\\-version\\fR", "show the version");
    for (const std::string &note : notes_)
        text += ".PP\n" + Roff(note);
    text += ".PP\n" + Roff(exitStatuses_);
    return text;
}

bool CanShowWindows()
{
    for (const char *variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        if (const char *value = std::getenv(variable); value && *value)
            return true;
    return false;
}

} // namespace tillscribe
