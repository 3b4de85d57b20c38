/*
 * Shows the program's HTML help in a single browser window held in `gWindow`. `ShowHelp` creates
 * the window if it is not open, then loads the document at the requested context's anchor. The
 * window deletes itself on close, and the `QPointer` then reads null, so the next call creates a
 * new window.
 */
#include "Help.h"

#include "Application.h"
#include "WinePaths.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QScreen>
#include <QFileInfo>
#include <QPointer>
#include <QTextBrowser>
#include <QUrl>

#include <algorithm>

namespace tillscribe {
namespace {

QPointer<QTextBrowser> gWindow;

QTextBrowser *CreateHelpWindow()
{
    auto *window = new QTextBrowser;
    window->setAttribute(Qt::WA_DeleteOnClose);
    // Closing the help window never ends the program, even if it is the last window left open.
    window->setAttribute(Qt::WA_QuitOnClose, false);
    window->setOpenExternalLinks(true);
    auto *close = new QAction(window);
    close->setShortcut(QKeySequence(Qt::Key_Escape));
    close->setShortcutContext(Qt::WindowShortcut);
    QObject::connect(close, &QAction::triggered, window, &QWidget::close);
    window->addAction(close);
    return window;
}

// The screen to open on: the active window's, else the one under the pointer.
QScreen *ScreenForHelp()
{
    if (const QWidget *active = QApplication::activeWindow())
        if (QScreen *screen = active->screen())
            return screen;
    if (QScreen *screen = QGuiApplication::screenAt(QCursor::pos()))
        return screen;
    // This falls back to the primary screen, which may itself be null; `ShowHelp` handles that
    // case.
    return QGuiApplication::primaryScreen();
}

} // namespace

QRect HelpWindowGeometry(const QRect &available, const QMargins &frame)
{
    // Shrinking the screen area by the frame margins gives the space left for the window's inside.
    // `expandedTo` keeps that space at least 1 by 1 pixel when the frame is larger than the
    // screen.
    const QSize room = available.size().shrunkBy(frame).expandedTo(QSize(1, 1));
    const QSize size = kHelpWindowSize.boundedTo(room);
    QRect inner(QPoint(), size);
    // Centred in what is free of panels, its frame inside it too.
    inner.moveCenter(available.center());
    // Worked example: available is 800x480 at (0,0) and frame is (8,32,8,8). Room is 784x440, so
    // the size becomes 640x440, and centring puts the top at 20. The clamp moves the top to 32,
    // leaving the bottom at 471, which is still inside 480.
    inner.moveLeft(std::max(inner.left(), available.left() + frame.left()));
    inner.moveTop(std::max(inner.top(), available.top() + frame.top()));
    return inner;
}

QTextBrowser *HelpWindow()
{
    return gWindow;
}

QString HelpDocumentPath(const QString &helpFile)
{
    const QString name = QFileInfo(helpFile).completeBaseName() + QStringLiteral(".html");
    const QString folder = QString::fromStdString(ProgramFolder());
    // The folder next to the program is checked first, then the share folder; the first one that
    // exists is returned as an absolute path.
    for (const QString &candidate : {folder + name, folder + QStringLiteral("../share/tillscribe/") + name})
        if (QFileInfo::exists(candidate))
            return QFileInfo(candidate).absoluteFilePath();
    return {};
}

void ShowHelp(int context)
{
    auto *app = dynamic_cast<TillscribeApplication *>(qApp);
    // When the application object is not a `TillscribeApplication`, the default help file name is
    // used.
    const QString helpFile = app ? app->HelpFile() : QStringLiteral("TILLSCRIBE.hlp");
    if (!gWindow) {
        gWindow = CreateHelpWindow();
        // Wholly on the screen, however small: the window manager's frame
        // is not known before the window is shown, so room is kept for a
        // usual one.
        if (const QScreen *screen = ScreenForHelp())
            gWindow->setGeometry(HelpWindowGeometry(screen->availableGeometry(), kUsualFrame));
        else
            gWindow->resize(kHelpWindowSize);
    }
    gWindow->setWindowTitle(QStringLiteral("TILLSCRIBE Help"));
    const QString path = HelpDocumentPath(helpFile);
    if (path.isEmpty()) {
        const QString name = QFileInfo(helpFile).completeBaseName() + QStringLiteral(".html");
        gWindow->setHtml(QStringLiteral("<h2>Help is not installed</h2><p>The help document <b>%1</b> "
                                        "was not found beside the program.</p>")
                             .arg(name.toHtmlEscaped()));
    } else {
        QUrl url = QUrl::fromLocalFile(path);
        // For example, context 4 becomes the anchor "context-4".
        url.setFragment(QStringLiteral("context-%1").arg(context));
        gWindow->setSource(url);
        gWindow->scrollToAnchor(url.fragment());
    }
    // Showing, raising and activating also brings an already open window to the front.
    gWindow->show();
    gWindow->raise();
    gWindow->activateWindow();
}

} // namespace tillscribe
