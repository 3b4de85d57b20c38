// The terminal's capture to a file.
//
//   CaptureWriter capture;
//   capture.SetNextFileName(next);  // optional: where roll-over and moving on go
//   capture.SetCaptureFile("/path/12_9_2025_1.txt");   // cut to 255 characters
//   capture.SetCapture(cmOn);       // make the file, which must not exist yet (cmAppend: add to it)
//   capture.Append(c);              // every shown character, while capturing
//   capture.SetCapture(cmOff);      // write the buffer out, sync, close
//   for (const CaptureEvent &e : capture.TakeEvents()) ...   // what happened meanwhile
//
// Shown characters gather in an 8192-byte buffer that is written whenever it
// is full. Setting the mode it already has does nothing; renaming while on
// switches off, renames and switches on again in the same mode. The file is
// opened for reading and writing and lets others read and write it too.
//
// The file is the writer's own. A new file is only made where its name is
// free (exclusive create, no link followed) and its folder is synced after;
// every later open follows no link, never blocks, and must find the very
// regular file the writer made or first opened (same device and inode).
// Before each write of the buffer the name is checked again. When the file
// was deleted (no link to it is left), or the name now leads to something
// else while nothing else links the file, or the folder went, its bytes are
// read back through the writer's own descriptor and written again whole,
// under the same name where that name is free, else in the next capture
// file (SetNextFileName); until that can be done they wait in the backlog
// (below). A file moved or renamed away (still linked elsewhere) is whole
// where it went: capture goes on in the next file and copies nothing. A file
// shorter than the writer made it (cut or emptied in place by another
// program) has lost what it held past that point: the loss is told with its
// size (kCutShort) and capture goes on in the next file.
// Every write of the buffer, and every switch off, ends with the data synced
// to stable storage.
//
// With SetNextFileName, a write that takes the file past kSizeLimit bytes
// starts the next file at once, so no file grows beyond kSizeLimit plus one
// buffer.
//
// Opening failures throw CaptureError with the cause's text ("Path not found",
// "File access denied", ...); the mode then already holds the requested value.
// A write that fails (disk full, I/O error) closes the file but keeps the mode.
// In both cases writing stalls (kStalled) and, with no file open, the writer
// is keeping (Keeping()): every shown character goes, in order, to a backlog
// in memory, apart from the write buffer, up to the backlog limit
// (kBacklogLimit unless the constructor is given another; what comes beyond
// it is lost, and counted). The backlog is written first, before anything
// newer, the next time a file opens, whichever file that is; once it has
// reached a file, writing has resumed (kResumed, or kRewritten after a
// kDisplaced). Switching off while keeping tries the file once more; what
// still cannot be written stays in the backlog for the next switch on.
// Pending() is everything not on disk: the backlog and the write buffer.
#pragma once

#include "FileMechanics.h"
#include "UniqueFd.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tillscribe {

enum TCaptureMode { cmOff, cmOn, cmAppend };

class CaptureError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What the writer did on its own, for the station to tell.
struct CaptureEvent {
    enum Kind {
        kStalled,    // writing stopped: detail says why; bytes go to the backlog
        kResumed,    // the backlog reached a file; count: bytes lost meanwhile
        kDisplaced,  // name: the file that was deleted or replaced; detail: how
        kRewritten,  // name: the file written again whole; detail: the old name
        kRolledOver, // name: the new file, started at the size limit; detail: the one before
        kCutShort,   // name: the file capture goes on in; detail: the one another program
                     // cut short, by count bytes, left as it is
        kMovedAway,  // name: the file capture goes on in; detail: the one moved or renamed
                     // away, whole where it went
    };
    Kind kind;
    std::string name;
    std::string detail;
    std::uint64_t count = 0;
};

class CaptureWriter {
public:
    static constexpr std::size_t kBufferSize = 8192;
    static constexpr std::size_t kMaxNameLength = 255;
    static constexpr const char *kNameWhenEmpty = "CAPTURE.CAP";
    // About 18 hours of a 9600-baud line at full rate.
    static constexpr std::size_t kBacklogLimit = 64u << 20;
    // A capture file larger than this is succeeded by the next one.
    static constexpr std::int64_t kSizeLimit = 700000;

