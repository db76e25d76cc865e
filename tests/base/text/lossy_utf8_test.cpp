/*
 * Checks the decoder that turns any bytes into valid UTF-8, putting U+FFFD where the input is
 * ill-formed. A table of named cases goes through every form of the decoder, so that they must
 * agree on content and size. A second test compares decode_lossy with the separate reference
 * decoder on a large set of generated strings. The last covers cut_sequence_at_end, which tells a
 * character cut short by the end of the text from bytes that could never become one.
 */
#include "base/text/lossy_utf8.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tests/base/text/reference_utf8.hpp"

namespace {

using intake::text::decode_lossy;
using intake::text::is_valid_utf8;

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

// One input with its expected decoding; what is only printed when a check fails. Valid input is
// written with decoded equal to bytes, which the validity check relies on.
struct Case {
    const char* what;
    std::string bytes;
    std::string decoded;
};

class LossyDecoding : public testing::TestWithParam<Case> {};

// A maximal subpart is a lead byte with the following bytes that fit it. E2 82 before x gives one
// replacement, as 82 fits E2. E0 80 80 gives three: E0 takes only A0 to BF next, so it is replaced
// alone, and then each 80 is a stray continuation.
TEST_P(LossyDecoding, ReplacesEachMaximalSubpartOnce) {
    const Case& c = GetParam();
    EXPECT_EQ(decode_lossy(c.bytes), c.decoded) << c.what;
    // Passes a temporary, so that an overload that reuses the storage of its argument is held to
    // the same result.
    EXPECT_EQ(decode_lossy(std::string(c.bytes)), c.decoded) << c.what << " (taken over)";
    // Starts with text in the buffer, so anything the call fails to clear shows up in the
    // comparison.
    std::string reused = "left over from an earlier, longer decoding";
    intake::text::decode_lossy_into(c.bytes, reused);
    EXPECT_EQ(reused, c.decoded) << c.what << " (into a used buffer)";
    // Decoding leaves valid text unchanged, and a replacement always alters ill-formed text, so
    // input is valid exactly when it equals its decoding.
    EXPECT_EQ(is_valid_utf8(c.bytes), c.bytes == c.decoded) << c.what;
    EXPECT_EQ(intake::text::decoded_lossy_size(c.bytes), c.decoded.size()) << c.what;
    std::string appended = "before:";
    // Unlike the call into a used buffer, appending must keep what is already there.
    intake::text::append_decoded_lossy(c.bytes, appended);
    EXPECT_EQ(appended, "before:" + c.decoded) << c.what << " (appended)";
}

INSTANTIATE_TEST_SUITE_P(
    ByteCases, LossyDecoding,
    testing::Values(Case{"empty", "", ""}, Case{"ascii", "plain text", "plain text"},
                    Case{"valid multibyte", "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
                         "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
                    Case{"windows line ends kept", "a\r\nb\r\n", "a\r\nb\r\n"},
                    Case{"byte-order mark kept", "\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},
                    Case{"NUL kept", std::string("a\0b", 3), std::string("a\0b", 3)},
                    Case{"41 FF 42",
                         "A\xFF"
                         "B",
                         "A" + R + "B"},
                    Case{"E2 82 then x: one replacement", "\xE2\x82x", R + "x"},
                    Case{"C0 80: two replacements", "\xC0\x80", R + R},
                    Case{"C1 BF", "\xC1\xBF", R + R},
                    Case{"lone continuation bytes", "\x80\xBF", R + R},
                    Case{"F5 to FF each one", "\xF5\xF8\xFE\xFF", R + R + R + R},
                    Case{"E0 needs A0..BF next", "\xE0\x80\x80", R + R + R},
                    Case{"E0 A0 cut short at end", "\xE0\xA0", R},
                    Case{"ED A0 80 is a surrogate", "\xED\xA0\x80", R + R + R},
                    Case{"ED 9F BF is the last before surrogates", "\xED\x9F\xBF", "\xED\x9F\xBF"},
                    Case{"F0 needs 90..BF next", "\xF0\x80\x80\x80", R + R + R + R},
                    Case{"F0 90 80 cut short before ASCII",
                         "\xF0\x90\x80"
                         "A",
                         R + "A"},
                    Case{"F4 90 is beyond U+10FFFF", "\xF4\x90\x80\x80", R + R + R + R},
                    Case{"F4 8F BF BF is U+10FFFF", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
                    Case{"two truncated sequences in a row", "\xE1\x80\xE2", R + R},
                    Case{"lead byte followed by a lead byte", "\xC3\xC3\xA9", R + "\xC3\xA9"},
                    Case{"invalid after a long ASCII run",
                         std::string(37, 'a') + "\x80" + std::string(9, 'b'),
                         std::string(37, 'a') + R + std::string(9, 'b')},
                    Case{"marker between invalid bytes", "\xFFNEW-ALARM-SCHEDULED\xC0",
                         R + "NEW-ALARM-SCHEDULED" + R}));

TEST(LossyDecodingExhaustive, MatchesPlainDecoderOnAllShortStringsOfInterestingBytes) {
    // Every string of up to three bytes over bytes that sit on the rule's boundaries.
    const unsigned char interesting[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0,
                                         0xBF, 0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xED,
                                         0xEE, 0xEF, 0xF0, 0xF1, 0xF4, 0xF5, 0xFF};
    std::vector<std::string> strings = {""};
    // Each round adds one of the 23 bytes to every string of the round before. Length runs to 4,
    // long enough for whole four-byte characters, which makes 1 + 23 + 529 + 12167 + 279841 =
    // 292561 strings with the empty one.
    for (int length = 1; length <= 4; ++length) {
        // New strings are gathered apart, since growing the vector while the loop walks it would
        // invalidate its iterators.
        std::vector<std::string> longer;
        for (const auto& s : strings) {
            // Skips the shorter strings, which were extended in earlier rounds; without this they
            // would be added again.
            if (static_cast<int>(s.size()) != length - 1)
                continue;
            for (const unsigned char b : interesting)
                longer.push_back(s + static_cast<char>(b));
        }
        strings.insert(strings.end(), longer.begin(), longer.end());
    }
    for (const auto& s : strings) {
        // An assertion that stops at the first mismatch, so one broken rule does not print
        // thousands of failures.
        ASSERT_EQ(decode_lossy(s), test_support::reference_decode(s)) << testing::PrintToString(s);
    }
}

// The count is how many bytes at the end start a character that more bytes could still complete.
// F0 9F 98 gives 3, as one more continuation would finish it. E0 80 gives 0, because 80 is outside
// the range E0 allows and nothing added later could mend it.
TEST(CutSequenceAtEnd, CountsOnlyTheStartOfACharacterTheEndCutShort) {
    const struct {
        std::string bytes;
        std::size_t cut;
    } cases[] = {
        {"", 0},
        {"abc", 0},
        {"a\xC3", 1},                 // 2-byte lead alone
        {"a\xC3\xA9", 0},             // whole
        {"\xE2", 1},                  // 3-byte lead alone
        {"\xE2\x82", 2},              // two of three
        {"\xE2\x82\xAC", 0},          // whole
        {"\xF0\x9F\x98", 3},          // three of four
        {"\xF0\x9F\x98\x80", 0},      // whole
        {"\xE0\x80", 0},              // E0 cannot take 80: no character begins here
        {"\xED\xA0", 0},              // a surrogate's start
        {"\xF4\x90", 0},              // beyond U+10FFFF
        {"\xF4\x8F", 2},              // the start of U+10FFFF
        {"\xFF", 0},                  // cannot lead
        {"\xC0", 0},                  // overlong lead
        {"\x80\x80\x80", 0},          // continuations without a lead
        {"\xC3\x80\x80", 0},          // a whole character, then a stray continuation
        {"\xF0\x9F\x98\x80\xF0", 1},  // a whole character, then a lead alone
    };
    for (const auto& c : cases)
        EXPECT_EQ(intake::text::cut_sequence_at_end(c.bytes), c.cut)
            << testing::PrintToString(c.bytes);
}

}  // namespace
