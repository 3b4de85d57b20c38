// Preloaded into a capture process by the power-cut test: after every
// successful fsync or fdatasync it records the file's device, inode and
// size in the log named by TILLSCRIBE_SYNC_LOG. What a power cut leaves of a
// file is then at most its last recorded size.
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void Record(int fd)
{
    const char *log = std::getenv("TILLSCRIBE_SYNC_LOG");
    struct stat st;
    if (!log || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return;
    char line[96];
    const int n = std::snprintf(line, sizeof line, "%lu %lu %lld\n", static_cast<unsigned long>(st.st_dev),
                                static_cast<unsigned long>(st.st_ino), static_cast<long long>(st.st_size));
    const int out = ::open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (out < 0)
        return;
    if (::write(out, line, static_cast<size_t>(n)) != n) {
    }
    ::close(out);
}

template <typename Call>
Call Real(const char *name)
{
    return reinterpret_cast<Call>(::dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" int fsync(int fd)
{
    static const auto real = Real<int (*)(int)>("fsync");
    const int rc = real(fd);
    if (rc == 0)
        Record(fd);
    return rc;
}

extern "C" int fdatasync(int fd)
{
    static const auto real = Real<int (*)(int)>("fdatasync");
    const int rc = real(fd);
    if (rc == 0)
        Record(fd);
    return rc;
}
