// Search figures: `tillscribe-cli search` beside `rg -inF` (ripgrep) and
// `grep -inF`, process against process, over the same folder of journals,
// output to a file.
//
//   search-vs-ripgrep [JOURNALS [ROUNDS [LONG_LINE_MB]]]   (default 600, 7, 200)
//
// Writes JOURNALS capture files of 700,000 bytes (register journals: CR LF
// lines, some CR CR LF, Windows-1252 bytes) into a temporary folder, then for
// a rare text (a receipt number), a frequent one (VOID, one receipt in 50)
// and one on every receipt (TOTAL) runs the three
// in every round, in an order that turns from round to round. grep and rg
// run in the C locale, where -i folds only A-Z, as the search does. Prints
// the load (uptime) before and after, the median and minimum wall time and
// the median CPU time (user + system, all threads) of each, and the ratios
// of the medians. Before timing, checks that the three list the same lines
// (file and text, in the search's order; rg's order is its own, so its
// lines are compared sorted). The line numbers are the viewer's: CR CR LF
// is two line ends there, one for grep and rg, so numbers are not compared.
//
// Then, in this process on one thread, the search of the rare text with each
// wide scan (AVX2 where the processor has it, SSE2 that every x86-64 has, a
// byte at a time), in turn: what a processor without AVX2 would see.
//
// Memory first: the peak resident size of each on one file with a single
// line of LONG_LINE_MB million bytes holding the text (0 skips it).
#include "JournalSearch.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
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

struct Run {
    double wallMs = 0;
    double cpuMs = 0;
    long maxRssKb = 0;
};

// Runs argv with standard output into outFile.
Run Time(const std::vector<std::string> &argv, const std::string &outFile)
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
        if (std::strncmp(*e, "LC_", 3) != 0 && std::strncmp(*e, "LANG", 4) != 0)
            env.emplace_back(*e);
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
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    const auto end = std::chrono::steady_clock::now();
    posix_spawn_file_actions_destroy(&actions);
    if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) {
        std::fprintf(stderr, "%s failed\n", args[0]);
        std::exit(2);
    }
    const auto ms = [](const timeval &t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
    return {std::chrono::duration<double, std::milli>(end - start).count(), ms(usage.ru_utime) + ms(usage.ru_stime),
            usage.ru_maxrss};
}

