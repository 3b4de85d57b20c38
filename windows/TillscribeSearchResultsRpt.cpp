/*
 * Draws the printed list of hits with a QPainter and runs its preview. Print gets one header per
 * page from DrawPageHeader and one band per entry, fed by the BeforePrint and NeedData pair, which
 * walks FResultList through FItemIndex into lblText. A page painter, when one is set, draws every
 * page instead. Preview either passes the report to a runner or shows a modeless preview window on
 * a printer set up by SetUpPage, then waits in a local event loop until that window closes.
 */
#include "TillscribeSearchResultsRpt.h"

#include "ControlPictures.h"
#include "ShortDate.h"

#include <QPageLayout>
#include <QPainter>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QEventLoop>
#include <QPointer>

#include <ctime>

namespace tillscribe {
namespace {

// The header band's least height: DrawPageHeader returns at least this much, even when the title
// takes a single line.
constexpr qreal kHeaderHeight = 0.417; // inches
constexpr qreal kDetailHeight = 0.208;

QFont ArialPoints(int points, bool bold = false)
{
    // Asked for by name; the sans-serif hint lets the font system pick a similar face where Arial
    // is missing.
    QFont font(QStringLiteral("Arial"));
    font.setStyleHint(QFont::SansSerif);
    font.setPointSize(points);
    font.setBold(bold);
    return font;
}

// The date and time the page is made: short date, a space, long time.
QString PageDateTime()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char time[64];
    // "%X" is the locale's time; n is 0 when that text does not fit the 64 bytes, so the line then
    // ends after the date and the space.
    const size_t n = std::strftime(time, sizeof time, "%X", &local);
    return QString::fromLocal8Bit(ShortDate(local).c_str()) + QLatin1Char(' ')
        + QString::fromLocal8Bit(time, static_cast<qsizetype>(n));
}

} // namespace

TqrTillscribeSearchResultsRpt::TqrTillscribeSearchResultsRpt(QObject *owner, const QString &title,
                                                             const QStringList &entries)
    : QObject(owner), title_(title), FResultList(entries)
{
}

bool TqrTillscribeSearchResultsRpt::qrTillscribeSearchResultsRptBeforePrint()
{
    // Reset on every run, because the preview calls Print again for each repaint and each run must
    // start from the first entry.
    FItemIndex = 0;
    return !FResultList.isEmpty();
}

void TqrTillscribeSearchResultsRpt::QuickReport1NeedData(bool &moreData)
{
    // Traced with two entries: the calls give entry 0 (index 1, more), then entry 1 (index 2,
    // more), then index 3, where 2 >= 3 is false; that last call leaves lblText as it was and ends
    // the loop.
    if (FItemIndex < FResultList.size())
        lblText = FResultList.at(FItemIndex);
    ++FItemIndex;
    moreData = FResultList.size() >= FItemIndex;
}

void TqrTillscribeSearchResultsRpt::SetUpPage(QPrinter &printer)
{
    printer.setPageLayout(QPageLayout(QPageSize(QPageSize::Letter), QPageLayout::Portrait,
                                      QMarginsF(0.3, 0.5, 0.3, 0.5), QPageLayout::Inch));
    printer.setCopyCount(1);
    printer.setDuplex(QPrinter::DuplexNone);
}

qreal TqrTillscribeSearchResultsRpt::DrawHeader(QPainter &painter, qreal dpi, int page)
{
    return DrawPageHeader(painter, dpi, page, title_);
}

qreal TqrTillscribeSearchResultsRpt::DrawPageHeader(QPainter &painter, qreal dpi, int page, const QString &title)
{
    const auto at = [dpi](qreal inches) { return inches * dpi; };
    painter.setFont(ArialPoints(10, true));
    const qreal baseline = at(0.115) + painter.fontMetrics().ascent();
    painter.drawText(QPointF(at(0.083), baseline), QStringLiteral("Date:"));
    painter.drawText(QPointF(at(6.833), baseline), QStringLiteral("Page:"));
    painter.setFont(ArialPoints(10));
    painter.drawText(QPointF(at(0.5), baseline), PageDateTime());
    painter.drawText(QPointF(at(7.25), baseline), QString::number(page));

    // The title grows downward when it needs more lines.
    painter.setFont(ArialPoints(18));
    const QRectF titleBox(at(2.0), at(0.0625), at(3.927), at(0.292));
    const int flags = Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap;
    QRectF needed = painter.boundingRect(titleBox, flags, title);
    needed.setHeight(qMax(needed.height(), titleBox.height()));
    painter.drawText(QRectF(titleBox.topLeft(), QSizeF(titleBox.width(), needed.height())), flags, title);
    return qMax(at(kHeaderHeight), at(0.0625) + needed.height());
}

