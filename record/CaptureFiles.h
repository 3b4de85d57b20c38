// Capture file rules: the names of new capture files, the tests that File >
// Open makes of a file chosen to capture into, and what makes a name a
// capture file's (*.txt), for the search and the sealing too.
#pragma once

#include "CaptureWriter.h"

#include <cstdint>
#include <string>

namespace tillscribe {

// A capture file larger than this is refused by File > Open; the writer
// moves on to the next file once a write takes its file past it.
constexpr std::int64_t kCaptureFileSizeLimit = CaptureWriter::kSizeLimit;

// folder (ending in "/") + short date with "/" made "_" + "_" + N + ".txt",
// for the first N from 1 under which nothing exists; gaps are reused.
std::string NextCaptureFileName(const std::string &folder, const std::string &shortDate);

bool FileExists(const std::string &name);

// Why the writer would refuse to capture into name ("The name is a link,
// which capture does not follow", "Path not found", ...), or nothing when it
// is a regular file or a free name in an existing folder. Asked before a
// switch, so that a refused name leaves capture where it was.
std::string CaptureFileRefusal(const std::string &name);

// The file exists and holds more than kCaptureFileSizeLimit bytes.
bool IsOverSizeLimit(const std::string &name);

// An open for reading that lets others only read fails: another open holds
// the file for writing or denies reading, or it cannot be read as a file.
bool IsInUse(const std::string &name);

// The name ends in ".txt" in any letter case: the name of a capture file,
// the station's DATE_N.txt as well as one the user chose (backroom.txt).
bool HasTxtExtension(const std::string &name);

// A name whose file does not exist gets ".txt" unless it already ends in
// ".txt" in any letter case; the name of an existing file stays as it is.
std::string WithTxtExtension(const std::string &name);

} // namespace tillscribe
