// Options that several tillscribe-cli commands share.
#pragma once

#include "CommandLine.h"
#include "TillscribeVivudivUnit.h"

#include <optional>
#include <string>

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

} // namespace tillscribe