// FILE:TEXT of each line of the output, without the line number, the
// line's CRs, and with bytes above 127 left out (the search shows them in
// UTF-8, grep and rg as they are).
std::vector<std::string> Hits(const std::string &outFile)
{
    std::ifstream in(outFile, std::ios::binary);
    std::vector<std::string> hits;
    for (std::string line; std::getline(in, line);) {
        const std::size_t first = line.find(':');
        const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        std::string hit = second == std::string::npos ? line : line.substr(0, first) + line.substr(second);
        hit.erase(std::remove_if(hit.begin(), hit.end(),
                                 [](char c) { return c == '\r' || static_cast<unsigned char>(c) >= 0x80; }),
                  hit.end());
        hits.push_back(hit);
    }
    return hits;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string Uptime()
{
    std::string text;
    if (FILE *pipe = ::popen("uptime", "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe))
            text += buffer;
        ::pclose(pipe);
    }
    return text.empty() ? "uptime: unavailable\n" : text;
}

struct Program {
    const char *label;
    std::vector<std::string> argv;
};

// grep is given the files by name, in the search's order.
std::vector<Program> Programs(const std::string &cli, const std::string &folder, const std::vector<std::string> &names,
                              const std::string &text)
{
    std::vector<Program> programs = {{"tillscribe-cli search", {cli, "search", "--dir", folder, text}},
                                     {"rg -inF", {"rg", "-inF", "--", text, folder}},
                                     {"grep -inF", {"grep", "-inF", "--", text}}};
    programs[2].argv.insert(programs[2].argv.end(), names.begin(), names.end());
    return programs;
}

} // namespace

int main(int argc, char **argv)
{
    const int journals = argc > 1 ? std::atoi(argv[1]) : 600;
    const int rounds = std::max(5, argc > 2 ? std::atoi(argv[2]) : 7);
    const long longLineMb = argc > 3 ? std::atol(argv[3]) : 200;
    const char *cli = std::getenv("TILLSCRIBE_CLI");
    const std::string program = cli && *cli ? cli : TILLSCRIBE_CLI;

    std::string pattern = (std::filesystem::temp_directory_path() / "search-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        return 2;
    }
    const std::string scratch = pattern;
    const std::string folder = scratch + "/journals";
    std::filesystem::create_directory(folder);
    // A second apart, so that the search's order (by last modification)
    // is the order in which grep is given the files.
    std::vector<std::string> names;
    const std::time_t now = std::time(nullptr);
    for (int i = 0; i < journals; ++i) {
        const std::string name = folder + "/12_" + std::to_string(1 + i % 28) + "_2025_" + std::to_string(1 + i / 28) + ".txt";
        std::ofstream(name, std::ios::binary) << Journal(i);
        const timespec times[2] = {{now - journals + i, 0}, {now - journals + i, 0}};
        ::utimensat(AT_FDCWD, name.c_str(), times, 0);
        names.push_back(name);
    }
    const std::string out = scratch + "/out";
    std::printf("%d journals of %zu bytes in %s; %d rounds, the order turning each round; output to a file\n",
                journals, kJournalSize, folder.c_str(), rounds);
    std::printf("load before: %s", Uptime().c_str());

    // First, while this program is small: a child's peak counts this
    // program's size at the moment it is started.
    if (longLineMb > 0) {
        const std::string longFolder = scratch + "/long";
        std::filesystem::create_directory(longFolder);
        {
            std::ofstream file(longFolder + "/12_9_2025_1.txt", std::ios::binary);
            const std::string chunk(1000000, 'x');
            for (long i = 0; i < longLineMb; ++i) {
                if (i == longLineMb / 2)
                    file << "VOID";
                file << chunk;
            }
            file << "\r\n";
        }
        std::printf("memory, one line of %ld MB holding the text (peak resident size):\n", longLineMb);
        for (const Program &p : Programs(program, longFolder, {longFolder + "/12_9_2025_1.txt"}, "void")) {
            const Run run = Time(p.argv, out);
            std::printf("  %-22s %8.1f MB\n", p.label, run.maxRssKb / 1000.0);
        }
        std::filesystem::remove_all(longFolder);
    }
    for (const char *text : {"no. 501234", "void", "total"}) {
        const std::vector<Program> programs = Programs(program, folder, names, text);
        // One untimed turn each (which also reads the files into the page
        // cache), checking that the three list the same lines.
        std::vector<std::vector<std::string>> hits;
        for (const Program &p : programs) {
            Time(p.argv, out);
            hits.push_back(Hits(out));
        }
        std::vector<std::string> rgSorted = hits[1], oursSorted = hits[0];
        std::sort(rgSorted.begin(), rgSorted.end());
        std::sort(oursSorted.begin(), oursSorted.end());
        const bool sameAsGrep = hits[0] == hits[2];
        const bool sameAsRg = oursSorted == rgSorted;

        std::map<std::size_t, std::vector<Run>> runs;
        for (int r = 0; r < rounds; ++r)
            for (std::size_t k = 0; k < programs.size(); ++k) {
                const std::size_t which = (k + static_cast<std::size_t>(r)) % programs.size();
                runs[which].push_back(Time(programs[which].argv, out));
            }
        std::printf("\n\"%s\": %zu lines; the same lines as grep: %s, as rg: %s\n", text, hits[0].size(),
                    sameAsGrep ? "yes" : "NO", sameAsRg ? "yes" : "NO");
        std::vector<double> medians;
        for (std::size_t k = 0; k < programs.size(); ++k) {
            std::vector<double> wall, cpu;
            for (const Run &run : runs[k]) {
                wall.push_back(run.wallMs);
                cpu.push_back(run.cpuMs);
            }
            medians.push_back(Median(wall));
            std::printf("  %-22s wall median %7.1f ms (min %7.1f)  cpu median %7.1f ms\n", programs[k].label,
                        Median(wall), *std::min_element(wall.begin(), wall.end()), Median(cpu));
        }
        std::printf("  search/rg %.2f, search/grep %.2f (medians of wall time)\n", medians[0] / medians[1],
                    medians[0] / medians[2]);
    }

    {
        std::printf("\none thread in this process, \"no. 501234\", each wide scan in turn:\n");
        const std::vector<tillscribe::WideScan> scans = tillscribe::AvailableScans();
        std::map<int, std::vector<double>> scanMs;
        for (int r = 0; r < rounds; ++r)
            for (tillscribe::WideScan scan : scans) {
                tillscribe::OrderedSearchCalls calls;
                calls.hit = [](std::size_t, const tillscribe::LineHit &, std::string &found) {
                    found += '.';
                    return true;
                };
                calls.deliver = [](std::size_t, std::string &, const tillscribe::FileSearchResult *) { return true; };
                tillscribe::OrderedSearchOptions options;
                options.threads = 1;
                const auto start = std::chrono::steady_clock::now();
                tillscribe::SearchInOrder(names, tillscribe::Needle("no. 501234", scan), calls, options);
                scanMs[static_cast<int>(scan)].push_back(
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            }
        static const char *const kScanNames[] = {"AVX2", "SSE2", "a byte at a time"};
        for (const auto &[scan, ms] : scanMs)
            std::printf("  %-22s median %7.1f ms (min %7.1f)\n", kScanNames[scan], Median(ms),
                        *std::min_element(ms.begin(), ms.end()));
    }
    std::printf("\nload after: %s", Uptime().c_str());
    std::filesystem::remove_all(scratch);
    return 0;
}
