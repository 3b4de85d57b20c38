// Small helpers shared by the tests: a temporary folder and file access.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <vector>

namespace tillscribe::test {

class TempDir {
public:
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "tillscribe-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    // The folder, ending in "/".
    std::string Folder() const { return path_ + "/"; }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Names parameterised cases after their "name" field.
template <typename Case>
std::string CaseName(const ::testing::TestParamInfo<Case> &param)
{
    return param.param.name;
}

inline std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteFile(const std::string &path, const std::string &bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Every file, folder and link below root with its mode and, for a file, its
// size and a hash of its bytes: two snapshots differ when anything there
// changed.
inline std::map<std::string, std::string> Snapshot(const std::string &root)
{
    std::map<std::string, std::string> snapshot;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(root)) {
        struct stat st {};
        ::lstat(entry.path().c_str(), &st);
        snapshot[entry.path().string()] =
            std::to_string(st.st_mode)
            + (S_ISREG(st.st_mode) ? " " + std::to_string(st.st_size) + " bytes, hash " + [&entry, &st] {
                  // In one read: programs of tens of megabytes are among them.
                  std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
                  std::ifstream(entry.path(), std::ios::binary).read(bytes.data(), st.st_size);
                  return std::to_string(std::hash<std::string>()(bytes));
              }()
                                   : std::string());
    }
    return snapshot;
}

// A disk that fills up: writes of process pid (0: this one) that would take
// a file past `bytes` fail (EFBIG) until Clear(). The process must ignore
// SIGXFSZ, as the capture programs do.
class FullDisk {
public:
    explicit FullDisk(pid_t pid, rlim_t bytes = 0) : pid_(pid)
    {
        if (pid == 0)
            std::signal(SIGXFSZ, SIG_IGN);
        const struct rlimit limit = {bytes, RLIM_INFINITY};
        ok_ = ::prlimit(pid_, RLIMIT_FSIZE, &limit, nullptr) == 0;
    }
    ~FullDisk() { Clear(); }
    FullDisk(const FullDisk &) = delete;
    FullDisk &operator=(const FullDisk &) = delete;
    bool Ok() const { return ok_; }
    void Clear()
    {
        const struct rlimit none = {RLIM_INFINITY, RLIM_INFINITY};
        ::prlimit(pid_, RLIMIT_FSIZE, &none, nullptr);
    }

private:
    pid_t pid_;
    bool ok_ = false;
};

// The capture files of a folder in the order the station made them (the
// day's numbers ascending), and everything they hold, one after the other.
inline std::vector<std::string> CaptureFilesInOrder(const std::string &folder)
{
    std::vector<std::pair<long, std::string>> numbered;
    for (const auto &entry : std::filesystem::directory_iterator(folder)) {
        if (!std::filesystem::is_regular_file(entry.symlink_status()))
            continue;
        const std::string name = entry.path().filename().string();
        const std::size_t dot = name.rfind(".txt");
        const std::size_t underscore = name.rfind('_');
        if (dot == std::string::npos || underscore == std::string::npos || underscore > dot)
            continue;
        numbered.emplace_back(std::atol(name.substr(underscore + 1, dot - underscore - 1).c_str()),
                              entry.path().string());
    }
    std::sort(numbered.begin(), numbered.end());
    std::vector<std::string> files;
    for (const auto &n : numbered)
        files.push_back(n.second);
    return files;
}

inline std::string CapturedStream(const std::string &folder)
{
    std::string all;
    for (const std::string &file : CaptureFilesInOrder(folder))
        all += ReadFile(file);
    return all;
}

} // namespace tillscribe::test
