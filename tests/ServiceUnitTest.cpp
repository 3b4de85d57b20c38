// The capture service's systemd units: sandboxed to a low exposure, watched
// through the notify protocol, and the serial one's
// ExecStart= line still captures from a serial line when run, as the unit
// runs it, by a user with no name and no privileges in the dialout group;
// the network one's from a server on 127.0.0.1.
#include "CliProcess.h"
#include "FilterSupport.h"
#include "PtyPort.h"
#include "TestSupport.h"
#include "TillscribeVivudivUnit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <grp.h>
#include <map>
#include <netinet/in.h>
#include <poll.h>
#include <regex>
#include <set>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace tillscribe;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// What `command` prints on standard output (standard error discarded).
std::string Output(const std::string &command)
{
    std::string out;
    if (FILE *pipe = ::popen((command + " 2>/dev/null").c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

bool HaveProgram(const std::string &name)
{
    return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// The [Service] keys of the unit, for the instance given: %i replaced.
std::multimap<std::string, std::string> ServiceKeys(const std::string &unitText, const std::string &instance)
{
    std::multimap<std::string, std::string> keys;
    std::istringstream lines(unitText);
    std::string line, section;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#' || line[0] == ';')
            continue;
        if (line[0] == '[') {
            section = line;
            continue;
        }
        const auto equals = line.find('=');
        if (section != "[Service]" || equals == std::string::npos)
            continue;
        std::string value = line.substr(equals + 1);
        for (size_t at; (at = value.find("%i")) != std::string::npos;)
            value.replace(at, 2, instance);
        keys.emplace(line.substr(0, equals), value);
    }
    return keys;
}

// The value of a key set once; empty when it is not set.
std::string Value(const std::multimap<std::string, std::string> &keys, const std::string &key)
{
    const auto found = keys.find(key);
    return found == keys.end() ? std::string() : found->second;
}

// A command line split as systemd splits ExecStart=: blanks separate words,
// double quotes group them, ${NAME} is the variable's value within its word.
std::vector<std::string> CommandWords(const std::string &line, const std::map<std::string, std::string> &env)
{
    std::vector<std::string> words;
    std::string word;
    bool inWord = false, quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '"') {
            quoted = !quoted;
            inWord = true;
        } else if (c == ' ' && !quoted) {
            if (inWord)
                words.push_back(word);
            word.clear();
            inWord = false;
        } else if (c == '$' && i + 1 < line.size() && line[i + 1] == '{') {
            const size_t close = line.find('}', i);
            const auto found = env.find(line.substr(i + 2, close - i - 2));
            word += found == env.end() ? std::string() : found->second;
            inWord = true;
            i = close;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord)
        words.push_back(word);
    return words;
}

const std::string kUnit = TILLSCRIBE_SERVICE_UNIT;
const std::string kNetUnit = TILLSCRIBE_NET_SERVICE_UNIT;

// systemd-analyze's overall exposure of an instance of the template, as
// systemctl would load it.
void ExpectExposureAtMostOne(const std::string &unit, const std::string &instanceName)
{
    // systemd-analyze comes with systemd, which scripts/install-deps.sh --tests installs.
    ASSERT_TRUE(HaveProgram("systemd-analyze"))
        << "systemd-analyze is missing: run scripts/install-deps.sh --tests (package systemd)";
    test::TempDir dir;
    fs::copy_file(unit, dir / instanceName);
    const std::string report =
        Output("systemd-analyze security --offline=true --no-pager '" + (dir / instanceName) + "'");
    std::smatch overall;
    ASSERT_TRUE(std::regex_search(report, overall, std::regex("Overall exposure level for [^:]*: ([0-9.]+)")))
        << report;
    EXPECT_LE(std::stod(overall[1]), 1.0) << report;
}

// The environment the unit sets, for the instance given.
std::map<std::string, std::string> UnitEnvironment(const std::multimap<std::string, std::string> &keys)
{
    std::map<std::string, std::string> env;
    for (auto [at, end] = keys.equal_range("Environment"); at != end; ++at)
        env[at->second.substr(0, at->second.find('='))] = at->second.substr(at->second.find('=') + 1);
    return env;
}

// ExecStart= as systemd would run it with env: checked to run the program
// the package installs, capturing into the unit's state folder; then made to
// run the program of this build, capturing into state (made here, empty).
std::vector<std::string> ExecStartHere(const std::multimap<std::string, std::string> &keys,
                                       const std::map<std::string, std::string> &env, const fs::path &state)
{
    std::vector<std::string> argv = CommandWords(Value(keys, "ExecStart"), env);
    EXPECT_GE(argv.size(), 2u);
    if (argv.empty())
        return argv;
    EXPECT_EQ(argv[0], "/usr/bin/tillscribe-cli");
    const auto dirArg = std::find(argv.begin(), argv.end(), "--dir");
    if (dirArg == argv.end() || dirArg + 1 == argv.end()) {
        ADD_FAILURE() << "ExecStart= names no --dir";
        return {};
    }
    EXPECT_EQ(dirArg[1], "/var/lib/" + Value(keys, "StateDirectory"));
    argv[0] = TILLSCRIBE_CLI;
    dirArg[1] = state;
    fs::create_directory(state);
    return argv;
}

TEST(ServiceUnit, SandboxedToAnExposureOfAtMostOneAndWatched)
{
    ExpectExposureAtMostOne(kUnit, "tillscribe-capture@7.service");

    // Serial ports stay reachable and the state folder writable.
    const std::string unit = test::ReadFile(kUnit);
    const auto keys = ServiceKeys(unit, "7");
    EXPECT_EQ(keys.count("PrivateDevices"), 0u) << "serial ports need the real /dev";
    EXPECT_EQ(Value(keys, "DevicePolicy"), "closed");
    std::set<std::string> allowed;
    for (auto [at, end] = keys.equal_range("DeviceAllow"); at != end; ++at)
        allowed.insert(at->second);
    EXPECT_EQ(allowed, (std::set<std::string>{"char-ttyS rw", "char-ttyUSB rw", "char-ttyACM rw"}));
    EXPECT_EQ(Value(keys, "DynamicUser"), "yes");
    EXPECT_EQ(Value(keys, "SupplementaryGroups"), "dialout");

    // Up once the program says so; killed and started again when its loop
    // stops pinging.
    EXPECT_EQ(Value(keys, "Type"), "notify");
    EXPECT_FALSE(Value(keys, "WatchdogSec").empty());
    EXPECT_EQ(Value(keys, "Restart"), "on-failure");
}

TEST(ServiceUnit, ExecStartCapturesAsAnUnprivilegedUserInTheDialoutGroup)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can run the line as another user";
    ASSERT_TRUE(HaveProgram("setpriv")) << "setpriv (util-linux) is missing";
    const group *dialout = ::getgrnam("dialout");
    ASSERT_NE(dialout, nullptr) << "no dialout group on this machine";
    // A user with no passwd entry, as DynamicUser= makes one.
    const uid_t nobody = 61234;

    test::TempDir dir;
    ::chmod(dir.Folder().c_str(), 0755);
    ::setenv("WINEPREFIX", (dir / "wine").c_str(), 1);
    test::PtyPort com23(23);
    ASSERT_TRUE(com23.Ok());
    // Owned and guarded as the system's serial ports are.
    ASSERT_EQ(::chown(com23.SlavePath().c_str(), 0, dialout->gr_gid), 0);
    ASSERT_EQ(::chmod(com23.SlavePath().c_str(), 0660), 0);

    const auto keys = ServiceKeys(test::ReadFile(kUnit), "23");
    std::map<std::string, std::string> env = UnitEnvironment(keys);
    // Here: the program of this build, and a state folder made as systemd
    // makes it, owned by the user and closed to others.
    std::vector<std::string> argv = ExecStartHere(keys, env, dir / "state");
    ASSERT_FALSE(argv.empty());
    ASSERT_EQ(::chown((dir / "state").c_str(), nobody, nobody), 0);
    ASSERT_EQ(::chmod((dir / "state").c_str(), 0700), 0);

    std::vector<std::string> command{"/usr/bin/setpriv",
                                     "--reuid=" + std::to_string(nobody),
                                     "--regid=" + std::to_string(nobody),
                                     "--groups=" + std::to_string(dialout->gr_gid),
                                     "--no-new-privs",
                                     "--inh-caps=-all",
                                     "--bounding-set=-all",
                                     "--"};
    command.insert(command.end(), argv.begin(), argv.end());
    std::vector<std::string> vars{"PATH=/usr/bin:/bin", "WINEPREFIX=" + (dir / "wine")};
    for (const auto &[name, value] : env)
        vars.push_back(name + "=" + value);
    for (const char *name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"})
        if (const char *value = std::getenv(name))
            vars.push_back(std::string(name) + "=" + value);

    test::CliProcess service(command, &vars);
    ASSERT_TRUE(service.WaitFor("COLLECTING")) << service.Said();
    const std::string raw = "SALE   1.00\n\x1b!\x01TOTAL   1.00\n";
    ASSERT_TRUE(com23.Send(raw));
    for (int i = 0; i < 1000 && com23.Unread() != 0; ++i)
        std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(100ms); // read from the line, now through the filter
    EXPECT_EQ(service.Stop(), 0) << service.Said();

    std::vector<fs::path> files;
    for (const auto &entry : fs::directory_iterator(dir / "state"))
        files.push_back(entry.path());
    ASSERT_EQ(files.size(), 1u) << service.Said();
    struct stat st;
    ASSERT_EQ(::stat(files[0].c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, nobody);
    EXPECT_EQ(test::ReadFile(files[0]), test::Filtered(RegisterModelFromText(env["TILLSCRIBE_MODEL"]), raw));
}

// The network instances' unit: the same sandbox with outgoing TCP let in.
TEST(ServiceUnit, NetworkUnitLetsOnlyOutgoingConnectionsInAndCapturesFromTheServer)
{
    ExpectExposureAtMostOne(kNetUnit, "tillscribe-capture-net@till2.service");
    const auto keys = ServiceKeys(test::ReadFile(kNetUnit), "till2");
    EXPECT_EQ(keys.count("PrivateNetwork"), 0u);
    EXPECT_EQ(Value(keys, "RestrictAddressFamilies"), "AF_UNIX AF_INET AF_INET6");
    EXPECT_EQ(Value(keys, "SocketBindDeny"), "any") << "it listens on no port";
    EXPECT_EQ(Value(keys, "IPAddressDeny"), "any");
    EXPECT_EQ(Value(keys, "PrivateDevices"), "yes") << "no serial port needed";
    EXPECT_EQ(keys.count("SupplementaryGroups"), 0u);
    EXPECT_EQ(Value(keys, "DynamicUser"), "yes");
    EXPECT_EQ(Value(keys, "Type"), "notify");
    EXPECT_EQ(Value(keys, "RestartPreventExitStatus"), "2");
    std::set<std::string> files;
    for (auto [at, end] = keys.equal_range("EnvironmentFile"); at != end; ++at)
        files.insert(at->second);
    EXPECT_TRUE(files.count("/etc/default/tillscribe-capture-net-till2")) << "the register's own file, required";

    // ExecStart= as systemd would run it, the instance's file naming a
    // simulator on 127.0.0.1.
    test::TempDir dir;
    std::map<std::string, std::string> env = UnitEnvironment(keys);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof at;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&at), sizeof at), 0);
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr *>(&at), &size), 0);
    ::close(fd);
    env["TILLSCRIBE_DEVICE"] = "rfc2217://127.0.0.1:" + std::to_string(ntohs(at.sin_port));
    std::vector<std::string> argv = ExecStartHere(keys, env, dir / "state");
    ASSERT_FALSE(argv.empty());

    const std::string raw = "SALE   1.00\n\x1b!\x01\xff\xffTOTAL   1.00\n";
    test::WriteFile(dir / "journal.bin", raw);
    test::CliProcess simulator(
        {TILLSCRIBE_CLI, "simulate", "--model", env["TILLSCRIBE_MODEL"], "--serve", env["TILLSCRIBE_DEVICE"],
         "--rate", "0", dir / "journal.bin"},
        nullptr);
    ASSERT_TRUE(simulator.WaitFor("Simulating")) << simulator.Said();
    test::CliProcess service(argv, nullptr);
    ASSERT_TRUE(service.WaitFor("COLLECTING")) << service.Said();
    EXPECT_EQ(simulator.Wait(), 0);
    ASSERT_TRUE(service.WaitFor("No connection to")) << service.Said(); // all sent, then closed
    EXPECT_EQ(service.Stop(), 0) << service.Said();
    std::vector<fs::path> captured;
    for (const auto &entry : fs::directory_iterator(dir / "state"))
        captured.push_back(entry.path());
    ASSERT_EQ(captured.size(), 1u) << service.Said();
    EXPECT_EQ(test::ReadFile(captured[0]), test::Filtered(RegisterModelFromText(env["TILLSCRIBE_MODEL"]), raw));
}

} // namespace
