// Search figure: `tillscribe-cli search` against `grep -inF` over the same
// capture files, process against process, taking turns.
//
//   journal-search-vs-grep [JOURNALS [ROUNDS]]      (default 120 and 15)
//
// Writes JOURNALS capture files of 700,000 bytes (register journals: CR LF
// lines, some CR CR LF, Windows-1252 bytes) into a temporary folder, then for
// a rare text (one receipt number) and a frequent one (VOID) runs both
// programs in turns, output to a file. grep runs in the C locale, where -i
// folds only A-Z, as the search does; it is given the files by name. Prints
// the minimum and the median of each and the ratio of the medians.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

constexpr std::size_t kJournalSize = 700000;

std::string Journal(int index)
{
    static const char *items[] = {"BREAD", "MILK 1L", "CAF\xc9 AU LAIT", "EGGS 12", "APPLES", "CR\xc8ME",
                                  "BUTTER", "TEA", "RICE 1KG", "SOAP"};
    std::string text;
    int receipt = index * 10000;
    while (text.size() < kJournalSize) {
        ++receipt;
        char line[96];
        text += "\r\r\n      VIVUDIV MARKET\r\r\n";
        std::snprintf(line, sizeof line, "No. %06d  CLERK %02d\r\n", receipt, receipt % 7);
        text += line;
        text += "DATE 12/09/2025  TIME 10:41\r\n";
        const int count = 3 + receipt % 6;
        for (int i = 0; i < count; ++i) {
            std::snprintf(line, sizeof line, "%-16s %5d.%02d\r\n", items[(receipt + i) % 10], (receipt + i) % 40,
                          (receipt * 7 + i) % 100);
            text += line;
        }
        if (receipt % 50 == 0)
            text += "VOID             -2.49\r\n";
        text += "TOTAL            12.50\r\nCASH             20.00\r\nCHANGE     \x80      7.50\r\n";
    }
    text.resize(kJournalSize);
    return text;
}

// Runs argv with standard output into outFile; wall-clock milliseconds.
double Time(const std::vector<std::string> &argv, const std::string &outFile, bool cLocale)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e)
        if (!cLocale || (std::strncmp(*e, "LC_", 3) != 0 && std::strncmp(*e, "LANG", 4) != 0))
            env.emplace_back(*e);
    if (cLocale)
        env.emplace_back("LC_ALL=C");
    std::vector<char *> envp;
    for (std::string &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) {
        std::perror(args[0]);
        std::exit(2);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    const auto end = std::chrono::steady_clock::now();
    posix_spawn_file_actions_destroy(&actions);
    if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) {
        std::fprintf(stderr, "%s failed\n", args[0]);
        std::exit(2);
    }
    return std::chrono::duration<double, std::milli>(end - start).count();
}

std::size_t CountLines(const std::string &file)
{
    std::ifstream in(file, std::ios::binary);
    return static_cast<std::size_t>(
        std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n'));
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

} // namespace

int main(int argc, char **argv)
{
    const int journals = argc > 1 ? std::atoi(argv[1]) : 120;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 15;
    const char *cli = std::getenv("TILLSCRIBE_CLI");
    const std::string program = cli && *cli ? cli : TILLSCRIBE_CLI;

    std::string pattern = (std::filesystem::temp_directory_path() / "journal-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        return 2;
    }
    const std::string folder = pattern;
    std::vector<std::string> names;
    for (int i = 0; i < journals; ++i) {
        const std::string name = folder + "/12_" + std::to_string(1 + i % 28) + "_2025_" + std::to_string(1 + i / 28) + ".txt";
        std::ofstream(name, std::ios::binary) << Journal(i);
        names.push_back(name);
    }
    std::printf("%d journals of %zu bytes in %s; %d rounds, taking turns\n", journals, kJournalSize,
                folder.c_str(), rounds);

    const std::string out = folder + "/out";
    struct Case {
        const char *label;
        std::string text;
    };
    for (const Case &c : {Case{"rare (one receipt)", "no. 501234"}, Case{"frequent", "void"}}) {
        std::vector<std::string> ours{program, "search", "--dir", folder, c.text};
        std::vector<std::string> grep{"grep", "-inF", c.text};
        grep.insert(grep.end(), names.begin(), names.end());
        // One untimed turn each, which also checks that both find the same lines.
        Time(ours, out, false);
        const std::size_t ourHits = CountLines(out);
        Time(grep, out, true);
        const std::size_t grepHits = CountLines(out);
        std::vector<double> ourMs, grepMs;
        for (int r = 0; r < rounds; ++r) {
            if (r % 2 == 0) {
                ourMs.push_back(Time(ours, out, false));
                grepMs.push_back(Time(grep, out, true));
            } else {
                grepMs.push_back(Time(grep, out, true));
                ourMs.push_back(Time(ours, out, false));
            }
        }
        const double ourMin = *std::min_element(ourMs.begin(), ourMs.end());
        const double grepMin = *std::min_element(grepMs.begin(), grepMs.end());
        std::printf("%-20s hits: search %zu, grep %zu\n", c.label, ourHits, grepHits);
        std::printf("  tillscribe-cli search  min %7.1f ms  median %7.1f ms\n", ourMin, Median(ourMs));
        std::printf("  grep -inF (LC_ALL=C)   min %7.1f ms  median %7.1f ms\n", grepMin, Median(grepMs));
        std::printf("  ratio search/grep      min %5.2f      median %5.2f\n", ourMin / grepMin,
                    Median(ourMs) / Median(grepMs));
    }
    std::filesystem::remove_all(folder);
    return 0;
}
