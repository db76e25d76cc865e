#include "base/text/lossy_utf8.hpp"

#include <cstdint>
#include <cstring>

namespace intake::text {
namespace {

// Number of bytes a sequence led by this byte must have; 0 for a byte that cannot lead.
constexpr int sequence_length(unsigned char lead) {
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    return 0;
}

// The range allowed for the byte right after the lead; later bytes are always 80..BF.
constexpr bool second_byte_fits(unsigned char lead, unsigned char next) {
    switch (lead) {
        case 0xE0:
            return next >= 0xA0 && next <= 0xBF;
        case 0xED:
            return next >= 0x80 && next <= 0x9F;
        case 0xF0:
            return next >= 0x90 && next <= 0xBF;
        case 0xF4:
            return next >= 0x80 && next <= 0x8F;
        default:
            return next >= 0x80 && next <= 0xBF;
    }
}

constexpr bool is_continuation(unsigned char byte) {
    return byte >= 0x80 && byte <= 0xBF;
}

// At `pos` a sequence starts. Returns its length when well-formed (> 0), or minus the length
// of the maximal subpart to replace (< 0).
int classify(const unsigned char* data, std::size_t size, std::size_t pos) {
    const unsigned char lead = data[pos];
    const int need = sequence_length(lead);
    if (need == 1)
        return 1;
    if (need == 0)
        return -1;
    if (pos + 1 >= size || !second_byte_fits(lead, data[pos + 1]))
        return -1;
    for (int i = 2; i < need; ++i) {
        if (pos + i >= size || !is_continuation(data[pos + i]))
            return -i;
    }
    return need;
}

}  // namespace

std::size_t valid_utf8_prefix(std::string_view bytes) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t size = bytes.size();
    std::size_t pos = 0;
    while (pos < size) {
        // Skip ASCII runs a word at a time.
        while (pos + 8 <= size) {
            std::uint64_t word;
            std::memcpy(&word, data + pos, 8);
            if (word & 0x8080808080808080ULL)
                break;
            pos += 8;
        }
        if (pos >= size)
            break;
        if (data[pos] < 0x80) {
            ++pos;
            continue;
        }
        const int step = classify(data, size, pos);
        if (step < 0)
            return pos;
        pos += static_cast<std::size_t>(step);
    }
    return size;
}

std::size_t ill_formed_length(std::string_view bytes) {
    if (bytes.empty())
        return 0;
    const int step =
        classify(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), 0);
    return step < 0 ? static_cast<std::size_t>(-step) : 0;
}

std::size_t cut_sequence_at_end(std::string_view bytes) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t size = bytes.size();
    for (std::size_t back = 1; back <= 3 && back <= size; ++back) {
        const unsigned char byte = data[size - back];
        if (is_continuation(byte))
            continue;
        if (sequence_length(byte) <= static_cast<int>(back))
            return 0;  // complete, or no sequence at all
        // Cut short only if every byte so far fits: then classify stops at the end.
        return classify(data, size, size - back) == -static_cast<int>(back) ? back : 0;
    }
    return 0;
}

void append_decoded_lossy(std::string_view bytes, std::string& out) {
    walk_lossy(
        bytes, [&](std::string_view text) { out.append(text); },
        [&] { out.append(kReplacementUtf8); });
}

std::size_t decoded_lossy_size(std::string_view bytes) {
    std::size_t size = 0;
    walk_lossy(
        bytes, [&](std::string_view text) { size += text.size(); },
        [&] { size += kReplacementUtf8.size(); });
    return size;
}

void decode_lossy_into(std::string_view bytes, std::string& out) {
    if (is_valid_utf8(bytes)) {
        out.assign(bytes);
        return;
    }
    out.clear();
    // Each ill-formed byte grows to at most three; reserve for the usual case of few of them.
    out.reserve(bytes.size() + bytes.size() / 8 + 3);
    append_decoded_lossy(bytes, out);
}

std::string decode_lossy(std::string_view bytes) {
    std::string out;
    decode_lossy_into(bytes, out);
    return out;
}

std::string decode_lossy(std::string&& bytes) {
    if (is_valid_utf8(bytes))
        return std::move(bytes);
    return decode_lossy(std::string_view(bytes));
}

}  // namespace intake::text