    explicit CaptureWriter(std::size_t backlogLimit = kBacklogLimit) : backlogLimit_(backlogLimit) {}
    CaptureWriter(const CaptureWriter &) = delete;
    CaptureWriter &operator=(const CaptureWriter &) = delete;
    ~CaptureWriter();

    TCaptureMode Capture() const { return mode_; }
    void SetCapture(TCaptureMode mode);

    const std::string &CaptureFile() const { return name_; }
    void SetCaptureFile(const std::string &name);

    // The name of the next capture file, asked at the size limit and when a
    // file's own name is taken by something else. Without it, files grow
    // without limit and a taken name stalls the writer.
    void SetNextFileName(std::function<std::string()> next) { nextName_ = std::move(next); }

    // True while a file is open and shown characters go to it.
    bool IsCapturing() const { return static_cast<bool>(file_); }
    // The open file's descriptor, to read back what reached it (-1: none).
    int Fd() const { return file_.get(); }
    // Capture is on but no file takes the characters: they go to the backlog.
    bool Keeping() const { return mode_ != cmOff && !file_; }
    // Why the last open or write failed ("Disk full", "Path not found", ...).
    const std::string &LastError() const { return lastError_; }

    void Append(std::uint8_t c)
    {
        if (file_) {
            buffer_[used_++] = c;
            if (used_ == kBufferSize)
                WriteBuffer();
        } else if (mode_ != cmOff) {
            Keep(c);
        }
    }

    // Bytes shown but not yet on disk: the backlog and the write buffer.
    std::size_t Pending() const { return kept_.size() + used_; }
    // Bytes that came while the backlog was full: gone.
    std::uint64_t Lost() const { return lost_; }

    // Everything shown into the current file so far: what the file holds,
    // read through the writer's own descriptor (no lock taken, nothing
    // waited for), then what is still in memory.
    std::string Captured() const;

    // What happened since the last call, oldest first.
    std::vector<CaptureEvent> TakeEvents() { return std::move(events_); }

private:
    void Open(TCaptureMode mode);
    bool OpenOwnFile();
    bool MakeFile(const std::string &name, int &error);
    void TakeOwnership(UniqueFd fd);
    void Close();
    bool StillOurs();
    void Displace(const std::string &how);
    // The name no longer leads to the file: moved away (true, capture goes
    // on in the next file) or deleted (false, displaced to be written again).
    bool LostName(const std::string &how);
    // Leaves the file as it is and goes on in the next one (its own name
    // made anew when there is no next).
    void MoveOn(CaptureEvent::Kind why, std::uint64_t count);
    void RollOver();
    bool WriteBuffer();
    bool WriteChunked(const std::uint8_t *data, std::size_t size, std::size_t &written);
    bool Sync();
    void Stall(const std::string &why);
    void Resumed();
    const std::string &Path() const;
    void Keep(std::uint8_t c)
    {
        if (kept_.size() < backlogLimit_)
            kept_.push_back(static_cast<char>(c));
        else
            ++lost_;
    }

    TCaptureMode mode_ = cmOff;
    std::string name_;
    std::function<std::string()> nextName_;
    UniqueFd file_;       // the open that writes, with its sharing declared
    UniqueFd own_;        // the file made or first opened, read-only, declaring nothing
    dev_t ownDev_ = 0;
    ino_t ownIno_ = 0;
    std::string ownName_; // the name own_ was found under
    bool mustCreate_ = false; // the name may only be taken by a file made now
    std::int64_t size_ = 0;
    std::uint8_t buffer_[kBufferSize];
    std::size_t used_ = 0;
    std::string kept_; // the backlog: older than anything in buffer_
    std::size_t backlogLimit_;
    std::uint64_t lost_ = 0;
    std::uint64_t lostAtInterruption_ = 0;
    // Writing was interrupted (kStalled or kDisplaced told) and has not
    // resumed yet (kResumed or kRewritten not told): true also while a file
    // is open again but nothing has reached it.
    bool interrupted_ = false;
    std::string displacedName_; // the file of a kDisplaced not yet rewritten
    std::string lastError_;
    std::vector<CaptureEvent> events_;
};

// Cuts a name to at most max characters (UTF-8 sequences are kept whole).
std::string CutToCharacters(const std::string &name, std::size_t max);

} // namespace tillscribe
