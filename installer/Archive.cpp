#include "Archive.h"

#include "FileMechanics.h"
#include "UniqueFd.h"
#include "WriteAll.h"

#include <archive.h>
#include <archive_entry.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace tillscribe {
namespace {

struct ReaderDeleter {
    void operator()(archive *a) const { archive_read_free(a); }
};
struct WriterDeleter {
    void operator()(archive *a) const { archive_write_free(a); }
};
using Reader = std::unique_ptr<archive, ReaderDeleter>;
using Writer = std::unique_ptr<archive, WriterDeleter>;

[[noreturn]] void Fail(const std::string &what, archive *a)
{
    const char *why = a ? archive_error_string(a) : nullptr;
    throw ArchiveError(what + (why ? std::string(": ") + why : std::string()));
}

std::string TooLarge(const std::string &archivePath)
{
    return archivePath + ": refused, it expands beyond a sane size";
}

// The archive file's gzip stream, decompressed for libarchive. zlib checks
// each gzip member's CRC-32 and length when it reaches the member's end; the
// stream must end with a whole member, and nothing but another member may
// follow one. Why it stopped is kept as one line for the user.
class GzipSource {
public:
    explicit GzipSource(const std::string &path) : path_(path)
    {
        fd_.reset(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat st;
        if (!fd_ || ::fstat(fd_.get(), &st) != 0)
            throw ArchiveError(path + ": " + std::strerror(errno));
        if (!S_ISREG(st.st_mode))
            throw ArchiveError(path + ": not a file");
        limit_ = ExpansionLimit(static_cast<std::uint64_t>(st.st_size));
        // 15 + 16: a gzip wrapper, its header and trailer checked.
        if (inflateInit2(&stream_, 15 + 16) != Z_OK)
            throw ArchiveError(path + ": cannot start decompressing: out of memory");
    }
    ~GzipSource() { inflateEnd(&stream_); }
    GzipSource(const GzipSource &) = delete;
    GzipSource &operator=(const GzipSource &) = delete;

    const std::string &Problem() const { return problem_; }
    std::uint64_t Limit() const { return limit_; }

    // libarchive's read callback.
    static la_ssize_t Read(archive *, void *self, const void **buffer)
    {
        return static_cast<GzipSource *>(self)->Fill(buffer);
    }

    // Reads the rest of the stream, past the tar's end, so that the last
    // member's checksum is checked too.
    void Finish()
    {
        const void *ignored = nullptr;
        la_ssize_t n;
        while ((n = Fill(&ignored)) > 0) {
        }
        if (n < 0)
            throw ArchiveError(problem_);
    }

private:
    la_ssize_t Fill(const void **buffer)
    {
        if (!problem_.empty())
            return -1;
        stream_.next_out = out_.data();
        stream_.avail_out = static_cast<uInt>(out_.size());
        while (stream_.avail_out > 0 && !ended_) {
            if (stream_.avail_in == 0) {
                ssize_t n;
                do {
                    n = ::read(fd_.get(), in_.data(), in_.size());
                } while (n < 0 && errno == EINTR);
                if (n < 0)
                    return Stop(path_ + ": cannot be read: " + std::strerror(errno));
                if (n == 0) {
                    if (betweenMembers_ && members_ > 0) {
                        ended_ = true;
                        break;
                    }
                    return Stop(members_ == 0 && stream_.total_in == 0
                                    ? path_ + ": damaged, it is empty"
                                    : path_ + ": damaged, it is cut short (its compressed data ends too early)");
                }
                stream_.next_in = in_.data();
                stream_.avail_in = static_cast<uInt>(n);
            }
            if (betweenMembers_ && members_ > 0)
                inflateReset(&stream_);
            betweenMembers_ = false;
            const int rc = inflate(&stream_, Z_NO_FLUSH);
            if (rc == Z_STREAM_END) {
                betweenMembers_ = true;
                ++members_;
            } else if (rc == Z_DATA_ERROR) {
                return Stop(Damage(stream_.msg ? stream_.msg : ""));
            } else if (rc == Z_MEM_ERROR) {
                return Stop(path_ + ": cannot be decompressed: out of memory");
            } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
                return Stop(path_ + ": cannot be decompressed (zlib error " + std::to_string(rc) + ")");
            }
        }
        const std::size_t produced = out_.size() - stream_.avail_out;
        expanded_ += produced;
        if (expanded_ > limit_)
            return Stop(TooLarge(path_));
        *buffer = out_.data();
        return static_cast<la_ssize_t>(produced);
    }

