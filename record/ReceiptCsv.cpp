/*
 * Turns indexed receipts into CSV text. ReceiptCsvRow joins the folder to each receipt's file and
 * the exception names with ";", and passes the text fields through CsvField.
 */
#include "ReceiptCsv.h"

#include "JournalSearch.h"

namespace tillscribe {

std::string ReceiptCsvHeader()
{
    return "file,first_line,last_line,number,clerk,date,time,total,exceptions\n";
}

// A value with no comma, quote, CR or LF comes back as it is. Any other is wrapped in quotes with
// each quote doubled, so a"b becomes "a""b".
std::string CsvField(const std::string &value)
{
    if (value.find_first_of(",\"\r\n") == std::string::npos)
        return value;
    std::string quoted = "\"";
    for (const char c : value)
        quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

std::string ReceiptCsvRow(const std::string &folder, const IndexedReceipt &r)
{
    std::string exceptions;
    for (const std::string &name : r.exceptions)
        exceptions += (exceptions.empty() ? "" : ";") + name;
    return CsvField(JoinFolder(folder, r.file)) + "," + std::to_string(r.firstLine) + "," + std::to_string(r.lastLine)
        + "," + CsvField(r.number) + "," + CsvField(r.clerk) + "," + r.date + "," + CsvField(r.time) + "," + r.total
        + "," + CsvField(exceptions) + "\n";
}

} // namespace tillscribe
