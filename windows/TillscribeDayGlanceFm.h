// The day at a glance: one day of a folder's receipts in figures (receipts,
// sales, refunds and exceptions per clerk) and pictures (takings per hour,
// exceptions per clerk), and whether the day's receipts add up to the total
// of the end-of-day report the register printed, said plainly when they do
// not. On screen, and printed or as a PDF with the find-all report's header
// (preview first, Letter). Opened from the receipts window, the log viewer
// (File menu) and the station's main window (View menu); Escape closes it,
// F1 is its help.
//
// The receipts are asked for on a worker thread (the index brought up to
// date first); the figures are ComputeDayFigures', painted by PaintDayCharts
// on the screen and on paper alike.
#pragma once

#include "ReceiptDay.h"
#include "TillscribeReceiptsFm.h"

#include <QDate>
#include <QDialog>
#include <QWidget>

#include <atomic>
#include <thread>

class QDateEdit;
class QLabel;
class QLineEdit;
class QPrinter;
class QPushButton;
class QTableWidget;

namespace tillscribe {

// The two charts side by side in area: takings per hour as bars, and each
// clerk's exceptions as bars, one colour an exception, with a key.
void PaintDayCharts(QPainter &painter, const QRectF &area, const DayFigures &figures);
// What the end-of-day check says, in one sentence; plainly when it fails.
QString EndOfDayText(const DayFigures &figures);
// The day's report on printer; returns the pages made.
int PrintDayReport(QPainter &painter, QPrinter &printer, const QString &title, const QString &folder,
                   const DayFigures &figures);

class DayChartsView : public QWidget {
public:
    using QWidget::QWidget;
    void SetFigures(const DayFigures *figures)
    {
        figures_ = figures;
        update();
    }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    const DayFigures *figures_ = nullptr;
};

class TfrmTillscribeDayGlance : public QDialog {
    Q_OBJECT
public:
    TfrmTillscribeDayGlance(QWidget *owner, ReceiptsServices services, const QDate &day);
    ~TfrmTillscribeDayGlance() override;

    void btnShowClick();
    void btnBrowseClick();
    void btnPrintClick();
    void btnHelpClick();
    void btnCloseClick();

    bool Working() const { return worker_.joinable(); }
    bool HasFigures() const { return shown_; }
    const DayFigures &Figures() const { return figures_; }
    QString ReportTitle() const;

    bool FPreviewOpen = false;

    QLineEdit *edtFolder = nullptr;
    QPushButton *btnBrowse = nullptr;
    QDateEdit *dtpDay = nullptr;
    QPushButton *btnShow = nullptr;
    QLabel *lblTotals = nullptr;
    QLabel *lblCheck = nullptr;
    QTableWidget *tblFigures = nullptr;
    DayChartsView *pbxCharts = nullptr;
    QLabel *lblStatus = nullptr;
    QPushButton *btnPrint = nullptr;
    QPushButton *btnHelp = nullptr;
    QPushButton *btnClose = nullptr;

protected:
    void closeEvent(QCloseEvent *event) override;
    void reject() override;

private:
    struct Result;
    void Receive(Result &result);
    void ShowFigures();
    void StopWorker();

    ReceiptsServices services_;
    std::thread worker_;
    std::atomic<bool> cancel_{false};
    int generation_ = 0;
    DayFigures figures_;
    bool shown_ = false;
    QDate shownDay_;
    QString shownFolder_;
};

} // namespace tillscribe
