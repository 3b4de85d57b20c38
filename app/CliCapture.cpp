#include "CliCapture.h"

#include "CaptureStation.h"
#include "ComPort.h"
#include "DeviceNames.h"
#include "QuitSignals.h"
#include "TapiDevice.h"
#include "TillscribeVivudivUnit.h"
#include "WinePaths.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace tillscribe {
namespace {

void Say(const QString &line)
{
    std::printf("%s\n", line.toLocal8Bit().constData());
    std::fflush(stdout);
}

} // namespace

int RunCaptureCommand(int argc, char **argv)
{
    const char *usage = "usage: tillscribe-cli capture --device DEVICE --model MODEL [--dir DIR] "
                        "[--phone NUMBER] [--tick SECONDS]";
    std::string device, modelText, folder, phone;
    int tickMs = 120000;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool value = i + 1 < argc;
        if (arg == "--device" && value)
            device = argv[++i];
        else if (arg == "--model" && value)
            modelText = argv[++i];
        else if (arg == "--dir" && value)
            folder = argv[++i];
        else if (arg == "--phone" && value)
            phone = argv[++i];
        else if (arg == "--tick" && value)
            tickMs = std::max(1, std::atoi(argv[++i])) * 1000;
        else {
            std::fprintf(stderr, "tillscribe-cli: unexpected argument '%s'; %s\n", arg.c_str(), usage);
            return 2;
        }
    }
    const int model = RegisterModelFromText(modelText);
    if (model < 0 || device.empty()) {
        std::fprintf(stderr, "tillscribe-cli: %s\n", device.empty() ? usage
                                                      : ("unknown register model '" + modelText + "'").c_str());
        return 2;
    }
    if (folder.empty())
        folder = DataFolder();
    if (folder.back() != '/')
        folder += '/';

    QCoreApplication app(argc, argv);
    StationOptions options;
    options.folder = folder;
    options.tickMs = tickMs;
    // Nobody watches the service: a dropped call is dialled again.
    options.redialDroppedCalls = true;
    CaptureStation station(options);
    station.SetRegisterModel([model] { return model; });
    QObject::connect(&station, &CaptureStation::Notice, &app,
                     [](NoticeKind, const QString &text) { Say(QString(text).replace('\n', ' ')); });
    QObject::connect(&station, &CaptureStation::CallConnected, &app, [] { Say(QStringLiteral("COLLECTING")); });
    QObject::connect(&station, &CaptureStation::PortReopened, &app, [] { Say(QStringLiteral("COLLECTING")); });
    int status = 0;
    QObject::connect(&station, &CaptureStation::GaveUpDialling, &app, [&status] {
        Say(QStringLiteral("No call could be made; capture stops"));
        status = 1;
        QCoreApplication::quit();
    });
    OnQuitSignals(&app, [] { QCoreApplication::quit(); });

    try {
        station.StartNewCaptureFile();
    } catch (const std::exception &e) {
        Say(QStringLiteral("Cannot capture to %1: %2")
                .arg(QString::fromStdString(station.CaptureFile()), QString::fromLocal8Bit(e.what())));
        return 1;
    }
    Say(QStringLiteral("Capture file ") + QString::fromStdString(station.CaptureFile()));
    if (IsDirectRoad(device)) {
        station.ConnectDirect(PortNumberFromCaption(device), true);
        if (station.PortOpen())
            Say(QStringLiteral("COLLECTING"));
    } else {
        Say(QStringLiteral("DIALING"));
        try {
            station.Dial(QString::fromStdString(device), QString::fromStdString(phone));
        } catch (const std::exception &) {
            Say(QStringLiteral("Unable to Connect to Modem"));
            return 1;
        }
    }
    app.exec();

    // Hang up and write the buffer out; say plainly when that is not all.
    const std::uint64_t unwritten = station.Finish();
    if (unwritten > 0) {
        Say(QStringLiteral("Stopped; %1 bytes could not be written to %2 and are lost")
                .arg(unwritten)
                .arg(QString::fromStdString(station.CaptureFile())));
        return 1;
    }
    if (status == 0)
        Say(QStringLiteral("Stopped; %1 is complete").arg(QString::fromStdString(station.CaptureFile())));
    return status;
}

} // namespace tillscribe
