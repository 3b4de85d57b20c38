// Sealed capture folders: the seal format, the folder's sealing key, the
// check without a key and the verification with one. No Qt here; the
// cryptography is libsodium's (SHA-256, HMAC-SHA-256, its random bytes).
//
// A sealed folder holds, beside its capture files:
//   tillscribe-seal.key   the key of the next seal and of the next period (0600)
//   NAME.seal             the seals of the capture file NAME, one a line
//
// Keys: K(0) is 32 random bytes, made when the folder is sealed; the key of
// period i+1 is K(i+1) = SHA-256("tillscribe-seal-step" || K(i)). Period i
// runs from start + i*length to start + (i+1)*length (seconds since 1970,
// UTC). Within period i, seal j is made with its own key:
//   S(i,0)   = SHA-256("tillscribe-seal-first" || K(i))
//   S(i,j+1) = SHA-256("tillscribe-seal-next" || S(i,j))
// The verification key (printed once) is start, length and K(0): whoever
// holds it can derive every key, so it must be kept as secret as it is kept
// away from the PC. The PC keeps only S(i,j) of the next seal and K(i+1), and
// it moves them on, durably, before a seal is written: no key left on the PC
// at any moment (a kill, a power cut) fits a seal already written, and no
// step can be taken backwards.
//
// A seal line:
//   TS2 PERIOD SEQ TIME LENGTH FILE SHA256 PREVFILE PREVMAC MAC
// PERIOD, SEQ (the seal's number within its period) and TIME in decimal
// (TIME within PERIOD), LENGTH the capture file's bytes covered, FILE the
// capture file's name (percent-escaped), SHA256 the hex digest of the bytes
// from the end of FILE's previous seal in its seal file (0 for its first) to
// LENGTH, PREVFILE/PREVMAC the file and MAC of the seal made just before this
// one, anywhere in the folder ("-" and 64 zeros for the very first), MAC the
// hex HMAC-SHA-256, under S(PERIOD,SEQ), of everything on the line before
// " MAC". Lines of the earlier form "TS1 PERIOD TIME ..." (no SEQ, MACed with
// K(PERIOD) itself) are still verified; they are no longer written.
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
// No seal line is longer (two names of 255 bytes, each byte escaped, are
// well within it): a longer line is no seal.
inline constexpr std::size_t kMaxSealLine = 4096;
// Seals a period can hold; a sealer that reaches it waits for the next period.
inline constexpr std::int64_t kMaxSealsPerPeriod = 1 << 20;

using SealKeyBytes = std::array<unsigned char, 32>;

// The verification key: "tillscribe-seal-1:START:LENGTH:K0HEX".
struct VerificationKey {
    std::int64_t start = 0;
    std::int64_t period = kDefaultSealPeriod;
    SealKeyBytes seed{};
};
std::string FormatVerificationKey(const VerificationKey &key);
std::optional<VerificationKey> ParseVerificationKey(const std::string &text);

// K(i+1) from K(i).
SealKeyBytes StepSealKey(const SealKeyBytes &key);
// S(i,0) from K(i), and S(i,j+1) from S(i,j).
SealKeyBytes FirstSealKey(const SealKeyBytes &periodKey);
SealKeyBytes NextSealKey(const SealKeyBytes &sealKey);
std::string Hex(const unsigned char *bytes, std::size_t size);

// folder ends in "/"; a file name without its folder.
std::string SealFilePath(const std::string &folder, const std::string &name);
bool IsSealedFolder(const std::string &folder);

// Makes folder a sealed folder. text: the verification key when Sealed,
// else why not.
struct SealInit {
    enum Status { Sealed, Failed, AlreadySealed };
    Status status = Failed;
    std::string text;
};
SealInit InitSealedFolder(const std::string &folder, std::int64_t period, std::int64_t now);

// The sealing key file. Read: regular, this user's, not a link. A file of
// the earlier form (the period's own key) is read as the state of its
// period's first seal.
struct SealState {
    std::int64_t start = 0, period = kDefaultSealPeriod;
    std::int64_t number = 0; // the current period
    std::int64_t seq = 0;    // the next seal's number within it
    SealKeyBytes key{};      // S(number, seq): the next seal's key
    SealKeyBytes next{};     // K(number + 1)

    // The state of period p's first seal, from K(p).
    static SealState AtPeriod(std::int64_t start, std::int64_t period, std::int64_t p, const SealKeyBytes &periodKey);
    // Moves on to period p (> number): every key of the periods before is gone.
    void MoveToPeriod(std::int64_t p);
    // The key of the next seal, and the state moved past it (seq of that seal).
    SealKeyBytes TakeSealKey(std::int64_t &sealSeq);
    void Erase();
};
std::optional<SealState> ReadSealState(const std::string &folder, std::string &error);
// Written as a new file (exclusive, synced) renamed over the old one, the
// folder synced: the old keys are then in no file.
bool WriteSealState(const std::string &folder, const SealState &state, std::string &error);

struct Seal {
    int version = 2; // 1: "TS1", no seq, MACed with the period's key
    std::int64_t period = 0, seq = 0, time = 0;
    std::uint64_t length = 0;
    std::string file, hash, prevFile, prevMac, mac;
    std::string body; // the line before " MAC"
};
std::string EscapeSealName(const std::string &name);
std::optional<Seal> ParseSeal(const std::string &line);
// The seal line (with its newline) for these fields, MACed with key (the
// seal's own S(period, seq)).
std::string MakeSealLine(Seal &seal, const SealKeyBytes &key);
bool SealMacFits(const Seal &seal, const SealKeyBytes &key);

// Reads a seal file in bounded pieces, a line at a time, each line at most
// kMaxSealLine bytes and at most maxSeals of them: anything else (a line that
// is not a seal, too long, too many) stops the reading, and Problem() says
// what and at which line. A last line without its newline is a seal whose
// writing was cut off (a crash): it is no seal, and CutOff() tells.
class SealFileReader {
public:
    // fd is read from offset 0 and stays the caller's.
    SealFileReader(int fd, std::uint64_t maxSeals);
    // The next seal; none at the end or after a problem.
    std::optional<Seal> Next();
    const std::string &Problem() const { return problem_; }
    // The bytes of the whole lines read so far, and whether a line was cut off.
    std::uint64_t WholeLinesEnd() const { return wholeEnd_; }
    bool CutOff() const { return cutOff_; }

private:
    bool Fill();

    int fd_;
    std::uint64_t maxSeals_, seals_ = 0, line_ = 0;
    std::uint64_t readAt_ = 0, wholeEnd_ = 0;
    std::string buffer_;
    std::size_t at_ = 0;
    bool end_ = false, cutOff_ = false;
    std::string problem_;
};
// How many seals a seal file may hold beside a capture file of size bytes
// (each seal covers more than the one before); a capture file that is not
// there allows as many as a capture file can ever be long.
std::uint64_t MaxSealsFor(std::optional<std::uint64_t> captureSize);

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
