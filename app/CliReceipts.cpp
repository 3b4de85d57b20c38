/*
 * Finds receipts and prints them. Every option is first checked into a ReceiptQuery. With --db the
 * search goes to a head office's database through FindInDatabase. Otherwise the folder's
 * ReceiptIndex is brought up to date, falling back to one kept in memory when its cache cannot be
 * used, and then searched. Either way, the matches go through Printer, which formats each one as
 * text, CSV or JSON and gathers the output into large writes. --show asks for the one receipt that
 * holds a given line. The exit status is 0 when found, 1 when none and 2 for trouble; index update
 * troubles also give 2 even when receipts were printed.
 */
#include "CliReceipts.h"

#include "CliOptions.h"
#include "CommandLine.h"
#include "Cp1252.h"
#include "ReceiptCsv.h"
#include "ReceiptDay.h"
#include "ReceiptDatabase.h"
#include "ReceiptIndex.h"
#include "ReceiptRules.h"
#include "WinePaths.h"
#include "WriteAll.h"

#include <QRegularExpression>
#include <QStringDecoder>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tillscribe {
namespace {

// As grep and search: found, none, trouble.
constexpr int kReceiptsFound = 0;
// kReceiptsNone is also what an unencodable --text gives, since no search is run for it.
constexpr int kReceiptsNone = 1;
constexpr int kReceiptsTrouble = 2;

// Chosen by --format; Text unless another is named.
enum class Format { Text, Csv, Json };

// An absent option leaves amount unset and counts as valid. A value that is present must match the
// pattern, or it is refused and false comes back.
bool AmountOption(const CommandLine &line, const char *name, std::optional<double> &amount)
{
    if (!line.Has(name))
        return true;
    const std::string text = line.Value(name);
    static const QRegularExpression decimal(QStringLiteral("^-?[0-9]{1,15}(\\.[0-9]{1,6})?$"));
    // fromLatin1 maps every byte to one character, so any non-ASCII byte simply fails the match.
    if (!decimal.match(QString::fromLatin1(text.c_str())).hasMatch()) {
        line.Refuse(CommandLine::Spelled(name) + " '" + text + "' is not an amount such as 50 or 12.50");
        return false;
    }
    amount = QByteArray::fromStdString(text).toDouble();
    return true;
}

// The text as a capture file would hold it, then as the index holds it
// (UTF-8). Nothing when no capture file can hold it.
std::optional<std::string> IndexText(const std::string &argument)
{
    // Valid UTF-8 is encoded to CP1252 and decoded back. When the round trip changes the text,
    // some character has no CP1252 byte, and nothing is returned.
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8(QByteArray::fromStdString(argument));
    QByteArray bytes;
    if (utf8.hasError()) {
        // The bytes are then read as CP1252 below: a Latin-1 0xE9 comes back as é, like valid
        // UTF-8 é would.
        bytes = QByteArray::fromStdString(argument); // a Latin-1 terminal: the bytes as they are
    } else {
        bytes = EncodeCp1252(text);
        if (DecodeCp1252(bytes) != text)
            return std::nullopt;
    }
    return DecodeCp1252(bytes).toUtf8().toStdString();
}

std::string JsonString(const std::string &value)
{
    std::string out = "\"";
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (byte < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// An empty field prints as null, so an empty value and a missing one look the same in JSON.
std::string JsonOptional(const std::string &value)
{
    return value.empty() ? std::string("null") : JsonString(value);
}

std::string Joined(const std::vector<std::string> &names, const char *separator)
{
    std::string joined;
    for (const std::string &name : names)
        joined += (joined.empty() ? "" : separator) + name;
    return joined;
}

// Call Begin, then Receipt once per match, then End. Output gathers in pending_ and is written
// once it reaches kBlock. Receipt's result, false after any failed write, is what the Find
// callbacks return.
class Printer {
public:
    Printer(Format format, std::string folder, bool withText)
        : format_(format), folder_(std::move(folder)), withText_(withText)
    {
    }

    void Begin()
    {
        if (format_ == Format::Csv)
            pending_ += ReceiptCsvHeader();
        else if (format_ == Format::Json)
            pending_ += "[";
    }

    bool Receipt(const IndexedReceipt &r)
    {
        const std::string file = JoinFolder(folder_, r.file);
        std::string out;
        switch (format_) {
        case Format::Csv:
            out = ReceiptCsvRow(folder_, r);
            break;
        case Format::Json: {
            std::string exceptions;
            for (const std::string &name : r.exceptions)
                exceptions += (exceptions.empty() ? "" : ", ") + JsonString(name);
            // Only receipts after the first get a leading comma, so two receipts print "[\n
            // {..},\n  {..}\n]\n" and none print "[]\n".
            out = std::string(count_ ? ",\n" : "\n") + "  {\"file\": " + JsonString(file)
                + ", \"first_line\": " + std::to_string(r.firstLine) + ", \"last_file\": "
                + JsonString(JoinFolder(folder_, r.lastFile)) + ", \"last_line\": " + std::to_string(r.lastLine)
                + ", \"number\": " + JsonOptional(r.number) + ", \"clerk\": " + JsonOptional(r.clerk)
                + ", \"date\": " + JsonOptional(r.date) + ", \"time\": " + JsonOptional(r.time)
                + ", \"total\": " + JsonOptional(r.total) + ", \"exceptions\": [" + exceptions + "]"
                + (withText_ ? ", \"text\": " + JsonString(r.text) : std::string()) + "}";
            break;
        }
        case Format::Text:
            // "a.txt:10-25" inside one file; the last file is named only when the receipt runs on,
            // as in "a.txt:98-b.txt:3".
            out = file + ":" + std::to_string(r.firstLine) + "-"
                + (r.lastFile == r.file ? std::string() : JoinFolder(folder_, r.lastFile) + ":")
                + std::to_string(r.lastLine);
            if (!r.number.empty())
                out += "  No. " + r.number;
            if (!r.clerk.empty())
                out += "  clerk " + r.clerk;
            if (!r.date.empty())
                out += "  " + r.date;
            if (!r.time.empty())
                out += "  " + r.time;
            if (!r.total.empty())
                out += "  total " + r.total;
            if (!r.exceptions.empty())
                out += "  [" + Joined(r.exceptions, " ") + "]";
            out += "\n";
            // withText_ is set only for --show, so full text appears only for the single receipt
            // asked for.
            if (withText_)
                out += r.text + (r.textCut ? "\n[... cut: the receipt is longer than the index keeps]\n" : "\n");
            break;
        }
        ++count_;
        // Written in blocks: thousands of receipts are a few writes.
        pending_ += out;
        // pending_ may go past kBlock by one receipt before it is written.
        if (pending_.size() >= kBlock)
            Flush();
        return !out_.Failed();
    }

    void End()
    {
        if (format_ == Format::Json)
            pending_ += count_ ? "\n]\n" : "]\n";
        Flush();
    }

    // What is printed so far, written out.
    void Flush()
    {
        // Output::Write does nothing once a write has failed, so the error kept is the first one.
        out_.Write(pending_);
        pending_.clear();
    }

    const Output &Out() const { return out_; }

private:
    Format format_;
    std::string folder_;
    bool withText_;
    Output out_;
    std::string pending_;
    std::size_t count_ = 0;
    // 64 KiB between writes.
    static constexpr std::size_t kBlock = 1 << 16;
};

// Recognised only by the text ": busy:" in the problem. A busy index is reported, not replaced by
// an in-memory read.
bool IsBusy(const std::string &problem)
{
    return problem.find(": busy:") != std::string::npos;
}

// receipts --db: the query asked of a head office's database.
int FindInDatabase(const CommandLine &line, ReceiptQuery &query, Format format, bool textUnencodable)
{
    // The database holds receipts already cut by each register's own rules, so folder, index and
    // rules options have nothing to act on here.
    for (const char *local : {"dir", "index", "rules"})
        if (line.Has(local))
            return line.Refuse("--db takes no " + CommandLine::Spelled(local)
                               + ": the database holds the receipts as the registers' own rules read them");
    std::string problem;
    if (!CheckDatabaseConnection(line.Value("db"), problem))
        return line.Refuse(problem);
    query.registers = line.Values("register");
    ReceiptDatabase db(line.Value("db"));
    if (!query.registers.empty()) {
        std::vector<DatabaseRegister> registers;
        if (!db.Registers(registers, problem)) {
            line.Fail(problem);
            return kReceiptsTrouble;
        }
        // Names match exactly. The loop also lists every register so a refusal can say which names
        // exist.
        for (const std::string &name : query.registers) {
            std::string names;
            bool known = false;
            for (const DatabaseRegister &r : registers) {
                known = known || r.name == name;
                names += (names.empty() ? "" : ", ") + r.name;
            }
            if (!known)
                return line.Refuse("--register '" + name + "' is no register of the database"
                                   + (names.empty() ? std::string(" (it has none yet)") : " (" + names + ")"));
        }
    }
    Printer printer(format, std::string(), line.Has("show"));
    bool found = false;
    printer.Begin();
    if (line.Has("show")) {
        const std::string place = line.Value("show");
        const size_t colon = place.find_last_of(':');
        const std::string number = colon == std::string::npos ? std::string() : place.substr(colon + 1);
        const std::string name = colon == std::string::npos ? std::string() : place.substr(0, colon);
        if (name.find('/') == std::string::npos || number.empty() || number.size() > 12
            || number.find_first_not_of("0123456789") != std::string::npos || std::stoll(number) < 1)
            return line.Refuse("--show '" + place + "' is not REGISTER/FILE:LINE (a line number from 1)");
        std::optional<IndexedReceipt> receipt;
        if (!db.ReceiptAt(name, std::stoll(number), receipt, problem)) {
            line.Fail(problem);
            return kReceiptsTrouble;
        }
        if (receipt) {
            found = true;
            printer.Receipt(NamedInRegister(*receipt));
        }
    } else if (!textUnencodable) {
        // The comma expression marks a match, then hands back the Printer's result.
        if (!db.Find(query, [&](const IndexedReceipt &r) { return found = true, printer.Receipt(NamedInRegister(r)); },
                     problem)) {
            // What was found before the server went away is printed first.
            printer.Flush();
            line.Fail(problem);
            return kReceiptsTrouble;
        }
    }
    printer.End();
    if (printer.Out().Failed()) {
        line.Fail(std::string("standard output: ") + std::strerror(printer.Out().Error()));
        return kReceiptsTrouble;
    }
    return found ? kReceiptsFound : kReceiptsNone;
}

} // namespace

int RunReceiptsCommand(int argc, char **argv)
{
    // The capture files' names hold the short date of the regional settings.
    std::setlocale(LC_TIME, "");
    CommandLine line("tillscribe-cli receipts",
                     "[--dir DIR] [--rules FILE] [--index FILE] [--from YYYY-MM-DD] [--to YYYY-MM-DD]\n"
                     "[--from-time HH:MM] [--to-time HH:MM] [--number N] [--clerk C] [--min-total X] [--max-total X] [--exception NAME]...\n"
                     "[--text TEXT] [--format text|csv|json] | --show FILE:LINE\n"
                     "--db URI [--register NAME]... [filters] [--format text|csv|json] | --show REGISTER/FILE:LINE",
                     "Finds receipts in the capture files of DIR, read in order (day, then number) as one\n"
                     "journal and cut into receipts by the receipt rules. The folder's receipt index is\n"
                     "brought up to date first; the receipts that match every option given are printed,\n"
                     "oldest first. With --db, a head office's PostgreSQL database of many registers is\n"
                     "searched instead (loaded by tillscribe-cli index or capture --db), register by\n"
                     "register.");
    line.AddOption("dir", "DIR", "the folder of the capture files; default: the station's");
    line.AddOption("rules", "FILE",
                   "the receipt rules; default: $XDG_CONFIG_HOME/tillscribe/receipts.ini,\n"
                   "else the built-in rules for the simulated registers");
    line.AddOption("index", "FILE",
                   "the receipt index; default: one per folder in $XDG_CACHE_HOME/tillscribe/");
    line.AddOption("from", "YYYY-MM-DD", "receipts of this day or later (the receipt's date, else its file's day)");
    line.AddOption("to", "YYYY-MM-DD", "receipts of this day or earlier");
    line.AddOption("from-time", "HH:MM", "receipts printed at this time or later (09:05, 09:05:30)");
    line.AddOption("to-time", "HH:MM", "receipts printed at this time or earlier (10:15 takes in 10:15:59)");
    line.AddOption("number", "N", "the receipt's number (1234 finds 001234)");
    line.AddOption("clerk", "C", "the clerk (2 finds 02)");
    line.AddOption("min-total", "X", "a total of at least X (12.50)");
    line.AddOption("max-total", "X", "a total of at most X");
    line.AddRepeatableOption("exception", "NAME",
                             "receipts that carry the exception NAME; given more than once, any of them");
    line.AddOption("text", "TEXT", "receipts whose text holds TEXT, letters A-Z without regard to case");
    line.AddOption("format", "FORMAT",
                   "text (default: one line a receipt), csv (header file,first_line,last_line,\n"
                   "number,clerk,date,time,total,exceptions) or json");
    line.AddOption("show", "FILE:LINE", "print the receipt that holds line LINE of FILE, with its text");
    line.AddOption("db", "URI",
                   "search a head office's PostgreSQL database instead of a folder: a URI\n"
                   "postgresql://USER@HOST/DB or keywords \"host=HOST dbname=DB\", never with a\n"
                   "password (~/.pgpass, PGPASSFILE or PGPASSWORD hold it); receipts are\n"
                   "listed as REGISTER/FILE");
    line.AddRepeatableOption("register", "NAME",
                             "with --db, receipts of the register NAME; given more than once, of any of them");
    line.AddNote("The rules file's format and the built-in rules are in the receipts documentation\n"
                 "(docs/receipts.md). The index is derived from the capture files and rebuilt from them\n"
                 "whenever it is lost, stale or damaged.");
    line.SetExitStatuses("Exit status: 0 when a receipt was found, 1 when none, 2 for a bad command line,\n"
                         "a rules file that does not parse, a folder, index or database that cannot be\n"
                         "used, or a file that could not be read.");
    if (const std::optional<int> status = line.Parse(argc, argv))
        return *status;

    ReceiptQuery query;
    if (!DayOption(line, "from", query.from) || !DayOption(line, "to", query.to)
        || !AmountOption(line, "min-total", query.minTotal) || !AmountOption(line, "max-total", query.maxTotal))
        return kExitBadCommandLine;
    // Both days are checked first, so a date that does not parse is reported before the order is
    // compared.
    if (query.from && query.to && *query.to < *query.from)
        return line.Refuse("--from " + FormatCalendarDay(*query.from) + " is after --to "
                           + FormatCalendarDay(*query.to));
    if (query.minTotal && query.maxTotal && *query.maxTotal < *query.minTotal)
        return line.Refuse("--min-total " + line.Value("min-total") + " is more than --max-total "
                           + line.Value("max-total"));
    Format format = Format::Text;
    if (line.Has("format")) {
        const std::string name = line.Value("format");
        if (name == "csv")
            format = Format::Csv;
        else if (name == "json")
            format = Format::Json;
        else if (name != "text")
            return line.Refuse("--format '" + name + "' is not text, csv or json");
    }
    for (const char *name : {"from-time", "to-time"}) {
        if (!line.Has(name))
            continue;
        const std::string time = line.Value(name);
        // H:MM or HH:MM with optional seconds. The pattern alone lets "25:99" through, so
        // ReceiptTimeSeconds must also give a value.
        static const QRegularExpression layout(QStringLiteral("^[0-9]{1,2}:[0-9]{2}(:[0-9]{2})?$"));
        if (!layout.match(QString::fromLatin1(time.c_str())).hasMatch() || !ReceiptTimeSeconds(time))
            return line.Refuse(CommandLine::Spelled(name) + " '" + time + "' is not a time such as 09:05 or 09:05:30");
        (std::string(name) == "from-time" ? query.fromTime : query.toTime) = time;
    }
    // Compared as seconds, so "9:05" and "09:05" weigh the same whatever their text.
    if (query.fromTime && query.toTime && *ReceiptTimeSeconds(*query.toTime) < *ReceiptTimeSeconds(*query.fromTime))
        return line.Refuse("--from-time " + *query.fromTime + " is after --to-time " + *query.toTime);
    if (line.Has("number"))
        query.number = line.Value("number");
    if (line.Has("clerk"))
        query.clerk = line.Value("clerk");
    query.exceptions = line.Values("exception");
    bool textUnencodable = false;
    if (line.Has("text")) {
        // The conversion comes before the emptiness check. An empty --text is still refused below.
        query.text = IndexText(line.Value("text"));
        textUnencodable = !query.text;
        if (line.Value("text").empty())
            return line.Refuse("--text needs a text");
    }

    // --show FILE:LINE takes the folder from FILE unless --dir is given.
    std::string folder = line.Has("dir") ? line.Value("dir") : std::string();
    std::string showName;
    std::int64_t showLine = 0;
    if (line.Has("register") && !line.Has("db"))
        return line.Refuse("--register needs --db: a folder is one register");
    // --show looks up one receipt by place, so a filter given with it would be ignored; it is
    // refused instead.
    if (line.Has("show")) {
        for (const char *filter : {"from", "to", "from-time", "to-time", "number", "clerk", "min-total",
                                   "max-total", "exception", "text", "register"})
            if (line.Has(filter))
                return line.Refuse("--show takes no " + CommandLine::Spelled(filter));
    }
    // The database path leaves here, before any folder, rules or index work.
    if (line.Has("db"))
        return FindInDatabase(line, query, format, textUnencodable);
    if (line.Has("show")) {
        const std::string place = line.Value("show");
        const size_t colon = place.find_last_of(':');
        const std::string number = colon == std::string::npos ? std::string() : place.substr(colon + 1);
        // A colon at position 0 leaves no file name. "/data/0301.txt:42" gives folder /data and
        // name 0301.txt; "/x.txt:5" gives folder "/"; a bare "0301.txt:5" keeps the default
        // folder.
        if (colon == std::string::npos || colon == 0 || number.empty() || number.size() > 12
            || number.find_first_not_of("0123456789") != std::string::npos || std::stoll(number) < 1)
            return line.Refuse("--show '" + place + "' is not FILE:LINE (a line number from 1)");
        showLine = std::stoll(number);
        const std::string file = place.substr(0, colon);
        const size_t slash = file.find_last_of('/');
        showName = slash == std::string::npos ? file : file.substr(slash + 1);
        if (folder.empty() && slash != std::string::npos)
            folder = slash == 0 ? "/" : file.substr(0, slash);
    }
    // The station's folder is used only when --dir is absent, so an empty --dir stays empty and is
    // refused.
    if (folder.empty())
        folder = line.Has("dir") ? std::string() : DataFolder();
    if (folder.empty())
        return line.Refuse("--dir needs a folder");

    ReceiptRules rules;
    std::string problem;
    if (!LoadReceiptRules(line.Has("rules") ? line.Value("rules") : std::string(), rules, problem))
        return line.Refuse(problem);
    if (line.Has("rules") && line.Value("rules").empty())
        return line.Refuse("--rules needs a file");
    // Names match the rules case-insensitively, so "void" finds a rule named "Void"; an unknown
    // one is refused with the rules' names listed.
    for (const std::string &name : query.exceptions) {
        bool known = false;
        std::string names;
        for (const ExceptionRule &rule : rules.exceptions) {
            known = known || QString::fromStdString(rule.name).compare(QString::fromStdString(name), Qt::CaseInsensitive) == 0;
            names += (names.empty() ? "" : ", ") + rule.name;
        }
        if (!known)
            return line.Refuse("--exception '" + name + "' is none of the rules' exceptions"
                               + (names.empty() ? std::string(" (they have none)") : " (" + names + ")"));
    }
    {
        struct stat st;
        if (::stat(folder.c_str(), &st) != 0)
            return line.Refuse(folder + ": " + std::strerror(errno));
        if (!S_ISDIR(st.st_mode))
            return line.Refuse(folder + ": not a folder");
    }

    const bool indexGiven = line.Has("index");
    if (indexGiven && line.Value("index").empty())
        return line.Refuse("--index needs a file");
    // An empty path lets ReceiptIndex use its default per-folder cache file.
    auto index = std::make_unique<ReceiptIndex>(folder, rules, indexGiven ? line.Value("index") : std::string());
    if (!index->Update(problem)) {
        // A given index file, or one busy with another process, is not replaced, so its failure is
        // final. Only the default cache falls back to memory.
        if (indexGiven || IsBusy(problem)) {
            line.Fail(problem);
            return kReceiptsTrouble;
        }
        // The cache cannot be used: the receipts are read into memory instead.
        line.Fail(problem + "; reading the receipts without keeping an index");
        index = std::make_unique<ReceiptIndex>(folder, rules, ":memory:");
        if (!index->Update(problem)) {
            line.Fail(problem);
            return kReceiptsTrouble;
        }
    }
    // Reported before any receipt is printed. They still turn the exit into kReceiptsTrouble after
    // the search.
    const std::vector<std::string> troubles = index->LastUpdate().troubles;
    for (const std::string &trouble : troubles)
        line.Fail(trouble);

    // Given the folder so printed paths are joined with it. Text is included only for --show.
    Printer printer(format, folder, line.Has("show"));
    bool found = false;
    printer.Begin();
    if (line.Has("show")) {
        std::optional<IndexedReceipt> receipt;
        if (!index->ReceiptAt(showName, showLine, receipt, problem)) {
            // Anything already gathered is written before the failure is reported.
            printer.Flush();
            line.Fail(problem);
            return kReceiptsTrouble;
        }
        if (receipt) {
            found = true;
            printer.Receipt(*receipt);
        }
    } else if (!textUnencodable) {
        if (!index->Find(query, [&](const IndexedReceipt &r) { return found = true, printer.Receipt(r); }, problem)) {
            printer.Flush();
            line.Fail(problem);
            return kReceiptsTrouble;
        }
    }
    printer.End();
    if (printer.Out().Failed()) {
        line.Fail(std::string("standard output: ") + std::strerror(printer.Out().Error()));
        return kReceiptsTrouble;
    }
    if (!troubles.empty())
        return kReceiptsTrouble;
    return found ? kReceiptsFound : kReceiptsNone;
}

} // namespace tillscribe
