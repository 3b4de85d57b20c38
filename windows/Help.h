// Help: the program's HTML help document, shown in a help window at the
// topic of a context number.
//
//   ShowHelp(4);      // the main window's topic; the viewer's is 5
//
// The document is the application's help file name with ".html" for its
// extension ("TILLSCRIBE.hlp" -> "TILLSCRIBE.html"), looked for beside the
// program, then in ../share/tillscribe. Topic n is its anchor "context-n". A
// missing document is said in the help window itself.
//
// There is one help window for the whole program, a window of its own like
// the Windows help viewer: no window of the program owns it, so a modal
// window (the log viewer, the about window) never blocks it, and it does not
// keep the program running once the main window has closed. Escape or its
// close box closes it. It opens 640 by 560 pixels, centred on the screen of
// the active window; on a smaller screen smaller, never partly off it.
#pragma once

#include <QMargins>
#include <QRect>
#include <QSize>
#include <QString>


class QTextBrowser;

namespace tillscribe {

void ShowHelp(int context);
QString HelpDocumentPath(const QString &helpFile);

constexpr QSize kHelpWindowSize(640, 560);
// Room kept around the window for a window manager's frame and title bar.
constexpr QMargins kUsualFrame(8, 32, 8, 8);
// Where the help window opens (its inside) on a screen whose space free of
// panels is available: its size, or less where that does not fit together
// with frame, centred, frame and all inside available.
QRect HelpWindowGeometry(const QRect &available, const QMargins &frame);

// The help window while it is open; null otherwise.
QTextBrowser *HelpWindow();

} // namespace tillscribe
