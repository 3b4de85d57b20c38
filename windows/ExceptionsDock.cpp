/*
 * Keeps a table of reported exceptions and a log of the exception program's output inside a dock.
 * `rows_` holds each exception in the same order as the table rows, so a table row number indexes
 * `rows_` directly. The double-click handler and `ExceptionAt` depend on this.
 */
#include "ExceptionsDock.h"

#include <QDateTime>
#include <QHeaderView>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QTableWidget>

namespace tillscribe {

ExceptionsDock::ExceptionsDock(QWidget *parent) : QDockWidget(QStringLiteral("Exceptions"), parent)
{
    setObjectName(QStringLiteral("dckExceptions"));
    auto *split = new QSplitter(Qt::Vertical, this);
    grdExceptions = new QTableWidget(0, 5, split);
    grdExceptions->setHorizontalHeaderLabels(
        {QStringLiteral("Time"), QStringLiteral("Exception"), QStringLiteral("Receipt"), QStringLiteral("Clerk"),
         QStringLiteral("Total")});
    grdExceptions->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grdExceptions->setSelectionBehavior(QAbstractItemView::SelectRows);
    grdExceptions->setSelectionMode(QAbstractItemView::SingleSelection);
    grdExceptions->verticalHeader()->setVisible(false);
    grdExceptions->horizontalHeader()->setStretchLastSection(true);
    grdExceptions->setToolTip(QStringLiteral("Double-click a row to see the receipt in the journal"));
    // The double-click handler checks the row against `rows_` before emitting `OpenReceipt` with
    // that exception's file and line.
    connect(grdExceptions, &QTableWidget::cellDoubleClicked, this, [this](int row, int) {
        if (row >= 0 && row < static_cast<int>(rows_.size()))
            emit OpenReceipt(rows_[static_cast<size_t>(row)].file, rows_[static_cast<size_t>(row)].line);
    });
    memLog = new QPlainTextEdit(split);
    memLog->setReadOnly(true);
    // Once `kLogLimit` lines are reached, the text edit drops the oldest lines itself.
    memLog->setMaximumBlockCount(kLogLimit);
    memLog->setPlaceholderText(QStringLiteral("What the exception program did and wrote"));
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 1);
    setWidget(split);
}

void ExceptionsDock::Add(const StationException &exception, const QDateTime &when)
{
    // At `kRowLimit` the first row is removed from both `rows_` and the table together, which
    // keeps their indexes aligned.
    if (static_cast<int>(rows_.size()) >= kRowLimit) {
        rows_.erase(rows_.begin());
        grdExceptions->removeRow(0);
    }
    rows_.push_back(exception);
    const int row = grdExceptions->rowCount();
    grdExceptions->insertRow(row);
    // The receipt's own time wins; otherwise the time it was reported is shown as hours and
    // minutes.
    const QString time = exception.time.isEmpty() ? when.toString(QStringLiteral("HH:mm")) : exception.time;
    const QString cells[] = {time, exception.name, exception.number, exception.clerk, exception.total};
    for (int column = 0; column < 5; ++column) {
        auto *item = new QTableWidgetItem(cells[column]);
        if (column == 0)
            item->setToolTip(QStringLiteral("%1, line %2").arg(exception.file).arg(exception.line));
        if (column == 4)
            item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        grdExceptions->setItem(row, column, item);
    }
    grdExceptions->scrollToBottom();
}

void ExceptionsDock::Log(const QString &line)
{
    // Each log line is prefixed with the current time to the second.
    memLog->appendPlainText(QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss ")) + line);
}

} // namespace tillscribe
