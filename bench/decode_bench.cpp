#include "bench/decode_bench.hpp"

#include <cstring>
#include <stdexcept>

#include "base/text/lossy_utf8.hpp"
#include "bench/inputs.hpp"
#include "bench/timing.hpp"

namespace intake::bench {
namespace {

// Called through a volatile pointer, so the compiler cannot drop a copy nobody reads.
void* (*volatile copy_bytes)(void*, const void*, std::size_t) = std::memcpy;
const char* volatile escaped = nullptr;

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

std::size_t count_replacements(const std::string& text) {
    std::size_t count = 0;
    for (std::size_t at = text.find(kReplacement); at != std::string::npos;
         at = text.find(kReplacement, at + kReplacement.size()))
        ++count;
    return count;
}

DecodeFigures measure(std::string name, const std::string& input, std::size_t ill_formed,
                      int repetitions) {
    // Written once beforehand, so memcpy's time holds no page faults.
    std::vector<char> target(input.size(), 1);
    std::vector<double> decode_times, scan_times, memcpy_times, fresh_decode_times;
    // Decoding into a buffer that already holds a decoding, as memcpy writes into one.
    std::string decoded;
    text::decode_lossy_into(input, decoded);
    for (int i = 0; i < repetitions; ++i) {
        memcpy_times.push_back(
            seconds_of([&] { copy_bytes(target.data(), input.data(), input.size()); }));
        decode_times.push_back(seconds_of([&] { text::decode_lossy_into(input, decoded); }));
        const bool as_expected = ill_formed == 0 ? decoded == input
                                                 : text::is_valid_utf8(decoded) &&
                                                       count_replacements(decoded) == ill_formed;
        if (!as_expected)
            throw std::runtime_error("decode_lossy gave an unexpected result for the " + name +
                                     " input");
        if (ill_formed == 0) {
            std::size_t valid = 0;
            scan_times.push_back(seconds_of([&] { valid = text::valid_utf8_prefix(input); }));
            if (valid != input.size())
                throw std::runtime_error("valid_utf8_prefix stopped short in the " + name +
                                         " input");
        }
        fresh_decode_times.push_back(seconds_of([&] {
            const std::string fresh = text::decode_lossy(input);
            escaped = fresh.data();
        }));
    }
    const auto gbps = [&](const std::vector<double>& times) {
        return static_cast<double>(input.size()) / median(times) / 1e9;
    };
    return {std::move(name), gbps(decode_times),
            scan_times.empty() ? std::nullopt : std::optional(gbps(scan_times)), gbps(memcpy_times),
            gbps(fresh_decode_times)};
}

}  // namespace

std::vector<DecodeFigures> measure_decoding(std::size_t size, int repetitions) {
    std::vector<DecodeFigures> figures;
    figures.push_back(measure("ASCII", ascii_text(size, 1), 0, repetitions));
    figures.push_back(measure("mixed UTF-8", mixed_utf8_text(size, 2), 0, repetitions));
    IllFormedText ill_formed = text_with_ill_formed_bytes(size, 3);
    figures.push_back(
        measure("ill-formed ~1/1000", ill_formed.bytes, ill_formed.ill_formed, repetitions));
    return figures;
}

}  // namespace intake::bench
