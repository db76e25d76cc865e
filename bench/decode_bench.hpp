#pragma once

// The lossy decoder's throughput beside memcpy's, on the same buffers in the same run.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace intake::bench {

struct DecodeFigures {
    std::string input;
    double decode_gbps = 0;  // intake::text::decode_lossy_into a buffer used before, median
    // intake::text::valid_utf8_prefix, the scan decode starts with; for well-formed input only,
    // since on other input it stops at the first ill-formed byte.
    std::optional<double> scan_gbps;
    double memcpy_gbps = 0;        // memcpy into a buffer already written once, median
    double fresh_decode_gbps = 0;  // intake::text::decode_lossy into a new std::string, median
};

// Each input is `size` bytes; every figure is the median of `repetitions` timings. Throws
// std::runtime_error when the decoder's output is not what the input calls for.
std::vector<DecodeFigures> measure_decoding(std::size_t size, int repetitions);

}  // namespace intake::bench
