// Writes a print stream to standard output, MEGABYTES million bytes of it.
//
//   register-stream MEGABYTES [journal|random] > stream.bin
//
// journal (the default): receipts as a register prints them on its journal,
// each different (articles, prices, clerks, times drawn from a fixed seed),
// with the control bytes and escape sequences of the three kinds of
// register among them. random: bytes drawn evenly from 0-255, the filter's
// worst case for its branches.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

namespace {

const char *const kArticles[] = {
    "BREAD", "MILK 1L", "BUTTER", "EGGS 10", "COFFEE 500G", "APPLES KG", "TOMATOES", "RICE 1KG",
    "CHEESE", "WATER 6X1.5L", "SOAP", "NEWSPAPER", "CHOCOLATE", "TEA", "PASTA", "ORANGE JUICE",
};

class Journal {
public:
    explicit Journal(std::uint32_t seed) : random_(seed) {}

    // One receipt: header, a few articles, totals, and the cut.
    std::string Receipt()
    {
        std::string r;
        const int kind = Pick(3); // the control bytes of one kind of register
        r += kind == 0 ? "\x1b" "!!" "VIVUDIV MARKET      \x1b" "!\x01" "\n" : "VIVUDIV MARKET\r\n";
        r += Format("No. %06u  CLERK %02u\n", ++receipt_, 1 + Pick(12));
        r += Format("DATE 12/%02u/2025  TIME %02u:%02u\n", 1 + Pick(28), 8 + Pick(12), Pick(60));
        unsigned total = 0;
        const int articles = 1 + Pick(9);
        for (int i = 0; i < articles; ++i) {
            const unsigned cents = 19 + Pick(2500);
            total += cents;
            const char *article = kArticles[Pick(16)];
            if (kind == 1)
                r += "\x1b" "E1i";
            r += Format("%-16s %4u.%02u", article, cents / 100, cents % 100);
            r += kind == 2 ? "   \x1b" "!\x01" "\r\n" : "\n";
        }
        r += Format("@\x1b" "!\x01" "SUBTOTAL       %4u.%02u\n", total / 100, total % 100);
        const unsigned tax = total / 10;
        r += Format("TAX \xab           %4u.%02u\t\x15\n", tax / 100, tax % 100);
        total += tax;
        r += Format("TOTAL          %4u.%02u\x1b" "!" "\x01" "d", total / 100, total % 100);
        const unsigned cash = (total / 1000 + 1) * 1000;
        r += Format("CASH           %4u.%02u\n\x0f\x12", cash / 100, cash % 100);
        r += Format("CHANGE         %4u.%02u\n\n", (cash - total) / 100, (cash - total) % 100);
        return r;
    }

private:
    unsigned Pick(unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(random_); }

    template <typename... Args>
    static std::string Format(const char *format, Args... args)
    {
        char line[128];
        const int n = std::snprintf(line, sizeof line, format, args...);
        return std::string(line, n < 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(n), sizeof line - 1));
    }

    std::mt19937 random_;
    unsigned receipt_ = 0;
};

} // namespace

int main(int argc, char **argv)
{
    const long long bytes = (argc > 1 ? std::atoll(argv[1]) : 100) * 1000000LL;
    const bool random = argc > 2 && std::strcmp(argv[2], "random") == 0;
    if (argc > 2 && !random && std::strcmp(argv[2], "journal") != 0) {
        std::fprintf(stderr, "usage: register-stream MEGABYTES [journal|random]\n");
        return 2;
    }
    std::mt19937 bytesRandom(20251209);
    Journal journal(20251209);
    std::string chunk;
    for (long long written = 0; written < bytes;) {
        chunk.clear();
        if (random) {
            chunk.resize(1 << 16);
            for (char &c : chunk)
                c = static_cast<char>(bytesRandom() & 0xff);
        } else {
            while (chunk.size() < (1u << 16))
                chunk += journal.Receipt();
        }
        const std::size_t n = static_cast<std::size_t>(std::min<long long>(bytes - written, chunk.size()));
        if (std::fwrite(chunk.data(), 1, n, stdout) != n)
            return 1;
        written += static_cast<long long>(n);
    }
    return 0;
}
