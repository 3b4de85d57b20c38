#pragma once

namespace tillscribe {

// tillscribe-cli seal init --dir DIR [--period SECONDS]
int RunSealCommand(int argc, char **argv);
// tillscribe-cli verify --key KEY --dir DIR [FILE...]
int RunVerifyCommand(int argc, char **argv);

} // namespace tillscribe
