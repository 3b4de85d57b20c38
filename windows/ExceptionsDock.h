// The station window's list of the exceptions told while it runs (time,
// exception, receipt, clerk, total), and below it what the exception
// program did and wrote. A dock of the main window, shown from View >
// Exceptions or by clicking the counter; a double-click on a row asks for
// the receipt to be shown (OpenReceipt). Nothing here ever opens a box.
#pragma once

#include "ExceptionRunner.h"

#include <QDockWidget>

#include <vector>

class QPlainTextEdit;
class QTableWidget;

namespace tillscribe {

class ExceptionsDock : public QDockWidget {
    Q_OBJECT
public:
    // Rows and log lines kept; the oldest go first.
    static constexpr int kRowLimit = 1000;
    static constexpr int kLogLimit = 1000;

    explicit ExceptionsDock(QWidget *parent = nullptr);

    // when: the time it was told (shown when the receipt has no time).
    void Add(const StationException &exception, const QDateTime &when);
    void Log(const QString &line);

    QTableWidget *grdExceptions = nullptr;
    QPlainTextEdit *memLog = nullptr;
    const StationException &ExceptionAt(int row) const { return rows_[static_cast<size_t>(row)]; }

signals:
    void OpenReceipt(const QString &file, qint64 line);

private:
    std::vector<StationException> rows_;
};

} // namespace tillscribe
