/*
 * Prints a file on disk through lp. ChoosePrinter runs the print dialog, and PrintChoiceOf reads
 * from it either a printer and copy count or a PDF output file. PrintCommand turns a choice into
 * lp's argument vector. SpoolFile starts lp without waiting, reports failure through the callback,
 * and has the process delete itself once it ends.
 */
#include "PrintFile.h"

#include <QCoreApplication>
#include <QPrintDialog>
#include <QPrinter>
#include <QProcess>

namespace tillscribe {

std::optional<PrintChoice> ChoosePrinter(QWidget *parent)
{
    QPrinter printer;
    QPrintDialog dialog(&printer, parent);
    // Cancelling gives nothing, so the caller neither prints nor writes a PDF.
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return PrintChoiceOf(printer);
}

PrintChoice PrintChoiceOf(const QPrinter &printer)
{
    // Only PDF output with a file name counts as "Print to File"; the printer is then left empty.
    if (printer.outputFormat() == QPrinter::PdfFormat && !printer.outputFileName().isEmpty())
        return PrintChoice{QString(), printer.copyCount(), printer.outputFileName()};
    return PrintChoice{printer.printerName(), printer.copyCount(), QString()};
}

QStringList PrintCommand(const PrintChoice &choice, const QString &file)
{
    QStringList arguments;
    if (!choice.printer.isEmpty())
        arguments << QStringLiteral("-d") << choice.printer;
    // qMax asks for at least one copy, and "--" stops a file name that begins with '-' from being
    // read as an option. For example, printer "front", copies 0 and file "a.txt" give -d front -n
    // 1 -- a.txt.
    arguments << QStringLiteral("-n") << QString::number(qMax(1, choice.copies))
              << QStringLiteral("--") << file;
    return arguments;
}

void SpoolFile(const PrintChoice &choice, const QString &file,
               std::function<void(const QString &why)> failed)
{
    // Owned by the application, not by a window: closing the window that
    // asked must not kill lp half way.
    auto *lp = new QProcess(QCoreApplication::instance());
    // Standard output is discarded, but standard error is kept for finished to read.
    lp->setStandardOutputFile(QProcess::nullDevice());
    QObject::connect(lp, &QProcess::errorOccurred, lp, [lp, failed](QProcess::ProcessError error) {
        // Other errors are followed by finished, which reports them and deletes the process.
        if (error != QProcess::FailedToStart)
            return; // the end is reported by finished
        failed(QStringLiteral("Cannot print: lp could not be started"));
        lp->deleteLater();
    });
    QObject::connect(lp, &QProcess::finished, lp, [lp, failed](int code, QProcess::ExitStatus status) {
        if (status != QProcess::NormalExit || code != 0) {
            // Only the first line of lp's error output is kept.
            QString why = QString::fromLocal8Bit(lp->readAllStandardError()).trimmed().section(QLatin1Char('\n'), 0, 0);
            if (why.isEmpty())
                why = QStringLiteral("lp ended with status %1").arg(code);
            failed(QStringLiteral("Cannot print: ") + why);
        }
        lp->deleteLater();
    });
    lp->start(QStringLiteral("lp"), PrintCommand(choice, file));
}

} // namespace tillscribe
