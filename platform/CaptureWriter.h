// The terminal's capture to a file.
//
//   CaptureWriter capture;
//   capture.SetCaptureFile("/path/12_9_2025_1.txt");   // cut to 255 characters
//   capture.SetCapture(cmOn);       // create or empty the file (cmAppend: add to it)
//   capture.Append(c);              // every shown character, while capturing
//   capture.SetCapture(cmOff);      // write the buffer out and close
//
// Shown characters gather in an 8192-byte buffer that is written whenever it
// is full. Setting the mode it already has does nothing; renaming while on
// switches off, renames and switches on again in the same mode. The file is
// opened for reading and writing and lets others read and write it too.
//
// Opening failures throw CaptureError with the cause's text ("Path not found",
// "File access denied", ...); the mode then already holds the requested value.
// A write that fails (disk full, I/O error) closes the file but keeps the mode.
// In both cases the writer is stalled: every shown character is kept in memory,
// in order, up to kBacklogLimit bytes (only what comes beyond that is lost, and
// counted), and everything kept is written first, before anything newer, the
// next time a file opens, whichever file that is. Switching off while stalled
// tries the file once more, appending; what still cannot be written stays
// kept for the next switch on, and Pending() tells how much it is.
#pragma once

#include "UniqueFd.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace tillscribe {

enum TCaptureMode { cmOff, cmOn, cmAppend };

class CaptureError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class CaptureWriter {
public:
    static constexpr std::size_t kBufferSize = 8192;
    static constexpr std::size_t kMaxNameLength = 255;
    static constexpr const char *kNameWhenEmpty = "CAPTURE.CAP";
    // About 18 hours of a 9600-baud line at full rate.
    static constexpr std::size_t kBacklogLimit = 64u << 20;

    CaptureWriter() = default;
    CaptureWriter(const CaptureWriter &) = delete;
    CaptureWriter &operator=(const CaptureWriter &) = delete;
    ~CaptureWriter();

    TCaptureMode Capture() const { return mode_; }
    void SetCapture(TCaptureMode mode);

    const std::string &CaptureFile() const { return name_; }
    void SetCaptureFile(const std::string &name);

    // True while a file is open and shown characters go to it.
    bool IsCapturing() const { return static_cast<bool>(file_); }
    // The open file's descriptor, to read back what reached it (-1: none).
    int Fd() const { return file_.get(); }
    // Capture is on but no file takes the characters: they are being kept.
    bool Stalled() const { return mode_ != cmOff && !file_; }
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

    // Bytes shown but not yet on disk (buffered, or kept while stalled).
    std::size_t Pending() const { return kept_.size() + used_; }
    // Bytes that came while kBacklogLimit bytes were kept already: gone.
    std::uint64_t Lost() const { return lost_; }

    // Tests shrink the limit of what is kept.
    void SetBacklogLimit(std::size_t bytes) { backlogLimit_ = bytes; }

private:
    void Open(TCaptureMode mode);
    void Close();
    bool WriteBuffer();
    bool WriteAll(const std::uint8_t *data, std::size_t size, std::size_t &written);
    void Stall(int error);
    void Keep(std::uint8_t c)
    {
        if (kept_.size() < backlogLimit_)
            kept_.push_back(static_cast<char>(c));
        else
            ++lost_;
    }

    TCaptureMode mode_ = cmOff;
    std::string name_;
    UniqueFd file_;
    std::uint8_t buffer_[kBufferSize];
    std::size_t used_ = 0;
    std::string kept_; // older than anything in buffer_
    std::size_t backlogLimit_ = kBacklogLimit;
    std::uint64_t lost_ = 0;
    std::string lastError_;
};

// Cuts a name to at most max characters (UTF-8 sequences are kept whole).
std::string CutToCharacters(const std::string &name, std::size_t max);

} // namespace tillscribe
