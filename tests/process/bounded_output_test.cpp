// What a run keeps of an output stream: the head and tail at the limit's edges whatever pieces
// the bytes arrive in, cuts on character boundaries, markers found over every byte, and the text
// a message shows.

#include "process/bounded_output.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "base/text/debug_quote.hpp"

namespace intake::process {
namespace {

struct Kept {
    std::string bytes;
    StreamSummary summary;
};

// Feeds the stream in pieces of `piece` bytes (the last may be shorter) and ends the collection.
Kept collect(std::string_view stream, std::size_t limit, std::size_t piece,
             const std::vector<std::string>& markers = {}) {
    BoundedOutput output(limit, markers);
    for (std::size_t at = 0; at < stream.size(); at += piece)
        output.append(stream.substr(at, piece));
    Kept kept;
    kept.bytes = output.take(kept.summary);
    return kept;
}

// The pieces a pipe may deliver: one byte at a time, odd sizes, and all at once.
constexpr std::array<std::size_t, 5> kPieceSizes = {1, 2, 3, 7, 1 << 20};

TEST(BoundedOutput, KeepsTheHeadAndTailAtTheLimitsEdgesWhateverThePieces) {
    struct Case {
        const char* what;
        std::string stream;
        std::size_t limit;
        std::string kept;
        std::size_t head_bytes;
        std::uint64_t left_out;
    };
    const std::string ten = "0123456789";
    const Case cases[] = {
        {"empty", "", 10, "", 0, 0},
        {"shorter than the head", "012", 10, "012", 3, 0},
        {"exactly the limit", ten, 10, ten, 5, 0},
        {"one byte past the limit", ten + "A", 10,
         "01234"
         "6789A",
         5, 1},
        {"far past the limit", ten + ten + ten, 10,
         "01234"
         "56789",
         5, 20},
        {"an odd limit keeps the extra byte at the end", ten + "AB", 11,
         "01234"
         "6789AB",
         5, 1},
        {"a limit below 2 keeps a byte at each end", ten, 1,
         "0"
         "9",
         1, 8},
        {"a limit of 0 too", ten, 0,
         "0"
         "9",
         1, 8},
    };
    for (const Case& c : cases) {
        for (const std::size_t piece : kPieceSizes) {
            SCOPED_TRACE(std::string(c.what) + ", pieces of " + std::to_string(piece));
            const Kept kept = collect(c.stream, c.limit, piece);
            EXPECT_EQ(kept.bytes, c.kept);
            EXPECT_EQ(kept.summary.head_bytes, c.head_bytes);
            EXPECT_EQ(kept.summary.left_out_bytes, c.left_out);
            EXPECT_EQ(kept.summary.total_bytes, c.stream.size());
            EXPECT_EQ(kept.summary.complete(), c.left_out == 0);
        }
    }
}

TEST(BoundedOutput, ALongStreamKeepsItsVeryEndAcrossManyAppends) {
    // Enough pieces for the tail to drop its front many times over.
    std::string stream;
    for (int i = 0; i < 20000; ++i)
        stream += std::to_string(i) + ",";
    for (const std::size_t piece : {1u, 5u, 333u, 4096u}) {
        SCOPED_TRACE(piece);
        const Kept kept = collect(stream, 1000, piece);
        EXPECT_EQ(kept.bytes, stream.substr(0, 500) + stream.substr(stream.size() - 500));
        EXPECT_EQ(kept.summary.left_out_bytes, stream.size() - 1000);
    }
}

TEST(BoundedOutput, CutsOnCharacterBoundariesAndCountsThePartsAsLeftOut) {
    const std::string euro = "\xE2\x82\xAC";
    const std::string smile = "\xF0\x9F\x98\x80";
    const std::string gap = "--------";
    // With a limit of 8 the head is the stream's first 4 bytes and the tail its last 4, less
    // what would cut a character.
    struct Case {
        const char* what;
        std::string stream;
        std::string head;
        std::string tail;
    };
    const Case cases[] = {
        {"head ends 1 byte into a 3-byte character", "abc" + euro + gap + "wxyz", "abc", "wxyz"},
        {"head ends 2 bytes into a 3-byte character", "ab" + euro + gap + "wxyz", "ab", "wxyz"},
        {"head ends 3 bytes into a 4-byte character", "a" + smile + gap + "wxyz", "a", "wxyz"},
        {"head ends on a whole character", "a" + euro + gap + "wxyz", "a" + euro, "wxyz"},
        {"tail starts 1 byte before a character's end", "abcd" + gap + euro + "xyz", "abcd", "xyz"},
        {"tail starts 3 bytes before a character's end", "abcd" + gap + smile + "z", "abcd", "z"},
        {"tail starts on a character", "abcd" + gap + "w" + euro, "abcd", "w" + euro},
        // Bytes that begin no well-formed sequence are no cut character: they stay, to be shown
        // as U+FFFD like anywhere else.
        {"head ends in a byte that cannot lead", "abc\xFF" + gap + "wxyz", "abc\xFF", "wxyz"},
        {"head ends in a lead and a byte that cannot follow it", "ab\xE0\x80" + gap + "wxyz",
         "ab\xE0\x80", "wxyz"},
    };
    for (const Case& c : cases) {
        for (const std::size_t piece : kPieceSizes) {
            SCOPED_TRACE(std::string(c.what) + ", pieces of " + std::to_string(piece));
            const Kept kept = collect(c.stream, 8, piece);
            EXPECT_EQ(text::debug_quoted(kept.bytes), text::debug_quoted(c.head + c.tail));
            EXPECT_EQ(kept.summary.head_bytes, c.head.size());
            EXPECT_EQ(kept.summary.left_out_bytes, c.stream.size() - c.head.size() - c.tail.size());
        }
    }
}

TEST(BoundedOutput, FindsMarkersAnywhereAlsoSplitAcrossPiecesAndLeftOut) {
    const std::string marker = "NEW-ALARM-SCHEDULED";
    const std::vector<std::string> markers = {marker, "MSYS-mangled"};
    // The marker at every position around the head's end, in the middle and around the tail's
    // start, fed in pieces that split it at every point.
    const std::string filler(100, '.');
    for (std::size_t at = 0; at <= filler.size(); ++at) {
        const std::string stream = filler.substr(0, at) + marker + filler.substr(at);
        for (const std::size_t piece : {1u, 2u, 5u, 18u, 19u, 20u, 1000u}) {
            SCOPED_TRACE("at " + std::to_string(at) + ", pieces of " + std::to_string(piece));
            const Kept kept = collect(stream, 40, piece, markers);
            EXPECT_TRUE(kept.summary.saw(marker));
            EXPECT_FALSE(kept.summary.saw("MSYS-mangled"));
        }
    }
    // A near miss is no find, however it is split.
    for (const std::size_t piece : {1u, 7u, 1000u}) {
        const Kept kept =
            collect("NEW-ALARM-SCHEDULE" + filler + "EW-ALARM-SCHEDULED", 10, piece, markers);
        EXPECT_FALSE(kept.summary.saw(marker)) << piece;
    }
}

TEST(BoundedOutput, AnEmptyMarkerIsInEveryStreamAndCostsNothing) {
    const std::vector<std::string> markers = {"", "x"};
    BoundedOutput output(4, markers);
    StreamSummary summary;
    output.take(summary);
    EXPECT_TRUE(summary.saw(""));
    EXPECT_FALSE(summary.saw("x"));
}

TEST(StreamText, ShowsTheHeadALeftOutLineAndTheTailDecoded) {
    struct Case {
        const char* what;
        std::string stream;
        std::size_t limit;
        std::string text;
    };
    const std::string R = "\xEF\xBF\xBD";
    const Case cases[] = {
        {"whole", "abc\r\n\xFF", 100, "abc\r\n" + R},
        {"cut", "head-" + std::string(50, '.') + "-tail", 10,
         "head-\n[... 50 bytes left out ...]\n-tail"},
        {"cut, with bytes that are not UTF-8 at both ends",
         "\xFF\xFF" + std::string(5, '.') + "\xC0\x80", 4,
         R + R + "\n[... 5 bytes left out ...]\n" + R + R},
        {"one byte left out", "abcdefghi", 8, "abcd\n[... 1 byte left out ...]\nfghi"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Kept kept = collect(c.stream, c.limit, 3);
        EXPECT_EQ(stream_text(std::move(kept.bytes), kept.summary), c.text);
    }
}

}  // namespace
}  // namespace intake::process
