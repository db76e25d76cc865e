#pragma once

// A plain UTF-8 decoder written from the Unicode rules, one code point at a time, kept apart
// from the one under test so the two can be compared: tests and the fuzzer use it.

#include <string>
#include <string_view>

namespace test_support {

inline std::string reference_decode(std::string_view in) {
    const std::string replacement = "\xEF\xBF\xBD";
    std::string out;
    std::size_t i = 0;
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(in[k]); };
    while (i < in.size()) {
        const unsigned char lead = at(i);
        if (lead < 0x80) {
            out += static_cast<char>(lead);
            ++i;
            continue;
        }
        // How many continuation bytes follow this lead, and the range allowed for the first.
        int need = 0;
        unsigned low = 0x80, high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            need = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            need = 2;
            if (lead == 0xE0)
                low = 0xA0;
            if (lead == 0xED)
                high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            need = 3;
            if (lead == 0xF0)
                low = 0x90;
            if (lead == 0xF4)
                high = 0x8F;
        } else {
            out += replacement;
            ++i;
            continue;
        }
        std::size_t next = i + 1;
        int got = 0;
        while (got < need && next < in.size()) {
            const unsigned char byte = at(next);
            const bool fits =
                got == 0 ? (byte >= low && byte <= high) : (byte >= 0x80 && byte <= 0xBF);
            if (!fits)
                break;
            ++next;
            ++got;
        }
        if (got == need) {
            out.append(in.substr(i, next - i));
        } else {
            out += replacement;  // the maximal subpart: the lead and the bytes that fitted
        }
        i = next;
    }
    return out;
}

}  // namespace test_support
