// intake-bench-flood: writes a given number of bytes of text to standard output and to standard
// error, alternating in 1 MiB pieces, for the benchmark's peak memory measurement.
//
//   intake-bench-flood STDOUT_BYTES STDERR_BYTES [--ill-formed]
//   intake-bench-flood --endless      (as fast as the streams take it, until killed)
//
// With --ill-formed the text holds an ill-formed UTF-8 sequence every 1000 bytes or so.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "bench/inputs.hpp"

namespace {

constexpr std::size_t kPiece = 1024 * 1024;

// Writes up to one piece of the text; false when the stream refused it.
bool write_piece(std::FILE* stream, const std::string& text, std::uint64_t& left) {
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(left, text.size()));
    if (std::fwrite(text.data(), 1, count, stream) != count)
        return false;
    left -= count;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--endless") == 0) {
        const std::string text = intake::bench::ascii_text(kPiece, 1);
        while (true) {
            std::uint64_t out_left = text.size();
            std::uint64_t err_left = text.size();
            if (!write_piece(stdout, text, out_left) || !write_piece(stderr, text, err_left))
                return 1;
        }
    }
    const bool ill_formed = argc == 4 && std::strcmp(argv[3], "--ill-formed") == 0;
    if (argc != 3 && !ill_formed) {
        std::fprintf(stderr,
                     "usage: intake-bench-flood STDOUT_BYTES STDERR_BYTES [--ill-formed]\n");
        return 2;
    }
    std::uint64_t out_left = 0;
    std::uint64_t err_left = 0;
    try {
        out_left = std::stoull(argv[1]);
        err_left = std::stoull(argv[2]);
    } catch (const std::exception&) {
        std::fprintf(stderr, "intake-bench-flood: the byte counts must be whole numbers\n");
        return 2;
    }
    const std::string text = ill_formed ? intake::bench::text_with_ill_formed_bytes(kPiece, 1).bytes
                                        : intake::bench::ascii_text(kPiece, 1);
    while (out_left > 0 || err_left > 0) {
        if (!write_piece(stdout, text, out_left) || !write_piece(stderr, text, err_left))
            return 1;
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
