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

constexpr const char *kKeyPrefix = "tillscribe-seal-1:";
constexpr const char *kStepLabel = "tillscribe-seal-step";
const std::string kNoMac(64, '0');

bool SodiumReady()
{
    return ::sodium_init() >= 0;
}

bool IsHex64(const std::string &text)
{
    return text.size() == 64
        && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

bool IsDecimal(const std::string &text)
{
    return !text.empty() && text.size() <= 18
        && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool FromHex(const std::string &text, SealKeyBytes &out)
{
    size_t length = 0;
    return text.size() == 64
        && ::sodium_hex2bin(out.data(), out.size(), text.c_str(), text.size(), nullptr, &length, nullptr) == 0
        && length == out.size();
}

std::vector<std::string> Split(const std::string &text, char separator)
{
    std::vector<std::string> parts;
    size_t at = 0;
    for (size_t next; (next = text.find(separator, at)) != std::string::npos; at = next + 1)
        parts.push_back(text.substr(at, next - at));
    parts.push_back(text.substr(at));
    return parts;
}

std::string DigestHex(const std::string &bytes, std::uint64_t from, std::uint64_t to)
{
    unsigned char digest[crypto_hash_sha256_BYTES];
    ::crypto_hash_sha256(digest, reinterpret_cast<const unsigned char *>(bytes.data()) + from, to - from);
    return Hex(digest, sizeof digest);
}

std::uint64_t LineAt(const std::string &bytes, std::uint64_t offset)
{
    return 1 + static_cast<std::uint64_t>(
                   std::count(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(offset), '\n'));
}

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
        i += 2;
    }
    return out;
}

// The seals of one seal file. A last line without its newline is a seal
// whose writing was cut off (a crash): it does not count.
struct SealFile {
    std::vector<Seal> seals;
    std::size_t damagedLine = 0; // 1-based; 0: none
};

SealFile ParseSealFile(const std::string &text)
{
    SealFile file;
    std::vector<std::string> lines = Split(text, '\n');
    lines.pop_back(); // after the last newline: empty, or cut off
    for (size_t i = 0; i < lines.size(); ++i) {
        std::optional<Seal> seal = ParseSeal(lines[i]);
        if (!seal) {
            file.damagedLine = i + 1;
            return file;
        }
        file.seals.push_back(std::move(*seal));
    }
    return file;
}

// What the capture file's bytes and its own seals say, without the key.
struct FileFacts {
    std::string problem;
    bool whole = false;           // nothing wrong, sealed to its end
    std::uint64_t sealedThrough = 0, unsealed = 0;
    std::int64_t firstTime = 0, lastTime = 0;
};

FileFacts CheckFile(const std::string &name, const std::string *content, const SealFile &sealFile)
{
    FileFacts facts;
    const std::vector<Seal> &seals = sealFile.seals;
    if (sealFile.damagedLine > 0) {
        facts.problem = "its seal file is damaged at line " + std::to_string(sealFile.damagedLine);
        return facts;
    }
    if (seals.empty()) {
        facts.problem = "seals missing: its seal file holds none";
        return facts;
    }
    if (!content) {
        facts.problem = "missing: its seals are here, the file is not";
        return facts;
    }
    for (size_t i = 0; i < seals.size(); ++i) {
        const Seal &s = seals[i];
        const std::string which = "seal " + std::to_string(i + 1);
        if (s.file != name) {
            facts.problem = which + " was made for " + s.file + " (files swapped or renamed)";
            return facts;
        }
        const std::uint64_t from = i > 0 ? seals[i - 1].length : 0;
        if (i > 0) {
            const Seal &before = seals[i - 1];
            if (s.prevFile == name && s.prevMac != before.mac) {
                facts.problem = which + " does not follow the seal before it";
                return facts;
            }
            if (s.length < before.length) {
                facts.problem = which + " covers less than the seal before it";
                return facts;
            }
            if (s.period < before.period || s.time < before.time) {
                facts.problem = which + " goes back in time from the seal before it";
                return facts;
            }
        }
        if (s.length > content->size()) {
            facts.problem = "cut short: " + std::to_string(content->size()) + " bytes, its seals cover "
                + std::to_string(seals.back().length);
            return facts;
        }
        if (DigestHex(*content, from, s.length) != s.hash) {
            facts.problem = "changed within lines " + std::to_string(LineAt(*content, from)) + "-"
                + std::to_string(LineAt(*content, s.length > from ? s.length - 1 : from)) + " (bytes "
                + std::to_string(from + 1) + "-" + std::to_string(s.length) + ", sealed at "
                + SealTimeText(s.time) + ")";
            return facts;
        }
    }
    facts.sealedThrough = seals.back().length;
    facts.firstTime = seals.front().time;
    facts.lastTime = seals.back().time;
    facts.unsealed = content->size() - facts.sealedThrough;
    facts.whole = facts.unsealed == 0;
    return facts;
}

