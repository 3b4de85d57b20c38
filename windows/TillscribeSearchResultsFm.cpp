#include "TillscribeSearchResultsFm.h"

#include "Application.h"
#include "ControlPictures.h"
#include "FormFont.h"
#include "MessageBoxes.h"
#include "TillscribeSearchResultsRpt.h"
#include "TillscribeViewLogsFm.h"

#include <QAction>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QStyledItemDelegate>

#include <array>

namespace tillscribe {
namespace {

// Every entry is one line of one font: the list takes one size for all of
// them (it would otherwise ask each entry for its size before showing any),
// as wide as the widest entry, so that the list scrolls as far as any entry
// reaches. Widths are added up from the characters' advances instead of
// laying the texts out.
class EntryDelegate final : public ControlPicturesDelegate {
public:
    EntryDelegate(QObject *owner, const QStringList &entries) : ControlPicturesDelegate(owner), entries_(entries) {}

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        if (height_ < 0 || option.font != font_) {
            font_ = option.font;
            ascii_.fill(-1);
            const QString text = index.data(Qt::DisplayRole).toString();
            const QSize laidOut = ControlPicturesDelegate::sizeHint(option, index);
            height_ = laidOut.height();
            const int padding = qMax(0, laidOut.width() - Width(text));
            int widest = 0;
            for (const QString &entry : entries_)
                widest = qMax(widest, Width(entry));
            width_ = widest + padding;
        }
        return {width_, height_};
    }

private:
    int Width(const QString &text) const
    {
        int width = 0;
        for (QChar c : text) {
            // A control code is drawn one 'M' wide.
            if (ControlCodeOf(c) >= 0)
                c = QLatin1Char('M');
            if (c.unicode() >= ascii_.size()) {
                width += QFontMetrics(font_).horizontalAdvance(c);
                continue;
            }
            // Measured when first met: only the glyphs in use are loaded.
            int &advance = ascii_[c.unicode()];
            if (advance < 0)
                advance = QFontMetrics(font_).horizontalAdvance(c);
            width += advance;
        }
        return width;
    }

    const QStringList entries_; // the list's entries, which never change
    mutable QFont font_;
    mutable std::array<int, 128> ascii_{};
    mutable int height_ = -1;
    mutable int width_ = 0;
};

} // namespace

TfrmTillscribeSearchResults::TfrmTillscribeSearchResults(QWidget *owner, const QStringList &entries,
                                                         const QString &searchText, const QString &fileName)
    : QDialog(owner, Qt::Window), viewer_(qobject_cast<TfrmTillscribeViewLogs *>(owner))
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Search Results"));
    setFont(FormFont());
    resize(545, 340);

    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    lblTitle = new QLabel(this);
    lblTitle->setFixedHeight(41);
    lblTitle->setAlignment(Qt::AlignCenter);
    lblTitle->setTextFormat(Qt::PlainText); // a file name is never markup
    lblTitle->setFont(FormFont(16, true));
    lblLeft = new QLabel(this);
    lblLeft->setFixedWidth(12);
    lblRight = new QLabel(this);
    lblRight->setFixedWidth(12);
    lstResults = new QListWidget(this);
    lstResults->setSelectionMode(QAbstractItemView::SingleSelection);
    lstResults->setUniformItemSizes(true);
    lstResults->setItemDelegate(new EntryDelegate(lstResults, entries));
    pnlBottom = new QWidget(this);
    pnlBottom->setFixedHeight(41);
    grid->addWidget(lblTitle, 0, 0, 1, 3);
    grid->addWidget(lblLeft, 1, 0);
    grid->addWidget(lstResults, 1, 1);
    grid->addWidget(lblRight, 1, 2);
    grid->addWidget(pnlBottom, 2, 0, 1, 3);

    const auto button = [this](const QString &caption, void (TfrmTillscribeSearchResults::*handler)()) {
        auto *b = new QPushButton(caption, pnlBottom);
        b->setGeometry(0, 8, 75, 25);
        b->setAutoDefault(false);
        connect(b, &QPushButton::clicked, this, Guarded(this, handler));
        return b;
    };
    btnPrint = button(QStringLiteral("Print &Preview"), &TfrmTillscribeSearchResults::btnPrintClick);
    btnGoTo = button(QStringLiteral("&Go To Line"), &TfrmTillscribeSearchResults::btnGoToClick);
    btnClose = button(QStringLiteral("&Close"), &TfrmTillscribeSearchResults::btnCloseClick);
    btnGoTo->setDefault(true);
    connect(lstResults, &QListWidget::itemDoubleClicked, this,
            Guarded(this, &TfrmTillscribeSearchResults::btnGoToClick));
    QWidget::setTabOrder(lstResults, btnPrint);
    QWidget::setTabOrder(btnPrint, btnGoTo);
    QWidget::setTabOrder(btnGoTo, btnClose);

    // The hidden "Shortcuts" menu: only its keys.
    auto *printPreview = new QAction(QStringLiteral("Print Preview"), this);
    printPreview->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));
    connect(printPreview, &QAction::triggered, this, Guarded(this, &TfrmTillscribeSearchResults::btnPrintClick));
    addAction(printPreview);

    lstResults->addItems(entries);
    if (lstResults->count() > 0)
        lstResults->setCurrentRow(0);
    FSearchText = searchText;
    lblTitle->setText(QStringLiteral("Search Results - ") + fileName);
    FPreviewOpen = false;
    lstResults->setFocus();
    show();
}

QStringList TfrmTillscribeSearchResults::Entries() const
{
    QStringList entries;
    for (int i = 0; i < lstResults->count(); ++i)
        entries << lstResults->item(i)->text();
    return entries;
}

void TfrmTillscribeSearchResults::btnGoToClick()
{
    if (!viewer_ || !lstResults->currentItem())
        return;
    const QString entry = lstResults->currentItem()->text();
    const int line = entry.left(entry.indexOf(QLatin1Char(' '))).toInt();
    viewer_->FindNextFromLine(line, FSearchText);
}

void TfrmTillscribeSearchResults::btnPrintClick()
{
    if (FPreviewOpen)
        return;
    FPreviewOpen = true;
    // FPreviewOpen keeps this window (the report's owner) alive until the
    // preview has returned; the guard only makes sure of it.
    QPointer<TqrTillscribeSearchResultsRpt> report =
        new TqrTillscribeSearchResultsRpt(this, lblTitle->text(), Entries());
    report->Preview(viewer_ ? viewer_->Services().runReportPreview : nullptr);
    delete report;
    FPreviewOpen = false;
}

void TfrmTillscribeSearchResults::btnCloseClick()
{
    close();
}

bool TfrmTillscribeSearchResults::FormClose()
{
    if (FPreviewOpen) {
        ShowMessage(MsgKind::Warning, QStringLiteral("Must close Print Preview First"));
        return false;
    }
    return true;
}

void TfrmTillscribeSearchResults::done(int result)
{
    // Close, the close box (through reject) and Escape all end here.
    if (FormClose())
        QDialog::done(result);
}

void TfrmTillscribeSearchResults::FormResize()
{
    const int w = frameGeometry().width();
    btnGoTo->move((w - btnGoTo->width()) / 2, 8);
    btnPrint->move(w / 2 - 150, 8);
    btnClose->move(w / 2 + 75, 8);
}

void TfrmTillscribeSearchResults::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    RunGuarded([this] { FormResize(); });
}

} // namespace tillscribe
