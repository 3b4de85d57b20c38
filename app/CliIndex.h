// tillscribe-cli index: loads a capture folder into a head office's receipt
// database, as one register, from where the database stands.
#pragma once

namespace tillscribe {

int RunIndexCommand(int argc, char **argv);

} // namespace tillscribe
