// Tillscribe: the capture station.
#include "Application.h"
#include "CommandLine.h"
#include "TillscribeMainFm.h"

#include <QTimer>
#include <QWidget>

#include <cstring>

namespace {

// --help and --version, answered as every program here answers them, before
// any window (or display) is needed. The window has no options of its own;
// Qt's (-platform, -display, -style, ...) are left to Qt.
std::optional<int> HelpOrVersion(int argc, char **argv)
{
    // Every argument is scanned, so a help or version word is answered even after Qt's options,
    // and the first such word wins.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") != 0 && std::strcmp(argv[i], "-h") != 0
            && std::strcmp(argv[i], "--version") != 0)
            continue;
        tillscribe::CommandLine line(
            "tillscribe", "[--view-live] [QT-OPTIONS]",
            "The capture station: whatever the register prints arrives on a serial port,\n"
            "through a modem or from a serial device server on the network, passes the\n"
            "filter of the register model, is shown in the terminal and written, exactly\n"
            "as shown, to dated capture files. The log viewer (View Logs) opens, searches\n"
            "and prints them.");
        line.AddNote("The port, telephone number, register model and Auto Connect are kept in\n"
                     "the settings file YXOD172.UJJ, in the folder\n"
                     "$WINEPREFIX/drive_c/Program Files/Borland/Common Files/BDE/\n"
                     "when it exists, else beside the program (in\n"
                     "~/.local/share/tillscribe/ for a program in /usr/bin). Capture files lie\n"
                     "beside the program, with the same exception. COM n is the device that\n"
                     "$WINEPREFIX/dosdevices/com<n> links to (WINEPREFIX defaults to ~/.wine);\n"
                     "without a link COM1-COM32 are /dev/ttyS0-31, COM33-COM40 /dev/ttyUSB0-7 and\n"
                     "COM41-COM50 /dev/ttyACM0-9. Modems are the sections of\n"
                     "~/.config/tillscribe/modems.ini ($XDG_CONFIG_HOME/tillscribe/).");
        line.AddNote("A register on the network (a serial device server, or ser2net) is the\n"
                     "port button's \"Network port\": rfc2217://HOST:PORT (telnet with the COM\n"
                     "port option; the line set to 9600 baud, 8 data bits, no parity, 1 stop\n"
                     "bit) or tcp://HOST:PORT (raw). HOST is a name, an IPv4 address or an IPv6\n"
                     "address in brackets; PORT is 1 to 65535. A connection lost is made again\n"
                     "by itself, capture going on into the same file.");
        line.AddNote("--view-live opens View Live Capture at start: today's journal, followed\n"
                     "as it arrives, while capture goes on.");
        line.AddNote("SIGTERM, SIGINT and SIGHUP close the window as its close box does.");
        line.SetExitStatuses("Exit status: 0 closed in order, 1 the settings or the capture could not\n"
                             "be written at close.");
        // Parse is given only the word that matched, not the rest of the command line, so the
        // outcome depends on that word alone.
        char *only[] = {argv[i]};
        return line.Parse(1, only);
    }
    // None of the three words was given, so main goes on to start the window.
    return std::nullopt;
}

} // namespace

// Takes --view-live out of the arguments Qt sees; true when it was there.
static bool TakeViewLive(int &argc, char **argv)
{
    bool found = false;
    // Compacts argv in place, keeping argv[0]; for example, {prog, --view-live, -platform,
    // offscreen} becomes {prog, -platform, offscreen} with argc 3, and every copy of --view-live
    // is dropped.
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--view-live") == 0)
            found = true;
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    // kept is never more than the original argc, so this write stays inside the array and keeps it
    // ending in a null, as it did before.
    argv[argc] = nullptr;
    return found;
}

int main(int argc, char **argv)
{
    if (const std::optional<int> status = HelpOrVersion(argc, argv))
        return *status;
    // This has to run before the application is built, so that Qt never receives --view-live.
    const bool viewLive = TakeViewLive(argc, argv);
    tillscribe::TillscribeApplication app(argc, argv);
    app.SetHelpFile(QStringLiteral("TILLSCRIBE.hlp"));

    tillscribe::TfrmTillscribeMain mainWindow;

    // A quit signal during start-up ends whatever box start-up shows, and the
    // window then closes in order as soon as start-up is done.
    bool started = false;
    // While start-up is still running, this closes whichever modal box is active every 50 ms, as
    // long as a box waiting for an answer lets the timer fire.
    QTimer endStartUpBoxes;
    endStartUpBoxes.setInterval(50);
    QObject::connect(&endStartUpBoxes, &QTimer::timeout, [] {
        if (QWidget *box = QApplication::activeModalWidget())
            box->close();
    });
    tillscribe::OnQuitSignals(&mainWindow, [&] {
        // Once start-up is done, the window closes at once; before that, only the timer starts,
        // and the close waits until FormCreate returns.
        if (started)
            mainWindow.CloseForSignal();
        else
            endStartUpBoxes.start();
    });
    // A failed start shows its error; the window opens all the same.
    tillscribe::RunGuarded([&mainWindow] { mainWindow.FormCreate(); });
    started = true;
    int status = 0;
    // An active timer means a quit signal arrived during start-up, so the window closes without
    // ever being shown and the event loop never runs, leaving status at 0.
    if (endStartUpBoxes.isActive()) {
        endStartUpBoxes.stop();
        mainWindow.CloseForSignal();
    } else {
        mainWindow.show();
        // A zero-delay shot runs once exec has started the loop, after the window is shown.
        if (viewLive)
            QTimer::singleShot(0, &mainWindow, [&mainWindow] { mainWindow.mnuViewLiveCaptureClick(); });
        status = app.exec();
    }
    // The exit status is 1 when the event loop returned nonzero or the close failed to write;
    // otherwise it is 0.
    return status != 0 || mainWindow.CloseFailed() ? 1 : 0;
}
