#include "Archive.h"

#include "UniqueFd.h"
#include "WriteAll.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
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

Reader OpenForReading(const std::string &path)
{
    Reader reader(archive_read_new());
    archive_read_support_filter_all(reader.get());
    archive_read_support_format_all(reader.get());
    if (archive_read_open_filename(reader.get(), path.c_str(), 65536) != ARCHIVE_OK)
        Fail(path, reader.get());
    return reader;
}

// A member must be a plain file whose name names nothing but itself (no
// folder, no control character), and neither one of the unpacker's
// temporary names nor a reserved one.
void CheckMember(archive_entry *entry, const std::string &archivePath,
                 const std::vector<std::string> &reservedNames = {})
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

[[noreturn]] void TooLarge(const std::string &archivePath)
{
    throw ArchiveError(archivePath + ": refused, it expands beyond a sane size");
}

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

std::vector<std::string> ArchiveMembers(const std::string &archivePath)
{
    Reader reader = OpenForReading(archivePath);
    std::vector<std::string> names;
    archive_entry *entry = nullptr;
    int rc;
    while ((rc = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK) {
        CheckMember(entry, archivePath);
        names.emplace_back(archive_entry_pathname(entry));
        archive_read_data_skip(reader.get());
    }
    if (rc != ARCHIVE_EOF)
        Fail(archivePath, reader.get());
    return names;
}

std::uint64_t ExpansionLimit(std::uint64_t archiveSize)
{
    constexpr std::uint64_t kMostEver = std::uint64_t(1) << 30;
    constexpr std::uint64_t kFraming = std::uint64_t(1) << 20;
    return std::min(kMostEver, 16 * std::min(archiveSize, kMostEver) + kFraming);
}

std::vector<std::string> UnpackArchive(const std::string &archivePath, const std::string &folder,
                                       const UnpackProgress &progress,
                                       const std::vector<std::string> &reservedNames)
{
    struct stat archiveStat;
    if (::stat(archivePath.c_str(), &archiveStat) != 0)
        throw ArchiveError(archivePath + ": " + std::strerror(errno));
    const std::uint64_t limit = ExpansionLimit(static_cast<std::uint64_t>(archiveStat.st_size));
    // The uncompressed stream read so far: members, headers and all.
    const auto expanded = [](archive *a) { return static_cast<std::uint64_t>(archive_filter_bytes(a, 0)); };

    // First the total, for the progress; the members and their sizes are
    // checked on the way, each before its data is read past.
    std::uint64_t total = 0;
    {
        Reader reader = OpenForReading(archivePath);
        archive_entry *entry = nullptr;
        int rc;
        while ((rc = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK) {
            CheckMember(entry, archivePath, reservedNames);
            const la_int64_t size = archive_entry_size(entry);
            if (size < 0 || static_cast<std::uint64_t>(size) > limit - std::min(total, limit))
                TooLarge(archivePath);
            total += static_cast<std::uint64_t>(size);
            archive_read_data_skip(reader.get());
            if (expanded(reader.get()) > limit)
                TooLarge(archivePath);
        }
        if (rc != ARCHIVE_EOF)
            Fail(archivePath, reader.get());
    }

    Reader reader = OpenForReading(archivePath);
    std::vector<std::string> unpacked;
    std::uint64_t done = 0;
    archive_entry *entry = nullptr;
    std::vector<char> buffer(65536);
    while (archive_read_next_header(reader.get(), &entry) == ARCHIVE_OK) {
        CheckMember(entry, archivePath, reservedNames);
        const std::string name = archive_entry_pathname(entry);
        const std::string target = folder + "/" + name;
        // Written under a fresh name of our own (O_EXCL: never a file or link
        // that was there before) and renamed into place: a file of the same
        // name stays whole until its successor is complete, and a link of
        // that name is replaced, not followed.
        std::string partial = folder + "/.tillsetup-XXXXXX";
        UniqueFd out(::mkostemp(partial.data(), O_CLOEXEC));
        if (!out)
            throw ArchiveError(target + ": " + std::strerror(errno));
        const auto discard = [&partial, &out] {
            out.reset();
            ::unlink(partial.c_str());
        };
        if (::fchmod(out.get(), static_cast<mode_t>(archive_entry_perm(entry) & 0755)) != 0) {
            const int error = errno;
            discard();
            throw ArchiveError(target + ": " + std::strerror(error));
        }
        for (;;) {
            const la_ssize_t n = archive_read_data(reader.get(), buffer.data(), buffer.size());
            if (n < 0) {
                discard();
                Fail(archivePath, reader.get());
            }
            if (n == 0)
                break;
            done += static_cast<std::uint64_t>(n);
            if (done > total || expanded(reader.get()) > limit) {
                discard();
                TooLarge(archivePath);
            }
            if (const int error = WriteAll(out.get(), buffer.data(), static_cast<size_t>(n)); error != 0) {
                discard();
                throw ArchiveError(target + ": " + std::strerror(error));
            }
            if (progress && !progress(done, total)) {
                discard();
                return unpacked;
            }
        }
        // Whole on disk before it takes the final name.
        if (::fsync(out.get()) != 0) {
            const int error = errno;
            discard();
            throw ArchiveError(target + ": " + std::strerror(error));
        }
        out.reset();
        if (::rename(partial.c_str(), target.c_str()) != 0) {
            const int error = errno;
            ::unlink(partial.c_str());
            throw ArchiveError(target + ": " + std::strerror(error));
        }
        unpacked.push_back(name);
    }
    if (progress)
        progress(done, total);
    return unpacked;
}

} // namespace tillscribe
