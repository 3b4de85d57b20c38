/*
 * Seals capture files against later change with a key chain that only moves forward, and checks
 * those seals. A random seed, handed out once as the verification key, yields each period's key by
 * repeated hashing. Each period's first seal key and every later one come from further labelled
 * hashes, and the state on disk holds only the current seal key and the next period's key. Each
 * seal line records a stretch's SHA-256, the previous seal it follows (in this file or another)
 * and an HMAC made with its seal key. Checking reads each seal file forward once, compares the
 * capture bytes and derives keys on demand from the verification key. It then links every file's
 * seals into one chain through the folder to find lost, swapped or reordered seals.
 */
#include "JournalSeal.h"

#include "CaptureFiles.h"
#include "FileMechanics.h"
#include "UniqueFd.h"
#include "WriteAll.h"

#include <sodium.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace tillscribe {
namespace {

// Fixed prefix that marks a verification key's text; ParseVerificationKey refuses any text that
// does not start with it.
constexpr const char *kKeyPrefix = "tillscribe-seal-1:";
// The three labels keep the derivations apart: the same key hashed under different labels gives
// unrelated outputs, so a period key, its first seal key and a seal key's successor never
// coincide.
constexpr const char *kStepLabel = "tillscribe-seal-step";
constexpr const char *kFirstSealLabel = "tillscribe-seal-first";
constexpr const char *kNextSealLabel = "tillscribe-seal-next";
const std::string kNoMac(64, '0');

// sodium_init returns 0 on its first success, 1 when already started and -1 on failure, so every
// entry point may call this again.
bool SodiumReady()
{
    return ::sodium_init() >= 0;
}

// Lowercase only, as sodium_bin2hex writes it, so a hash or MAC written in capitals is refused.
bool IsHex64(const std::string &text)
{
    return text.size() == 64
        && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// At most 18 digits keeps std::stoll from overflowing, since 18 nines are below 2^63. Signs are
// refused, so every value parsed through this is zero or more.
bool IsDecimal(const std::string &text)
{
    return !text.empty() && text.size() <= 18
        && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Accepts only 64 characters that decode to exactly out.size() bytes, so stray characters or a
// short key fail.
bool FromHex(const std::string &text, SealKeyBytes &out)
{
    size_t length = 0;
    return text.size() == 64
        && ::sodium_hex2bin(out.data(), out.size(), text.c_str(), text.size(), nullptr, &length, nullptr) == 0
        && length == out.size();
}

// Keeps empty parts: "a::b" gives "a", "", "b", and an empty text gives one empty part, so a
// caller's count check catches doubled or trailing separators.
std::vector<std::string> Split(const std::string &text, char separator)
{
    std::vector<std::string> parts;
    size_t at = 0;
    for (size_t next; (next = text.find(separator, at)) != std::string::npos; at = next + 1)
        parts.push_back(text.substr(at, next - at));
    parts.push_back(text.substr(at));
    return parts;
}

std::string DigestHex(crypto_hash_sha256_state &state)
{
    unsigned char digest[crypto_hash_sha256_BYTES];
    ::crypto_hash_sha256_final(&state, digest);
    return Hex(digest, sizeof digest);
}

// SHA-256 of the label followed by the key. The hash state holds key material, so it is zeroed
// before returning.
SealKeyBytes LabelledHash(const char *label, const SealKeyBytes &key)
{
    crypto_hash_sha256_state state;
    ::crypto_hash_sha256_init(&state);
    ::crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char *>(label), std::strlen(label));
    ::crypto_hash_sha256_update(&state, key.data(), key.size());
    SealKeyBytes next;
    ::crypto_hash_sha256_final(&state, next.data());
    ::sodium_memzero(&state, sizeof state);
    return next;
}

// Reverses EscapeSealName, so "%20" becomes a space. A % too near the end to have two characters
// after it, or whose two characters sodium_hex2bin refuses, sets ok to false and returns what was
// decoded so far.
std::string Unescape(const std::string &text, bool &ok)
{
    std::string out;
    ok = true;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        unsigned char byte = 0;
        if (i + 2 >= text.size() || ::sodium_hex2bin(&byte, 1, text.c_str() + i + 1, 2, nullptr, nullptr, nullptr) != 0) {
            ok = false;
            return out;
        }
        out += static_cast<char>(byte);
        // Skips the two hex characters just consumed; the loop's ++i has already stepped past the
        // %.
        i += 2;
    }
    return out;
}

bool EndsWith(const std::string &text, const std::string &end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

} // namespace

// sodium_bin2hex writes a terminating NUL, so the text is sized 2 * size + 1 and that NUL is
// popped; 32 bytes give 64 lowercase characters.
std::string Hex(const unsigned char *bytes, std::size_t size)
{
    std::string text(size * 2 + 1, '\0');
    ::sodium_bin2hex(text.data(), text.size(), bytes, size);
    text.pop_back();
    return text;
}

// Renders seconds since the epoch as UTC through gmtime_r, as year-month-day hours:minutes:seconds
// followed by UTC.
std::string SealTimeText(std::int64_t time)
{
    const std::time_t t = static_cast<std::time_t>(time);
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &tm);
    return text;
}

// Writes the prefix, start, period and the seed in hex, joined by colons; ParseVerificationKey
// reads the same form back.
std::string FormatVerificationKey(const VerificationKey &key)
{
    return kKeyPrefix + std::to_string(key.start) + ":" + std::to_string(key.period) + ":"
        + Hex(key.seed.data(), key.seed.size());
}

// Needs exactly three colon-separated parts after the prefix: a decimal start, a decimal period of
// at least 1 and a 64-character hex seed. Anything else, including a negative number, yields
// nullopt.
std::optional<VerificationKey> ParseVerificationKey(const std::string &text)
{
    const std::string prefix = kKeyPrefix;
    if (text.compare(0, prefix.size(), prefix) != 0)
        return std::nullopt;
    const std::vector<std::string> parts = Split(text.substr(prefix.size()), ':');
    VerificationKey key;
    if (parts.size() != 3 || !IsDecimal(parts[0]) || !IsDecimal(parts[1]) || !FromHex(parts[2], key.seed))
        return std::nullopt;
    key.start = std::stoll(parts[0]);
    key.period = std::stoll(parts[1]);
    if (key.period < 1)
        return std::nullopt;
    return key;
}

