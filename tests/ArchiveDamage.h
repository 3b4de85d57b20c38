// Damage done to a distribution archive that the packer wrote, as a disk, a
// download or a hand can do it: the tests that a damaged archive changes
// nothing share these.
#pragma once

#include <zlib.h>

#include <cstdio>
#include <stdexcept>
#include <string>

namespace tillscribe::test {

// The tar inside a gzip file, and a gzip file around a tar (checksum intact).
inline std::string Gunzip(const std::string &gz)
{
    z_stream stream{};
    if (inflateInit2(&stream, 15 + 16) != Z_OK)
        throw std::runtime_error("inflateInit2");
    std::string out;
    char buffer[65536];
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(gz.data()));
    stream.avail_in = static_cast<uInt>(gz.size());
    int rc;
    do {
        stream.next_out = reinterpret_cast<Bytef *>(buffer);
        stream.avail_out = sizeof buffer;
        rc = inflate(&stream, Z_NO_FLUSH);
        out.append(buffer, sizeof buffer - stream.avail_out);
    } while (rc == Z_OK);
    inflateEnd(&stream);
    if (rc != Z_STREAM_END)
        throw std::runtime_error("not a whole gzip file");
    return out;
}

inline std::string Gzip(const std::string &raw)
{
    z_stream stream{};
    if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    std::string out(deflateBound(&stream, static_cast<uLong>(raw.size())) + 64, '\0');
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(raw.data()));
    stream.avail_in = static_cast<uInt>(raw.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    if (deflate(&stream, Z_FINISH) != Z_STREAM_END)
        throw std::runtime_error("deflate");
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// The tar with the header of member declaring `by` bytes less than its data
// holds (its header checksum made right again): what follows the declared
// end is read as the next header.
inline std::string DeclaredShorter(std::string tar, const std::string &member, unsigned long by)
{
    for (std::size_t at = 0; at + 512 <= tar.size(); at += 512) {
        if (tar.compare(at, member.size() + 1, member.c_str(), member.size() + 1) != 0)
            continue;
        const unsigned long size = std::stoul(tar.substr(at + 124, 12), nullptr, 8);
        char field[13];
        std::snprintf(field, sizeof field, "%011lo", size - by);
        tar.replace(at + 124, 12, field, 12);
        tar.replace(at + 148, 8, 8, ' ');
        unsigned long sum = 0;
        for (std::size_t i = 0; i < 512; ++i)
            sum += static_cast<unsigned char>(tar[at + i]);
        char checksum[9];
        std::snprintf(checksum, sizeof checksum, "%06lo", sum);
        tar.replace(at + 148, 7, checksum, 7); // six digits, a NUL, the blank stays
        return tar;
    }
    throw std::runtime_error("no member " + member);
}

} // namespace tillscribe::test