    std::string Damage(const std::string &zlibMessage) const
    {
        if (zlibMessage == "incorrect data check")
            return path_ + ": damaged, its checksum (CRC-32) does not match its contents";
        if (zlibMessage == "incorrect length check")
            return path_ + ": damaged, the length it records does not match its contents";
        if (zlibMessage == "incorrect header check")
            return members_ == 0 ? path_ + ": damaged, not a gzip-compressed archive"
                                 : path_ + ": damaged, something else follows its compressed data";
        return path_ + ": damaged, its compressed data is invalid (" + zlibMessage + ")";
    }

    la_ssize_t Stop(const std::string &why)
    {
        problem_ = why;
        return -1;
    }

    std::string path_;
    UniqueFd fd_;
    z_stream stream_{};
    std::vector<unsigned char> in_ = std::vector<unsigned char>(65536);
    std::vector<unsigned char> out_ = std::vector<unsigned char>(65536);
    std::uint64_t limit_ = 0, expanded_ = 0;
    int members_ = 0;             // gzip members read to their end
    bool betweenMembers_ = true;  // at the start, or after a member's trailer
    bool ended_ = false;
    std::string problem_;
};

// A member must be a plain file whose name names nothing but itself (no
// folder, no control character), and neither one of the unpacker's
// temporary names nor a reserved one.
void CheckMember(archive_entry *entry, const std::string &archivePath,
                 const std::vector<std::string> &reservedNames)
{
    const char *raw = archive_entry_pathname(entry);
    const std::string name = raw ? raw : "";
    const bool control = std::any_of(name.begin(), name.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
    if (name.empty() || name.front() == '.' || name.find('/') != std::string::npos || control
        || std::find(reservedNames.begin(), reservedNames.end(), name) != reservedNames.end()
        || archive_entry_filetype(entry) != AE_IFREG || archive_entry_hardlink(entry)
        || archive_entry_symlink(entry))
        throw ArchiveError(archivePath + ": refused member '" + name + "'");
}

// One reading of the archive from its start: each member's header checked
// before its data is read, each member's data read to its end, then the
// stream to its end.
class ArchiveWalk {
public:
    ArchiveWalk(const std::string &archivePath, const std::vector<std::string> &reservedNames)
        : path_(archivePath), reserved_(reservedNames), source_(archivePath), reader_(archive_read_new())
    {
        // The tar inside, as zlib hands it over: no filter of libarchive's.
        archive_read_support_format_tar(reader_.get());
        if (archive_read_open(reader_.get(), &source_, nullptr, GzipSource::Read, nullptr) != ARCHIVE_OK)
            Failed();
    }

    // The next member's header, checked; false after the last member, once
    // the whole stream has been verified.
    bool Next(ArchiveEntry &member)
    {
        archive_entry *entry = nullptr;
        const int rc = archive_read_next_header(reader_.get(), &entry);
        if (rc == ARCHIVE_EOF) {
            source_.Finish();
            return false;
        }
        if (rc != ARCHIVE_OK)
            Failed();
        CheckMember(entry, path_, reserved_);
        member.name = archive_entry_pathname(entry);
        if (!names_.insert(member.name).second)
            throw ArchiveError(path_ + ": refused, member '" + member.name + "' appears twice");
        const la_int64_t size = archive_entry_size(entry);
        if (size < 0 || !archive_entry_size_is_set(entry))
            throw ArchiveError(path_ + ": refused member '" + member.name + "', its size is not given");
        member.size = static_cast<std::uint64_t>(size);
        member.perm = (archive_entry_perm(entry) & 0111) ? 0755 : 0644;
        // Refused before its data is read.
        if (member.size > source_.Limit() - std::min(declared_, source_.Limit()))
            throw ArchiveError(TooLarge(path_));
        declared_ += member.size;
        current_ = member;
        return true;
    }

    // The current member's data, block by block, into take (which returns
    // false to stop: then Data returns false); it must be exactly as long as
    // its header declares.
    template <typename Take>
    bool Data(Take take)
    {
        std::uint64_t got = 0;
        for (;;) {
            const la_ssize_t n = archive_read_data(reader_.get(), buffer_.data(), buffer_.size());
            if (n < 0)
                Failed();
            if (n == 0)
                break;
            got += static_cast<std::uint64_t>(n);
            if (got > current_.size)
                throw ArchiveError(path_ + ": damaged, member '" + current_.name + "' is longer than its header declares");
            if (!take(buffer_.data(), static_cast<std::size_t>(n)))
                return false;
        }
        if (got != current_.size)
            throw ArchiveError(path_ + ": damaged, member '" + current_.name + "' is shorter than its header declares");
        return true;
    }

private:
    // Why the reading stopped: the stream's own reason when there is one,
    // else libarchive's. A damaged stream often shows first as a damaged
    // header; read on to its end, it tells the cause: its checksum.
    [[noreturn]] void Failed()
    {
        const std::string why = archive_error_string(reader_.get()) ? archive_error_string(reader_.get()) : "";
        if (source_.Problem().empty()) {
            try {
                source_.Finish();
            } catch (const ArchiveError &) {
            }
        }
        if (!source_.Problem().empty())
            throw ArchiveError(source_.Problem());
        throw ArchiveError(path_ + ": damaged, what it holds is not a valid archive ("
                           + (why.empty() ? "unreadable" : why) + ")");
    }

    std::string path_;
    std::vector<std::string> reserved_;
    GzipSource source_;
    Reader reader_;
    std::set<std::string> names_;
    std::uint64_t declared_ = 0;
    ArchiveEntry current_;
    std::vector<char> buffer_ = std::vector<char>(65536);
};

// Members written under temporary names in a folder, waiting to be renamed
// into place all together; removed again unless they are.
class StagedFiles {
public:
    explicit StagedFiles(std::string folder) : folder_(std::move(folder)) {}
    ~StagedFiles()
    {
        if (!committed_)
            for (const auto &file : files_)
                ::unlink(file.temporary.c_str());
    }
    StagedFiles(const StagedFiles &) = delete;
    StagedFiles &operator=(const StagedFiles &) = delete;

    // A fresh file of our own (O_EXCL: never a file or link that was there
    // before) for the member name.
    UniqueFd Add(const std::string &name)
    {
        std::string temporary = folder_ + "/.tillsetup-XXXXXX";
        UniqueFd out(::mkostemp(temporary.data(), O_CLOEXEC));
        if (!out)
            throw ArchiveError(folder_ + "/" + name + ": " + std::strerror(errno));
        files_.push_back({temporary, name});
        return out;
    }

    // Renames every file into place. A file of the same name stays whole
    // until its successor replaces it, and a link of that name is replaced,
    // not followed. When one rename fails, those before it are undone: what
    // they replaced was kept under a second name (a hard link) until all
    // were in place.
    void Commit()
    {
        for (const auto &file : files_) {
            struct stat st;
            const std::string target = folder_ + "/" + file.name;
            if (::lstat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                throw ArchiveError(target + ": a folder of that name is in the way");
        }
        struct Switched {
            std::string target, kept;
        };
        std::vector<Switched> switched;
        for (std::size_t i = 0; i < files_.size(); ++i) {
            const std::string target = folder_ + "/" + files_[i].name;
            std::string kept = folder_ + "/.tillsetup-kept-" + std::to_string(::getpid()) + "-" + std::to_string(i);
            ::unlink(kept.c_str());
            if (::link(target.c_str(), kept.c_str()) != 0)
                kept.clear(); // nothing there (or no hard links here): nothing to put back
            if (::rename(files_[i].temporary.c_str(), target.c_str()) != 0) {
                const int error = errno;
                if (!kept.empty())
                    ::unlink(kept.c_str());
                for (auto it = switched.rbegin(); it != switched.rend(); ++it) {
                    if (!it->kept.empty())
                        ::rename(it->kept.c_str(), it->target.c_str());
                    else
                        ::unlink(it->target.c_str());
                }
                throw ArchiveError(target + ": " + std::strerror(error));
            }
            switched.push_back({target, kept});
        }
        committed_ = true;
        for (const Switched &s : switched)
            if (!s.kept.empty())
                ::unlink(s.kept.c_str());
        SyncFolderOf(folder_ + "/.");
    }

private:
    struct File {
        std::string temporary, name;
    };
    std::string folder_;
    std::vector<File> files_;
    bool committed_ = false;
};

} // namespace

void PackArchive(const std::string &archivePath, const std::vector<ArchiveMember> &members)
{
    Writer writer(archive_write_new());
    archive_write_add_filter_gzip(writer.get());
    archive_write_set_format_pax_restricted(writer.get());
    if (archive_write_open_filename(writer.get(), archivePath.c_str()) != ARCHIVE_OK)
        Fail(archivePath, writer.get());
    std::vector<char> buffer(65536);
    for (const ArchiveMember &member : members) {
        UniqueFd in(::open(member.sourcePath.c_str(), O_RDONLY | O_CLOEXEC));
        struct stat st;
        if (!in || ::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode))
            throw ArchiveError(member.sourcePath + ": " + std::strerror(errno ? errno : EINVAL));
        std::unique_ptr<archive_entry, void (*)(archive_entry *)> entry(archive_entry_new(),
                                                                        archive_entry_free);
        archive_entry_set_pathname(entry.get(), member.name.c_str());
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_perm(entry.get(), (st.st_mode & 0111) ? 0755 : 0644);
        archive_entry_set_size(entry.get(), st.st_size);
        archive_entry_set_mtime(entry.get(), st.st_mtime, 0);
        if (archive_write_header(writer.get(), entry.get()) != ARCHIVE_OK)
            Fail(archivePath, writer.get());
        for (;;) {
            const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                throw ArchiveError(member.sourcePath + ": " + std::strerror(errno));
            if (n == 0)
                break;
            if (archive_write_data(writer.get(), buffer.data(), static_cast<size_t>(n)) != n)
                Fail(archivePath, writer.get());
        }
    }
    if (archive_write_close(writer.get()) != ARCHIVE_OK)
        Fail(archivePath, writer.get());
}

std::uint64_t ExpansionLimit(std::uint64_t archiveSize)
{
    constexpr std::uint64_t kMostEver = std::uint64_t(1) << 30;
    constexpr std::uint64_t kFraming = std::uint64_t(1) << 20;
    return std::min(kMostEver, 16 * std::min(archiveSize, kMostEver) + kFraming);
}

std::vector<ArchiveEntry> CheckArchive(const std::string &archivePath, const std::vector<std::string> &reservedNames)
{
    ArchiveWalk walk(archivePath, reservedNames);
    std::vector<ArchiveEntry> members;
    ArchiveEntry member;
    while (walk.Next(member)) {
        walk.Data([](const char *, std::size_t) { return true; });
        members.push_back(member);
    }
    return members;
}

std::vector<std::string> ArchiveMembers(const std::string &archivePath)
{
    std::vector<std::string> names;
    for (const ArchiveEntry &member : CheckArchive(archivePath))
        names.push_back(member.name);
    return names;
}

std::vector<std::string> UnpackCheckedArchive(const std::string &archivePath,
                                              const std::vector<ArchiveEntry> &checked, const std::string &folder,
                                              const UnpackProgress &progress,
                                              const std::vector<std::string> &reservedNames)
{
    std::uint64_t total = 0;
    for (const ArchiveEntry &member : checked)
        total += member.size;
    const auto changed = [&archivePath] {
        return ArchiveError(archivePath + ": damaged, it changed after it was checked");
    };

    ArchiveWalk walk(archivePath, reservedNames);
    StagedFiles staged(folder);
    std::vector<std::string> names;
    std::uint64_t done = 0;
    ArchiveEntry member;
    while (walk.Next(member)) {
        if (names.size() >= checked.size() || !(member == checked[names.size()]))
            throw changed();
        const std::string target = folder + "/" + member.name;
        UniqueFd out = staged.Add(member.name);
        if (::fchmod(out.get(), member.perm) != 0)
            throw ArchiveError(target + ": " + std::strerror(errno));
        const bool whole = walk.Data([&](const char *data, std::size_t size) {
            if (const int error = WriteAll(out.get(), data, size); error != 0)
                throw ArchiveError(target + ": " + std::strerror(error));
            done += size;
            return !progress || progress(done, total);
        });
        if (!whole)
            return {}; // cancelled: the staged files go
        // Whole on disk before it takes the final name.
        if (::fsync(out.get()) != 0)
            throw ArchiveError(target + ": " + std::strerror(errno));
        names.push_back(member.name);
    }
    if (names.size() != checked.size())
        throw changed();
    staged.Commit();
    if (progress)
        progress(done, total);
    return names;
}

std::vector<std::string> UnpackArchive(const std::string &archivePath, const std::string &folder,
                                       const UnpackProgress &progress, const std::vector<std::string> &reservedNames)
{
    return UnpackCheckedArchive(archivePath, CheckArchive(archivePath, reservedNames), folder, progress,
                                reservedNames);
}

} // namespace tillscribe
