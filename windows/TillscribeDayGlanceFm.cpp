/*
 * Builds the Day at a Glance window, which reads one day's receipts from a folder of capture files
 * and shows that day's figures. A worker thread opens the folder as a ReceiptSource, collects the
 * receipts that match a one-day query and computes DayFigures. The result is queued back to the
 * GUI thread, where Receive drops stale results and ShowFigures fills the totals line, the
 * end-of-day check, the per-clerk table and the two bar charts. The same helpers (FigureHeaders,
 * FigureRow, TotalsText, EndOfDayText, PaintDayCharts) also feed PrintDayReport, which lays the
 * figures onto printer pages for the preview. generation_, cancel_ and worker_ tie the thread to
 * the window: each Show raises the generation, and StopWorker sets cancel_ and joins before the
 * window closes or is destroyed.
 */
#include "TillscribeDayGlanceFm.h"

#include "Application.h"
#include "FormFont.h"
#include "Help.h"
#include "JournalSearch.h"
#include "MessageBoxes.h"
#include "TillscribeSearchResultsRpt.h"

#include <QAction>
#include <QCloseEvent>
#include <QDateEdit>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPrinter>
#include <QPushButton>
#include <QTableWidget>

#include <algorithm>
#include <cmath>

namespace tillscribe {

namespace {

// Amounts are kept in cents; FormatCents turns them into the text shown.
QString Money(std::int64_t cents)
{
    return QString::fromStdString(FormatCents(cents));
}

// A receipt with no clerk is grouped under an empty name, which is shown as "(none)".
QString ClerkName(const ClerkFigures &c)
{
    return c.clerk.empty() ? QStringLiteral("(none)") : QString::fromStdString(c.clerk);
}

// The five fixed columns come first, then one column per exception name in the order of
// f.exceptionNames. FigureRow follows the same order, so each cell stays under its header.
QStringList FigureHeaders(const DayFigures &f)
{
    QStringList headers{QStringLiteral("Clerk"), QStringLiteral("Receipts"), QStringLiteral("Sales"),
                        QStringLiteral("Refunds"), QStringLiteral("Net")};
    for (const std::string &name : f.exceptionNames)
        headers << QString::fromStdString(name);
    return headers;
}

// Missing exception counts are padded with 0, so every row has as many cells as the headers. For
// example, with three names and c.exceptions {4}, the row ends with 4, 0, 0.
QStringList FigureRow(const DayFigures &f, const ClerkFigures &c, const QString &name)
{
    QStringList row{name, QString::number(c.receipts), Money(c.sales), Money(c.refunds), Money(c.Net())};
    for (std::size_t i = 0; i < f.exceptionNames.size(); ++i)
        row << QString::number(i < c.exceptions.size() ? c.exceptions[i] : 0);
    return row;
}

// Colours that stay apart in print and on screen.
const QColor kSeries[] = {QColor(31, 119, 180), QColor(214, 39, 40),  QColor(44, 160, 44),  QColor(255, 127, 14),
                          QColor(148, 103, 189), QColor(140, 86, 75), QColor(227, 119, 194), QColor(127, 127, 127)};

// Sizes are in points, so text on a printer page has the same proportions as on screen.
QFont ChartFont(qreal points, bool bold = false)
{
    QFont font(QStringLiteral("Arial"));
    font.setStyleHint(QFont::SansSerif);
    font.setPointSizeF(points);
    font.setBold(bold);
    return font;
}

// A round step for an axis up to top: 1, 2 or 5 times a power of ten.
double AxisStep(double top)
{
    if (top <= 0)
        return 1;
    // The range is aimed at about four steps. For example, top 730 gives rough 182.5 and power
    // 100; 1×100 is too small and 2×100 passes, so the step is 200. A top of 0 or less still gives
    // a step of 1, so an empty chart keeps a scale.
    const double rough = top / 4;
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    for (const double m : {1.0, 2.0, 5.0, 10.0})
        if (m * power >= rough)
            return m * power;
    return 10 * power;
}

// Bars in groups over plot: values[group][series], labels under the groups.
void PaintBars(QPainter &p, const QRectF &box, const QString &title, const QStringList &groups,
               const std::vector<std::vector<double>> &values, const QStringList &series, bool money)
{
    // Gaps are measured in hundredths of the box height, so one chart looks alike on screen and on
    // a page of much higher resolution.
    const qreal unit = box.height() / 100; // everything in proportion to the chart
    p.save();
    p.setPen(QPen(Qt::black, 0));
    p.setFont(ChartFont(9, true));
    const QFontMetricsF titleMetrics(p.font(), p.device());
    p.drawText(QRectF(box.left(), box.top(), box.width(), titleMetrics.height()), Qt::AlignHCenter | Qt::AlignTop, title);
    p.setFont(ChartFont(7));
    const QFontMetricsF m(p.font(), p.device());
    double top = 0;
    for (const auto &group : values)
        for (const double v : group)
            top = std::max(top, v);
    // The axis top is the largest value rounded up to a whole step, and is never below one step.
    // For example, a largest value of 730 with step 200 gives 800.
    const double step = AxisStep(top);
    top = std::max(step, std::ceil(top / step) * step);
    const QString widest = money ? QString::number(top, 'f', 0) : QString::number(top, 'f', 0);
    // The key row under the chart is drawn only when there is more than one series, so a
    // single-series chart gets the height back.
    const qreal keyHeight = series.size() > 1 ? m.height() * 1.4 : 0;
    // The plot starts to the right of the widest scale label and below the title and one label
    // line. Its bottom leaves room for the group labels and the key.
    QRectF plot(box.left() + m.horizontalAdvance(widest) + 3 * unit, box.top() + titleMetrics.height() + m.height(),
                0, 0);
    plot.setRight(box.right() - 2 * unit);
    plot.setBottom(box.bottom() - m.height() * 1.6 - keyHeight);
    // If the box is too small for any plot, only the title is drawn.
    if (plot.width() <= 0 || plot.height() <= 0) {
        p.restore();
        return;
    }
    // The scale: grid lines at round values.
    for (double v = 0; v <= top + step / 2; v += step) {
        const qreal y = plot.bottom() - plot.height() * v / top;
        p.setPen(QPen(QColor(200, 200, 200), 0));
        p.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
        p.setPen(QPen(Qt::black, 0));
        p.drawText(QRectF(box.left(), y - m.height() / 2, plot.left() - box.left() - unit, m.height()),
                   Qt::AlignRight | Qt::AlignVCenter, QString::number(v, 'f', 0));
    }
    p.drawLine(plot.bottomLeft(), plot.bottomRight());
    p.drawLine(plot.bottomLeft(), plot.topLeft());
    // The axes and scale are still drawn with no groups, for example when the day has no hours
    // with receipts.
    if (groups.isEmpty()) {
        p.drawText(plot, Qt::AlignCenter, QStringLiteral("Nothing to show"));
        p.restore();
        return;
    }
    // Each group gets an equal slot, and its bars fill the middle 80% of it. For example, a
    // 100-pixel slot with 3 series gives bars about 26.7 pixels wide, starting 10 pixels in.
    const qreal slot = plot.width() / groups.size();
    const int count = std::max<int>(1, static_cast<int>(series.size()));
    const qreal barWidth = slot * 0.8 / count;
    for (int g = 0; g < groups.size(); ++g) {
        const qreal left = plot.left() + slot * g + slot * 0.1;
        for (int s = 0; s < count; ++s) {
            // A group with fewer values than series counts the missing ones as 0.
            const double v = s < static_cast<int>(values[static_cast<std::size_t>(g)].size())
                ? values[static_cast<std::size_t>(g)][static_cast<std::size_t>(s)]
                : 0;
            // Only positive values get a bar; nothing is drawn below the axis.
            if (v <= 0)
                continue;
            const qreal h = plot.height() * v / top;
            const QRectF bar(left + barWidth * s, plot.bottom() - h, barWidth, h);
            p.fillRect(bar, kSeries[s % std::size(kSeries)]);
            p.setPen(QPen(Qt::black, 0));
            p.drawRect(bar);
        }
        p.setPen(QPen(Qt::black, 0));
        p.drawText(QRectF(plot.left() + slot * g, plot.bottom() + unit, slot, m.height()), Qt::AlignHCenter | Qt::AlignTop,
                   groups[g]);
    }
    // The key lays the swatches and names left to right along the box's bottom, in series order.
    if (series.size() > 1) {
        qreal x = box.left();
        const qreal y = box.bottom() - keyHeight + m.height() * 0.3;
        for (int s = 0; s < series.size(); ++s) {
            const QRectF swatch(x, y, m.height() * 0.8, m.height() * 0.8);
            p.fillRect(swatch, kSeries[s % std::size(kSeries)]);
            p.drawRect(swatch);
            x += swatch.width() + unit;
            p.drawText(QPointF(x, y + m.ascent() * 0.85), series[s]);
            x += m.horizontalAdvance(series[s]) + 3 * unit;
        }
    }
    p.restore();
}

} // namespace

void PaintDayCharts(QPainter &painter, const QRectF &area, const DayFigures &f)
{
    // Two charts of equal width sit side by side, with 4% of the width between them.
    const qreal gap = area.width() * 0.04;
    const QRectF left(area.left(), area.top(), (area.width() - gap) / 2, area.height());
    const QRectF right(left.right() + gap, area.top(), left.width(), area.height());

    // Takings per hour: the hours from the first to the last with receipts.
    int first = 24, last = -1;
    // Only the hours from the first to the last with receipts are shown, including quiet hours
    // between them. With no receipts at all, first stays 24 and last stays -1, so no hours are
    // added and the chart says "Nothing to show".
    for (int h = 0; h < 24; ++h)
        if (f.receiptsPerHour[static_cast<std::size_t>(h)] > 0) {
            first = std::min(first, h);
            last = std::max(last, h);
        }
    QStringList hours;
    std::vector<std::vector<double>> takings;
    for (int h = first; h <= last; ++h) {
        hours << QStringLiteral("%1").arg(h, 2, 10, QLatin1Char('0'));
        // Takings per hour are in cents; dividing by 100 charts whole currency units.
        takings.push_back({static_cast<double>(f.takingsPerHour[static_cast<std::size_t>(h)]) / 100});
    }
    PaintBars(painter, left, QStringLiteral("Takings per hour"), hours, takings, {QStringLiteral("net")}, true);

    QStringList clerks;
    std::vector<std::vector<double>> counts;
    // There is one group per clerk and one bar per exception count, in exceptionNames order, so
    // each bar's colour matches the key.
    for (const ClerkFigures &c : f.clerks) {
        clerks << ClerkName(c);
        std::vector<double> row;
        for (const int n : c.exceptions)
            row.push_back(n);
        counts.push_back(row);
    }
    QStringList names;
    for (const std::string &name : f.exceptionNames)
        names << QString::fromStdString(name);
    PaintBars(painter, right, QStringLiteral("Exceptions per clerk"), clerks, counts, names, false);
}

// There are three cases. Without a readable report, the text says whether reports were found that
// had no usable total or there were none at all. Otherwise it says the receipts add up, or gives
// both sums and the gap.
QString EndOfDayText(const DayFigures &f)
{
    if (!f.report)
        return f.reports > 0 ? QStringLiteral("The end-of-day report has no total that the receipt rules read.")
                             : QStringLiteral("No end-of-day report that day.");
    const EndOfDayCheck &r = *f.report;
    const QString where = QStringLiteral(" (report at %1:%2)").arg(QString::fromStdString(r.file)).arg(r.line);
    if (r.addsUp)
        return QStringLiteral("The receipts add up to the end-of-day report's total, %1.").arg(Money(r.reportTotal))
            + where;
    // The gap is printed as a positive amount, followed by "less" when Difference() is negative
    // and "more" otherwise. For example, -250 cents prints Money(250) followed by "less".
    const std::int64_t difference = r.Difference();
    return QStringLiteral("DOES NOT ADD UP: the receipts come to %1, the end-of-day report says %2 (%3 %4).")
               .arg(Money(r.receiptsNet), Money(r.reportTotal), Money(difference < 0 ? -difference : difference),
                    difference < 0 ? QStringLiteral("less") : QStringLiteral("more"))
        + where;
}

namespace {

// The clauses for receipts without a total or without a time are added only when there are any.
QString TotalsText(const DayFigures &f)
{
    QString text = QStringLiteral("%1 receipts, sales %2, refunds %3, net %4")
                       .arg(f.day.receipts)
                       .arg(Money(f.day.sales), Money(f.day.refunds), Money(f.day.Net()));
    if (f.day.withoutTotal > 0)
        text += QStringLiteral("; %1 without a total").arg(f.day.withoutTotal);
    if (f.withoutTime > 0)
        text += QStringLiteral("; %1 without a time (not in the hours)").arg(f.withoutTime);
    return text;
}

} // namespace

// Lays out, top to bottom: page header, folder, totals, end-of-day check, clerk table, then the
// charts. It starts a new page when the table or the charts would run past the bottom. It returns
// the number of pages used.
int PrintDayReport(QPainter &p, QPrinter &printer, const QString &title, const QString &folder, const DayFigures &f)
{
    const qreal dpi = printer.resolution();
    const QRectF page = printer.pageLayout().paintRectPixels(printer.resolution());
    // Converts inches to device pixels. At 600 dpi, for example, at(0.333) is about 200 pixels,
    // the left margin used throughout.
    const auto at = [dpi](qreal inches) { return inches * dpi; };
    p.setPen(Qt::black);
    int pages = 1;
    // The value DrawPageHeader returns is taken as the y where content begins, a tenth of an inch
    // lower.
    qreal y = TqrTillscribeSearchResultsRpt::DrawPageHeader(p, dpi, pages, title) + at(0.1);

    QFont text = ChartFont(10);
    p.setFont(text);
    const QFontMetricsF metrics(text, p.device());
    const qreal line = metrics.height() * 1.25;
    p.drawText(QPointF(at(0.333), y + metrics.ascent()), QStringLiteral("Folder: ") + folder);
    y += line;
    p.drawText(QPointF(at(0.333), y + metrics.ascent()), TotalsText(f));
    y += line;
    p.setFont(ChartFont(10, true));
    const QString check = EndOfDayText(f);
    // The check may wrap over up to three lines. y then moves by the height the wrapped text
    // actually used, not by the box height.
    const QRectF checkBox(at(0.333), y, page.width() - at(0.666), line * 3);
    const QRectF used = p.boundingRect(checkBox, Qt::TextWordWrap, check);
    // The pink background is drawn only when a report exists and does not add up, and it is drawn
    // before the text so it stays behind it.
    if (f.report && !f.report->addsUp)
        p.fillRect(used.adjusted(-at(0.04), -at(0.02), at(0.04), at(0.02)), QColor(255, 220, 220));
    p.drawText(checkBox, Qt::TextWordWrap, check);
    y += used.height() + line * 0.6;

    // The table: one row a clerk, then the day.
    const QStringList headers = FigureHeaders(f);
    // Each column is at most 0.9 inch wide and narrower when many exception columns must fit. For
    // example, 7.5 usable inches and 10 columns give 0.75 inch.
    const qreal columnWidth = std::min(at(0.9), (page.width() - at(0.666)) / headers.size());
    // Before a row that would pass the page bottom, a new page is started with a header carrying
    // the next page number. This lets a long clerk list run over several pages.
    const auto row = [&](const QStringList &cells, bool bold) {
        if (y + line > page.bottom()) {
            printer.newPage();
            y = TqrTillscribeSearchResultsRpt::DrawPageHeader(p, dpi, ++pages, title) + at(0.1);
        }
        // The header row is recognised by comparing its cells with headers, and it is set one
        // point smaller.
        p.setFont(ChartFont(cells == headers ? 7 : 8, bold));
        for (int i = 0; i < cells.size(); ++i) {
            const QRectF cell(at(0.333) + columnWidth * i, y, columnWidth - at(0.05), line);
            p.drawText(cell, (i == 0 ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter, cells[i]);
        }
        y += line;
    };
    row(headers, true);
    p.drawLine(QPointF(at(0.333), y), QPointF(at(0.333) + columnWidth * headers.size(), y));
    for (const ClerkFigures &c : f.clerks)
        row(FigureRow(f, c, ClerkName(c)), false);
    p.drawLine(QPointF(at(0.333), y), QPointF(at(0.333) + columnWidth * headers.size(), y));
    // The Day row uses the same FigureRow as each clerk, with the day's totals in place of a
    // clerk's.
    row(FigureRow(f, f.day, QStringLiteral("Day")), true);

    y += line;
    const qreal chartHeight = at(3.6);
    // The charts need 3.6 inches. If they do not fit below the table, they move to a fresh page as
    // a whole.
    if (y + chartHeight > page.bottom()) {
        printer.newPage();
        y = TqrTillscribeSearchResultsRpt::DrawPageHeader(p, dpi, ++pages, title) + at(0.1);
    }
    PaintDayCharts(p, QRectF(at(0.333), y, page.width() - at(0.666), chartHeight), f);
    return pages;
}

// Until SetFigures gives it figures, only the white background is painted.
void DayChartsView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    if (figures_)
        PaintDayCharts(painter, QRectF(rect()).adjusted(8, 8, -8, -8), *figures_);
}

// What the worker hands to the window.
struct TfrmTillscribeDayGlance::Result {
    // This is the value of generation_ when the read started; Receive ignores the result unless it
    // still matches.
    int generation = 0;
    DayFigures figures;
    // Non-empty means reading failed: no figures are shown and the text goes into an error box.
    std::string problem;
    // These are non-fatal notes from opening the folder, joined into the status line.
    std::vector<std::string> troubles;
    bool cancelled = false;
};

TfrmTillscribeDayGlance::TfrmTillscribeDayGlance(QWidget *owner, ReceiptsServices services, const QDate &day)
    : QDialog(owner, Qt::Window), services_(std::move(services))
{
    // Hooks the caller left empty fall back to reading the folder's capture files and to the
    // receipt rules' exception names.
    if (!services_.openSource)
        services_.openSource = OpenFolderReceipts;
    if (!services_.exceptionNames)
        services_.exceptionNames = ReceiptRulesExceptionNames;
    // The window deletes itself on close; the destructor then joins any worker still running.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Day at a Glance"));
    setFont(FormFont());
    resize(860, 620);

    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(12, 12, 12, 8);
    grid->setVerticalSpacing(6);
    auto *lblFolder = new QLabel(QStringLiteral("F&older:"), this);
    edtFolder = new QLineEdit(services_.folder, this);
    lblFolder->setBuddy(edtFolder);
    btnBrowse = new QPushButton(QStringLiteral("&Browse..."), this);
    auto *lblDay = new QLabel(QStringLiteral("D&ay:"), this);
    // An invalid day opens the window on today.
    dtpDay = new QDateEdit(day.isValid() ? day : QDate::currentDate(), this);
    dtpDay->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    dtpDay->setCalendarPopup(true);
    lblDay->setBuddy(dtpDay);
    btnShow = new QPushButton(QStringLiteral("&Show"), this);
    lblTotals = new QLabel(this);
    lblTotals->setTextFormat(Qt::PlainText);
    lblCheck = new QLabel(this);
    lblCheck->setTextFormat(Qt::PlainText);
    lblCheck->setWordWrap(true);
    tblFigures = new QTableWidget(this);
    tblFigures->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tblFigures->verticalHeader()->hide();
    tblFigures->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    tblFigures->setMinimumHeight(120);
    pbxCharts = new DayChartsView(this);
    pbxCharts->setMinimumHeight(260);
    lblStatus = new QLabel(this);
    lblStatus->setTextFormat(Qt::PlainText);
    btnPrint = new QPushButton(QStringLiteral("Print &Preview"), this);
    btnHelp = new QPushButton(QStringLiteral("&Help"), this);
    btnClose = new QPushButton(QStringLiteral("&Close"), this);

    grid->addWidget(lblFolder, 0, 0);
    grid->addWidget(edtFolder, 0, 1, 1, 3);
    grid->addWidget(btnBrowse, 0, 4);
    grid->addWidget(lblDay, 1, 0);
    grid->addWidget(dtpDay, 1, 1);
    grid->addWidget(btnShow, 1, 2);
    grid->addWidget(lblTotals, 2, 0, 1, 5);
    grid->addWidget(lblCheck, 3, 0, 1, 5);
    grid->addWidget(tblFigures, 4, 0, 1, 5);
    grid->addWidget(pbxCharts, 5, 0, 1, 5);
    auto *bottom = new QHBoxLayout;
    bottom->addWidget(lblStatus, 1);
    for (QPushButton *b : {btnPrint, btnHelp, btnClose})
        bottom->addWidget(b);
    grid->addLayout(bottom, 6, 0, 1, 5);
    grid->setColumnStretch(3, 1);
    grid->setRowStretch(4, 1);
    grid->setRowStretch(5, 2);

    // Only Show stays a default button, so Enter in the day or folder field runs Show and not
    // Close.
    for (QPushButton *b : {btnBrowse, btnShow, btnPrint, btnHelp, btnClose})
        b->setAutoDefault(false);
    btnShow->setDefault(true);
    connect(btnShow, &QPushButton::clicked, this, Guarded(this, &TfrmTillscribeDayGlance::btnShowClick));
    connect(btnBrowse, &QPushButton::clicked, this, Guarded(this, &TfrmTillscribeDayGlance::btnBrowseClick));
    connect(btnPrint, &QPushButton::clicked, this, Guarded(this, &TfrmTillscribeDayGlance::btnPrintClick));
    connect(btnHelp, &QPushButton::clicked, this, Guarded(this, &TfrmTillscribeDayGlance::btnHelpClick));
    connect(btnClose, &QPushButton::clicked, this, Guarded(this, &TfrmTillscribeDayGlance::btnCloseClick));
    // Each shortcut is a window action, so Ctrl+P and F1 work from whichever child has focus.
    const auto key = [this](const QKeySequence &keys, void (TfrmTillscribeDayGlance::*handler)()) {
        auto *action = new QAction(this);
        action->setShortcut(keys);
        connect(action, &QAction::triggered, this, Guarded(this, handler));
        addAction(action);
    };
    key(QKeySequence(Qt::CTRL | Qt::Key_P), &TfrmTillscribeDayGlance::btnPrintClick);
    key(QKeySequence(Qt::Key_F1), &TfrmTillscribeDayGlance::btnHelpClick);
    // Print stays disabled until a day has been shown successfully.
    btnPrint->setEnabled(false);
    dtpDay->setFocus();
}

TfrmTillscribeDayGlance::~TfrmTillscribeDayGlance()
{
    // The worker uses this window, so it must be stopped and joined before members are destroyed.
    StopWorker();
}

void TfrmTillscribeDayGlance::btnBrowseClick()
{
    const QString folder = QFileDialog::getExistingDirectory(this, QStringLiteral("Folder of the capture files"),
                                                             edtFolder->text());
    if (!folder.isEmpty())
        edtFolder->setText(folder);
}

void TfrmTillscribeDayGlance::btnShowClick()
{
    // A second read is not started while Working() is true.
    if (Working())
        return;
    // An emptied folder field is put back to the configured folder before reading.
    if (edtFolder->text().trimmed().isEmpty())
        edtFolder->setText(services_.folder);
    const std::string folder = edtFolder->text().toStdString();
    const QDate day = dtpDay->date();
    ReceiptQuery query;
    // From and to are the same day, so the query covers exactly that calendar day.
    query.from = query.to = CalendarDay{day.year(), day.month(), day.day()};
    std::vector<std::string> names;
    // The exception names are collected on the GUI thread, and the thread gets its own copy.
    for (const QString &name : services_.exceptionNames())
        names.push_back(name.toStdString());
    // Raising the generation makes any result still in flight from an earlier read stale.
    ++generation_;
    cancel_ = false;
    btnShow->setEnabled(false);
    btnPrint->setEnabled(false);
    lblStatus->setText(QStringLiteral("Reading the day's receipts..."));
    worker_ = std::thread([this, generation = generation_, folder, query, names, open = services_.openSource] {
        auto result = std::make_shared<Result>();
        result->generation = generation;
        // Opening can fail by returning null with problem set; troubles collects warnings either
        // way.
        std::unique_ptr<ReceiptSource> source = open(folder, &cancel_, result->troubles, result->problem);
        std::vector<IndexedReceipt> receipts;
        if (source) {
            // Every found receipt is kept. Returning false once cancel_ is set asks Find to stop
            // early.
            if (!source->Find(query, [&](const IndexedReceipt &r) {
                    receipts.push_back(r);
                    return !cancel_.load(std::memory_order_relaxed);
                }, result->problem))
                source.reset();
            else
                result->problem.clear();
        }
        result->cancelled = cancel_.load();
        if (source)
            result->figures = ComputeDayFigures(receipts, names);
        TfrmTillscribeDayGlance *window = this;
        // The result is queued to the GUI thread through the window's event loop. The shared_ptr
        // keeps it alive until Receive runs there.
        QMetaObject::invokeMethod(
            window, [window, result] { RunGuarded([&] { window->Receive(*result); }); }, Qt::QueuedConnection);
    });
    // These are recorded when the read starts and are later used in the totals line and the report
    // title.
    shownDay_ = day;
    shownFolder_ = QDir::cleanPath(edtFolder->text());
}

void TfrmTillscribeDayGlance::Receive(Result &result)
{
    // A result from an older read is dropped without touching the buttons or the thread.
    if (result.generation != generation_)
        return;
    // The thread has already posted its last step, so the join returns promptly. It leaves worker_
    // free for the next read.
    if (worker_.joinable())
        worker_.join();
    btnShow->setEnabled(true);
    // A cancelled read changes nothing on screen, and the earlier figures stay.
    if (result.cancelled)
        return;
    QString status;
    for (const std::string &trouble : result.troubles)
        status += (status.isEmpty() ? QString() : QStringLiteral("; ")) + QString::fromStdString(trouble);
    // On failure the status line and an error box both show the problem. The previous figures and
    // Print's state are left as they were.
    if (!result.problem.empty()) {
        const QString text = QStringLiteral("Cannot read the receipts: ") + QString::fromStdString(result.problem);
        lblStatus->setText(text);
        ShowMessage(MsgKind::Error, text);
        return;
    }
    // pbxCharts keeps a pointer to figures_, so the figures are moved into this member rather than
    // shown from the result.
    figures_ = std::move(result.figures);
    shown_ = true;
    lblStatus->setText(status);
    ShowFigures();
}

void TfrmTillscribeDayGlance::ShowFigures()
{
    const DayFigures &f = figures_;
    lblTotals->setText(shownDay_.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(": ") + TotalsText(f));
    lblCheck->setText(EndOfDayText(f));
    // Plainly when the day does not add up.
    const bool wrong = f.report && !f.report->addsUp;
    lblCheck->setStyleSheet(wrong ? QStringLiteral("QLabel { color: white; background: #b00000; font-weight: bold; padding: 4px; }")
                                  : QString());
    const QStringList headers = FigureHeaders(f);
    // clear() drops the items and the header labels, so a day with different exception names
    // leaves no stale columns.
    tblFigures->clear();
    tblFigures->setColumnCount(static_cast<int>(headers.size()));
    tblFigures->setHorizontalHeaderLabels(headers);
    // There is one row per clerk plus the Day row at the bottom.
    tblFigures->setRowCount(static_cast<int>(f.clerks.size()) + 1);
    const auto fill = [&](int row, const QStringList &cells, bool bold) {
        for (int i = 0; i < cells.size(); ++i) {
            auto *item = new QTableWidgetItem(cells[i]);
            item->setTextAlignment((i == 0 ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter);
            if (bold) {
                QFont font = item->font();
                font.setBold(true);
                item->setFont(font);
            }
            tblFigures->setItem(row, i, item);
        }
    };
    int row = 0;
    for (const ClerkFigures &c : f.clerks)
        fill(row++, FigureRow(f, c, ClerkName(c)), false);
    fill(row, FigureRow(f, f.day, QStringLiteral("Day")), true);
    tblFigures->resizeColumnsToContents();
    pbxCharts->SetFigures(&figures_);
    btnPrint->setEnabled(true);
}

// Only the folder's last component goes into the title. For example, "/captures/front" gives
// "front".
QString TfrmTillscribeDayGlance::ReportTitle() const
{
    return QStringLiteral("Day at a Glance - ") + shownDay_.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(" - ")
        + QFileInfo(shownFolder_).fileName();
}

void TfrmTillscribeDayGlance::btnPrintClick()
{
    // Guards against a second preview and against printing while reading or before any day is
    // shown.
    if (FPreviewOpen || Working() || !shown_)
        return;
    FPreviewOpen = true;
    {
        TqrTillscribeSearchResultsRpt report(this, ReportTitle(), {});
        // The painter works from copies, so it does not rely on the window's members while the
        // preview runs.
        const DayFigures figures = figures_;
        const QString title = ReportTitle();
        const QString folder = shownFolder_;
        report.SetPagePainter([figures, title, folder](QPainter &painter, QPrinter &printer) {
            return PrintDayReport(painter, printer, title, folder, figures);
        });
        report.Preview(services_.runReportPreview);
    }
    FPreviewOpen = false;
}

void TfrmTillscribeDayGlance::btnHelpClick()
{
    ShowHelp(kDayGlanceHelpContext);
}

void TfrmTillscribeDayGlance::btnCloseClick()
{
    close();
}

void TfrmTillscribeDayGlance::reject()
{
    // Escape goes through closeEvent, so it gets the same preview check and worker stop as the
    // close box.
    close(); // Escape closes as the close box does
}

void TfrmTillscribeDayGlance::StopWorker()
{
    // The flag is set first so that a read in progress stops at its next receipt instead of
    // running to the end before the join returns.
    cancel_ = true;
    if (worker_.joinable())
        worker_.join();
}

void TfrmTillscribeDayGlance::closeEvent(QCloseEvent *event)
{
    // Closing is refused while a preview is open.
    if (FPreviewOpen) {
        event->ignore();
        ShowMessage(MsgKind::Warning, QStringLiteral("Must close Print Preview First"));
        return;
    }
    // The worker is stopped before the window may close and, with WA_DeleteOnClose, be deleted.
    StopWorker();
    event->accept();
}

} // namespace tillscribe
