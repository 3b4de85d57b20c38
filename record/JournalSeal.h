// Sealed capture folders: the seal format, the folder's sealing key, the
// check without a key and the verification with one. No Qt here; the
// cryptography is libsodium's (SHA-256, HMAC-SHA-256, its random bytes).
//
// A sealed folder holds, beside its capture files:
//   tillscribe-seal.key   the sealing key of the current period (0600)
//   NAME.seal             the seals of the capture file NAME, one a line
//
// Keys: k0 is 32 random bytes, made when the folder is sealed; the key of
// period i+1 is SHA-256("tillscribe-seal-step" || k(i)). Period i runs from
// start + i*length to start + (i+1)*length (seconds since 1970, UTC). The
// verification key (printed once) is start, length and k0: whoever holds it
// can derive every period's key, so it must be kept as secret as it is kept
// away from the PC; the PC keeps only the current period's key, and the
// step cannot be taken backwards.
//
// A seal line:
//   TS1 PERIOD TIME LENGTH FILE SHA256 PREVFILE PREVMAC MAC
// PERIOD and TIME in decimal (TIME within PERIOD), LENGTH the capture file's
// bytes covered, FILE the capture file's name (percent-escaped), SHA256 the
// hex digest of the bytes from the end of FILE's previous seal (0 for its
// first) to LENGTH, PREVFILE/PREVMAC the file and MAC of the seal made just
// before this one, anywhere in the folder ("-" and 64 zeros for the very
// first), MAC the hex HMAC-SHA-256, under the period's key, of everything on
// the line before " MAC".
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tillscribe {

inline constexpr const char *kSealKeyFileName = "tillscribe-seal.key";
inline constexpr const char *kSealFileSuffix = ".seal";
inline constexpr std::int64_t kDefaultSealPeriod = 900;

using SealKeyBytes = std::array<unsigned char, 32>;

// The verification key: "tillscribe-seal-1:START:LENGTH:K0HEX".
struct VerificationKey {
    std::int64_t start = 0;
    std::int64_t period = kDefaultSealPeriod;
    SealKeyBytes seed{};
};
std::string FormatVerificationKey(const VerificationKey &key);
std::optional<VerificationKey> ParseVerificationKey(const std::string &text);

// The next period's key from this one.
SealKeyBytes StepSealKey(const SealKeyBytes &key);
std::string Hex(const unsigned char *bytes, std::size_t size);

// folder ends in "/"; a file name without its folder.
std::string SealFilePath(const std::string &folder, const std::string &name);
bool IsSealedFolder(const std::string &folder);

// Makes folder a sealed folder. status: 0 done (text is the verification
// key), 1 failed (text says why), 2 already sealed (nothing changed).
struct SealInit {
    int status = 1;
    std::string text;
};
SealInit InitSealedFolder(const std::string &folder, std::int64_t period, std::int64_t now);

// The sealing key file. Read: regular, this user's, not a link.
struct SealState {
    std::int64_t start = 0, period = kDefaultSealPeriod, number = 0;
    SealKeyBytes key{};
};
std::optional<SealState> ReadSealState(const std::string &folder, std::string &error);
// Written as a new file (exclusive, synced) renamed over the old one, the
// folder synced: the old key is then in no file.
bool WriteSealState(const std::string &folder, const SealState &state, std::string &error);

struct Seal {
    std::int64_t period = 0, time = 0;
    std::uint64_t length = 0;
    std::string file, hash, prevFile, prevMac, mac;
    std::string body; // the line before " MAC"
};
std::string EscapeSealName(const std::string &name);
std::optional<Seal> ParseSeal(const std::string &line);
// The seal line (with its newline) for these fields, MACed with key.
std::string MakeSealLine(Seal &seal, const SealKeyBytes &key);
bool SealMacFits(const Seal &seal, const SealKeyBytes &key);

// Whether a capture file still matches its own seals' hashes and their
// chain within the file (what can be told without the key).
struct SealCheck {
    enum State { NoSeals, Whole, Unsealed, Broken };
    State state = NoSeals;
    std::uint64_t sealedThrough = 0; // bytes the seals cover (Whole, Unsealed)
    std::int64_t lastTime = 0, firstTime = 0;
    std::string text;                // "sealed through byte N at TIME", or what is wrong
};
SealCheck CheckWithoutKey(const std::string &captureFile);

// One line per capture file, and whether everything is whole and sealed.
struct SealVerdict {
    std::string name;
    bool ok = false;
    std::string text;
};
struct SealVerification {
    bool keyFits = true;
    std::string keyProblem;
    std::vector<SealVerdict> files;
    bool AllOk() const;
};
// files: names within folder; none means every capture (*.txt) and sealed file.
SealVerification VerifySealedFolder(const VerificationKey &key, const std::string &folder,
                                    const std::vector<std::string> &files, std::int64_t now);

std::string SealTimeText(std::int64_t time);

} // namespace tillscribe
