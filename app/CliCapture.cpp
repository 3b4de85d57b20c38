#include "CliCapture.h"

#include "CaptureStation.h"
#include "CliOptions.h"
#include "ComPort.h"
#include "RegisterLine.h"
#include "CommandLine.h"
#include "DeviceNames.h"
#include "JournalSeal.h"
#include "QuitSignals.h"
#include "ReceiptDatabase.h"
#include "ReceiptRules.h"
#include "ServiceStatus.h"
#include "SystemdNotify.h"
#include "TapiDevice.h"
#include "TelephonyDevices.h"
#include "TillscribeVivudivUnit.h"
#include "WinePaths.h"

#include <QCoreApplication>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <malloc.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace tillscribe {
namespace {

void Say(const QString &line)
{
    std::printf("%s\n", line.toLocal8Bit().constData());
    std::fflush(stdout);
}

// --silence-alarm MINUTES in milliseconds: 0 to a week, with up to two decimals
// (0.5 is 30 seconds). Nothing for anything else.
std::optional<qint64> AlarmMilliseconds(const std::string &text)
{
    const size_t point = text.find('.');
    const std::string whole = text.substr(0, point);
    const std::string fraction = point == std::string::npos ? std::string() : text.substr(point + 1);
    const auto digits = [](const std::string &part) {
        return std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (whole.empty() || whole.size() > 5 || !digits(whole) || fraction.size() > 2 || !digits(fraction)
        || (point != std::string::npos && fraction.empty()))
        return std::nullopt;
    const qint64 hundredths = std::stoll(whole) * 100 + (fraction.empty() ? 0 : std::stoll((fraction + "0").substr(0, 2)));
    if (hundredths > 7 * 24 * 60 * 100)
        return std::nullopt;
    return hundredths * 600;
}

// What the command line asks for, read and checked before anything starts.
struct CaptureRequest {
    std::string caption; // --device as written
    RegisterDevice device;
    int model = -1;
    std::string folder;
    long tickSeconds = 120;
    qint64 alarmMs = 0;
    std::string onException; // the program run for each exception; "" none
    std::string database;     // --db: a head office's receipt database, kept current
    std::string registerName; // --register; else the folder's kept name, or its own name
};

// The device the command line names, or the refusal's exit status.
std::optional<int> ReadDevice(CommandLine &line, CaptureRequest &request)
{
    const std::string &device = request.caption;
    const std::string phone = line.Value("phone");
    if (IsNetworkRoad(device)) {
        std::string problem;
        const std::optional<NetAddress> address = NetworkPort(device, problem);
        if (!address)
            return line.Refuse("--device " + problem);
        if (line.Has("phone"))
            return line.Refuse("--phone is for a modem, and '" + device + "' is a network port");
        request.device = RegisterDevice::Network(*address);
        return std::nullopt;
    }
    if (IsDirectRoad(device)) {
        const int comNumber = DirectPortNumber(device);
        if (comNumber == 0)
            return line.Refuse("--device '" + device + "' names no port; write \"Direct to COM<n>\", n from 1 to 50");
        if (line.Has("phone"))
            return line.Refuse("--phone is for a modem, and '" + device + "' is a direct port");
        request.device = RegisterDevice::Direct(comNumber);
        return std::nullopt;
    }
    if (device.empty())
        return line.Refuse("--device is empty; write \"Direct to COM<n>\", a network port "
                           "rfc2217://HOST:PORT or tcp://HOST:PORT, or the name of a modem");
    const std::vector<std::string> modems = TelephonyDeviceNames();
    if (std::find(modems.begin(), modems.end(), device) == modems.end())
        return line.Refuse("--device '" + device + "' is neither \"Direct to COM<n>\" nor a modem listed in "
                           + ModemListPath() + " nor a network port rfc2217://HOST:PORT or tcp://HOST:PORT");
    if (!line.Has("phone"))
        return line.Refuse("missing --phone NUMBER for the modem '" + device + "'");
    if (!IsDialString(phone))
        return line.Refuse("--phone '" + phone + "' is not a number a modem can dial");
    request.device = RegisterDevice::Modem(QString::fromStdString(device), QString::fromStdString(phone));
    return std::nullopt;
}

// The capture folder, checked now so that a bad one is refused, not told later.
std::optional<int> ReadFolder(CommandLine &line, CaptureRequest &request)
{
    std::string &folder = request.folder;
    if (line.Has("dir")) {
        folder = line.Value("dir");
        struct stat st;
        if (folder.empty())
            return line.Refuse("--dir is empty");
        if (::stat(folder.c_str(), &st) != 0)
            return line.Refuse("--dir " + folder + ": " + std::strerror(errno));
        if (!S_ISDIR(st.st_mode))
            return line.Refuse("--dir " + folder + " is not a folder");
        if (::access(folder.c_str(), W_OK | X_OK) != 0)
            return line.Refuse("--dir " + folder + " cannot be written: " + std::strerror(errno));
    } else {
        folder = DataFolder();
    }
    if (folder.back() != '/')
        folder += '/';
    return std::nullopt;
}

// The service's status word, from the station's line state.
QString ServiceState(const CaptureStation &station, const CaptureRequest &request)
{
    const QString caption = QString::fromStdString(request.caption);
    switch (station.State()) {
    case LineState::Idle: return QStringLiteral("IDLE");
    case LineState::Dialing: return QStringLiteral("DIALING");
    case LineState::HangingUp: return QStringLiteral("HANGING UP");
    case LineState::Disconnecting: return QStringLiteral("DISCONNECTING");
    case LineState::Connecting: return QStringLiteral("CONNECTING TO %1").arg(caption);
    case LineState::Collecting:
        break;
    }
    if (station.LineUp() || request.device.kind == RegisterDevice::kModem)
        return QStringLiteral("COLLECTING");
    if (request.device.kind == RegisterDevice::kNetwork)
        return QStringLiteral("CONNECTING TO %1").arg(caption);
    return QStringLiteral("WAITING FOR COM%1").arg(request.device.comNumber);
}

// Captures until a quit signal, or until a modem gives up dialling.
int RunCapture(const CaptureRequest &request)
{
    // Qt sees none of the arguments: they are all read before.
    int qtArgc = 1;
    char qtName[] = "tillscribe-cli";
    char *qtArgv[] = {qtName, nullptr};
    // Qt's own event loop rather than GLib's: a network line turns its
    // socket's notice off and on while bytes gather (see NetLine), which
    // costs GLib's loop a wake of itself each time and Qt's nothing.
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
    // One heap for the station and the receipt index's thread: a heap of
    // the thread's own would cost each of a host's many instances some
    // hundred KB more, for allocations that never contend.
    mallopt(M_ARENA_MAX, 1);
    QCoreApplication app(qtArgc, qtArgv);
    StationOptions options;
    options.folder = request.folder;
    options.tickMs = static_cast<int>(request.tickSeconds * 1000);
    // Nobody watches the service: a dropped call is dialled again.
    options.redialDroppedCalls = true;
    // The head office's database is loaded on a thread of its own after each
    // write-out: capture never waits for the network, and goes on without it.
    std::unique_ptr<ReceiptDatabaseFeeder> feeder;
    if (!request.database.empty()) {
        ReceiptRules rules;
        std::string problem;
        if (!LoadReceiptRules(options.receiptRules, rules, problem)) {
            Say(QStringLiteral("The receipt rules cannot be used, so the receipt database is not kept: ")
                + QString::fromStdString(problem));
        } else {
            const bool named = !request.registerName.empty();
            feeder = std::make_unique<ReceiptDatabaseFeeder>(
                request.database, request.folder, named ? request.registerName : DefaultRegisterName(request.folder),
                std::move(rules), !named);
            feeder->SetTellCall([&app](bool failing, const std::string &text) {
                const QString line = failing ? QStringLiteral("The receipt database cannot be kept current (capture "
                                                              "goes on, and the database catches up when it can): ")
                        + QString::fromStdString(text)
                                             : QString::fromStdString(text);
                QMetaObject::invokeMethod(&app, [line] { Say(line); }, Qt::QueuedConnection);
            });
            auto first = std::make_shared<bool>(true);
            feeder->SetLoadedCall([&app, first](const DatabaseLoadStats &stats) {
                if (!*first)
                    return;
                *first = false;
                const QString line = QStringLiteral("The receipt database holds this folder as the register '%1'")
                                         .arg(QString::fromStdString(stats.registerName));
                QMetaObject::invokeMethod(&app, [line] { Say(line); }, Qt::QueuedConnection);
            });
            options.writtenOut = [f = feeder.get()] { f->Poke(); };
            feeder->Poke(); // what the folder holds already
        }
    }
    CaptureStation station(options);
    station.SetRegisterModel([model = request.model] { return model; });
    if (const QString refused = station.SetExceptionProgram(request.onException); !refused.isEmpty()) {
        Say(QStringLiteral("--on-exception: ") + refused);
        return kExitBadCommandLine;
    }
    QObject::connect(&station, &CaptureStation::Notice, &app,
                     [](NoticeKind, const QString &text) { Say(QString(text).replace('\n', ' ')); });
    int status = 0;
    QObject::connect(&station, &CaptureStation::GaveUpDialling, &app, [&status] {
        Say(QStringLiteral("No call could be made; capture stops"));
        status = 1;
        QCoreApplication::quit();
    });
    // systemd (when it started us) hears of readiness, the status and the
    // loop's health; the silence alarm speaks in any case.
    ServiceStatus service(station, SystemdNotify::FromEnvironment(), Say);
    service.SetSilenceAlarm(request.alarmMs);
    service.SetState([&station, &request] { return ServiceState(station, request); });
    QObject::connect(&station, &CaptureStation::Connected, &service, [&service](bool) {
        Say(QStringLiteral("COLLECTING"));
        service.Ready();
        service.Changed();
    });
    QObject::connect(&station, &CaptureStation::LineStateChanged, &service, &ServiceStatus::Changed);
    QObject::connect(&station, &CaptureStation::ExceptionFound, &service, [&service](const StationException &e) {
        const auto shown = [](const QString &field) { return field.isEmpty() ? QStringLiteral("-") : field; };
        Say(QStringLiteral("Exception %1: receipt %2, clerk %3, total %4, %5:%6")
                .arg(e.name, shown(e.number), shown(e.clerk), shown(e.total), e.file)
                .arg(e.line));
        service.ExceptionTold();
    });
    // What the exception program writes is the service's log, apart from its events.
    QObject::connect(&station, &CaptureStation::ExceptionProgramOutput, &service, [](const QString &line) {
        std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
        std::fflush(stderr);
    });
    OnQuitSignals(&app, [&service] {
        service.Stopping();
        QCoreApplication::quit();
    });

    try {
        station.StartNewCaptureFile();
    } catch (const std::exception &e) {
        Say(QStringLiteral("Cannot capture to %1: %2")
                .arg(QString::fromStdString(station.CaptureFile()), QString::fromLocal8Bit(e.what())));
        return 1;
    }
    Say(QStringLiteral("Capture file ") + QString::fromStdString(station.CaptureFile()));
    service.Start();
    switch (request.device.kind) {
    case RegisterDevice::kNetwork:
        // Connected in the background, and again whenever the connection
        // is lost: the service is up and waits for it.
        Say(QStringLiteral("CONNECTING TO ") + QString::fromStdString(request.caption));
        station.Connect(request.device);
        service.Ready();
        break;
    case RegisterDevice::kDirect:
        // A port missing now is waited for: the service is up and says so.
        station.Connect(request.device, true);
        service.Ready();
        break;
    case RegisterDevice::kModem:
        Say(QStringLiteral("DIALING"));
        try {
            station.Connect(request.device);
        } catch (const std::exception &e) {
            Say(QStringLiteral("Unable to Connect to Modem: ") + QString::fromLocal8Bit(e.what()));
            return 1;
        }
        break;
    }
    app.exec();
    service.Stopping();

    // Hang up and write the buffer out; say plainly when that is not all.
    const std::uint64_t unwritten = station.Finish();
    if (unwritten > 0) {
        // Named after the file they were meant for, which a roll-over may
        // have left behind.
        Say(QStringLiteral("Stopped; %1 bytes could not be written to %2 (%3) and are lost")
                .arg(unwritten)
                .arg(station.UnwrittenFile(), station.WriteError()));
        return 1;
    }
    // A file another program cut short is never called complete.
    if (!station.CutShort().empty()) {
        QStringList cut;
        for (const CaptureStation::CutShortFile &file : station.CutShort())
            cut << QStringLiteral("%1 lost %2 bytes").arg(file.name).arg(file.lost);
        Say(QStringLiteral("Stopped; %1 is written out, but other programs cut capture files short: %2")
                .arg(QString::fromStdString(station.CaptureFile()), cut.join(QStringLiteral(", "))));
        return 1;
    }
    if (status == 0) {
        // In a sealed folder the file is complete only with its seals whole.
        const bool sealed = IsSealedFolder(request.folder);
        const SealCheck seals = sealed ? CheckWithoutKey(station.CaptureFile()) : SealCheck();
        if (sealed && seals.state != SealCheck::Whole)
            Say(QStringLiteral("Stopped; %1 is written out, but its seals do not cover it whole: %2")
                    .arg(QString::fromStdString(station.CaptureFile()),
                         seals.state == SealCheck::NoSeals ? QStringLiteral("it has no seal file")
                                                           : QString::fromStdString(seals.text)));
        else
            Say(QStringLiteral("Stopped; %1 is complete").arg(QString::fromStdString(station.CaptureFile())));
    }
    return status;
}

} // namespace

int RunCaptureCommand(int argc, char **argv)
{
    CommandLine line("tillscribe-cli capture",
                     "--device DEVICE --model MODEL [--dir DIR] [--phone NUMBER] [--tick SECONDS]"
                     " [--silence-alarm MINUTES] [--on-exception PROGRAM]\n[--db URI [--register NAME]]",
                     "The capture station without a window: captures what the register prints into\n"
                     "capture files, one line on standard output per event, until SIGTERM or SIGINT.");
    line.AddOption("device", "DEVICE",
                   "\"Direct to COM<n>\" (n from 1 to 50), a serial device server's port\n"
                   "rfc2217://HOST:PORT or tcp://HOST:PORT, or the name of a modem in\n" + ModemListPath(),
                   CommandLine::kRequired);
    AddRegisterModelOption(line);
    line.AddOption("dir", "DIR",
                   "the folder of the capture files (default: the program's folder, or\n"
                   "~/.local/share/tillscribe where that cannot be written)");
    line.AddOption("phone", "NUMBER", "the number the modem dials (a modem only, and needed for one)");
    line.AddOption("tick", "SECONDS",
                   "how often the capture file is written out and synced (and sealed, in a\n"
                   "sealed folder), 1 to 86400 (default 120)");
    line.AddOption("db", "URI",
                   "keep a head office's PostgreSQL database of receipts current with the\n"
                   "capture folder (a URI postgresql://USER@HOST/DB or keywords, never with a\n"
                   "password); capture goes on while the database cannot be reached");
    line.AddOption("register", "NAME",
                   "with --db, the register's name in the database; default: the name the\n"
                   "folder has there, else the folder's own name");
    line.AddOption("silence-alarm", "MINUTES",
                   "warn once when nothing came from the register for that long, and\n"
                   "once when bytes come again: 0 to 10080, two decimals at most\n"
                   "(0.5 is 30 s); 0, the default, never warns");
    line.AddOption("on-exception", "PROGRAM",
                   "run PROGRAM (a path; no shell, no arguments) for each exception of the\n"
                   "receipt rules, the receipt in its environment (TILLSCRIBE_EXCEPTION,\n"
                   "TILLSCRIBE_NUMBER, ...) and its text on standard input; one at a time,\n"
                   "30 s at most each");
    if (const std::optional<int> status = line.Parse(argc, argv))
        return *status;
    CaptureRequest request;
    const std::optional<int> model = RegisterModelOption(line);
    if (!model)
        return kExitBadCommandLine;
    request.model = *model;
    const std::optional<long> tickSeconds = line.WholeNumber("tick", 1, 86400, 120);
    if (!tickSeconds)
        return kExitBadCommandLine;
    request.tickSeconds = *tickSeconds;
    const std::optional<qint64> alarmMs = line.Has("silence-alarm") ? AlarmMilliseconds(line.Value("silence-alarm"))
                                                                   : std::optional<qint64>(0);
    if (!alarmMs)
        return line.Refuse("--silence-alarm '" + line.Value("silence-alarm")
                           + "' is not a number of minutes from 0 to 10080 (two decimals at most)");
    request.alarmMs = *alarmMs;
    request.caption = line.Value("device");
    if (const std::optional<int> refused = ReadDevice(line, request))
        return *refused;
    if (const std::optional<int> refused = ReadFolder(line, request))
        return *refused;
    if (line.Has("on-exception")) {
        request.onException = line.Value("on-exception");
        std::string real, why;
        if (!CheckExceptionProgram(request.onException, real, why))
            return line.Refuse("--on-exception " + why);
    }
    if (line.Has("register") && !line.Has("db"))
        return line.Refuse("--register needs --db");
    if (line.Has("db")) {
        std::string problem;
        if (!CheckDatabaseConnection(line.Value("db"), problem))
            return line.Refuse(problem);
        request.database = line.Value("db");
    }
    if (line.Has("register")) {
        request.registerName = line.Value("register");
        if (!IsRegisterName(request.registerName))
            return line.Refuse("--register '" + request.registerName
                               + "' is not a register name (1 to 64 printable characters, no '/')");
    }
    return RunCapture(request);
}

} // namespace tillscribe
