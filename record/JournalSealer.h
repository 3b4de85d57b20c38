// The station's side of a sealed folder: seals each capture file of the
// folder as its bytes reach the disk, and moves the sealing key on every
// period, with or without data (see JournalSeal.h for the format).
//
//   JournalSealer sealer(folder);            // off unless folder is sealed
//   sealer.Sealed(path, fd, length);        // bytes up to length are on disk
//   sealer.Closed(path);                    // the file was written out and closed
//
// Sealing is checked for at every call, so a folder sealed while the station
// runs is sealed from the next call on. One sealer at a time seals a folder
// (a lock on it); a second one tells it cannot and seals nothing. Files outside the folder are not
// sealed. Each sealing failure is told once (problem true) until sealing
// works again (told too, problem false).
#pragma once

#include "JournalSeal.h"
#include "UniqueFd.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <string>

namespace tillscribe {

class JournalSealer : public QObject {
    Q_OBJECT
public:
    explicit JournalSealer(std::string folder, QObject *parent = nullptr);
    ~JournalSealer() override;

    // fd: an open descriptor of path to read it through (-1: nothing to seal).
    void Sealed(const std::string &path, int fd, std::uint64_t length);
    // The file's whole length, through fd.
    void Sealed(const std::string &path, int fd);
    // The file is closed: opened here to seal it to its end.
    void Closed(const std::string &path);

signals:
    void Notice(bool problem, const QString &text);

private:
    bool InFolder(const std::string &path) const;
    bool Load();
    void Advance();
    bool OpenSealFile(const std::string &name);
    void Fail(const std::string &text);
    void Worked();

    std::string folder_;
    bool loaded_ = false;
    UniqueFd folderLock_; // held while this sealer seals the folder
    bool failing_ = false;
    bool stateUnwritten_ = false; // the key moved on, the file still holds an older one
    SealState state_;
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
