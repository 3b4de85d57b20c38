// The telnet side of a serial device server's port: however a peer's bytes
// are cut into reads, the register's data, the answers and the line settings
// come out the same; answers stay in proportion to what came in; and any data
// doubled for sending comes back whole and alone.
//
// Input: one byte giving the size of the reads (and, in its top bit, the
// server's side instead of the client's), then the peer's bytes.
#include "FuzzSupport.h"
#include "Rfc2217Codec.h"

#include <cstdint>
#include <string>

using namespace tillscribe;

namespace {

struct Decoded {
    std::string data, reply;
    Rfc2217Codec::LineSettings settings;
};

Decoded Decode(Rfc2217Codec::Role role, const std::string &bytes, std::size_t readSize)
{
    Rfc2217Codec codec(role, {9600, 8, Rfc2217Codec::kParityNone, Rfc2217Codec::kStopOne});
    codec.Greeting();
    Decoded out;
    for (std::size_t at = 0; at < bytes.size(); at += readSize)
        codec.Decode(bytes.data() + at, std::min(readSize, bytes.size() - at), out.data, out.reply);
    out.settings = codec.Settings();
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return 0;
    const auto role = (data[0] & 0x80) ? Rfc2217Codec::Role::Server : Rfc2217Codec::Role::Client;
    const std::size_t readSize = 1 + (data[0] & 0x7f) % 32;
    const std::string bytes(reinterpret_cast<const char *>(data + 1), size - 1);

    const Decoded whole = Decode(role, bytes, bytes.size() + 1);
    const Decoded pieces = Decode(role, bytes, readSize);
    FUZZ_CHECK(pieces.data == whole.data);
    FUZZ_CHECK(pieces.reply == whole.reply);
    FUZZ_CHECK(pieces.settings == whole.settings);
    FUZZ_CHECK(whole.data.size() <= bytes.size());
    // Each command gets one answer of three bytes at most; the client asks
    // for the line once; the server echoes a request at most doubled.
    FUZZ_CHECK(whole.reply.size() <= 2 * bytes.size() + 64);

    Rfc2217Codec fresh(role);
    std::string back, reply;
    const std::string encoded = Rfc2217Codec::Encode(bytes);
    fresh.Decode(encoded.data(), encoded.size(), back, reply);
    FUZZ_CHECK(back == bytes);
    FUZZ_CHECK(reply.empty());
    return 0;
}
