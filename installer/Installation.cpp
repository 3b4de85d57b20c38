#include "Installation.h"

#include "WinePaths.h"
#include "FileMechanics.h"
#include "FileNameUpdate.h"
#include "FileMechanics.h"
#include "StRegIni.h"
#include "UniqueFd.h"
#include "WriteAll.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace tillscribe {
namespace {

namespace fs = std::filesystem;

// The names of the entries the installation makes, by folder.
const char *const kEntryPrefix = "veldran-tillscribe-";
const char *const kMenuPrefix = "veldran-menu-";
const char *const kShortcutName = "tillscribe-vivudiv.desktop";

std::string Home()
{
    const char *home = std::getenv("HOME");
    return home && *home ? home : "/";
}

// Creates path and its missing parents; adds the folders it made to made.
bool MakeFolders(const std::string &path, std::vector<std::string> &made)
{
    std::string partial;
    for (size_t at = 0; at != std::string::npos;) {
        const size_t next = path.find('/', at + 1);
        partial = path.substr(0, next);
        at = next;
        if (partial.empty())
            continue;
        if (::mkdir(partial.c_str(), 0755) == 0)
            made.push_back(partial);
        else if (errno != EEXIST)
            return false;
    }
    return true;
}

// Writes text under a fresh temporary name beside path (O_EXCL, so never
// into a file or link that was there) and renames it into place: whatever
// stood at path, a planted link included, is replaced and not written
// through. Sets errno when it fails.
bool WriteNewFile(const std::string &path, const std::string &text, mode_t mode)
{
    std::string temporary = path.substr(0, path.rfind('/') + 1) + ".tillsetup-XXXXXX";
    UniqueFd out(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!out)
        return false;
    int error = ::fchmod(out.get(), mode) == 0 ? WriteAll(out.get(), text.data(), text.size()) : errno;
    if (error == 0 && ::fsync(out.get()) != 0)
        error = errno;
    if (error == 0) {
        out.reset();
        if (::rename(temporary.c_str(), path.c_str()) == 0) {
            SyncFolderOf(path); // the new name, too, survives a power cut
            return true;
        }
        error = errno;
    }
    out.reset();
    ::unlink(temporary.c_str());
    errno = error;
    return false;
}

std::string Escape(const std::string &text, const std::string &special, char escape)
{
    std::string out;
    for (char c : text) {
        if (special.find(c) != std::string::npos)
            out += escape;
        out += c;
    }
    return out;
}

// A value of a desktop entry's string or localestring key.
std::string EntryValue(const std::string &text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
    if (!out.empty() && out.front() == ' ')
        out = "\\s" + out.substr(1);
    return out;
}

bool IsFolder(const std::string &path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsPlainFile(const std::string &path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

std::string ExecArgument(const std::string &argument)
{
    // Inside double quotes, ", `, $ and \ take a backslash; a literal % is
    // written %%. Then the whole is escaped once more as a string value.
    std::string quoted = "\"";
    for (char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        quoted += c == '%' ? std::string("%%") : std::string(1, c);
    }
    quoted += '"';
    return Escape(quoted, "\\", '\\');
}

namespace {

std::string FileUrl(const std::string &path)
{
    static const char *hex = "0123456789ABCDEF";
    std::string url = "file://";
    for (unsigned char c : path) {
        if (std::isalnum(c) || std::strchr("/-._~", c))
            url += static_cast<char>(c);
        else
            url += std::string("%") + hex[c >> 4] + hex[c & 15];
    }
    return url;
}

std::string XmlText(const std::string &text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c;
        }
    }
    return out;
}

// "VELDRAN SYSTEMS" -> "veldran-systems", for file names of menu items.
std::string MenuId(const std::string &folder)
{
    std::string id = "veldran-menu-";
    for (unsigned char c : folder)
        id += std::isalnum(c) ? static_cast<char>(std::tolower(c)) : '-';
    return id;
}

} // namespace

std::string ProgramFilesFolder()
{
    return ::geteuid() == 0 ? std::string("/opt") : Home() + "/.local/opt";
}

std::string DefaultDestination()
{
    return ProgramFilesFolder() + "/VELDRAN SYSTEMS/TILLSCRIBE";
}

std::string DestinationProblem(const std::string &destination)
{
    if (destination.find_first_not_of(" \t") == std::string::npos)
        return "Please enter the destination folder.";
    if (destination.front() != '/')
        return "The destination folder must be a full path, beginning with \"/\".";
    for (unsigned char c : destination)
        if (c < 0x20 || c == 0x7f)
            return "The destination folder may not contain line breaks or other control characters.";
    if (NormalDestination(destination) == "/")
        return "The destination folder cannot be the root folder \"/\".";
    return {};
}

std::string NormalDestination(const std::string &destination)
{
    std::string normal = fs::path(destination).lexically_normal().string();
    while (normal.size() > 1 && normal.back() == '/')
        normal.pop_back();
    return normal;
}

std::string ApplicationsFolder()
{
    return XdgFolder("XDG_DATA_HOME", ".local/share") + "/applications";
}

std::string DirectoryEntriesFolder()
{
    return XdgFolder("XDG_DATA_HOME", ".local/share") + "/desktop-directories";
}

std::string MergedMenusFolder()
{
    return XdgFolder("XDG_CONFIG_HOME", ".config") + "/menus/applications-merged";
}

std::string DesktopFolder()
{
    // As xdg-user-dir finds it: XDG_DESKTOP_DIR in user-dirs.dirs.
    std::string text;
    ReadRegularFile(XdgFolder("XDG_CONFIG_HOME", ".config") + "/user-dirs.dirs", kIniFileLimit, text);
    std::istringstream dirs(text);
    std::string line;
    while (std::getline(dirs, line)) {
        if (line.rfind("XDG_DESKTOP_DIR=\"", 0) != 0 || line.back() != '"')
            continue;
        std::string value = line.substr(17, line.size() - 18);
        if (value.rfind("$HOME", 0) == 0)
            value = Home() + value.substr(5);
        if (!value.empty() && value.front() == '/')
            return value;
    }
    return Home() + "/Desktop";
}

namespace {

// The record's lists, in the order the installation made them.
struct Made {
    std::vector<std::string> files, entries, folders;
};

Made ReadRecord(const std::string &recordPath)
{
    Made made;
    TStRegIni record(recordPath);
    record.SetCurSubKey("Installed");
    const struct {
        const char *key;
        std::vector<std::string> &list;
    } lists[] = {{"File", made.files}, {"Entry", made.entries}, {"Folder", made.folders}};
    for (const auto &l : lists) {
        for (int n = 1;; ++n) {
            const std::string path = record.ReadString(l.key + std::to_string(n), "");
            if (path.empty())
                break;
            l.list.push_back(path);
        }
    }
    return made;
}

void AddNew(std::vector<std::string> &to, const std::vector<std::string> &from)
{
    for (const std::string &path : from)
        if (std::find(to.begin(), to.end(), path) == to.end())
            to.push_back(path);
}

// The record as TStRegIni writes it (CR LF), each value in quotes so that
// blanks at either end of a path survive.
std::string RecordText(const std::string &dest, const Made &made)
{
    std::string text = "[Uninstall]\r\nDisplayName=TILLSCRIBE\r\n";
    text += "UninstallString=\"" + dest + "/" + kUninstallerName + " TILLSCRIBE\"\r\n";
    text += "[Help]\r\nTILLSCRIBE.HTML=\"" + dest + "\"\r\n[Installed]\r\n";
    const struct {
        const char *key;
        const std::vector<std::string> &list;
    } lists[] = {{"File", made.files}, {"Entry", made.entries}, {"Folder", made.folders}};
    for (const auto &l : lists) {
        int n = 0;
        for (const std::string &path : l.list)
            text += l.key + std::to_string(++n) + "=\"" + path + "\"\r\n";
    }
    return text;
}

// The members that files.1 must hold, and the only ones it may: what an
// installation puts into the destination, and all that the uninstaller
// takes from there.
const std::string kInstalledMembers[] = {kProgramFileName, kHelpFileName, kUninstallerName};

bool IsInstalledMember(const std::string &name)
{
    return std::find(std::begin(kInstalledMembers), std::end(kInstalledMembers), name) != std::end(kInstalledMembers);
}

// What is wrong with the archive's members, one line each; empty when it
// holds exactly the installed members, none of them empty.
std::vector<std::string> MemberProblems(const std::string &archive, const std::vector<ArchiveEntry> &members)
{
    std::vector<std::string> problems;
    for (const ArchiveEntry &member : members) {
        if (!IsInstalledMember(member.name))
            problems.push_back(archive + ": refused member '" + member.name + "'; nothing was copied");
        else if (member.size == 0)
            problems.push_back(archive + ": refused, member '" + member.name + "' is empty; nothing was copied");
    }
    std::string missing;
    for (const std::string &name : kInstalledMembers)
        if (std::none_of(members.begin(), members.end(), [&name](const ArchiveEntry &m) { return m.name == name; }))
            missing += (missing.empty() ? "'" : ", '") + name + "'";
    if (!missing.empty())
        problems.push_back(archive + ": incomplete, it lacks " + missing + "; nothing was copied");
    return problems;
}

// Takes away again the folders an installation that copied nothing made,
// deepest first, while they are empty.
void RemoveFolders(const std::vector<std::string> &folders)
{
    for (auto it = folders.rbegin(); it != folders.rend(); ++it)
        ::rmdir(it->c_str());
}

} // namespace

InstallResult Install(const InstallOptions &options, const UnpackProgress &progress)
{
    InstallResult result;
    const auto fail = [&result](const std::string &line) { result.failures.push_back(line); };
    if (const std::string problem = DestinationProblem(options.destination); !problem.empty()) {
        fail(problem);
        return result;
    }
    const std::string dest = NormalDestination(options.destination);
    const std::string archive = options.distributionFolder + "/files.1";

    // The whole archive is read and verified before anything is made: one
    // that fails changes nothing, neither here nor in an installation that
    // is already in the destination.
    std::vector<ArchiveEntry> members;
    try {
        members = CheckArchive(archive, {kInstallRecordName});
    } catch (const ArchiveError &e) {
        fail(std::string(e.what()) + "; nothing was copied");
        return result;
    }
    for (const std::string &problem : MemberProblems(archive, members))
        fail(problem);
    if (!result.failures.empty())
        return result;

    Made made;
    if (!MakeFolders(dest, made.folders)) {
        fail(dest + ": " + std::strerror(errno) + "; nothing was copied");
        RemoveFolders(made.folders);
        return result;
    }
    // Read and verified once more as it is unpacked (it may have changed
    // since): the members take their names only when all of it is good.
    bool cancelled = false;
    try {
        const UnpackProgress watch = [&](std::uint64_t done, std::uint64_t total) {
            cancelled = progress && !progress(done, total);
            return !cancelled;
        };
        for (const std::string &name : UnpackCheckedArchive(archive, members, dest, watch, {kInstallRecordName}))
            made.files.push_back(dest + "/" + name);
    } catch (const ArchiveError &e) {
        fail(std::string(e.what()) + "; nothing was copied");
    }
    if (made.files.empty()) {
        RemoveFolders(made.folders);
        if (cancelled) {
            fail("Installation cancelled; nothing was copied");
            // The old capture files are renamed after a cancelled copy too.
            RenameOldCaptureFiles(OldProgramFolder());
        }
        return result;
    }

    // The copy is complete: the menu folder, its entries and the shortcut.
    const std::string applications = ApplicationsFolder();
    const std::string directories = DirectoryEntriesFolder();
    const std::string menus = MergedMenusFolder();
    const std::string desktop = DesktopFolder();
    for (const std::string &folder : {applications, directories, menus, desktop})
        if (!MakeFolders(folder, made.folders))
            fail(folder + ": " + std::strerror(errno));

    const std::string program = dest + "/" + kProgramFileName;
    const std::string application =
        "[Desktop Entry]\nType=Application\nName=Tillscribe Vivudiv\n"
        "Comment=Capture station for Vivudiv cash registers\nExec=" + ExecArgument(program)
        + "\nTerminal=false\nCategories=Office;Finance;\n";
    const std::string id = MenuId(options.menuFolder);
    const std::string entry = kEntryPrefix;
    const struct {
        std::string path, text;
        mode_t mode;
    } entries[] = {
        {applications + "/" + entry + "uninstall.desktop",
         "[Desktop Entry]\nType=Application\nName=Uninstall Tillscribe\nExec="
             + ExecArgument(dest + "/" + kUninstallerName) + " TILLSCRIBE\nTerminal=false\n"
             + "NoDisplay=false\nCategories=Office;Finance;\n",
         0644},
        {applications + "/" + entry + "vivudiv.desktop", application, 0644},
        {applications + "/" + entry + "help.desktop",
         "[Desktop Entry]\nType=Link\nName=TILLSCRIBE Help Files\nURL=" + FileUrl(dest + "/" + kHelpFileName)
             + "\n",
         0644},
        {directories + "/" + id + ".directory",
         "[Desktop Entry]\nType=Directory\nName=" + EntryValue(options.menuFolder) + "\n", 0644},
        {menus + "/" + id + ".menu",
         "<Menu>\n  <Name>Applications</Name>\n  <Menu>\n    <Name>" + XmlText(options.menuFolder)
             + "</Name>\n    <Directory>" + id + ".directory</Directory>\n    <Include>\n"
             "      <Filename>" + entry + "uninstall.desktop</Filename>\n"
             "      <Filename>" + entry + "vivudiv.desktop</Filename>\n"
             "      <Filename>" + entry + "help.desktop</Filename>\n"
             "    </Include>\n  </Menu>\n</Menu>\n",
         0644},
        // Desktops start a shortcut only when it may be executed.
        {desktop + "/" + kShortcutName, application, 0755},
    };
    for (const auto &e : entries) {
        if (WriteNewFile(e.path, e.text, e.mode))
            made.entries.push_back(e.path);
        else
            fail(e.path + ": cannot be written: " + std::strerror(errno));
    }

    // The record: what the uninstaller takes away, and the "registry" entries.
    // What an earlier installation here recorded stays listed (folders it
    // made are not made again), unless its record is not a plain file.
    const std::string recordPath = dest + "/" + kInstallRecordName;
    Made recorded = IsPlainFile(recordPath) ? ReadRecord(recordPath) : Made();
    AddNew(recorded.files, made.files);
    AddNew(recorded.entries, made.entries);
    AddNew(recorded.folders, made.folders);
    if (!WriteNewFile(recordPath, RecordText(dest, recorded), 0644))
        fail(recordPath + ": " + std::strerror(errno));

    // The old program's capture files, after the copy.
    RenameOldCaptureFiles(OldProgramFolder());
    result.complete = result.failures.empty();
    return result;
}

namespace {

// The real folder a path's parent is, or, where it is gone, the parent as
// written; empty for a path that is not a full, plain path.
std::string RealParent(const std::string &path)
{
    const fs::path p(path);
    std::error_code error;
    const fs::path real = fs::canonical(p.parent_path(), error);
    return error ? p.parent_path().string() : real.string();
}

std::string RealFolder(const std::string &path)
{
    std::error_code error;
    const fs::path real = fs::canonical(path, error);
    return error ? NormalDestination(path) : real.string();
}

bool EndsWith(const std::string &text, const std::string &end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// folder and every folder above it, up to but without "/".
std::vector<std::string> FolderAndAbove(std::string folder)
{
    std::vector<std::string> chain;
    while (folder.size() > 1) {
        chain.push_back(folder);
        folder = fs::path(folder).parent_path().string();
    }
    return chain;
}

// Why the uninstaller will not touch path, or empty when it may.
class Removable {
public:
    explicit Removable(const std::string &destination)
        : destination_(RealFolder(destination)),
          entryFolders_{{RealFolder(ApplicationsFolder()), kEntryPrefix, ".desktop"},
                        {RealFolder(DirectoryEntriesFolder()), kMenuPrefix, ".directory"},
                        {RealFolder(MergedMenusFolder()), kMenuPrefix, ".menu"},
                        {RealFolder(DesktopFolder()), kShortcutName, "", true}}
    {
        // Folders the installation may have made: those on the way to the
        // destination and to the entry folders, but never the home folder,
        // anything above it, or "/".
        for (const std::string &folder : FolderAndAbove(destination_))
            folders_.push_back(folder);
        for (const auto &entryFolder : entryFolders_)
            for (const std::string &folder : FolderAndAbove(entryFolder.folder))
                folders_.push_back(folder);
        for (const std::string &above : FolderAndAbove(RealFolder(Home())))
            folders_.erase(std::remove(folders_.begin(), folders_.end(), above), folders_.end());
    }

    std::string File(const std::string &path) const
    {
        if (const std::string why = Plain(path); !why.empty())
            return why;
        // Only what an installation puts there: never a capture file, the
        // settings file or anything else a tampered record may name.
        if (RealParent(path) != destination_ || !IsInstalledMember(fs::path(path).filename().string()))
            return Outside(path);
        return {};
    }

    std::string Entry(const std::string &path) const
    {
        if (const std::string why = Plain(path); !why.empty())
            return why;
        const std::string parent = RealParent(path), name = fs::path(path).filename().string();
        for (const auto &f : entryFolders_)
            if (parent == f.folder
                && (f.exact ? name == f.prefix : name.rfind(f.prefix, 0) == 0 && EndsWith(name, f.suffix)))
                return {};
        return Outside(path);
    }

    std::string Folder(const std::string &path) const
    {
        if (const std::string why = Plain(path); !why.empty())
            return why;
        if (std::find(folders_.begin(), folders_.end(), RealFolder(path)) == folders_.end())
            return Outside(path);
        return {};
    }

private:
    static std::string Plain(const std::string &path)
    {
        if (path.empty() || path.front() != '/')
            return path + ": refused, not a full path";
        if (fs::path(path).lexically_normal().string() != path || path.back() == '/')
            return path + ": refused, not a plain path";
        return {};
    }
    static std::string Outside(const std::string &path)
    {
        return path + ": refused, not made by the installation";
    }

    // Entries of folder named prefix...suffix, or exactly prefix.
    struct EntryFolder {
        std::string folder;
        std::string prefix, suffix;
        bool exact = false;
    };
    std::string destination_;
    std::vector<EntryFolder> entryFolders_;
    std::vector<std::string> folders_;
};

} // namespace

std::string InstallRecordProblem(const std::string &destination)
{
    const std::string recordPath = destination + "/" + kInstallRecordName;
    const std::string kept = "; nothing was removed";
    struct stat recordStat;
    if (::lstat(recordPath.c_str(), &recordStat) != 0)
        return recordPath + ": " + std::strerror(errno) + kept;
    if (!S_ISREG(recordStat.st_mode))
        return recordPath + ": refused, not a plain file" + kept;
    std::string text;
    if (const int error = ReadRegularFile(recordPath, kIniFileLimit, text); error == EFBIG)
        return recordPath + ": refused, " + std::to_string(recordStat.st_size)
            + " bytes is more than any install record holds" + kept + ", the record stays";
    else if (error != 0)
        return recordPath + ": " + std::strerror(error) + kept;
    TStRegIni record(recordPath);
    record.SetCurSubKey("Uninstall");
    if (record.ReadString("DisplayName", "") != "TILLSCRIBE")
        return recordPath + ": refused, " + (text.empty() ? "it is empty" : "not an install record of TILLSCRIBE")
            + kept + ", the record stays";
    const Made made = ReadRecord(recordPath);
    if (made.files.empty() && made.entries.empty() && made.folders.empty())
        return recordPath + ": refused, it lists nothing to remove" + kept + ", the record stays";
    return {};
}

std::vector<std::string> Uninstall(const std::string &destination)
{
    std::vector<std::string> failures;
    const std::string recordPath = destination + "/" + kInstallRecordName;
    // A record that cannot be read whole, or that lists nothing, is no
    // reason to think there is nothing to remove: it stays, for the user
    // to look at, and nothing is removed.
    if (const std::string problem = InstallRecordProblem(destination); !problem.empty())
        return {problem};
    const Made made = ReadRecord(recordPath);
    const Removable removable(destination);

    // Files and entries: only plain files (unlinking a name never touches
    // what a link there points to, but a link is not what we made).
    const auto remove = [&failures](const std::string &path, const std::string &refusal) {
        if (!refusal.empty()) {
            failures.push_back(refusal);
            return;
        }
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0)
            return; // gone already
        if (!S_ISREG(st.st_mode))
            failures.push_back(path + ": refused, not a file the installation made");
        else if (::unlink(path.c_str()) != 0)
            failures.push_back(path + ": " + std::strerror(errno));
    };
    for (const std::string &path : made.files)
        remove(path, removable.File(path));
    for (const std::string &path : made.entries)
        remove(path, removable.Entry(path));
    ::unlink(recordPath.c_str());

    // Deepest first; a folder that still holds something (capture files, the
    // settings file) stays.
    for (auto it = made.folders.rbegin(); it != made.folders.rend(); ++it) {
        if (const std::string refusal = removable.Folder(*it); !refusal.empty())
            failures.push_back(refusal);
        else if (IsFolder(*it))
            ::rmdir(it->c_str());
    }
    return failures;
}

} // namespace tillscribe
