/*
 * Reads the shop's receipt rules from INI-style text and provides the regex matcher the cutter
 * uses. Parser walks the text line by line and fills a ReceiptRules with the Begin, End and field
 * patterns of [Receipt] and the exceptions of [Exceptions], reporting the first problem as
 * "file:line: reason". Each pattern is checked, and its named groups found, with
 * QRegularExpression, then compiled again as a LineRegex, which runs PCRE2 directly on QString's
 * UTF-16. ParseReceiptRules fingerprints accepted rules by hashing the reader version with the
 * text, and LoadReceiptRules falls back to built-in rules when the default file is absent.
 * ParseReceiptTotal turns a printed total into normalized text and a number.
 */
#include "ReceiptRules.h"

#include "WinePaths.h"
#include "FileMechanics.h"

#include <QCryptographicHash>

// Selects PCRE2's 16-bit functions, the width of QString's UTF-16; the define must come before the
// include.
#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

#include <cerrno>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace tillscribe {

// Owns the compiled pattern, shared by every copy of a LineRegex.
struct LineRegex::Code {
    pcre2_code_16 *code = nullptr;
    ~Code() { pcre2_code_free_16(code); }
};

// Owns one LineRegex's match data, where Match leaves the offsets that Captured reads.
struct LineRegex::Data {
    pcre2_match_data_16 *data = nullptr;
    ~Data() { pcre2_match_data_free_16(data); }
};

LineRegex::LineRegex(const QString &pattern)
{
    auto code = std::make_shared<Code>();
    int error = 0;
    PCRE2_SIZE offset = 0;
    // As QRegularExpression compiles a pattern without options.
    code->code = pcre2_compile_16(reinterpret_cast<PCRE2_SPTR16>(pattern.utf16()),
                                  static_cast<PCRE2_SIZE>(pattern.size()), PCRE2_UTF, &error, &offset, nullptr);
    // A pattern that does not compile leaves code_ and data_ empty, and Match then returns false
    // for every line.
    if (!code->code)
        return;
    pcre2_jit_compile_16(code->code, PCRE2_JIT_COMPLETE); // without JIT it still matches
    code_ = std::move(code);
    data_ = std::make_unique<Data>();
    data_->data = pcre2_match_data_create_from_pattern_16(code_->code, nullptr);
}

// Copies share the compiled code but get fresh match data, so a copy's Match and Captured do not
// disturb the original's.
LineRegex::LineRegex(const LineRegex &other) : code_(other.code_)
{
    if (code_) {
        data_ = std::make_unique<Data>();
        data_->data = pcre2_match_data_create_from_pattern_16(code_->code, nullptr);
    }
}

LineRegex &LineRegex::operator=(const LineRegex &other)
{
    // Builds a copy and moves it in.
    if (this != &other)
        *this = LineRegex(other);
    return *this;
}

LineRegex::LineRegex() = default;
LineRegex::LineRegex(LineRegex &&) noexcept = default;
LineRegex &LineRegex::operator=(LineRegex &&) noexcept = default;
LineRegex::~LineRegex() = default;

// Not const, because a match overwrites the offsets in data_ that Captured then reads.
bool LineRegex::Match(const QString &line)
{
    if (!code_ || !data_->data)
        return false;
    // pcre2_match returns a negative value both for no match and for errors, and both read as
    // false.
    return pcre2_match_16(code_->code, reinterpret_cast<PCRE2_SPTR16>(line.utf16()),
                          static_cast<PCRE2_SIZE>(line.size()), 0, PCRE2_NO_UTF_CHECK, data_->data, nullptr)
        >= 0;
}

// Reads the group from the last Match, and line must be the string given to it, since the offsets
// index its UTF-16 units; false for a group beyond the pattern's or one that did not take part.
bool LineRegex::Captured(const QString &line, int group, QStringView &text) const
{
    if (!data_ || !data_->data || group < 0
        || static_cast<uint32_t>(group) >= pcre2_get_ovector_count_16(data_->data))
        return false;
    const PCRE2_SIZE *ovector = pcre2_get_ovector_pointer_16(data_->data);
    const PCRE2_SIZE start = ovector[2 * group], end = ovector[2 * group + 1];
    if (start == PCRE2_UNSET || end < start)
        return false;
    text = QStringView(line).mid(static_cast<qsizetype>(start), static_cast<qsizetype>(end - start));
    return true;
}

