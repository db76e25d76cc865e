#include "bench/inputs.hpp"

#include <array>
#include <string_view>

namespace intake::bench {
namespace {

// splitmix64: tiny, and good enough to scatter characters.
class Random {
  public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // In [low, high].
    std::uint32_t between(std::uint32_t low, std::uint32_t high) {
        return low + static_cast<std::uint32_t>(next() % (high - low + 1));
    }

  private:
    std::uint64_t state_;
};

constexpr std::size_t kLineLength = 80;

void append_ascii(std::string& out, Random& random) {
    // A line end now and then, as tool output has.
    if (random.between(0, kLineLength - 1) == 0) {
        out += '\n';
    } else {
        out += static_cast<char>(random.between(0x20, 0x7E));
    }
}

void append_utf8(std::string& out, std::uint32_t code_point) {
    if (code_point < 0x800) {
        out += static_cast<char>(0xC0 | (code_point >> 6));
    } else if (code_point < 0x10000) {
        out += static_cast<char>(0xE0 | (code_point >> 12));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code_point >> 18));
        out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    }
    out += static_cast<char>(0x80 | (code_point & 0x3F));
}

// One character of the mixed text, or ASCII when a longer one would not fit.
void append_mixed(std::string& out, std::size_t size, Random& random) {
    const std::uint32_t pick = random.between(0, 99);
    std::uint32_t code_point = 0;
    std::size_t length = 1;
    if (pick >= 87) {
        code_point = random.between(0x10000, 0x10FFFF);
        length = 4;
    } else if (pick >= 74) {
        code_point = random.between(0x800, 0xFFFF - 0x800);
        // Skip the surrogates, which UTF-8 must not encode.
        if (code_point >= 0xD800)
            code_point += 0x800;
        // U+FFFD stands only for what the decoder replaced, so that replacements can be counted.
        if (code_point == 0xFFFD)
            --code_point;
        length = 3;
    } else if (pick >= 60) {
        code_point = random.between(0x80, 0x7FF);
        length = 2;
    }
    if (length == 1 || out.size() + length > size) {
        append_ascii(out, random);
    } else {
        append_utf8(out, code_point);
    }
}

// Each one is a maximal ill-formed subpart when ASCII follows, so it decodes to one U+FFFD.
constexpr std::array<std::string_view, 5> kIllFormed = {
    "\xFF", "\x80", "\xC3", "\xE2\x82", "\xF0\x9F\x98",
};

}  // namespace

std::string ascii_text(std::size_t size, std::uint64_t seed) {
    Random random(seed);
    std::string out;
    out.reserve(size);
    while (out.size() < size)
        append_ascii(out, random);
    return out;
}

std::string mixed_utf8_text(std::size_t size, std::uint64_t seed) {
    Random random(seed);
    std::string out;
    out.reserve(size);
    while (out.size() < size)
        append_mixed(out, size, random);
    return out;
}

IllFormedText text_with_ill_formed_bytes(std::size_t size, std::uint64_t seed) {
    Random random(seed);
    IllFormedText text;
    std::string& out = text.bytes;
    out.reserve(size);
    std::size_t next_mark = random.between(500, 1500);
    while (out.size() < size) {
        // Room for the longest ill-formed sequence and the ASCII after it.
        if (out.size() >= next_mark && out.size() + 4 <= size) {
            out += kIllFormed[random.between(0, kIllFormed.size() - 1)];
            out += ' ';
            ++text.ill_formed;
            next_mark = out.size() + random.between(500, 1500);
        } else {
            append_mixed(out, size, random);
        }
    }
    return text;
}

}  // namespace intake::bench
