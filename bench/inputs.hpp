#pragma once

// The byte strings the benchmark feeds to the decoder and the flooding child writes: made from a
// seed, so every run measures the same bytes.

#include <cstddef>
#include <cstdint>
#include <string>

namespace intake::bench {

// Printable ASCII in lines of up to 80 characters.
std::string ascii_text(std::size_t size, std::uint64_t seed);

// Well-formed UTF-8: 60 % of the characters ASCII, the rest 2-, 3- and 4-byte sequences in
// about equal shares.
std::string mixed_utf8_text(std::size_t size, std::uint64_t seed);

struct IllFormedText {
    std::string bytes;
    std::size_t ill_formed = 0;  // sequences that decode to one U+FFFD each
};

// Mixed text as above with an ill-formed sequence every 1000 bytes on average (a stray byte, a
// lone continuation byte or a cut-short sequence), each followed by ASCII.
IllFormedText text_with_ill_formed_bytes(std::size_t size, std::uint64_t seed);

}  // namespace intake::bench