namespace {

// Bumped when the reading of receipts changes, so that old indexes are rebuilt.
constexpr const char *kReaderVersion = "receipt-reader 1\n";

// In ReceiptField order: ReceiptFieldName and FieldPattern's group indexes use a field's value as
// the index into this array.
const char *const kFieldNames[kReceiptFieldCount] = {"number", "clerk", "date", "time", "total"};

// Trims blanks from both ends; text that is all blanks gives empty.
std::string Trimmed(const std::string &text)
{
    const char *blanks = " \t\r\n";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return {};
    const size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

// Lowers ASCII letters only; other bytes, UTF-8 included, stay as they are.
std::string Lower(std::string text)
{
    for (char &c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
    return text;
}

QString Utf8(const std::string &text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Holds references to the file name, the rules and the problem text, which must outlive it;
// problem is written only on failure.
class Parser {
public:
    Parser(const std::string &fileName, ReceiptRules &rules, std::string &problem)
        : fileName_(fileName), rules_(rules), problem_(problem)
    {
    }

    bool Fail(int line, const std::string &reason)
    {
        problem_ = fileName_ + (line > 0 ? ":" + std::to_string(line) : std::string()) + ": " + reason;
        return false;
    }

    bool Compile(int line, const std::string &key, const std::string &value, QRegularExpression &regex)
    {
        if (value.empty())
            return Fail(line, key + ": the regular expression is empty");
        // QRegularExpression judges the pattern and reports its error offset; LineRegex does the
        // matching later.
        regex.setPattern(Utf8(value));
        if (!regex.isValid())
            return Fail(line, key + ": the regular expression does not compile at offset "
                                  + std::to_string(regex.patternErrorOffset()) + ": "
                                  + regex.errorString().toStdString());
        return true;
    }

    bool Pattern(int line, const std::string &key, const std::string &value, FieldPattern &pattern)
    {
        pattern.key = Utf8(key);
        if (!Compile(line, key, value, pattern.regex))
            return false;
        pattern.lines = LineRegex(pattern.regex.pattern());
        // namedCaptureGroups puts the name of group i at index i, so the index found is the group
        // number, and -1 marks a field the pattern does not fill.
        const QStringList names = pattern.regex.namedCaptureGroups();
        for (int f = 0; f < kReceiptFieldCount; ++f)
            pattern.group[static_cast<size_t>(f)] = static_cast<int>(names.indexOf(QLatin1String(kFieldNames[f])));
        return true;
    }

    bool Receipt(int line, const std::string &key, const std::string &value)
    {
        // Keys match case-insensitively: Begin, End and DateFormat are special, and any other key
        // is a field pattern.
        const std::string name = Lower(key);
        if (name == "begin")
            return Pattern(line, key, value, rules_.begin) && (haveBegin_ = true);
        if (name == "end")
            return Pattern(line, key, value, rules_.end) && (rules_.hasEnd = true);
        if (name == "dateformat") {
            const QString format = Utf8(value);
            if (!format.contains(QLatin1Char('d')) || !format.contains(QLatin1Char('M'))
                || !format.contains(QLatin1Char('y')))
                return Fail(line, "DateFormat: '" + value + "' needs a day (d), a month (M) and a year (y)");
            rules_.dateFormat = format;
            return true;
        }
        FieldPattern pattern;
        if (!Pattern(line, key, value, pattern))
            return false;
        // A field pattern must name at least one field group, such as (?<total>...), or it would
        // fill nothing.
        if (!pattern.FillsAny())
            return Fail(line, key + ": the regular expression has no named group number, clerk, date, time or total");
        rules_.fields.push_back(std::move(pattern));
        return true;
    }

    bool Exception(int line, const std::string &key, const std::string &value)
    {
        ExceptionRule rule;
        rule.name = key;
        // A value of the form total <op> number, in any case, bounds the receipt's total, and
        // anything else is a line regex; <= is listed before <, so "total <= 5" reads as
        // LessOrEqual rather than < with "= 5".
        static const QRegularExpression totalForm(QStringLiteral("^total\\s*(<=|>=|<|>|=)\\s*(.*)$"),
                                                  QRegularExpression::CaseInsensitiveOption);
        const QRegularExpressionMatch form = totalForm.match(Utf8(value));
        if (!form.hasMatch()) {
            if (!Compile(line, key, value, rule.regex))
                return false;
            rule.lines = LineRegex(rule.regex.pattern());
            return Keep(std::move(rule));
        }
        rule.kind = ExceptionRule::Kind::Total;
        const QString op = form.captured(1);
        rule.compare = op == QLatin1String("<")    ? ExceptionRule::Compare::Less
            : op == QLatin1String("<=")            ? ExceptionRule::Compare::LessOrEqual
            : op == QLatin1String(">")             ? ExceptionRule::Compare::Greater
            : op == QLatin1String(">=")            ? ExceptionRule::Compare::GreaterOrEqual
                                                   : ExceptionRule::Compare::Equal;
        // Accepts plain decimals only, such as "50" and "-12.50"; "1e3" and "12." are refused.
        static const QRegularExpression number(QStringLiteral("^[-+]?[0-9]+(\\.[0-9]+)?$"));
        const QString bound = form.captured(2).trimmed();
        if (!number.match(bound).hasMatch())
            return Fail(line, key + ": '" + bound.toStdString() + "' is not a number such as 50 or -12.50");
        rule.bound = bound.toDouble();
        // Example: "over-100=total >= 100" gives a GreaterOrEqual rule with bound 100.
        return Keep(std::move(rule));
    }

    bool Keep(ExceptionRule rule)
    {
        rules_.exceptions.push_back(std::move(rule));
        return true;
    }

    bool Run(const std::string &text)
    {
        // seen holds the lower-case keys of the current section, and a section header empties it,
        // so a key may repeat across sections but not within one.
        enum class Section { None, Receipt, Exceptions } section = Section::None;
        std::vector<std::string> seen; // keys of the section, lower case
        size_t start = 0;
        // Three leading bytes that match this sequence are skipped; line numbers still start at 1.
        if (text.compare(0, 3, "\xEF\xBB\xBF") == 0)
            start = 3;
        // Runs once more after the last LF, on an empty line, and stops when start passes the end;
        // a CR before an LF is removed by Trimmed.
        for (int line = 1; start <= text.size(); ++line) {
            size_t stop = text.find('\n', start);
            if (stop == std::string::npos)
                stop = text.size();
            const std::string content = Trimmed(text.substr(start, stop - start));
            start = stop + 1;
            // Blank lines and lines starting with ; or # are skipped.
            if (content.empty() || content[0] == ';' || content[0] == '#')
                continue;
            if (content[0] == '[') {
                if (content.back() != ']')
                    return Fail(line, "a section's name must end with ]");
                const std::string name = Lower(Trimmed(content.substr(1, content.size() - 2)));
                if (name == "receipt")
                    section = Section::Receipt;
                else if (name == "exceptions")
                    section = Section::Exceptions;
                else
                    return Fail(line, "unknown section " + content + " (there are [Receipt] and [Exceptions])");
                seen.clear();
                continue;
            }
            // The first = splits the key from the value, so a value may itself hold =.
            const size_t equals = content.find('=');
            if (equals == std::string::npos)
                return Fail(line, "not a KEY=VALUE line nor a [section]");
            const std::string key = Trimmed(content.substr(0, equals));
            const std::string value = Trimmed(content.substr(equals + 1));
            if (key.empty())
                return Fail(line, "a line with no key before =");
            if (section == Section::None)
                return Fail(line, key + " stands before any section");
            for (const std::string &other : seen)
                if (other == Lower(key))
                    return Fail(line, key + " is given twice in its section");
            seen.push_back(Lower(key));
            if (!(section == Section::Receipt ? Receipt(line, key, value) : Exception(line, key, value)))
                return false;
        }
        // Checked after the whole text, so Begin may appear anywhere in [Receipt].
        if (!haveBegin_)
            return Fail(0, "[Receipt] has no Begin= (the line that begins a receipt)");
        return true;
    }

private:
    const std::string &fileName_;
    ReceiptRules &rules_;
    std::string &problem_;
    bool haveBegin_ = false;
};

} // namespace

// field must be a valid ReceiptField, since its value indexes kFieldNames.
const char *ReceiptFieldName(ReceiptField field)
{
    return kFieldNames[static_cast<int>(field)];
}

bool FieldPattern::FillsAny() const
{
    for (const int g : group)
        if (g >= 0)
            return true;
    return false;
}

// Equal compares the doubles exactly.
bool ExceptionRule::Holds(double total) const
{
    switch (compare) {
    case Compare::Less:
        return total < bound;
    case Compare::LessOrEqual:
        return total <= bound;
    case Compare::Greater:
        return total > bound;
    case Compare::GreaterOrEqual:
        return total >= bound;
    case Compare::Equal:
        break;
    }
    return total == bound;
}

const std::string &BuiltInReceiptRulesText()
{
    // Parsed in place of a rules file when no path is given and the default file does not exist.
    static const std::string text = R"(; Receipts of the registers tillscribe-cli simulate plays: a receipt begins
; with the shop's name on a line of its own and runs to the next one.
[Receipt]
Begin=^\s*VIVUDIV MARKET\s*$
DateFormat=MM/dd/yyyy
Number=^\s*(?:No\.|RECEIPT)\s+(?<number>\d+)
Clerk=\bCLERK\s+(?<clerk>\d+)
Date=\b(?<date>\d\d/\d\d/\d{4})\b
Time=\b(?<time>\d\d:\d\d)\b
Total=^\s*TOTAL\s+(?<total>-?\d+\.\d\d(?:-|CR)?)\s*$
; The end-of-day report's total: what the day's receipts should add up to.
NetSales=^\s*NET SALES\s+(?<total>-?\d+\.\d\d(?:-|CR)?)\s*$

[Exceptions]
void-item=^\s*VOID ITEM\b
void-receipt=^\s*\*+ RECEIPT VOIDED
refund=^\s*REFUND\b
no-sale=^\s*\*+ NO SALE
cancel=^\s*\*+ CANCELLED
end-of-day=^\s*Z REPORT\b
over-100=total >= 100
)";
    return text;
}

bool ParseReceiptRules(const std::string &text, const std::string &fileName, ReceiptRules &rules,
                       std::string &problem)
{
    // Parsed into a local, so rules is left untouched when the text is refused.
    ReceiptRules parsed;
    Parser parser(fileName, parsed, problem);
    if (!parser.Run(text))
        return false;
    // The hex SHA-256 of kReaderVersion followed by the text, so a change to either gives a new
    // fingerprint.
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(QByteArrayView(kReaderVersion));
    hash.addData(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
    parsed.fingerprint = hash.result().toHex().toStdString();
    rules = std::move(parsed);
    return true;
}

std::string DefaultReceiptRulesPath()
{
    return XdgFolder("XDG_CONFIG_HOME", ".config") + "/tillscribe/receipts.ini";
}

bool LoadReceiptRules(const std::string &path, ReceiptRules &rules, std::string &problem)
{
    const std::string file = path.empty() ? DefaultReceiptRulesPath() : path;
    struct stat st;
    // The built-in rules are used only when no path is given and the default file is absent
    // (ENOENT); a given path, or any other stat failure, goes on to ReadRegularFile.
    if (path.empty() && ::stat(file.c_str(), &st) != 0 && errno == ENOENT)
        return ParseReceiptRules(BuiltInReceiptRulesText(), "built-in rules", rules, problem);
    std::string text;
    if (const int error = ReadRegularFile(file, kIniFileLimit, text); error != 0) {
        problem = file + ": "
            + (error == EINVAL ? std::string("not a regular file")
               : error == EFBIG ? std::string("too large for a rules file")
                                : std::string(std::strerror(error)));
        return false;
    }
    return ParseReceiptRules(text, file, rules, problem);
}

// Examples: "12.50-" and "12.50CR" give "-12.50"; "1,234.50" gives "1234.50"; "12,50" gives
// "12.50"; "1,234" gives "1234"; ".5" gives "0.5"; "-0.00" gives "0.00".
bool ParseReceiptTotal(const QString &printed, std::string &text, double &value)
{
    QString s = printed.trimmed();
    bool negative = false;
    // A trailing CR, a trailing minus and a leading sign are each removed once, in that order;
    // each of them except a leading plus makes the total negative.
    if (s.endsWith(QLatin1String("CR"), Qt::CaseInsensitive)) {
        negative = true;
        s.chop(2);
        s = s.trimmed();
    }
    if (s.endsWith(QLatin1Char('-'))) {
        negative = true;
        s.chop(1);
        s = s.trimmed();
    }
    if (s.startsWith(QLatin1Char('-')) || s.startsWith(QLatin1Char('+'))) {
        negative = negative || s.front() == QLatin1Char('-');
        s.remove(0, 1);
        s = s.trimmed();
    }
    // The decimal separator: the last "." or "," unless its kind comes more
    // than once, or it is a "," before exactly three digits.
    const qsizetype dot = s.lastIndexOf(QLatin1Char('.'));
    const qsizetype comma = s.lastIndexOf(QLatin1Char(','));
    qsizetype decimal = std::max(dot, comma);
    if (decimal >= 0) {
        const QChar kind = s[decimal];
        // "1.234.567" has two dots, so it has no decimal separator; "1,234" has a comma before
        // three digits and no dot, so that comma separates thousands.
        if (s.count(kind) > 1 || (kind == QLatin1Char(',') && dot < 0 && s.size() - decimal - 1 == 3))
            decimal = -1;
    }
    std::string whole, fraction;
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s[i];
        if (i == decimal)
            continue;
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            (decimal >= 0 && i > decimal ? fraction : whole) += static_cast<char>(c.unicode());
        else if (!(c == QLatin1Char('.') || c == QLatin1Char(',')) || i == 0 || i + 1 == s.size()
                 || !s[i - 1].isDigit() || !s[i + 1].isDigit())
            return false;
    }
    if (whole.empty() && fraction.empty())
        return false;
    const size_t firstDigit = whole.find_first_not_of('0');
    // Leading zeros are dropped, but at least one digit is kept: "0012" becomes "12" and "000"
    // becomes "0".
    whole = firstDigit == std::string::npos ? "0" : whole.substr(firstDigit);
    text = (negative ? "-" : "") + whole + (fraction.empty() ? "" : "." + fraction);
    if (whole == "0" && fraction.find_first_not_of('0') == std::string::npos && negative)
        text.erase(0, 1); // no minus zero
    // In the C locale whatever LC_NUMERIC says.
    value = QByteArray::fromStdString(text).toDouble();
    return true;
}

} // namespace tillscribe
