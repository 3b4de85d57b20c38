// Options that several tillscribe-cli commands share.
#pragma once

#include "CommandLine.h"
#include "JournalSearch.h"
#include "TillscribeVivudivUnit.h"
#include "WriteAll.h"

#include <optional>
#include <string>
#include <unistd.h>

namespace tillscribe {

inline std::string RegisterModelChoices()
{
    std::string names;
    for (int i = 0; i < kRegisterModelCount; ++i)
        names += std::string(kRegisterModelNames[i])
            + (i + 2 < kRegisterModelCount ? ", " : i + 1 < kRegisterModelCount ? " or " : "");
    return names + ", or its index 0-" + std::to_string(kRegisterModelCount - 1);
}

inline void AddRegisterModelOption(CommandLine &line)
{
    line.AddOption("model", "MODEL", "the register model, by name or index:\n" + RegisterModelChoices(),
                   CommandLine::kRequired);
}

// The index of --model; refused when it names no model.
inline std::optional<int> RegisterModelOption(const CommandLine &line)
{
    const std::string text = line.Value("model");
    const int model = RegisterModelFromText(text);
    if (model < 0) {
        line.Refuse("unknown register model '" + text + "' (use " + RegisterModelChoices() + ")");
        return std::nullopt;
    }
    return model;
}

// --from or --to as a day; refused when it is not one.
inline bool DayOption(const CommandLine &line, const char *name, std::optional<CalendarDay> &day)
{
    if (!line.Has(name))
        return true;
    const std::string text = line.Value(name);
    CalendarDay parsed;
    if (!ParseCalendarDay(text, parsed)) {
        line.Refuse(CommandLine::Spelled(name) + " '" + text + "' is not a date of the form YYYY-MM-DD");
        return false;
    }
    day = parsed;
    return true;
}

// Standard output, written whole; after a failed write nothing more.
class Output {
public:
    bool Write(const std::string &bytes)
    {
        if (!failed_)
            error_ = WriteAll(STDOUT_FILENO, bytes.data(), bytes.size());
        failed_ = error_ != 0;
        return !failed_;
    }
    bool Failed() const { return failed_; }
    int Error() const { return error_; }

private:
    bool failed_ = false;
    int error_ = 0;
};

} // namespace tillscribe
