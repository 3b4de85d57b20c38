// Tillscribe: the capture station.
#include "Application.h"
#include "TillscribeMainFm.h"

#include <QTimer>
#include <QWidget>

int main(int argc, char **argv)
{
    tillscribe::TillscribeApplication app(argc, argv);
    app.SetHelpFile(QStringLiteral("TILLSCRIBE.hlp"));

    tillscribe::TfrmTillscribeMain mainWindow;

    // A quit signal during start-up ends whatever box start-up shows, and the
    // window then closes in order as soon as start-up is done.
    bool started = false;
    QTimer endStartUpBoxes;
    endStartUpBoxes.setInterval(50);
    QObject::connect(&endStartUpBoxes, &QTimer::timeout, [] {
        if (QWidget *box = QApplication::activeModalWidget())
            box->close();
    });
    tillscribe::OnQuitSignals(&mainWindow, [&] {
        if (started)
            mainWindow.CloseForSignal();
        else
            endStartUpBoxes.start();
    });
    // A failed start shows its error; the window opens all the same.
    tillscribe::RunGuarded([&mainWindow] { mainWindow.FormCreate(); });
    started = true;
    int status = 0;
    if (endStartUpBoxes.isActive()) {
        endStartUpBoxes.stop();
        mainWindow.CloseForSignal();
    } else {
        mainWindow.show();
        status = app.exec();
    }
    return status != 0 || mainWindow.CloseFailed() ? 1 : 0;
}