// The key of period p+1 is the step hash of period p's key, so period p's key is the seed stepped
// p times. Within a period, seal 0 uses FirstSealKey of the period key and seal n+1 uses
// NextSealKey of seal n's key.
SealKeyBytes StepSealKey(const SealKeyBytes &key)
{
    return LabelledHash(kStepLabel, key);
}

SealKeyBytes FirstSealKey(const SealKeyBytes &periodKey)
{
    return LabelledHash(kFirstSealLabel, periodKey);
}

SealKeyBytes NextSealKey(const SealKeyBytes &sealKey)
{
    return LabelledHash(kNextSealLabel, sealKey);
}

// State for the first seal of period p: seq 0, key is that seal's key and next is period p+1's
// key. The period key itself is not kept, so earlier seal keys of p cannot be derived from a copy
// of this state.
SealState SealState::AtPeriod(std::int64_t start, std::int64_t period, std::int64_t p, const SealKeyBytes &periodKey)
{
    SealState state;
    state.start = start;
    state.period = period;
    state.number = p;
    state.seq = 0;
    state.key = FirstSealKey(periodKey);
    state.next = StepSealKey(periodKey);
    return state;
}

// Moving back or staying is a no-op. Example: with number 3 and p 6, k starts as period 4's key
// and is stepped for at 4 and at 5, reaching period 6's key. The state then restarts at seq 0
// there, and the local copy is zeroed.
void SealState::MoveToPeriod(std::int64_t p)
{
    if (p <= number)
        return;
    SealKeyBytes k = next; // K(number + 1)
    for (std::int64_t at = number + 1; at < p; ++at)
        k = StepSealKey(k);
    *this = AtPeriod(start, period, p, k);
    ::sodium_memzero(k.data(), k.size());
}

// Hands out the current seal key with its sequence number and replaces it with its successor. Each
// key therefore serves one seal, and the state holds no key for a seal already made.
SealKeyBytes SealState::TakeSealKey(std::int64_t &sealSeq)
{
    const SealKeyBytes taken = key;
    sealSeq = seq;
    key = NextSealKey(key);
    ++seq;
    return taken;
}

// Zeroes both keys; start, period, number and seq stay as they were.
void SealState::Erase()
{
    ::sodium_memzero(key.data(), key.size());
    ::sodium_memzero(next.data(), next.size());
}

// Joins by plain concatenation, so folder carries its own trailing slash, or is empty for the
// current directory.
std::string SealFilePath(const std::string &folder, const std::string &name)
{
    return folder + name + kSealFileSuffix;
}

// Uses lstat, so a key file that is a symlink still counts. A folder counts as sealed exactly when
// its key file name exists.
bool IsSealedFolder(const std::string &folder)
{
    struct stat st;
    return ::lstat((folder + kSealKeyFileName).c_str(), &st) == 0;
}

namespace {

// Version-2 key file text: one name and value per line, with the keys in lowercase hex;
// ReadSealState parses this form.
std::string StateText(const SealState &state)
{
    return "tillscribe-seal-key 2\nstart " + std::to_string(state.start) + "\nperiod "
        + std::to_string(state.period) + "\nnumber " + std::to_string(state.number) + "\nseq "
        + std::to_string(state.seq) + "\nkey " + Hex(state.key.data(), state.key.size()) + "\nnext "
        + Hex(state.next.data(), state.next.size()) + "\n";
}

// owner: the user to give the file to (root sealing a service's folder).
bool WriteStateFile(const std::string &path, const SealState &state, std::string &error,
                    const struct stat *owner = nullptr)
{
    // O_EXCL fails with EEXIST when the file exists and O_NOFOLLOW refuses a symlink, so no
    // existing key is overwritten here. Mode 0600 keeps the file to its owner.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    // The file is handed to the owner before any key byte is written; if that fails, the still
    // empty file is removed.
    if (owner && ::fchown(fd.get(), owner->st_uid, owner->st_gid) != 0) {
        error = path + ": " + std::strerror(errno);
        ::unlink(path.c_str());
        return false;
    }
    // The text holds both keys in hex, so it is zeroed after the write whether or not the write
    // succeeded.
    std::string text = StateText(state);
    // fsync puts the key on disk before the caller renames the file or reports success.
    const bool ok = WriteAll(fd.get(), text) == 0 && ::fsync(fd.get()) == 0;
    if (!ok)
        error = path + ": " + std::strerror(errno);
    ::sodium_memzero(text.data(), text.size());
    return ok;
}

} // namespace

// Steps run in order: libsodium, a real folder, no key file, no seal files, then a fresh seed.
// Example: a folder holding a capture file and its seal file but no key file is refused as sealed
// before.
SealInit InitSealedFolder(const std::string &folder, std::int64_t period, std::int64_t now)
{
    SealInit result;
    struct stat st;
    if (!SodiumReady()) {
        result.text = "libsodium cannot be started";
        return result;
    }
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        result.text = folder + " is not a folder";
        return result;
    }
    if (IsSealedFolder(folder)) {
        result.status = SealInit::AlreadySealed;
        result.text = folder + " is sealed already; nothing was changed";
        return result;
    }
    // Any name ending in the seal suffix means the folder was sealed earlier, and the last one
    // seen is named in the message. If the folder cannot be listed, this step is skipped.
    if (DIR *dir = ::opendir(folder.c_str())) {
        std::string found;
        while (const dirent *entry = ::readdir(dir))
            if (EndsWith(entry->d_name, kSealFileSuffix))
                found = entry->d_name;
        ::closedir(dir);
        if (!found.empty()) {
            result.status = SealInit::AlreadySealed;
            result.text = folder + " holds seals already (" + found
                + ") but no sealing key: it was sealed before; nothing was changed";
            return result;
        }
    }
    // The seed is the verification key's secret. Only keys derived from it go to disk: period 0's
    // first seal key and period 1's key.
    VerificationKey key{now, period, {}};
    ::randombytes_buf(key.seed.data(), key.seed.size());
    SealState state = SealState::AtPeriod(now, period, 0, key.seed);
    const std::string path = folder + kSealKeyFileName;
    // Root sealing the folder of a station that runs as another user (the
    // service) gives the key to that user, the folder's owner.
    const bool forOwner = ::geteuid() == 0 && st.st_uid != 0;
    // EEXIST here means another run created the key file in between, so that case is told as
    // already sealed.
    if (!WriteStateFile(path, state, result.text, forOwner ? &st : nullptr)) {
        if (errno == EEXIST)
            result.status = SealInit::AlreadySealed;
        state.Erase();
        ::sodium_memzero(key.seed.data(), key.seed.size());
        return result;
    }
    state.Erase();
    // Syncing the folder makes the key file's name survive a crash. If that fails, the key file is
    // removed so the folder is not left sealed with a key that was never shown.
    if (!SyncFolder(folder)) {
        result.text = folder + ": " + std::strerror(errno);
        ::unlink(path.c_str());
        return result;
    }
    result.status = SealInit::Sealed;
    // The caller gets the verification key text, the only place the seed leaves this function.
    result.text = FormatVerificationKey(key);
    ::sodium_memzero(key.seed.data(), key.seed.size());
    return result;
}

