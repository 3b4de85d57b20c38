// Tillscribe: the capture station.
#include "Application.h"
#include "TillscribeMainFm.h"

#include <QWidget>

int main(int argc, char **argv)
{
    tillscribe::TillscribeApplication app(argc, argv);
    app.SetHelpFile(QStringLiteral("TILLSCRIBE.hlp"));

    tillscribe::TfrmTillscribeMain mainWindow;
    tillscribe::frmTillscribeMain = &mainWindow;

    // A quit signal during start-up (a box of it may be up) ends that box and
    // closes the window in order once start-up is done.
    bool started = false;
    bool quitAsked = false;
    tillscribe::OnQuitSignals(&mainWindow, [&] {
        if (started) {
            mainWindow.CloseForSignal();
            return;
        }
        quitAsked = true;
        if (QWidget *box = QApplication::activeModalWidget())
            box->close();
    });
    // A failed start shows its error; the window opens all the same.
    tillscribe::RunGuarded([&mainWindow] { mainWindow.FormCreate(); });
    started = true;
    if (quitAsked) {
        mainWindow.CloseForSignal();
        tillscribe::frmTillscribeMain = nullptr;
        return 0;
    }
    mainWindow.show();
    const int status = app.exec();
    tillscribe::frmTillscribeMain = nullptr;
    return status;
}
