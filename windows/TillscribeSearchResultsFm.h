// The window of Find All's hits: jump the viewer to any of them, preview and
// print the list. Modeless, owned by the viewer (gone with it); several may
// be open at once. Its report preview is its own child window, so the modal
// viewer never blocks it; while the preview is open the window refuses every
// way of closing (Close, Escape, its close box).
#pragma once

#include <QDialog>
#include <QPointer>

class QLabel;
class QListWidget;
class QPushButton;
class QWidget;

namespace tillscribe {

class TfrmTillscribeViewLogs;

class TfrmTillscribeSearchResults : public QDialog {
    Q_OBJECT
public:
    // Shows itself. The owner is the viewer whose hits these are.
    TfrmTillscribeSearchResults(QWidget *owner, const QStringList &entries, const QString &searchText,
                                const QString &fileName);

    void btnGoToClick();
    void btnPrintClick();
    void btnCloseClick();
    void FormResize();
    // Whether the window may close now; says why not when it may not.
    bool FormClose();

    // Every way of closing comes here.
    void done(int result) override;

    QString FSearchText;
    bool FPreviewOpen = false;

    QLabel *lblTitle = nullptr;
    QWidget *pnlBottom = nullptr;
    QLabel *lblLeft = nullptr;
    QLabel *lblRight = nullptr;
    QListWidget *lstResults = nullptr;
    QPushButton *btnPrint = nullptr;
    QPushButton *btnGoTo = nullptr;
    QPushButton *btnClose = nullptr;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QStringList Entries() const;

    // The viewer that Go To Line moves; null once it is gone.
    QPointer<TfrmTillscribeViewLogs> viewer_;
};

} // namespace tillscribe
