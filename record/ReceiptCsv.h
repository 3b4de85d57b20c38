// The receipts as CSV, one row a receipt, as tillscribe-cli receipts
// --format csv and the receipts window's export write them:
//
//   file,first_line,last_line,number,clerk,date,time,total,exceptions
//
// file is the folder joined to the receipt's file name; exceptions are
// joined by ";"; dates YYYY-MM-DD, totals as printed with a dot ("-12.50").
// A field with a comma, a quote or a line end is quoted, its quotes doubled.
#pragma once

#include "JournalSearch.h" // CalendarDay, before ReceiptSource.h
#include "ReceiptSource.h"

#include <string>

namespace tillscribe {

// The header line, with its LF.
std::string ReceiptCsvHeader();
// One receipt's row, with its LF.
std::string ReceiptCsvRow(const std::string &folder, const IndexedReceipt &receipt);
std::string CsvField(const std::string &value);

} // namespace tillscribe
