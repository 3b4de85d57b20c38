/*
 * Moves shown characters from an in-memory buffer into the capture file, and into a kept backlog
 * when no file takes them. WriteBuffer is the only path to the file: it writes kept_ first, then
 * buffer_, and on failure Stall closes the file, so Append turns to Keep. Open and the switch-off
 * retry in SetCapture both drain kept_ before anything new is written.
 */
#include "CaptureWriter.h"

#include "FileShare.h"
#include "IoErrorText.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace tillscribe {

std::string CutToCharacters(const std::string &name, std::size_t max)
{
    std::size_t characters = 0;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const bool continuation = (static_cast<unsigned char>(name[i]) & 0xC0) == 0x80;
        // Only lead bytes are counted; the one that would start character max+1 marks the cut. For
        // example, max 2 turns "aéb" into "aé", with both bytes of é kept.
        if (!continuation && characters++ == max)
            return name.substr(0, i);
    }
    return name;
}

CaptureWriter::~CaptureWriter()
{
    Close();
}

void CaptureWriter::SetCapture(TCaptureMode mode)
{
    if (mode == mode_)
        return;
    // Only while stalled with something kept; an open file is flushed by Close anyway.
    if (mode == cmOff && Stalled() && Pending() > 0) {
        // One more try, so that switching off at the end writes what was kept.
        SharedOpenResult opened = OpenShared(name_.empty() ? std::string(kNameWhenEmpty) : name_,
                                             O_RDWR | O_CREAT | O_APPEND, kAccessReadWrite,
                                             kShareReadWrite);
        if (opened.fd) {
            file_ = std::move(opened.fd);
            WriteBuffer();
        }
    }
    Close();
    // The mode is set before Open, so when Open throws, the requested mode stays and the writer is
    // stalled.
    mode_ = mode;
    if (mode != cmOff)
        Open(mode);
}

void CaptureWriter::SetCaptureFile(const std::string &name)
{
    const std::string cut = CutToCharacters(name, kMaxNameLength);
    if (mode_ == cmOff) {
        name_ = cut;
        return;
    }
    const TCaptureMode previous = mode_;
    SetCapture(cmOff);
    name_ = cut;
    SetCapture(previous);
}

void CaptureWriter::Open(TCaptureMode mode)
{
    const std::string &path = name_.empty() ? std::string(kNameWhenEmpty) : name_;
    const int flags = O_RDWR | O_CREAT | (mode == cmOn ? O_TRUNC : O_APPEND);
    SharedOpenResult opened = OpenShared(path, flags, kAccessReadWrite, kShareReadWrite);
    if (!opened.fd) {
        lastError_ = IoErrorText(opened.error, opened.sharingViolation);
        throw CaptureError(lastError_);
    }
    file_ = std::move(opened.fd);
    // Bytes kept while stalled go first; a failure stalls again.
    if (Pending() > 0)
        WriteBuffer();
}

void CaptureWriter::Close()
{
    if (!file_)
        return;
    WriteBuffer();
    file_.reset();
}

bool CaptureWriter::WriteAll(const std::uint8_t *data, std::size_t size, std::size_t &written)
{
    written = 0;
    while (written < size) {
        const ssize_t n = ::write(file_.get(), data + written, size - written);
        if (n > 0) {
            written += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // A write that returns 0 is taken as a full disk (ENOSPC) rather than tried again.
        Stall(n < 0 ? errno : ENOSPC);
        return false;
    }
    return true;
}

void CaptureWriter::Stall(int error)
{
    lastError_ = IoErrorText(error);
    file_.reset();
}

bool CaptureWriter::WriteBuffer()
{
    std::size_t written = 0;
    if (!kept_.empty()) {
        const bool ok =
            WriteAll(reinterpret_cast<const std::uint8_t *>(kept_.data()), kept_.size(), written);
        kept_.erase(0, written);
        if (!ok) {
            // The kept write stopped part way. Its written part is dropped, the rest stays in
            // front, and the whole buffer goes behind it, so the order is kept.
            kept_.append(reinterpret_cast<const char *>(buffer_), used_);
            used_ = 0;
            return false;
        }
    }
    const bool ok = WriteAll(buffer_, used_, written);
    if (!ok)
        // Disk full, device gone, ...: keep what did not reach the file.
        kept_.append(reinterpret_cast<const char *>(buffer_ + written), used_ - written);
    used_ = 0;
    return ok;
}

} // namespace tillscribe