// Opens without following links and without blocking on a fifo, then requires a regular file owned
// by the effective user, so a file placed by another user is refused.
std::optional<SealState> ReadSealState(const std::string &folder, std::string &error)
{
    const std::string path = folder + kSealKeyFileName;
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    if (!fd || ::fstat(fd.get(), &st) != 0) {
        error = path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        error = path + " is not a sealing key file of this user";
        return std::nullopt;
    }
    char buffer[1024];
    ssize_t n;
    // A single read of up to 1023 bytes, retried when interrupted by a signal; the text StateText
    // writes fits in it.
    do
        n = ::read(fd.get(), buffer, sizeof buffer - 1);
    while (n < 0 && errno == EINTR);
    if (n < 0) {
        error = path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    std::string text(buffer, static_cast<size_t>(n));
    ::sodium_memzero(buffer, sizeof buffer);
    SealState state;
    // seen collects one bit per field: 1 header, 2 start, 4 period, 8 number, 16 key, 32 seq, 64
    // next. Unknown lines are ignored, and a repeated name overwrites the earlier value.
    int version = 0, seen = 0;
    for (std::string &line : Split(text, '\n')) {
        const size_t space = line.find(' ');
        const std::string name = line.substr(0, space);
        const std::string value = space == std::string::npos ? std::string() : line.substr(space + 1);
        if (name == "tillscribe-seal-key" && (value == "1" || value == "2"))
            version = value == "1" ? 1 : 2, seen |= 1;
        else if (name == "start" && IsDecimal(value))
            state.start = std::stoll(value), seen |= 2;
        else if (name == "period" && IsDecimal(value) && std::stoll(value) > 0)
            state.period = std::stoll(value), seen |= 4;
        else if (name == "number" && IsDecimal(value))
            state.number = std::stoll(value), seen |= 8;
        else if (name == "key" && FromHex(value, state.key))
            seen |= 16;
        else if (name == "seq" && IsDecimal(value))
            state.seq = std::stoll(value), seen |= 32;
        else if (name == "next" && FromHex(value, state.next))
            seen |= 64;
        ::sodium_memzero(line.data(), line.size());
    }
    ::sodium_memzero(text.data(), text.size());
    // Version 1 needs the first five bits (31) and version 2 needs all seven (127).
    if (version == 0 || (seen & 31) != 31 || (version == 2 && seen != 127)) {
        state.Erase();
        error = path + " is damaged";
        return std::nullopt;
    }
    if (version == 1) {
        // The earlier form holds the period's own key: its first seal's
        // state follows from it (and replaces it at the next write).
        const SealKeyBytes periodKey = state.key;
        // AtPeriod turns the period key into seq 0's seal key plus the next period's key, the same
        // state a version-2 file holds at seq 0.
        state = SealState::AtPeriod(state.start, state.period, state.number, periodKey);
        SealKeyBytes erase = periodKey;
        ::sodium_memzero(erase.data(), erase.size());
    }
    return state;
}

// Writes the new state beside the key file, renames it over the old one and syncs the folder, so
// after a crash either the old or the new key file is present, never a half-written one.
bool WriteSealState(const std::string &folder, const SealState &state, std::string &error)
{
    const std::string path = folder + kSealKeyFileName;
    const std::string fresh = path + ".new";
    // A new file left by a crash before its rename holds a later key: gone too.
    if (::unlink(fresh.c_str()) != 0 && errno != ENOENT) {
        error = fresh + ": " + std::strerror(errno);
        return false;
    }
    // WriteStateFile uses O_EXCL, so the stale .new file must already be gone.
    if (!WriteStateFile(fresh, state, error))
        return false;
    if (::rename(fresh.c_str(), path.c_str()) != 0 || !SyncFolder(folder)) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

// Percent-escapes space, control bytes, bytes from 0x7f up and % itself, so a name never holds the
// space that separates seal fields, nor a newline. Example: "a b%" becomes "a%20b%25".
std::string EscapeSealName(const std::string &name)
{
    std::string out;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7f || c == '%') {
            char hex[3];
            ::sodium_bin2hex(hex, sizeof hex, &byte, 1);
            out += '%';
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

// The fields are tag, period, seq, time, length, file, hash, prevFile, prevMac and mac. A TS1 line
// has no seq, so "0" is inserted at index 2 and both forms index alike; the line text itself is
// untouched, so its body stays what was MACed.
std::optional<Seal> ParseSeal(const std::string &line)
{
    std::vector<std::string> f = Split(line, ' ');
    if (f.size() == 9 && f[0] == "TS1")
        f.insert(f.begin() + 2, "0"); // no seq: the period's key itself
    else if (f.size() != 10 || f[0] != "TS2")
        return std::nullopt;
    // Numbers must be decimal with at most 18 digits, and hash, prevMac and mac must each be 64
    // lowercase hex characters.
    if (!IsDecimal(f[1]) || !IsDecimal(f[2]) || !IsDecimal(f[3]) || !IsDecimal(f[4]) || !IsHex64(f[6])
        || !IsHex64(f[8]) || !IsHex64(f[9]))
        return std::nullopt;
    Seal seal;
    bool fileOk = false, prevOk = false;
    seal.version = f[0] == "TS1" ? 1 : 2;
    seal.period = std::stoll(f[1]);
    seal.seq = std::stoll(f[2]);
    seal.time = std::stoll(f[3]);
    seal.length = std::stoull(f[4]);
    seal.file = Unescape(f[5], fileOk);
    seal.hash = f[6];
    // "-" marks a seal that follows none; it is kept as it is and never unescaped.
    seal.prevFile = f[7] == "-" ? "-" : Unescape(f[7], prevOk);
    seal.prevMac = f[8];
    seal.mac = f[9];
    if (!fileOk || seal.file.empty() || (f[7] != "-" && (!prevOk || seal.prevFile.empty())))
        return std::nullopt;
    // The mac field is 64 characters after a single space, so dropping the last 65 leaves exactly
    // the text MakeSealLine MACed.
    seal.body = line.substr(0, line.size() - 65);
    return seal;
}

namespace {

// HMAC-SHA-256 of body under the seal key, returned in hex.
std::string Mac(const std::string &body, const SealKeyBytes &key)
{
    unsigned char mac[crypto_auth_hmacsha256_BYTES];
    ::crypto_auth_hmacsha256(mac, reinterpret_cast<const unsigned char *>(body.data()), body.size(), key.data());
    return Hex(mac, sizeof mac);
}

} // namespace

// Always writes the TS2 form and fills seal.body and seal.mac. The previous seal's MAC inside the
// body ties each seal to the one before it.
std::string MakeSealLine(Seal &seal, const SealKeyBytes &key)
{
    seal.version = 2;
    seal.body = "TS2 " + std::to_string(seal.period) + " " + std::to_string(seal.seq) + " " + std::to_string(seal.time) + " "
        + std::to_string(seal.length) + " " + EscapeSealName(seal.file) + " " + seal.hash + " "
        + (seal.prevFile == "-" ? std::string("-") : EscapeSealName(seal.prevFile)) + " " + seal.prevMac;
    seal.mac = Mac(seal.body, key);
    return seal.body + " " + seal.mac + "\n";
}

// A mac that does not decode to exactly 32 bytes fails before any HMAC is computed; otherwise the
// comparison is left to libsodium's verify call.
bool SealMacFits(const Seal &seal, const SealKeyBytes &key)
{
    unsigned char mac[crypto_auth_hmacsha256_BYTES];
    size_t length = 0;
    if (::sodium_hex2bin(mac, sizeof mac, seal.mac.c_str(), seal.mac.size(), nullptr, &length, nullptr) != 0
        || length != sizeof mac)
        return false;
    return ::crypto_auth_hmacsha256_verify(mac, reinterpret_cast<const unsigned char *>(seal.body.data()),
                                           seal.body.size(), key.data())
        == 0;
}

// maxSeals bounds how many lines are read before the seal file is called damaged.
SealFileReader::SealFileReader(int fd, std::uint64_t maxSeals) : fd_(fd), maxSeals_(maxSeals) {}

// Drops what Next has consumed, then appends one pread piece read at readAt_. Returns false at end
// of file (end_) or on an error (problem_); a read interrupted by a signal is retried.
bool SealFileReader::Fill()
{
    buffer_.erase(0, at_);
    at_ = 0;
    char piece[65536];
    for (;;) {
        const ssize_t n = ::pread(fd_, piece, sizeof piece, static_cast<off_t>(readAt_));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            problem_ = std::string("cannot be read: ") + std::strerror(errno);
            return false;
        }
        if (n == 0) {
            end_ = true;
            return false;
        }
        buffer_.append(piece, static_cast<size_t>(n));
        readAt_ += static_cast<std::uint64_t>(n);
        return true;
    }
}

// Returns one parsed seal per newline-ended line, and nullopt at the end or at the first problem;
// once problem_ is set, every later call returns nullopt.
std::optional<Seal> SealFileReader::Next()
{
    while (problem_.empty()) {
        const size_t nl = buffer_.find('\n', at_);
        const size_t lineLength = (nl == std::string::npos ? buffer_.size() : nl) - at_;
        // Checked before waiting for more data, so a line with no newline cannot grow the buffer
        // beyond kMaxSealLine plus one piece.
        if (lineLength > kMaxSealLine) {
            problem_ = "line " + std::to_string(line_ + 1) + " is longer than a seal line can be";
            return std::nullopt;
        }
        if (nl == std::string::npos) {
            if (end_) {
                // A last line without a newline is never parsed; it is marked as cut off instead,
                // as an append interrupted by a crash would leave it.
                cutOff_ = at_ < buffer_.size();
                return std::nullopt;
            }
            Fill();
            continue;
        }
        const std::string line = buffer_.substr(at_, lineLength);
        at_ = nl + 1;
        ++line_;
        // Counted before parsing, so a file with too many lines fails even when those lines are
        // malformed.
        if (++seals_ > maxSeals_) {
            problem_ = "line " + std::to_string(line_) + " is a seal too many: its capture file can have at most "
                + std::to_string(maxSeals_);
            return std::nullopt;
        }
        std::optional<Seal> seal = ParseSeal(line);
        if (!seal) {
            problem_ = "line " + std::to_string(line_) + " is not a seal line";
            return std::nullopt;
        }
        // wholeEnd_ is the byte offset just past the last line accepted as a seal.
        wholeEnd_ += lineLength + 1;
        return seal;
    }
    return std::nullopt;
}

std::uint64_t MaxSealsFor(std::optional<std::uint64_t> captureSize)
{
    // A capture file is moved on from past 700,000 bytes; one that is gone
    // is given far more room than any can have.
    constexpr std::uint64_t kGoneFileBound = 1 << 20;
    // The +1 lets in one more seal than there are bytes. Example: a 700,000-byte capture file
    // allows 700,001 seals, and a gone one allows 1,048,577.
    return (captureSize ? *captureSize : kGoneFileBound) + 1;
}

namespace {

using MacBytes = std::array<unsigned char, 32>;

// Decodes a MAC that ParseSeal has already checked as 64 hex characters; the array starts all
// zero.
MacBytes MacOf(const std::string &hex)
{
    MacBytes mac{};
    ::sodium_hex2bin(mac.data(), mac.size(), hex.c_str(), hex.size(), nullptr, nullptr, nullptr);
    return mac;
}

// A capture file read forward in pieces: the digest of each sealed stretch,
// and the line numbers where it starts and ends.
class CaptureBytes {
public:
    // fd is -1 when the capture file could not be opened; Digest is then never called, because
    // every caller first needs the file's size.
    explicit CaptureBytes(int fd) : fd_(fd) {}
    std::uint64_t At() const { return at_; }
    // Line number of the byte at At(), counting from 1.
    std::uint64_t LineAtStart() const { return 1 + newlines_; }
    // Digests the bytes from At() to to and moves on to it; lastLine: the
    // line of the byte before to. Returns 0 or the errno.
    int Digest(std::uint64_t to, std::string &hex, std::uint64_t &lastLine)
    {
        crypto_hash_sha256_state state;
        ::crypto_hash_sha256_init(&state);
        std::uint64_t newlines = newlines_;
        char last = '\0';
        char buffer[65536];
        // Reads in pieces of up to 64 KiB and never past to. A read of 0 bytes before reaching to
        // means the file shrank, reported as EIO.
        while (at_ < to) {
            const ssize_t n = ::pread(fd_, buffer, static_cast<size_t>(std::min<std::uint64_t>(sizeof buffer, to - at_)),
                                      static_cast<off_t>(at_));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return n < 0 ? errno : EIO;
            ::crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char *>(buffer), static_cast<size_t>(n));
            newlines += static_cast<std::uint64_t>(std::count(buffer, buffer + n, '\n'));
            last = buffer[n - 1];
            at_ += static_cast<std::uint64_t>(n);
        }
        // Example: digesting "a\nb\n" from the start counts 2 newlines and ends on one, so
        // lastLine is 1 + 2 - 1 = 2; "a\nb" also gives 1 + 1 = 2. When to equals At(), nothing is
        // read and lastLine is the starting line.
        lastLine = 1 + newlines - (last == '\n' ? 1 : 0);
        newlines_ = newlines;
        hex = DigestHex(state);
        return 0;
    }

private:
    int fd_;
    std::uint64_t at_ = 0, newlines_ = 0;
};

// The keys that a verification key yields, derived forward on demand: every
// 1024th period's key is kept to start from, and the last seal key reached.
class SealKeys {
public:
    // lastPeriod bounds which periods' keys may be derived. The seed is checkpoint 0, which is
    // period 0's key.
    SealKeys(const VerificationKey &key, std::int64_t lastPeriod)
        : start_(key.start), length_(key.period), lastPeriod_(lastPeriod)
    {
        checkpoints_[0] = key.seed;
    }
    ~SealKeys()
    {
        for (auto &[period, k] : checkpoints_)
            ::sodium_memzero(k.data(), k.size());
        ::sodium_memzero(cursor_.data(), cursor_.size());
    }
    SealKeys(const SealKeys &) = delete;
    SealKeys &operator=(const SealKeys &) = delete;

    std::int64_t Start() const { return start_; }
    std::int64_t Length() const { return length_; }
    bool PeriodKnown(std::int64_t period) const { return period <= lastPeriod_; }

    // The key seal was MACed with; none past the last period or the seals a
    // period can hold.
    std::optional<SealKeyBytes> For(const Seal &seal)
    {
        // A seal beyond lastPeriod gets no key, so its MAC cannot fit.
        if (!PeriodKnown(seal.period))
            return std::nullopt;
        // Version-1 seals were MACed with the period key itself.
        if (seal.version == 1)
            return PeriodKey(seal.period);
        // kMaxSealsPerPeriod caps how many NextSealKey steps a single seal can demand.
        if (seal.seq >= kMaxSealsPerPeriod)
            return std::nullopt;
        // The cursor walks seal keys forward within one period. Seals read with rising seq reuse
        // it, while a new period or a lower seq restarts it at seq 0. Example: seqs 0, 1, 2 cost
        // one NextSealKey each, and going back to seq 1 recomputes from the first seal key.
        if (cursorPeriod_ != seal.period || cursorSeq_ > seal.seq) {
            cursor_ = FirstSealKey(PeriodKey(seal.period));
            cursorPeriod_ = seal.period;
            cursorSeq_ = 0;
        }
        for (; cursorSeq_ < seal.seq; ++cursorSeq_)
            cursor_ = NextSealKey(cursor_);
        return cursor_;
    }

private:
    // Starts from the largest checkpoint at or below period and steps forward, keeping every
    // period divisible by 1024 on the way. Checkpoint 0 always exists and periods are never
    // negative. Example: period 2500 with only 0 kept takes 2500 steps and keeps 1024 and 2048; a
    // later 2600 starts from 2048.
    SealKeyBytes PeriodKey(std::int64_t period)
    {
        auto from = std::prev(checkpoints_.upper_bound(period));
        SealKeyBytes k = from->second;
        for (std::int64_t at = from->first; at < period;) {
            k = StepSealKey(k);
            if (++at % 1024 == 0)
                checkpoints_[at] = k;
        }
        return k;
    }

    std::int64_t start_, length_, lastPeriod_;
    std::map<std::int64_t, SealKeyBytes> checkpoints_;
    std::int64_t cursorPeriod_ = -1, cursorSeq_ = 0;
    SealKeyBytes cursor_{};
};

// A seal whose previous seal is not the one before it in its own file.
struct ChainLink {
    // The seal's index in its own file, counting from 0.
    std::size_t index = 0;
    std::string prevFile;
    MacBytes prevMac{};
    std::int64_t period = 0, time = 0, seq = 0;
    int version = 2;
    // Whether the seal's MAC fit its key; only such a seal may blame another file for lost seals.
    bool macFits = true;
};

// What one capture file and its seal file say, read once, forward.
struct SealedFile {
    // False when the seal file itself could not be opened; CheckWithoutKey then leaves its result
    // as constructed.
    bool sealFileOpened = false;
    std::string problem;    // the bytes or the file's own seals, told without the key
    std::string keyProblem; // a seal's MAC or time, told with it
    bool whole = false;     // nothing wrong, sealed to its end
    // sealedThrough is the last seal's length, and unsealed counts the capture file's bytes beyond
    // it.
    std::uint64_t sealedThrough = 0, unsealed = 0;
    std::int64_t firstTime = 0, lastTime = 0;
    // count is the number of seals read, and macsFit how many of them had a fitting MAC.
    std::size_t count = 0, macsFit = 0;
    // For the chain through the folder: each seal's period and time, whether
    // the next seal of this file follows it, its MAC to be found by (sorted),
    // and the seals that follow a seal elsewhere (or none).
    struct When {
        std::int64_t period, time, seq;
        int version;
    };
    // One entry per seal, indexed like the file's seals.
    std::vector<When> when;
    // followedHere[i] is true when seal i+1 of this file follows seal i.
    std::vector<bool> followedHere;
    // MAC and index for each seal, sorted after reading so that CheckChain can binary-search it.
    std::vector<std::pair<MacBytes, std::size_t>> byMac;
    std::vector<ChainLink> links;
};

std::string SealedText(const SealedFile &file)
{
    return "sealed through byte " + std::to_string(file.sealedThrough) + " at " + SealTimeText(file.lastTime);
}

std::string UnsealedText(const SealedFile &file)
{
    return std::to_string(file.unsealed) + " bytes after the last seal (" + SealedText(file)
        + "): not sealed; written since, or left by a crash";
}

// Opens read-only without following links or blocking. error is ELOOP for a symlink (from
// O_NOFOLLOW), EINVAL for anything that is not a regular file, or otherwise the open's errno; the
// returned handle is empty whenever error is set.
UniqueFd OpenRegular(const std::string &path, int &error)
{
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    error = 0;
    if (!fd || ::fstat(fd.get(), &st) != 0)
        error = errno;
    else if (!S_ISREG(st.st_mode))
        error = EINVAL;
    if (error != 0)
        fd.reset();
    return fd;
}

// Along the chain the seals of a period are numbered 0, 1, 2, ... without
// a gap: a seal remade with the key left on the PC (a later number) shows.
// Seals of the earlier form carry no number.
std::string NumberProblem(const std::string &which, const std::string &beforeText, int version, std::int64_t period,
                          std::int64_t seq, int beforeVersion, std::int64_t beforePeriod, std::int64_t beforeSeq)
{
    if (version == 1)
        return {};
    // Example: when the seal before is version 2 in period 5 with seq 3, a seal in period 5 must
    // be numbered 4. In period 6, or after a version-1 seal, it must be 0.
    const std::int64_t expected = beforeVersion == 2 && beforePeriod == period ? beforeSeq + 1 : 0;
    if (seq == expected)
        return {};
    return which + " is numbered " + std::to_string(seq) + " in its period, but " + std::to_string(expected)
        + " comes after " + beforeText + ": remade with a later key, or a seal lost to a crash as it was made";
}

// Checks a seal against the one before it in its own file, without the key. The tests run in
// order: the file name, a first seal that names its own file, the link to the previous MAC, a
// length that never shrinks, time and period never going back, and the numbering. The first test
// that fails is returned.
std::string WithoutKeyProblem(const std::string &name, std::size_t i, const Seal &s, const Seal *before)
{
    const std::string which = "seal " + std::to_string(i + 1);
    if (s.file != name)
        return which + " was made for " + s.file + " (files swapped or renamed)";
    // A first seal that names its own file as the previous one means earlier seals of this file
    // were lost from its seal file.
    if (!before && s.prevFile == name)
        return "its seal file was started again: its first seal follows a seal of " + name
            + " that is not in it (the seal file was deleted or replaced while " + name + " was sealed)";
    if (!before)
        return {};
    if (s.prevFile == name && s.prevMac != before->mac)
        return which + " does not follow the seal before it";
    if (s.length < before->length)
        return which + " covers less than the seal before it";
    if (s.period < before->period || s.time < before->time)
        return which + " goes back in time from the seal before it";
    if (s.prevFile == name)
        return NumberProblem(which, "the seal before it", s.version, s.period, s.seq, before->version, before->period,
                             before->seq);
    return {};
}

// What the key tells of a seal: its MAC made with its own key (macFits),
// and its time within its period.
std::string KeyProblem(const std::string &which, const Seal &s, SealKeys &keys, bool &macFits)
{
    const std::optional<SealKeyBytes> key = keys.For(s);
    macFits = key && SealMacFits(s, *key);
    // An unknown period is told before the MAC, since no key was derived for it.
    if (!keys.PeriodKnown(s.period))
        return which + " names a period after today's";
    if (!macFits)
        return which + " is forged or made with another period's key";
    // Example: with start 1000, length 100 and period 3, the seal's time must lie between 1300 and
    // 1399.
    if (s.time < keys.Start() + s.period * keys.Length() || s.time >= keys.Start() + (s.period + 1) * keys.Length())
        return which + " is dated " + SealTimeText(s.time) + ", outside its period";
    return {};
}

// Whether the bytes from the seal before (where bytes stands) to the seal's
// length are still those it sealed.
std::string BytesProblem(CaptureBytes &bytes, const Seal &s)
{
    // Digest moves bytes forward to s.length, so each seal hashes exactly the stretch after the
    // seal before it, and seals must be checked in file order.
    const std::uint64_t from = bytes.At(), firstLine = bytes.LineAtStart();
    std::string hex;
    std::uint64_t lastLine = firstLine;
    if (const int error = bytes.Digest(s.length, hex, lastLine); error != 0)
        return "cannot be read: " + std::string(std::strerror(error));
    if (hex != s.hash)
        return "changed within lines " + std::to_string(firstLine) + "-" + std::to_string(std::max(firstLine, lastLine))
            + " (bytes " + std::to_string(from + 1) + "-" + std::to_string(s.length) + ", sealed at "
            + SealTimeText(s.time) + ")";
    return {};
}

// Reads name's seal file and checks the file against it, each seal's MAC
// and time with keys too (when given), keeping what the chain needs (chain).
SealedFile CheckSealedFile(const std::string &folder, const std::string &name, SealKeys *keys, bool chain)
{
    // Faults are gathered in two places. keyProblem keeps the first MAC or time fault, and problem
    // the first fault found without the key. After the loop, a damaged or empty seal file, or an
    // unreadable capture file, replaces problem.
    SealedFile file;
    int sealError = 0, captureError = 0;
    const UniqueFd sealFd = OpenRegular(SealFilePath(folder, name), sealError);
    if (!sealFd) {
        file.problem = "its seal file cannot be read: "
            + std::string(sealError == EINVAL || sealError == ELOOP ? "it is not a regular file" : std::strerror(sealError));
        return file;
    }
    file.sealFileOpened = true;
    // A capture file that cannot be opened leaves size empty: its seals are still read and
    // chained, but no bytes are checked.
    const UniqueFd capture = OpenRegular(folder + name, captureError);
    std::optional<std::uint64_t> size;
    struct stat st;
    if (capture && ::fstat(capture.get(), &st) == 0)
        size = static_cast<std::uint64_t>(st.st_size);
    CaptureBytes bytes(capture.get());
    SealFileReader reader(sealFd.get(), MaxSealsFor(size));
    std::optional<Seal> before;
    bool cutShort = false;
    // After each seal is handled, before takes that seal and count grows, so i is always the
    // current seal's index.
    for (std::optional<Seal> s; (s = reader.Next()); before = std::move(s), ++file.count) {
        const std::size_t i = file.count;
        const std::string which = "seal " + std::to_string(i + 1);
        bool macFits = true;
        if (keys) {
            const std::string problem = KeyProblem(which, *s, *keys, macFits);
            file.macsFit += macFits ? 1 : 0;
            if (!problem.empty() && file.keyProblem.empty())
                file.keyProblem = problem;
        }
        // Once something is wrong, or a seal reaches past the file's end, later seals are no
        // longer checked without the key; the key checks and the chain data still cover every
        // seal.
        if (file.problem.empty() && !cutShort) {
            file.problem = WithoutKeyProblem(name, i, *s, before ? &*before : nullptr);
            // A seal longer than the file stops the byte checks. It is told as cut short only when
            // nothing else was found.
            if (file.problem.empty() && size && s->length > *size) {
                cutShort = true;
            } else if (file.problem.empty() && size) {
                file.problem = BytesProblem(bytes, *s);
            }
        }
        if (chain) {
            file.when.push_back({s->period, s->time, s->seq, s->version});
            file.followedHere.push_back(false);
            file.byMac.emplace_back(MacOf(s->mac), i);
            // A seal that follows the one before it in this file marks that one as followed. Any
            // other seal becomes a link for CheckChain: a first seal, or one that follows another
            // file or none.
            if (before && s->prevFile == name && s->prevMac == before->mac)
                file.followedHere[i - 1] = true;
            else
                file.links.push_back({i, s->prevFile, MacOf(s->prevMac), s->period, s->time, s->seq, s->version, macFits});
        }
        if (i == 0)
            file.firstTime = s->time;
    }
    // Sorted by MAC and then by index, for CheckChain's lower_bound.
    std::sort(file.byMac.begin(), file.byMac.end());
    // These override any problem found in the loop, tested in this order.
    if (!reader.Problem().empty())
        file.problem = "its seal file " + name + kSealFileSuffix + " is damaged: " + reader.Problem();
    else if (file.count == 0)
        file.problem = "seals missing: its seal file holds none";
    else if (!size && captureError == ENOENT)
        file.problem = "missing: its seals are here, the file is not";
    else if (!size)
        file.problem = captureError == ELOOP || captureError == EINVAL
            ? std::string("not a regular file: a link, a folder or a device stands in its place")
            : "cannot be read: " + std::string(std::strerror(captureError));
    else if (cutShort && file.problem.empty())
        file.problem = "cut short: " + std::to_string(*size) + " bytes, its seals cover " + std::to_string(before->length);
    // With no problem, count is above zero and size is known, so before and *size are both set
    // here.
    if (file.problem.empty()) {
        file.sealedThrough = before->length;
        file.lastTime = before->time;
        file.unsealed = *size - file.sealedThrough;
        file.whole = file.unsealed == 0;
    }
    return file;
}

} // namespace

// Splits at the last slash. The folder keeps its slash so seal paths join by concatenation, and a
// bare name uses the current directory. The check is returned as constructed when libsodium fails
// or no seal file can be opened.
SealCheck CheckWithoutKey(const std::string &captureFile)
{
    SealCheck check;
    if (!SodiumReady())
        return check;
    const size_t slash = captureFile.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : captureFile.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? captureFile : captureFile.substr(slash + 1);
    const SealedFile file = CheckSealedFile(folder, name, nullptr, false);
    if (!file.sealFileOpened)
        return check;
    check.sealedThrough = file.sealedThrough;
    check.firstTime = file.firstTime;
    check.lastTime = file.lastTime;
    if (!file.problem.empty()) {
        check.state = SealCheck::Broken;
        check.text = file.problem;
    } else if (!file.whole) {
        check.state = SealCheck::Unsealed;
        check.text = UnsealedText(file);
    } else {
        check.state = SealCheck::Whole;
        check.text = SealedText(file);
    }
    return check;
}

// False when there are no files at all, even if the key fits.
bool SealVerification::AllOk() const
{
    return keyFits && !files.empty()
        && std::all_of(files.begin(), files.end(), [](const SealVerdict &v) { return v.ok; });
}

namespace {

// The files of a sealed folder: those with seals (by capture file name) and
// the capture files.
struct FolderFiles {
    std::set<std::string> sealed, captures;
};

// A name ending in the seal suffix and longer than it is listed under its capture file's name.
// Other names are kept only when HasTxtExtension accepts them, and a name may land in both sets.
std::optional<FolderFiles> ListFolder(const std::string &folder, std::string &error)
{
    DIR *dir = ::opendir(folder.c_str());
    if (!dir) {
        error = folder + ": " + std::strerror(errno);
        return std::nullopt;
    }
    FolderFiles files;
    const size_t suffix = std::strlen(kSealFileSuffix);
    while (const dirent *entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        if (EndsWith(name, kSealFileSuffix) && name.size() > suffix)
            files.sealed.insert(name.substr(0, name.size() - suffix));
        else if (HasTxtExtension(name))
            files.captures.insert(name);
    }
    ::closedir(dir);
    return files;
}

// The files to tell of: those named (without their folder), or all.
std::vector<std::string> NamesToTell(const std::vector<std::string> &named, const FolderFiles &files)
{
    std::vector<std::string> names;
    if (named.empty()) {
        std::set<std::string> all = files.captures;
        all.insert(files.sealed.begin(), files.sealed.end());
        names.assign(all.begin(), all.end());
    }
    for (const std::string &file : named) {
        const size_t slash = file.rfind('/');
        names.push_back(slash == std::string::npos ? file : file.substr(slash + 1));
    }
    return names;
}

struct Entry {
    SealedFile file;
    std::string problem; // the first thing wrong with the file
};

// The chain through the folder: every seal follows exactly one other (the
// first follows none), none is followed twice, and periods and times never
// go back along it. A seal whose MAC fits and that follows a seal missing
// from the seal file it names tells that this file lost seals (an older copy
// put back, seals cut away): the blame is that file's. Files that seals
// follow but that are gone with their seals are gathered in gone (file ->
// one that follows it).
void CheckChain(std::map<std::string, Entry> &entries, const std::set<std::string> &captures,
                std::map<std::string, std::string> &gone)
{
    // followers counts, for each seal (file and index), the seals of other files that follow it;
    // together with followedHere it catches a seal that is followed twice.
    std::map<std::pair<std::string, std::size_t>, int> followers;
    std::vector<std::pair<std::int64_t, std::string>> starts;
    const MacBytes noMac{};
    for (auto &[name, entry] : entries) {
        for (const ChainLink &link : entry.file.links) {
            const std::string which = "seal " + std::to_string(link.index + 1);
            std::string problem;
            // A seal that follows none must carry a previous MAC equal to noMac. Each such seal
            // starts a chain and is gathered with its time.
            if (link.prevFile == "-") {
                if (link.prevMac != noMac)
                    problem = which + " does not follow any seal here";
                else
                    starts.emplace_back(link.time, name);
            } else if (const auto prev = entries.find(link.prevFile); prev != entries.end()) {
                Entry &before = prev->second;
                const auto &byMac = before.file.byMac;
                // Finds the first pair with this MAC, since byMac is sorted by MAC first.
                const auto found = std::lower_bound(byMac.begin(), byMac.end(), std::make_pair(link.prevMac, std::size_t{0}));
                if (found == byMac.end() || found->first != link.prevMac) {
                    // A link with a fitting MAC to a seal that is not there blames the file it
                    // names, whose seal file lost seals. A link whose MAC does not fit blames no
                    // other file, as its own key check reports it.
                    if (link.macFits && before.problem.empty())
                        before.problem = "seals missing from its seal file: " + which + " of " + name
                            + " follows a seal of it that is not there (an older copy of " + link.prevFile
                            + " and its seals put back, or its last seals cut away)";
                } else if (const std::size_t at = found->second;
                           before.file.followedHere[at] || ++followers[{link.prevFile, at}] > 1) {
                    problem = which + " follows a seal of " + link.prevFile + " that another seal follows already";
                } else if (const auto &p = before.file.when[at]; link.period < p.period || link.time < p.time) {
                    problem = which + " goes back in time from the seal of " + link.prevFile + " before it";
                } else {
                    problem = NumberProblem(which, "the seal of " + link.prevFile + " before it", link.version,
                                            link.period, link.seq, p.version, p.period, p.seq);
                }
            } else if (!captures.count(link.prevFile)) {
                // Neither seals nor a capture file of that name exist, so the name is recorded as
                // gone, along with one file that follows it.
                gone.emplace(link.prevFile, name);
            }
            // else its capture file is here without seals, and its own line says so.
            if (!problem.empty() && entry.problem.empty())
                entry.problem = problem;
        }
    }
    // Sorted by time, the earliest start begins the chain. Every later start marks the file whose
    // seals begin it as missing earlier seals.
    std::sort(starts.begin(), starts.end());
    for (size_t i = 1; i < starts.size(); ++i)
        if (Entry &entry = entries[starts[i].second]; entry.problem.empty())
            entry.problem = "its seals start a second chain: the seals before them are missing";
}

std::string GoneText(const std::string &follower)
{
    return "missing from the chain: the seals of " + follower + " follow it, but neither it nor its seals are here";
}

// Verdicts for a name without seals come first: gone from the chain, present but unsealed, or
// absent altogether. Otherwise the entry's first problem, its unsealed bytes, or whole is told,
// and only whole sets ok.
SealVerdict VerdictFor(const std::string &folder, const std::string &name, const std::map<std::string, Entry> &entries,
                       const std::map<std::string, std::string> &gone)
{
    SealVerdict verdict;
    verdict.name = name;
    const auto found = entries.find(name);
    if (found == entries.end()) {
        struct stat st;
        if (const auto by = gone.find(name); by != gone.end())
            verdict.text = GoneText(by->second);
        else if (::lstat((folder + name).c_str(), &st) == 0)
            verdict.text = "seals missing: not sealed";
        else
            verdict.text = "missing: neither the file nor its seals are here";
    } else if (!found->second.problem.empty()) {
        verdict.text = found->second.problem;
    } else if (!found->second.file.whole) {
        verdict.text = UnsealedText(found->second.file);
    } else {
        verdict.ok = true;
        verdict.text = "whole, " + SealedText(found->second.file);
    }
    return verdict;
}

} // namespace

SealVerification VerifySealedFolder(const VerificationKey &key, const std::string &folder,
                                    const std::vector<std::string> &files, std::int64_t now)
{
    SealVerification result;
    if (!SodiumReady()) {
        result.keyFits = false;
        result.keyProblem = "libsodium cannot be started";
        return result;
    }
    const std::optional<FolderFiles> listed = ListFolder(folder, result.keyProblem);
    if (!listed) {
        result.keyFits = false;
        return result;
    }
    // Every seal file of the folder takes part in the chain. No key past a
    // day after now is derived: a seal dated later is refused without it.
    SealKeys keys(key, std::max<std::int64_t>(0, (now + 86400 - key.start) / key.period));
    std::map<std::string, Entry> entries;
    std::size_t sealCount = 0, macsFit = 0;
    // Every sealed file is checked with the key and kept for the chain, even when only some files
    // are asked for.
    for (const std::string &name : listed->sealed) {
        Entry &entry = entries[name];
        entry.file = CheckSealedFile(folder, name, &keys, true);
        sealCount += entry.file.count;
        macsFit += entry.file.macsFit;
        // The key's problem is preferred, except that a capture file missing outright, whose
        // problem starts with "missing", is told instead.
        entry.problem = entry.file.keyProblem;
        if (!entry.file.problem.empty() && (entry.problem.empty() || entry.file.problem.rfind("missing", 0) == 0))
            entry.problem = entry.file.problem;
    }
    // Not one fitting MAC among all the seals means the key does not belong to this folder.
    if (sealCount > 0 && macsFit == 0) {
        result.keyFits = false;
        result.keyProblem = "the key does not fit " + folder + ": none of its " + std::to_string(sealCount)
            + " seals was made with it";
    }
    std::map<std::string, std::string> gone;
    CheckChain(entries, listed->captures, gone);

    const std::vector<std::string> names = NamesToTell(files, *listed);
    for (const std::string &name : names)
        result.files.push_back(VerdictFor(folder, name, entries, gone));
    // Only when everything is listed are gone files added that no listed name covers.
    if (files.empty())
        for (const auto &[name, by] : gone)
            if (std::find(names.begin(), names.end(), name) == names.end())
                result.files.push_back({name, false, GoneText(by)});
    return result;
}

} // namespace tillscribe
