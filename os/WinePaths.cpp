/*
 * Maps the names the programs use to places on this machine: the executable and its folder, a
 * writable data folder, Wine's prefix and drive_c, case-insensitive lookup, and the device behind
 * a COM number. Environment variables come first, with the password database and fixed defaults
 * behind them. A path given to SetProgramPath replaces /proc/self/exe from then on.
 */
#include "WinePaths.h"

#include <cctype>
#include <cstdlib>
#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tillscribe {

namespace {
std::string programPathGiven;
} // namespace

void SetProgramPath(const std::string &path)
{
    programPathGiven = path;
}

std::string ProgramPath()
{
    if (!programPathGiven.empty())
        return programPathGiven;
    std::vector<char> buffer(4096);
    for (;;) {
        // readlink adds no zero byte and cuts without saying so; a result that fills the buffer
        // may have been cut, so the buffer doubles and the link is read again.
        const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0)
            return {};
        if (static_cast<size_t>(n) < buffer.size())
            return std::string(buffer.data(), static_cast<size_t>(n));
        buffer.resize(buffer.size() * 2);
    }
}

std::string ProgramFolder()
{
    const std::string path = ProgramPath();
    const auto slash = path.rfind('/');
    // The slash is kept, so /opt/ts/ts gives /opt/ts/; a path without a slash, or the empty result
    // of an unreadable link, gives ./ instead.
    return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

static std::string HomeFolder();

bool IsSystemBinaryFolder(const std::string &folder)
{
    char *real = ::realpath(folder.c_str(), nullptr);
    // Both sides are resolved, so /bin matches /usr/bin where one links to the other; a folder
    // that cannot be resolved is compared as given, with its trailing slashes stripped.
    std::string path = real ? real : folder;
    std::free(real);
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    for (const char *system : {"/bin", "/sbin", "/usr/bin", "/usr/sbin", "/usr/local/bin", "/usr/local/sbin",
                               "/usr/games", "/usr/local/games", "/usr/libexec"}) {
        char *systemReal = ::realpath(system, nullptr);
        const bool same = path == system || (systemReal && path == systemReal);
        std::free(systemReal);
        if (same)
            return true;
    }
    return false;
}

std::string DataFolderFor(const std::string &programFolder)
{
    if (!IsSystemBinaryFolder(programFolder) && ::access(programFolder.c_str(), W_OK) == 0)
        return programFolder;
    const std::string folder = XdgFolder("XDG_DATA_HOME", ".local/share") + "/tillscribe";
    // With its parents, as a new user's home may lack ~/.local/share.
    for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        ::mkdir(folder.substr(0, slash).c_str(), 0755);
        // Each prefix up to a slash is made in turn, and failures such as an existing folder are
        // ignored; the last pass, at npos, makes the whole folder. For example,
        // /home/u/.local/share/tillscribe makes /home, then /home/u, and so on.
        if (slash == std::string::npos)
            break;
    }
    return folder + "/";
}

std::string DataFolder()
{
    return DataFolderFor(ProgramFolder());
}

static std::string HomeFolder()
{
    if (const char *home = std::getenv("HOME"); home && *home)
        return home;
    if (const passwd *pw = ::getpwuid(::getuid()); pw && pw->pw_dir)
        return pw->pw_dir;
    return "/";
}

std::string XdgFolder(const char *variable, const char *fallback)
{
    const char *value = std::getenv(variable);
    // A relative or empty value is ignored.
    return value && *value == '/' ? std::string(value) : HomeFolder() + "/" + fallback;
}

std::string WinePrefix()
{
    if (const char *prefix = std::getenv("WINEPREFIX"); prefix && *prefix)
        return prefix;
    return HomeFolder() + "/.wine";
}

std::string DriveCPath(const std::string &windowsPathBelowC)
{
    std::string path = WinePrefix() + "/drive_c/";
    for (char c : windowsPathBelowC)
        path += c == '\\' ? '/' : c;
    return path;
}

std::string FindIgnoringCase(const std::string &folder, const std::string &name)
{
    const auto upper = [](std::string text) {
        for (char &c : text)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return text;
    };
    const std::string wanted = upper(name);
    std::string found;
    if (DIR *dir = ::opendir(folder.c_str())) {
        while (const dirent *entry = ::readdir(dir)) {
            // Upper-cased bytes are compared using toupper in the current locale; the last match
            // is kept, unless an exact spelling stops the scan.
            if (upper(entry->d_name) == wanted) {
                found = folder + entry->d_name;
                // The exact spelling wins over other spellings.
                if (name == entry->d_name)
                    break;
            }
        }
        ::closedir(dir);
    }
    return found;
}

std::string ComPortDevice(int number)
{
    const std::string link = WinePrefix() + "/dosdevices/com" + std::to_string(number);
    struct stat st;
    // lstat, so Wine's link counts even when its target is missing.
    if (::lstat(link.c_str(), &st) == 0)
        return link;
    // For example, COM7 gives /dev/ttyS6, COM33 gives /dev/ttyUSB0 and COM41 gives /dev/ttyACM0;
    // other numbers give an empty string.
    if (number >= 1 && number <= 32)
        return "/dev/ttyS" + std::to_string(number - 1);
    if (number >= 33 && number <= 40)
        return "/dev/ttyUSB" + std::to_string(number - 33);
    if (number >= 41 && number <= 50)
        return "/dev/ttyACM" + std::to_string(number - 41);
    return {};
}

} // namespace tillscribe