void TqrTillscribeSearchResultsRpt::Print(QPrinter *printer)
{
    pagesMade_ = 0;
    // The page painter's own count becomes pagesMade_; a painter that cannot begin on the printer
    // leaves it at 0.
    if (pagePainter_) {
        QPainter painter(printer);
        if (painter.isActive())
            pagesMade_ = pagePainter_(painter, *printer);
        return;
    }
    // An empty list makes no page at all, not even a header.
    if (!qrTillscribeSearchResultsRptBeforePrint())
        return;
    QPainter painter(printer);
    if (!painter.isActive())
        return;
    const qreal dpi = printer->resolution();
    // The page's usable height in device pixels, with the margins already taken off.
    const qreal pageHeight = printer->pageLayout().paintRectPixels(printer->resolution()).height();
    const qreal detailHeight = kDetailHeight * dpi;
    painter.setPen(Qt::black);

    int page = 1;
    qreal y = DrawHeader(painter, dpi, page);
    bool moreData = false;
    QuickReport1NeedData(moreData);
    while (moreData) {
        // On Letter with 0.5 in margins there are 10 in; after a 0.417 in header, band k starts at
        // 0.417 + k * 0.208 in and fits while its end stays within 10 in, so k runs 0..45: 46
        // entries on a page with a one-line title.
        if (y + detailHeight > pageHeight) {
            printer->newPage();
            y = DrawHeader(painter, dpi, ++page);
        }
        DrawEntry(painter, dpi, y);
        y += detailHeight;
        QuickReport1NeedData(moreData);
    }
    pagesMade_ = page;
}

void TqrTillscribeSearchResultsRpt::DrawEntry(QPainter &painter, qreal dpi, qreal y)
{
    if (fixedPitch_) {
        QFont courier(QStringLiteral("Courier"));
        courier.setStyleHint(QFont::TypeWriter);
        courier.setFixedPitch(true);
        courier.setPointSize(10);
        painter.setFont(courier);
    } else {
        painter.setFont(ArialPoints(10));
    }
    // The text starts 0.021 in below the band's top.
    const qreal baseline = y + 0.021 * dpi + painter.fontMetrics().ascent();
    // Control codes in a hit's line print as symbols, whatever fonts there are.
    if (columns_.isEmpty() || !lblText.contains(QLatin1Char('\t'))) {
        DrawTextWithControlPictures(painter, QPointF(0.333 * dpi, baseline), lblText);
        return;
    }
    const QStringList pieces = lblText.split(QLatin1Char('\t'));
    for (qsizetype i = 0; i < pieces.size() && i < columns_.size(); ++i) {
        // Each piece stops 0.05 in short of the next column; the last one is unbounded. With
        // columns {0, 1.5}, piece 0 starts at 0.333 in and ends by 1.783 in, and piece 1 starts at
        // 1.833 in. Pieces past the last column are not drawn.
        const qreal right = i + 1 < columns_.size() ? (0.333 + columns_[i + 1] - 0.05) * dpi : 1e9;
        DrawTextWithControlPictures(painter, QPointF((0.333 + columns_[i]) * dpi, baseline), pieces[i], right);
    }
}

void TqrTillscribeSearchResultsRpt::Preview(const ReportPreviewRunner &runner)
{
    if (runner) {
        runner(*this);
        return;
    }
    QPrinter printer(QPrinter::HighResolution);
    SetUpPage(printer);
    // A child window of the report's owner (the results window, itself the
    // viewer's), so the modal viewer does not block it; modeless, so the
    // results window, the viewer and the capture station stay usable.
    QPointer<QPrintPreviewDialog> preview = new QPrintPreviewDialog(&printer, qobject_cast<QWidget *>(parent()));
    preview->setWindowTitle(QStringLiteral("Print Preview"));
    preview->setWindowModality(Qt::NonModal);
    // Each paint request builds the pages again through Print.
    connect(preview, &QPrintPreviewDialog::paintRequested, this, [this](QPrinter *target) { Print(target); });
    QEventLoop loop;
    connect(preview, &QDialog::finished, &loop, &QEventLoop::quit);
    // Ends the wait even when the window is destroyed without emitting finished; the QPointer is
    // then null and the delete below does nothing.
    connect(preview, &QObject::destroyed, &loop, &QEventLoop::quit);
    preview->show();
    // The printer lives on this stack, so the preview is deleted before returning rather than left
    // to its parent.
    loop.exec();
    delete preview;
}

} // namespace tillscribe
