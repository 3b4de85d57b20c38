// Printing a file on disk: the CUPS spooler in place of the shell's "Print".
//
//   std::optional<PrintChoice> choice = ChoosePrinter(window);   // the print dialog
//   if (choice && !choice->pdfFile.isEmpty()) ...  // "Print to File (PDF)": the caller writes it
//   else SpoolFile(*choice, "/path/journal.txt", [](const QString &why) { ... });
//
// SpoolFile runs `lp -d PRINTER -n COPIES -- FILE` (an argument vector, no
// shell) beside the event loop and returns at once; lp reads the file as it
// is on disk. When lp cannot be started or ends in failure, failed() gets a
// line saying why (lp's own words where it gave some).
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QPrinter;
class QWidget;

namespace tillscribe {

// The printer and copies chosen in the print dialog, or the PDF file chosen
// with "Print to File (PDF)" (then no printer).
struct PrintChoice {
    QString printer;
    int copies = 1;
    QString pdfFile;
};

// The print dialog over parent; nothing when the user cancels.
std::optional<PrintChoice> ChoosePrinter(QWidget *parent);
// What a print dialog left in printer.
PrintChoice PrintChoiceOf(const QPrinter &printer);

// lp's argument vector for a file.
QStringList PrintCommand(const PrintChoice &choice, const QString &file);

void SpoolFile(const PrintChoice &choice, const QString &file,
               std::function<void(const QString &why)> failed);

} // namespace tillscribe
