/*
 * Chooses names for capture files and checks names before capture uses them, using POSIX stat
 * calls. A new name counts up from 1 until nothing exists under it. A chosen name is refused when
 * it is a link, a directory or another non-regular file, or when it does not exist and its folder
 * is missing. The in-use test stats the name before opening it.
 */
#include "CaptureFiles.h"

#include "FileShare.h"
#include "IoErrorText.h"

#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace tillscribe {

bool FileExists(const std::string &name)
{
    struct stat st;
    return ::lstat(name.c_str(), &st) == 0;
}

std::string CaptureFileRefusal(const std::string &name)
{
    struct stat st;
    // lstat, so a link is reported as a link and not by its target.
    if (::lstat(name.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode))
            return "The name is a link, which capture does not follow";
        if (S_ISDIR(st.st_mode))
            return IoErrorText(EISDIR);
        if (!S_ISREG(st.st_mode))
            return "Not a regular file";
        return {};
    }
    // Failures other than a missing name are told by their own errno.
    if (errno != ENOENT)
        return IoErrorText(errno);
    const std::size_t slash = name.rfind('/');
    // The folder is everything before the last slash: "a/b.txt" gives "a", "b.txt" gives "." and
    // "/b.txt" gives "/".
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return IoErrorText(ENOENT);
    return {};
}

std::string NextCaptureFileName(const std::string &folder, const std::string &shortDate)
{
    std::string date = shortDate;
    for (char &c : date)
        if (c == '/')
            c = '_';
    for (unsigned long n = 1;; ++n) {
        // With folder "/cap/" and date "12/9/2025" the first try is "/cap/12_9_2025_1.txt"; the
        // loop ends only at a free name.
        std::string name = folder + date + "_" + std::to_string(n) + ".txt";
        if (!FileExists(name))
            return name;
    }
}

bool IsOverSizeLimit(const std::string &name)
{
    struct stat st;
    return ::stat(name.c_str(), &st) == 0 && st.st_size > kCaptureFileSizeLimit;
}

bool IsInUse(const std::string &name)
{
    // A pipe or a device is no capture file, and opening one may wait for ever.
    struct stat found;
    if (::stat(name.c_str(), &found) == 0 && !S_ISREG(found.st_mode))
        return true;
    SharedOpenResult opened = OpenShared(name, O_RDONLY, kAccessRead, kShareRead);
    // A failed open counts as in use, whatever its cause.
    if (!opened.fd)
        return true;
    struct stat st;
    return ::fstat(opened.fd.get(), &st) != 0 || S_ISDIR(st.st_mode);
}

bool HasTxtExtension(const std::string &name)
{
    const std::size_t n = name.size();
    const auto upper = [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); };
    // Needs at least four characters, so "txt" alone is false, while "a.TxT" is true.
    return n >= 4 && name[n - 4] == '.' && upper(name[n - 3]) == 'T' && upper(name[n - 2]) == 'X'
        && upper(name[n - 1]) == 'T';
}

std::string WithTxtExtension(const std::string &name)
{
    return FileExists(name) || HasTxtExtension(name) ? name : name + ".txt";
}

} // namespace tillscribe
