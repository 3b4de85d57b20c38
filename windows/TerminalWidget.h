// The terminal window: paints a terminal's grid and hands typed keys on.
//
//   TerminalWidget terminal;
//   terminal.SetTerminal(&station.Display());         // not owned; only read
//   terminal.SetKeySink([&](const QByteArray &keys) { return station.SendKeys(keys); });
//   ... terminal.Refresh();                           // after the grid changed
//
// The window repaints on a short timer, so a burst neither freezes it nor
// costs a paint per byte. Only the visible rows are painted. Keys that the
// sink takes (it has an open line) go there and are not shown here.
#pragma once

#include "Terminal.h"

#include <QAbstractScrollArea>
#include <QTimer>

#include <functional>

namespace tillscribe {

class TerminalWidget : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit TerminalWidget(QWidget *parent = nullptr);
    ~TerminalWidget() override;

    // The terminal shown; the widget only reads it, its owner drives it.
    void SetTerminal(const Terminal *terminal);
    // Takes typed keys; false when it cannot (no open line).
    void SetKeySink(std::function<bool(const QByteArray &)> sink) { keySink_ = std::move(sink); }

    TCaptureMode Capture() const { return terminal_->Capture(); }
    QString CaptureFile() const { return QString::fromStdString(terminal_->CaptureFile()); }

    // The grid changed: repaint soon.
    void Refresh() { ScheduleRepaint(); }
    // The grid changed all at once (cleared): repaint now.
    void RepaintNow() { Repaint(); }

    // A row of the screen as the user sees it (Windows-1252 decoded).
    QString RowText(int row) const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void ScheduleRepaint();
    void Repaint();
    void UpdateScrollBars();
    void FollowCursor();
    int LineHeight() const;
    int CharWidth() const;

    Terminal ownTerminal_; // until SetTerminal
    const Terminal *terminal_ = &ownTerminal_;
    std::function<bool(const QByteArray &)> keySink_;
    QTimer repaintTimer_;
};

} // namespace tillscribe
