// tillscribe-cli search: finds a text in every capture file of a folder.
#pragma once

namespace tillscribe {

// argv after the word "search". Returns the process's exit status: 0 when a
// line was found, 1 when none, 2 for a bad command line, a folder that
// cannot be read or a file that could not be searched.
int RunSearchCommand(int argc, char **argv);

} // namespace tillscribe