std::string SealedText(const FileFacts &facts)
{
    return "sealed through byte " + std::to_string(facts.sealedThrough) + " at " + SealTimeText(facts.lastTime);
}

std::string UnsealedText(const FileFacts &facts)
{
    return std::to_string(facts.unsealed) + " bytes after the last seal (" + SealedText(facts)
        + "): not sealed; written since, or left by a crash";
}

bool EndsWith(const std::string &text, const std::string &end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

} // namespace

std::string Hex(const unsigned char *bytes, std::size_t size)
{
    std::string text(size * 2 + 1, '\0');
    ::sodium_bin2hex(text.data(), text.size(), bytes, size);
    text.pop_back();
    return text;
}

std::string SealTimeText(std::int64_t time)
{
    const std::time_t t = static_cast<std::time_t>(time);
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &tm);
    return text;
}

std::string FormatVerificationKey(const VerificationKey &key)
{
    return kKeyPrefix + std::to_string(key.start) + ":" + std::to_string(key.period) + ":"
        + Hex(key.seed.data(), key.seed.size());
}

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

SealKeyBytes StepSealKey(const SealKeyBytes &key)
{
    crypto_hash_sha256_state state;
    ::crypto_hash_sha256_init(&state);
    ::crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char *>(kStepLabel), std::strlen(kStepLabel));
    ::crypto_hash_sha256_update(&state, key.data(), key.size());
    SealKeyBytes next;
    ::crypto_hash_sha256_final(&state, next.data());
    ::sodium_memzero(&state, sizeof state);
    return next;
}

std::string SealFilePath(const std::string &folder, const std::string &name)
{
    return folder + name + kSealFileSuffix;
}

bool IsSealedFolder(const std::string &folder)
{
    struct stat st;
    return ::lstat((folder + kSealKeyFileName).c_str(), &st) == 0;
}

namespace {

std::string StateText(const SealState &state)
{
    return "tillscribe-seal-key 1\nstart " + std::to_string(state.start) + "\nperiod "
        + std::to_string(state.period) + "\nnumber " + std::to_string(state.number) + "\nkey "
        + Hex(state.key.data(), state.key.size()) + "\n";
}

// owner: the user to give the file to (root sealing a service's folder).
bool WriteStateFile(const std::string &path, const SealState &state, std::string &error,
                    const struct stat *owner = nullptr)
{
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    if (owner && ::fchown(fd.get(), owner->st_uid, owner->st_gid) != 0) {
        error = path + ": " + std::strerror(errno);
        ::unlink(path.c_str());
        return false;
    }
    std::string text = StateText(state);
    const bool ok = WriteAll(fd.get(), text) == 0 && ::fsync(fd.get()) == 0;
    if (!ok)
        error = path + ": " + std::strerror(errno);
    ::sodium_memzero(text.data(), text.size());
    return ok;
}

} // namespace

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
        result.status = 2;
        result.text = folder + " is sealed already; nothing was changed";
        return result;
    }
    if (DIR *dir = ::opendir(folder.c_str())) {
        std::string found;
        while (const dirent *entry = ::readdir(dir))
            if (EndsWith(entry->d_name, kSealFileSuffix))
                found = entry->d_name;
        ::closedir(dir);
        if (!found.empty()) {
            result.status = 2;
            result.text = folder + " holds seals already (" + found
                + ") but no sealing key: it was sealed before; nothing was changed";
            return result;
        }
    }
    SealState state;
    state.start = now;
    state.period = period;
    ::randombytes_buf(state.key.data(), state.key.size());
    VerificationKey key{now, period, state.key};
    const std::string path = folder + kSealKeyFileName;
    // Root sealing the folder of a station that runs as another user (the
    // service) gives the key to that user, the folder's owner.
    const bool forOwner = ::geteuid() == 0 && st.st_uid != 0;
    if (!WriteStateFile(path, state, result.text, forOwner ? &st : nullptr)) {
        if (errno == EEXIST)
            result.status = 2;
        ::sodium_memzero(state.key.data(), state.key.size());
        return result;
    }
    ::sodium_memzero(state.key.data(), state.key.size());
    if (!SyncFolder(folder)) {
        result.text = folder + ": " + std::strerror(errno);
        ::unlink(path.c_str());
        return result;
    }
    result.status = 0;
    result.text = FormatVerificationKey(key);
    ::sodium_memzero(key.seed.data(), key.seed.size());
    return result;
}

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
    int seen = 0;
    for (const std::string &line : Split(text, '\n')) {
        const size_t space = line.find(' ');
        const std::string name = line.substr(0, space);
        const std::string value = space == std::string::npos ? std::string() : line.substr(space + 1);
        if (name == "tillscribe-seal-key" && value == "1")
            seen |= 1;
        else if (name == "start" && IsDecimal(value))
            state.start = std::stoll(value), seen |= 2;
        else if (name == "period" && IsDecimal(value) && std::stoll(value) > 0)
            state.period = std::stoll(value), seen |= 4;
        else if (name == "number" && IsDecimal(value))
            state.number = std::stoll(value), seen |= 8;
        else if (name == "key" && FromHex(value, state.key))
            seen |= 16;
    }
    ::sodium_memzero(text.data(), text.size());
    if (seen != 31) {
        error = path + " is damaged";
        return std::nullopt;
    }
    return state;
}

