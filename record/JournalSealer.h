// The station's side of a sealed folder: seals each capture file of the
// folder as its bytes reach the disk, and moves the sealing key on every
// period, with or without data (see JournalSeal.h for the format).
//
//   JournalSealer sealer(folder);            // off unless folder is sealed
//   sealer.Seal(path, fd, length);           // bytes up to length are on disk: seal them
//   sealer.Seal(path, fd);                   // the same, to the length the file has
//   sealer.SealToEnd(path);                  // the file was written out and closed: seal it to its end
//
// Sealing is checked for at every call, so a folder sealed while the station
// runs is sealed from the next call on. One sealer at a time seals a folder
// (a lock on it); a second one tells it cannot and seals nothing. Files
// outside the folder are not sealed. Each sealing failure is told once
// (problem true) until sealing works again (told too, problem false).
//
// Before each seal the key on disk moves past it (written and synced), so a
// kill or a power cut at any moment leaves no key that fits a seal made. The
// seal file is checked to be the one this sealer writes (device and inode by
// its name, no link followed) before each seal: one deleted, moved away or
// replaced by another program is told (problem true, once for each time it
// happens) and a new one started, whose first seal verify reports as a seal
// file started again.
#pragma once

#include "JournalSeal.h"
#include "UniqueFd.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <optional>
#include <string>

namespace tillscribe {

class JournalSealer : public QObject {
    Q_OBJECT
public:
    explicit JournalSealer(std::string folder, QObject *parent = nullptr);
    ~JournalSealer() override;

    // fd: an open descriptor of path to read it through (-1: nothing to seal).
    void Seal(const std::string &path, int fd, std::uint64_t length);
    // The file's whole length, through fd.
    void Seal(const std::string &path, int fd);
    // The file is closed: opened here to seal it to its end.
    void SealToEnd(const std::string &path);

signals:
    void Notice(bool problem, const QString &text);

private:
    bool InFolder(const std::string &path) const;
    bool Load();
    void Advance();
    bool OpenSealFile(const std::string &name, std::uint64_t captureSize);
    // Whether the seal file open is still the one at its name; if not, told
    // and started again.
    bool KeepSealFile(std::uint64_t captureSize);
    void Fail(const std::string &text);
    void Worked();
    void DropUnwrittenKey();

    std::string folder_;
    bool loaded_ = false;
    UniqueFd folderLock_; // held while this sealer seals the folder
    bool failing_ = false;
    bool stateUnwritten_ = false; // the key moved on, the file still holds an older one
    SealState state_;
    // The key taken (gone from disk) for a seal not written yet.
    struct UnwrittenKey {
        std::int64_t period = 0, seq = 0;
        SealKeyBytes key{};
    };
    std::optional<UnwrittenKey> unwritten_;
    // The last seal made in the folder.
    std::string prevFile_ = "-";
    std::string prevMac_ = std::string(64, '0');
    std::int64_t lastTime_ = 0;
    // The file being sealed.
    std::string current_;
    UniqueFd sealFile_;
    std::uint64_t sealedLength_ = 0;
    bool hasSeals_ = false;
    QTimer step_;
};

} // namespace tillscribe
