// The program of one tillscribe-cli command, in the commands' folder
// (lib/tillscribe/COMMAND beside bin/). tillscribe-cli runs it with the
// command line it was given, its own path first:
//
//   lib/tillscribe/filter  =  argv: /usr/bin/tillscribe-cli filter --model 0 raw.bin
//
// so that ps shows what was typed, and the command's files go where
// tillscribe-cli's would (its folder, its name). Each command's program links
// only the libraries the command uses.
#include TILLSCRIBE_COMMAND_HEADER

#include "WinePaths.h"

int main(int argc, char **argv)
{
    if (argc > 0 && argv[0][0] == '/')
        tillscribe::SetProgramPath(argv[0]);
    const int skipped = argc < 2 ? argc : 2;
    return TILLSCRIBE_COMMAND(argc - skipped, argv + skipped);
}
