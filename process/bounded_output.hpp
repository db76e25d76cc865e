#pragma once

// Bounds what a run keeps of each output stream: the first and the last part, a count of what
// was left out between them, and which markers passed by, sought over every byte as it streams
// in. A tool that writes without end therefore costs a fixed amount of memory, and a marker
// search gives the same answer as a search of the whole decoded stream would: markers are
// ASCII, and lossy decoding never changes, adds or removes an ASCII byte.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace intake::process {

// Bytes kept of each stream by default: the first half and the last half of this.
inline constexpr std::size_t kDefaultOutputLimit = std::size_t{1} << 20;

// What a stream carried, beside the bytes that were kept of it.
struct StreamSummary {
    std::uint64_t total_bytes = 0;  // every byte the stream carried
    // The kept bytes are [0, head_bytes) of the stream's start, then, when left_out_bytes is
    // not 0, the stream's end.
    std::size_t head_bytes = 0;
    std::uint64_t left_out_bytes = 0;
    std::vector<std::string> markers_seen;  // of the watched markers, those the stream held

    bool complete() const { return left_out_bytes == 0; }
    bool saw(std::string_view marker) const;
};

class BoundedOutput {
  public:
    // Keeps at most `limit` bytes (at least 2): the first limit / 2 and the last rest. Every
    // marker is sought over the whole stream, also across the pieces it arrives in.
    explicit BoundedOutput(std::size_t limit = kDefaultOutputLimit,
                           std::span<const std::string> markers = {});

    void append(std::string_view bytes);

    // The summary so far, without ending the collection.
    StreamSummary summary() const;

    // Ends the collection: the kept bytes, cut on character boundaries where bytes were left
    // out (a sequence cut by the limit counts as left out), and their summary.
    std::string take(StreamSummary& summary);

  private:
    void seek_markers(std::string_view bytes);

    std::size_t head_limit_;
    std::size_t tail_limit_;
    std::string head_;
    std::string tail_;  // grows to twice tail_limit_ before its front is dropped
    std::uint64_t total_ = 0;
    std::vector<std::string> markers_;
    std::vector<bool> seen_;
    std::size_t longest_marker_ = 0;
    std::string carry_;  // the last bytes seen, for a marker split across two pieces
    std::string seam_;   // carry_ and the start of the next piece; kept to reuse its storage
};

// The text of a kept stream for a message: lossy-decoded, and where bytes were left out, the
// head, a line "[... N bytes left out ...]", then the tail.
std::string stream_text(std::string bytes, const StreamSummary& summary);

// The line stream_text() puts between head and tail, without its line ends.
std::string left_out_line(std::uint64_t bytes);

}  // namespace intake::process
