// A sealed folder's files as anyone may have left them: a seal file and its
// capture file, any bytes. Neither the keyless check nor verify may fault;
// verify never calls a file whole that the keyless check does not, and a
// file the keyless check calls whole is sealed through exactly its size.
//
// Input: the seal file's bytes, a NUL, the capture file's bytes.
#include "FuzzSupport.h"
#include "JournalSeal.h"

#include <cstdint>
#include <fstream>
#include <string>

using namespace tillscribe;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string input(reinterpret_cast<const char *>(data), size);
    const size_t nul = input.find('\0');
    const std::string seals = input.substr(0, nul);
    const std::string bytes = nul == std::string::npos ? std::string() : input.substr(nul + 1);
    const std::string folder = fuzz::ScratchFolder() + "/";
    std::ofstream(folder + "a.txt", std::ios::binary | std::ios::trunc) << bytes;
    std::ofstream(folder + "a.txt.seal", std::ios::binary | std::ios::trunc) << seals;

    const SealCheck check = CheckWithoutKey(folder + "a.txt");
    if (check.state == SealCheck::Whole)
        FUZZ_CHECK(check.sealedThrough == bytes.size());
    // The key of the seed corpus (made with it).
    const std::optional<VerificationKey> key = ParseVerificationKey(
        "tillscribe-seal-1:1765584000:900:000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    FUZZ_CHECK(key);
    const SealVerification verified = VerifySealedFolder(*key, folder, {"a.txt"}, 1765584000 + 86400);
    FUZZ_CHECK(verified.files.size() == 1);
    if (verified.AllOk())
        FUZZ_CHECK(check.state == SealCheck::Whole);
    return 0;
}