bool WriteSealState(const std::string &folder, const SealState &state, std::string &error)
{
    const std::string path = folder + kSealKeyFileName;
    const std::string fresh = path + ".new";
    // A new file left by a crash before its rename holds a later key: gone too.
    if (::unlink(fresh.c_str()) != 0 && errno != ENOENT) {
        error = fresh + ": " + std::strerror(errno);
        return false;
    }
    if (!WriteStateFile(fresh, state, error))
        return false;
    if (::rename(fresh.c_str(), path.c_str()) != 0 || !SyncFolder(folder)) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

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

std::optional<Seal> ParseSeal(const std::string &line)
{
    const std::vector<std::string> f = Split(line, ' ');
    if (f.size() != 9 || f[0] != "TS1" || !IsDecimal(f[1]) || !IsDecimal(f[2]) || !IsDecimal(f[3])
        || !IsHex64(f[5]) || !IsHex64(f[7]) || !IsHex64(f[8]))
        return std::nullopt;
    Seal seal;
    bool fileOk = false, prevOk = false;
    seal.period = std::stoll(f[1]);
    seal.time = std::stoll(f[2]);
    seal.length = std::stoull(f[3]);
    seal.file = Unescape(f[4], fileOk);
    seal.hash = f[5];
    seal.prevFile = f[6] == "-" ? "-" : Unescape(f[6], prevOk);
    seal.prevMac = f[7];
    seal.mac = f[8];
    if (!fileOk || seal.file.empty() || (f[6] != "-" && (!prevOk || seal.prevFile.empty())))
        return std::nullopt;
    seal.body = line.substr(0, line.size() - 65);
    return seal;
}

namespace {

std::string Mac(const std::string &body, const SealKeyBytes &key)
{
    unsigned char mac[crypto_auth_hmacsha256_BYTES];
    ::crypto_auth_hmacsha256(mac, reinterpret_cast<const unsigned char *>(body.data()), body.size(), key.data());
    return Hex(mac, sizeof mac);
}

} // namespace

std::string MakeSealLine(Seal &seal, const SealKeyBytes &key)
{
    seal.body = "TS1 " + std::to_string(seal.period) + " " + std::to_string(seal.time) + " "
        + std::to_string(seal.length) + " " + EscapeSealName(seal.file) + " " + seal.hash + " "
        + (seal.prevFile == "-" ? std::string("-") : EscapeSealName(seal.prevFile)) + " " + seal.prevMac;
    seal.mac = Mac(seal.body, key);
    return seal.body + " " + seal.mac + "\n";
}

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

SealCheck CheckWithoutKey(const std::string &captureFile)
{
    SealCheck check;
    std::string sealText;
    if (ReadRegularFileNoFollow(captureFile + kSealFileSuffix, kAnySize, sealText) != 0 || !SodiumReady())
        return check;
    std::string content;
    const bool read = ReadRegularFileNoFollow(captureFile, kAnySize, content) == 0;
    const size_t slash = captureFile.rfind('/');
    const std::string name = slash == std::string::npos ? captureFile : captureFile.substr(slash + 1);
    const FileFacts facts = CheckFile(name, read ? &content : nullptr, ParseSealFile(sealText));
    check.sealedThrough = facts.sealedThrough;
    check.firstTime = facts.firstTime;
    check.lastTime = facts.lastTime;
    if (!facts.problem.empty()) {
        check.state = SealCheck::Broken;
        check.text = facts.problem;
    } else if (!facts.whole) {
        check.state = SealCheck::Unsealed;
        check.text = UnsealedText(facts);
    } else {
        check.state = SealCheck::Whole;
        check.text = SealedText(facts);
    }
    return check;
}

bool SealVerification::AllOk() const
{
    return keyFits && !files.empty()
        && std::all_of(files.begin(), files.end(), [](const SealVerdict &v) { return v.ok; });
}

SealVerification VerifySealedFolder(const VerificationKey &key, const std::string &folder,
                                    const std::vector<std::string> &files, std::int64_t now)
{
    SealVerification result;
    if (!SodiumReady()) {
        result.keyFits = false;
        result.keyProblem = "libsodium cannot be started";
        return result;
    }
    // Every seal file of the folder takes part in the chain.
    std::set<std::string> sealed, captures;
    if (DIR *dir = ::opendir(folder.c_str())) {
        while (const dirent *entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            if (EndsWith(name, kSealFileSuffix) && name.size() > std::strlen(kSealFileSuffix))
                sealed.insert(name.substr(0, name.size() - std::strlen(kSealFileSuffix)));
            else if (HasTxtExtension(name))
                captures.insert(name);
        }
        ::closedir(dir);
    } else {
        result.keyFits = false;
        result.keyProblem = folder + ": " + std::strerror(errno);
        return result;
    }
    std::vector<std::string> names;
    if (files.empty()) {
        std::set<std::string> all = captures;
        all.insert(sealed.begin(), sealed.end());
        names.assign(all.begin(), all.end());
    } else {
        for (const std::string &file : files) {
            const size_t slash = file.rfind('/');
            names.push_back(slash == std::string::npos ? file : file.substr(slash + 1));
        }
    }

    struct Entry {
        SealFile seals;
        FileFacts facts;
        std::string problem; // the first thing wrong with the file
    };
    std::map<std::string, Entry> entries;
    for (const std::string &name : sealed) {
        Entry &entry = entries[name];
        std::string text;
        const int error = ReadRegularFileNoFollow(SealFilePath(folder, name), kAnySize, text);
        if (error == 0)
            entry.seals = ParseSealFile(text);
        else
            entry.problem = "its seal file cannot be read: " + std::string(std::strerror(error));
    }

    // The keys of the periods the seals name, derived from k0 one step at a
    // time, only those kept; none past a day after now (a seal dated later
    // is refused without deriving its key).
    const std::int64_t lastPeriod = std::max<std::int64_t>(0, (now + 86400 - key.start) / key.period);
    std::map<std::int64_t, SealKeyBytes> keys;
    for (const auto &[name, entry] : entries)
        for (const Seal &s : entry.seals.seals)
            if (s.period <= lastPeriod)
                keys[s.period] = {};
    SealKeyBytes k = key.seed;
    std::int64_t at = 0;
    for (auto &[period, slot] : keys) {
        for (; at < period; ++at)
            k = StepSealKey(k);
        slot = k;
    }
    ::sodium_memzero(k.data(), k.size());

    size_t sealCount = 0, macsFit = 0;
    for (auto &[name, entry] : entries) {
        // Each seal's own key, period and time first, then the bytes.
        for (size_t i = 0; i < entry.seals.seals.size(); ++i) {
            const Seal &s = entry.seals.seals[i];
            const std::string which = "seal " + std::to_string(i + 1);
            ++sealCount;
            const auto periodKey = keys.find(s.period);
            std::string problem;
            if (periodKey == keys.end())
                problem = which + " names a period after today's";
            else if (!SealMacFits(s, periodKey->second))
                problem = which + " is forged or made with another period's key";
            else if (++macsFit, s.time < key.start + s.period * key.period
                     || s.time >= key.start + (s.period + 1) * key.period)
                problem = which + " is dated " + SealTimeText(s.time) + ", outside its period";
            if (!problem.empty() && entry.problem.empty())
                entry.problem = problem;
        }
        std::string content;
        const int error = ReadRegularFileNoFollow(folder + name, kAnySize, content);
        entry.facts = CheckFile(name, error == 0 ? &content : nullptr, entry.seals);
        if (error != 0 && error != ENOENT)
            entry.facts.problem = error == ELOOP || error == EINVAL
                ? std::string("not a regular file: a link, a folder or a device stands in its place")
                : "cannot be read: " + std::string(std::strerror(error));
        if (!entry.facts.problem.empty()
            && (entry.problem.empty() || entry.facts.problem.rfind("missing", 0) == 0))
            entry.problem = entry.facts.problem;
    }
    if (sealCount > 0 && macsFit == 0) {
        result.keyFits = false;
        result.keyProblem = "the key does not fit " + folder + ": none of its " + std::to_string(sealCount)
            + " seals was made with it";
    }

    // The chain through the folder: every seal follows exactly one other
    // (the first follows none), none is followed twice, and periods and
    // times never go back along it.
    std::map<std::string, std::pair<std::string, size_t>> byMac; // file + " " + mac
    for (const auto &[name, entry] : entries)
        for (size_t i = 0; i < entry.seals.seals.size(); ++i)
            byMac[name + " " + entry.seals.seals[i].mac] = {name, i};
    std::map<std::string, int> followers;
    std::map<std::string, std::string> goneFromChain; // missing file -> who names it
    std::vector<std::pair<std::int64_t, std::string>> starts;
    for (auto &[name, entry] : entries) {
        for (size_t i = 0; i < entry.seals.seals.size(); ++i) {
            const Seal &s = entry.seals.seals[i];
            const std::string which = "seal " + std::to_string(i + 1);
            std::string problem;
            if (s.prevFile == "-") {
                if (s.prevMac != kNoMac)
                    problem = which + " does not follow any seal here";
                else
                    starts.emplace_back(s.time, name);
            } else if (const auto found = byMac.find(s.prevFile + " " + s.prevMac); found == byMac.end()) {
                if (!entries.count(s.prevFile) && !captures.count(s.prevFile)) {
                    goneFromChain.emplace(s.prevFile, name);
                    problem = which + " follows " + s.prevFile + ", which is missing";
                } else {
                    problem = which + " follows a seal of " + s.prevFile + " that is not there";
                }
            } else {
                const Seal &p = entries[found->second.first].seals.seals[found->second.second];
                if (++followers[found->first] > 1)
                    problem = which + " follows a seal of " + s.prevFile + " that another seal follows already";
                else if (s.period < p.period || s.time < p.time)
                    problem = which + " goes back in time from the seal of " + s.prevFile + " before it";
            }
            if (!problem.empty() && entry.problem.empty())
                entry.problem = problem;
        }
    }
    std::sort(starts.begin(), starts.end());
    for (size_t i = 1; i < starts.size(); ++i)
        if (Entry &entry = entries[starts[i].second]; entry.problem.empty())
            entry.problem = "its seals start a second chain: the seals before them are missing";

    const bool all = files.empty();
    for (const std::string &name : names) {
        SealVerdict verdict;
        verdict.name = name;
        const auto found = entries.find(name);
        const auto gone = goneFromChain.find(name);
        if (found == entries.end()) {
            struct stat st;
            if (gone != goneFromChain.end())
                verdict.text = "missing from the chain: the seals of " + gone->second
                    + " follow it, but neither it nor its seals are here";
            else if (::lstat((folder + name).c_str(), &st) == 0)
                verdict.text = "seals missing: not sealed";
            else
                verdict.text = "missing: neither the file nor its seals are here";
        } else if (!found->second.problem.empty()) {
            verdict.text = found->second.problem;
        } else if (!found->second.facts.whole) {
            verdict.text = UnsealedText(found->second.facts);
        } else {
            verdict.ok = true;
            verdict.text = "whole, " + SealedText(found->second.facts);
        }
        result.files.push_back(std::move(verdict));
    }
    if (all)
        for (const auto &[name, by] : goneFromChain)
            if (std::find(names.begin(), names.end(), name) == names.end())
                result.files.push_back({name, false,
                                        "missing from the chain: the seals of " + by
                                            + " follow it, but neither it nor its seals are here"});
    for (auto &[period, periodKey] : keys)
        ::sodium_memzero(periodKey.data(), periodKey.size());
    return result;
}

} // namespace tillscribe
