#include "JournalSealer.h"

#include "FileMechanics.h"
#include "WriteAll.h"

#include <sodium.h>

#include <QDateTime>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tillscribe {
namespace {

std::int64_t NowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

std::vector<Seal> SealsIn(const std::string &text)
{
    std::vector<Seal> seals;
    size_t at = 0;
    for (size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
        if (std::optional<Seal> seal = ParseSeal(text.substr(at, nl - at)))
            seals.push_back(std::move(*seal));
    return seals;
}


} // namespace

JournalSealer::JournalSealer(std::string folder, QObject *parent) : QObject(parent), folder_(std::move(folder))
{
    if (!folder_.empty() && folder_.back() != '/')
        folder_ += '/';
    step_.setSingleShot(true);
    connect(&step_, &QTimer::timeout, this, &JournalSealer::Advance);
}

JournalSealer::~JournalSealer()
{
    // The station stops: the key on disk moves past the period of the last
    // seals, so that whoever takes the PC while it is off cannot remake them.
    // Not when it is ahead already (a restart within the period), so the key
    // is never more than one period ahead of the clock.
    if (loaded_) {
        const std::int64_t now = NowMs() / 1000;
        if (state_.number == (now < state_.start ? 0 : (now - state_.start) / state_.period)) {
            state_.key = StepSealKey(state_.key);
            ++state_.number;
            std::string ignored; // nobody is left to tell
            WriteSealState(folder_, state_, ignored);
        }
    }
    ::sodium_memzero(state_.key.data(), state_.key.size());
}

void JournalSealer::Fail(const std::string &text)
{
    if (failing_)
        return;
    failing_ = true;
    emit Notice(true, QStringLiteral("Sealing the capture files of %1 failed: %2. The capture goes on unsealed "
                                     "until sealing works again.")
                          .arg(QString::fromStdString(folder_), QString::fromLocal8Bit(text.c_str())));
}

void JournalSealer::Worked()
{
    if (!failing_ || stateUnwritten_)
        return;
    failing_ = false;
    emit Notice(false, QStringLiteral("Sealing the capture files of %1 works again.").arg(QString::fromStdString(folder_)));
}

bool JournalSealer::Load()
{
    if (loaded_)
        return true;
    if (folder_.empty() || !IsSealedFolder(folder_))
        return false;
    // One station seals a folder: a second one would fork the chain.
    UniqueFd lock(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!lock || ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        Fail(errno == EWOULDBLOCK ? std::string("another station seals this folder already")
                                  : folder_ + ": " + std::strerror(errno));
        return false;
    }
    std::string error;
    std::optional<SealState> state = ::sodium_init() < 0 ? std::nullopt : ReadSealState(folder_, error);
    if (!state) {
        Fail(error.empty() ? std::string("libsodium cannot be started") : error);
        return false;
    }
    state_ = *state;
    ::sodium_memzero(state->key.data(), state->key.size());
    folderLock_ = std::move(lock);
    // The chain goes on from the last seal made: of the seals that no other
    // follows, the latest.
    std::vector<Seal> lasts;
    std::set<std::string> followed;
    if (DIR *dir = ::opendir(folder_.c_str())) {
        while (const dirent *entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            const size_t suffix = std::strlen(kSealFileSuffix);
            if (name.size() <= suffix || name.compare(name.size() - suffix, suffix, kSealFileSuffix) != 0)
                continue;
            UniqueFd fd(::openat(::dirfd(dir), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            struct stat st;
            if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
                continue;
            std::string text;
            ReadOpenFile(fd.get(), kAnySize, text); // what could be read
            for (const Seal &seal : SealsIn(text)) {
                followed.insert(seal.prevFile + " " + seal.prevMac);
                lasts.push_back(seal);
            }
        }
        ::closedir(dir);
    }
    lasts.erase(std::remove_if(lasts.begin(), lasts.end(),
                               [&](const Seal &s) { return followed.count(s.file + " " + s.mac) > 0; }),
                lasts.end());
    const auto last = std::max_element(lasts.begin(), lasts.end(), [](const Seal &a, const Seal &b) {
        return std::make_pair(a.period, a.time) < std::make_pair(b.period, b.time);
    });
    if (last != lasts.end()) {
        prevFile_ = last->file;
        prevMac_ = last->mac;
        lastTime_ = last->time;
    }
    loaded_ = true;
    Advance();
    return true;
}

void JournalSealer::Advance()
{
    const std::int64_t nowMs = NowMs();
    const std::int64_t now = nowMs / 1000;
    const std::int64_t due = now < state_.start ? 0 : (now - state_.start) / state_.period;
    if (due > state_.number || stateUnwritten_) {
        while (state_.number < due) {
            state_.key = StepSealKey(state_.key);
            ++state_.number;
        }
        std::string error;
        stateUnwritten_ = !WriteSealState(folder_, state_, error);
        if (stateUnwritten_)
            Fail("the old sealing key cannot be replaced on disk (" + error + ")");
    }
    const std::int64_t nextMs = (state_.start + (state_.number + 1) * state_.period) * 1000;
    step_.start(static_cast<int>(std::clamp<std::int64_t>(nextMs - nowMs + 5, 5, 3600000)));
}

bool JournalSealer::OpenSealFile(const std::string &name)
{
    current_.clear();
    sealFile_.reset();
    sealedLength_ = 0;
    hasSeals_ = false;
    const std::string path = SealFilePath(folder_, name);
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (fd) {
        if (!SyncFolder(folder_)) {
            Fail(folder_ + ": " + std::strerror(errno));
            return false;
        }
    } else if (errno == EEXIST) {
        // The seals of a file captured into before: go on after the last.
        fd.reset(::open(path.c_str(), O_RDWR | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat st;
        if (!fd || ::fstat(fd.get(), &st) != 0) {
            Fail(path + ": " + std::strerror(errno));
            return false;
        }
        if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1) {
            Fail(path + " is not a seal file of this user");
            return false;
        }
        std::string text;
        if (const int error = ReadOpenFile(fd.get(), kAnySize, text); error != 0) {
            Fail(path + ": " + std::strerror(error));
            return false;
        }
        // A seal cut off by a crash is no seal.
        const size_t end = text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1;
        if (end < text.size()) {
            if (::ftruncate(fd.get(), static_cast<off_t>(end)) != 0) {
                Fail(path + ": " + std::strerror(errno));
                return false;
            }
            text.resize(end);
        }
        const std::vector<Seal> seals = SealsIn(text);
        if (std::count(text.begin(), text.end(), '\n') != static_cast<std::ptrdiff_t>(seals.size())) {
            Fail(path + " is damaged");
            return false;
        }
        if (!seals.empty()) {
            hasSeals_ = true;
            sealedLength_ = seals.back().length;
        }
    } else {
        Fail(path + ": " + std::strerror(errno));
        return false;
    }
    sealFile_ = std::move(fd);
    current_ = name;
    return true;
}

void JournalSealer::Sealed(const std::string &path, int fd)
{
    struct stat st;
    if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        Sealed(path, fd, static_cast<std::uint64_t>(st.st_size));
}

void JournalSealer::Closed(const std::string &path)
{
    if (!InFolder(path) || !Load())
        return;
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    if (!fd)
        Fail(path + ": " + std::strerror(errno));
    else if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        Fail(path + ": not a regular file"); // something put at its name since
    else
        Sealed(path, fd.get());
}

bool JournalSealer::InFolder(const std::string &path) const
{
    const size_t slash = path.rfind('/');
    return slash != std::string::npos && slash + 1 < path.size() && path.compare(0, slash + 1, folder_) == 0
        && slash + 1 == folder_.size();
}

void JournalSealer::Sealed(const std::string &path, int fd, std::uint64_t length)
{
    if (fd < 0 || !InFolder(path) || !Load())
        return;
    const std::string name = path.substr(path.rfind('/') + 1);
    if (name != current_ && !OpenSealFile(name))
        return;
    if (hasSeals_ && length == sealedLength_)
        return; // nothing new
    if (length < sealedLength_) {
        Fail(name + " holds " + std::to_string(length) + " bytes, fewer than its seals cover ("
             + std::to_string(sealedLength_) + ")");
        return;
    }
    // A seal never covers bytes that are not on disk yet.
    if (::fdatasync(fd) != 0) {
        Fail(path + ": " + std::strerror(errno));
        return;
    }
    crypto_hash_sha256_state hash;
    ::crypto_hash_sha256_init(&hash);
    char buffer[65536];
    for (std::uint64_t at = sealedLength_; at < length;) {
        const ssize_t n = ::pread(fd, buffer, static_cast<size_t>(std::min<std::uint64_t>(sizeof buffer, length - at)),
                                  static_cast<off_t>(at));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            Fail(path + ": " + (n < 0 ? std::strerror(errno) : "shorter than written"));
            return;
        }
        ::crypto_hash_sha256_update(&hash, reinterpret_cast<const unsigned char *>(buffer), static_cast<size_t>(n));
        at += static_cast<std::uint64_t>(n);
    }
    unsigned char digest[crypto_hash_sha256_BYTES];
    ::crypto_hash_sha256_final(&hash, digest);

    Advance();
    Seal seal;
    seal.period = state_.number;
    // Times never go back, and lie within the period of the key (the clock
    // may have passed its end since Advance looked).
    const std::int64_t periodStart = state_.start + state_.number * state_.period;
    seal.time = std::min(std::max({NowMs() / 1000, lastTime_, periodStart}), periodStart + state_.period - 1);
    seal.length = length;
    seal.file = name;
    seal.hash = Hex(digest, sizeof digest);
    seal.prevFile = prevFile_;
    seal.prevMac = prevMac_;
    const std::string line = MakeSealLine(seal, state_.key);
    struct stat before;
    ::fstat(sealFile_.get(), &before);
    if (WriteAll(sealFile_.get(), line) != 0 || ::fdatasync(sealFile_.get()) != 0) {
        const std::string error = std::strerror(errno);
        // No half seal stays behind to spoil the next one.
        if (::ftruncate(sealFile_.get(), before.st_size) != 0)
            current_.clear();
        Fail(SealFilePath(folder_, name) + ": " + error);
        return;
    }
    prevFile_ = name;
    prevMac_ = seal.mac;
    lastTime_ = seal.time;
    sealedLength_ = length;
    hasSeals_ = true;
    Worked();
}

} // namespace tillscribe
