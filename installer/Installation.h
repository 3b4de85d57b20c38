// What Tillsetup installs, where, and how it is taken away again.
//
//   InstallOptions options;                       // defaults as the pages offer them
//   options.distributionFolder = folder of files.1;
//   InstallResult r = Install(options, progress); // files, record, menu, desktop
//   Uninstall(destination);                       // exactly what the record lists
//
// The files go into the destination (default: the Program Files folder, /opt
// for root and ~/.local/opt otherwise, + "/VELDRAN SYSTEMS/TILLSCRIBE"). The
// install record beside them stands in for the registry: the uninstall and
// help entries, and every file, entry and folder that the installation made.
// The uninstaller removes what the record lists only where the installation
// puts such things: files inside the destination, entries of our own names in
// the applications, menu and desktop folders, and empty folders on the way to
// those; anything else the record names is refused with a line of its own.
// The menu folder is made as xdg-desktop-menu makes one (a .directory entry
// and a merged menu file); the desktop shortcut goes into the user's desktop
// folder. Every file is written under a fresh temporary name and renamed into
// place, so a link planted at any of these names is replaced, never followed.
#pragma once

#include "Archive.h"

#include <string>
#include <vector>

namespace tillscribe {

inline constexpr const char *kInstallRecordName = "install-record.ini";
inline constexpr const char *kProgramFileName = "Tillscribe - Vivudiv";
inline constexpr const char *kHelpFileName = "TILLSCRIBE.html";
inline constexpr const char *kUninstallerName = "uninstall";
inline constexpr const char *kDefaultMenuFolder = "VELDRAN SYSTEMS";

std::string ProgramFilesFolder();
std::string DefaultDestination();

// What is wrong with a destination as typed, in words for the user; empty
// when it will do: a full path other than "/", without control characters.
std::string DestinationProblem(const std::string &destination);
// The destination as it is used: "." and ".." steps and repeated or trailing
// slashes taken out.
std::string NormalDestination(const std::string &destination);

struct InstallOptions {
    std::string distributionFolder;   // holds files.1
    std::string destination = DefaultDestination();
    std::string menuFolder = kDefaultMenuFolder;
};

struct InstallResult {
    bool complete = false;
    std::vector<std::string> failures; // one line each
};

// A destination with a DestinationProblem installs nothing and fails with
// that line. files.1 is read whole and verified (CheckArchive) before
// anything is made, and must hold exactly the program, the help file and
// the uninstaller, none of them empty; one that does not installs nothing,
// makes no folder, writes no record and renames no old capture file, and
// an installation already in the destination stays as it was. A cancelled
// copy copies nothing (the old capture files are renamed all the same).
InstallResult Install(const InstallOptions &options, const UnpackProgress &progress = {});

// Why the install record in destination cannot be used, in one line; empty
// when it can. A record that is missing, not a plain file, larger than any
// record (more than 1 MiB), empty, not TILLSCRIBE's or listing nothing
// cannot.
std::string InstallRecordProblem(const std::string &destination);

// Removes what the record in destination lists, then the record; folders
// only when they are empty. Returns the failures and the refused paths, one
// line each. A record with an InstallRecordProblem removes nothing and
// stays; the problem is the one line returned.
std::vector<std::string> Uninstall(const std::string &destination);

// Where desktop entries, menu folders and the desktop are for this user.
std::string ApplicationsFolder();
std::string DirectoryEntriesFolder();
std::string MergedMenusFolder();
std::string DesktopFolder();

// One argument of a desktop entry's Exec key, quoted and escaped so that any
// path gives a valid entry.
std::string ExecArgument(const std::string &argument);

} // namespace tillscribe
