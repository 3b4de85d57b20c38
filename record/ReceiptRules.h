// The rules that cut a register's journal into receipts and read their
// fields: a shop writes them for its own register's layout, in an INI file.
//
//   ReceiptRules rules;
//   std::string problem;
//   if (!LoadReceiptRules(path, rules, problem))   // "" or no file: the built-in rules
//       refuse(problem);                           // "FILE:LINE: reason"
//   rules.begin.match(line) ... rules.fields ... rules.exceptions ...
//
// The file, section and key names without regard to case:
//
//   [Receipt]
//   Begin=REGEX        a line that matches begins a receipt
//   End=REGEX          optional: a matching line is the receipt's last
//   DateFormat=FORMAT  the date's layout in Qt's notation, default MM/dd/yyyy
//   NAME=REGEX         any other key: tried on each line of the receipt; its
//                      named groups number, clerk, date, time and total (and
//                      Begin's and End's) fill those fields, first match wins
//   [Exceptions]
//   NAME=total OP NUMBER   OP one of < <= > >= =, compares the total
//   NAME=REGEX             one of the receipt's lines matches
//
// Blank lines and lines that begin with ";" or "#" are comments; blanks
// around keys and values are not part of them. The file is UTF-8.
// Regular expressions are Perl-compatible (QRegularExpression) and meet
// each line without its line end.
#pragma once

#include <QRegularExpression>
#include <QString>

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace tillscribe {

// A regular expression of the rules, compiled once more for matching line
// after line without allocating anything: PCRE2 (the library under
// QRegularExpression) with the options QRegularExpression gives it, JIT
// compiled. Copies share the code and each has its own match, so each
// thread matches with a copy of its own.
class LineRegex {
public:
    LineRegex();
    // pattern must be valid (QRegularExpression::isValid).
    explicit LineRegex(const QString &pattern);
    LineRegex(const LineRegex &other);
    LineRegex &operator=(const LineRegex &other);
    LineRegex(LineRegex &&) noexcept;
    LineRegex &operator=(LineRegex &&) noexcept;
    ~LineRegex();

    // Matches line (valid UTF-16); the groups of a match until the next call.
    bool Match(const QString &line);
    // The group's text in line; nothing when the group took no part.
    bool Captured(const QString &line, int group, QStringView &text) const;

private:
    struct Code;
    struct Data;
    std::shared_ptr<const Code> code_;
    std::unique_ptr<Data> data_;
};

enum class ReceiptField { Number, Clerk, Date, Time, Total };
inline constexpr int kReceiptFieldCount = 5;
// "number", "clerk", "date", "time", "total": the groups' names.
const char *ReceiptFieldName(ReceiptField field);

// A regex and, for each field, its named group (-1: it has none).
struct FieldPattern {
    QString key;
    QRegularExpression regex;
    LineRegex lines; // the same, for matching lines
    std::array<int, kReceiptFieldCount> group{-1, -1, -1, -1, -1};
    bool FillsAny() const;
};

struct ExceptionRule {
    enum class Kind { Line, Total };
    enum class Compare { Less, LessOrEqual, Greater, GreaterOrEqual, Equal };
    std::string name;
    Kind kind = Kind::Line;
    QRegularExpression regex; // Line
    LineRegex lines;
    Compare compare = Compare::Equal;
    double bound = 0;         // Total
    bool Holds(double total) const;
};

struct ReceiptRules {
    FieldPattern begin;
    FieldPattern end;
    bool hasEnd = false;
    QString dateFormat = QStringLiteral("MM/dd/yyyy");
    std::vector<FieldPattern> fields; // in the file's order
    std::vector<ExceptionRule> exceptions;
    // Changes with the rules' text: an index made with other rules is rebuilt.
    std::string fingerprint;
};

// The rules for the registers this program simulates, as a receipts.ini.
const std::string &BuiltInReceiptRulesText();

// Parses text read from fileName (named in problems). False with problem
// "FILE:LINE: reason" (the line is left out when the problem is the whole
// file's) when the text does not parse or a regex does not compile.
bool ParseReceiptRules(const std::string &text, const std::string &fileName, ReceiptRules &rules,
                       std::string &problem);

// $XDG_CONFIG_HOME/tillscribe/receipts.ini (~/.config/...).
std::string DefaultReceiptRulesPath();

// path, or when it is empty the default file; the built-in rules when path
// is empty and the default file does not exist. A file named that cannot be
// read is a problem ("FILE: reason").
bool LoadReceiptRules(const std::string &path, ReceiptRules &rules, std::string &problem);

// A total as printed: a decimal number with "." or "," before its decimals
// (other "." or "," group thousands), negative with a leading or trailing
// minus or a trailing CR. text gets it with a dot ("-12.50"), value its
// value. False when it is no number.
bool ParseReceiptTotal(const QString &printed, std::string &text, double &value);

} // namespace tillscribe
