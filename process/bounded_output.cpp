#include "process/bounded_output.hpp"

#include <algorithm>
#include <utility>

#include "base/text/lossy_utf8.hpp"

namespace intake::process {

namespace {

bool is_continuation(unsigned char byte) {
    return (byte & 0xC0u) == 0x80u;
}

// How many continuation bytes (at most 3) open `bytes`: the rest of a character whose start was
// left out.
std::size_t leading_continuations(std::string_view bytes) {
    std::size_t count = 0;
    while (count < 3 && count < bytes.size() &&
           is_continuation(static_cast<unsigned char>(bytes[count]))) {
        ++count;
    }
    return count;
}

}  // namespace

bool StreamSummary::saw(std::string_view marker) const {
    return std::find(markers_seen.begin(), markers_seen.end(), marker) != markers_seen.end();
}

BoundedOutput::BoundedOutput(std::size_t limit, std::span<const std::string> markers)
    : head_limit_(std::max<std::size_t>(limit, 2) / 2),
      tail_limit_(std::max<std::size_t>(limit, 2) - std::max<std::size_t>(limit, 2) / 2),
      markers_(markers.begin(), markers.end()),
      seen_(markers.size(), false) {
    for (std::size_t i = 0; i < markers_.size(); ++i) {
        longest_marker_ = std::max(longest_marker_, markers_[i].size());
        // An empty marker is in every text, as a search of the whole text would find it.
        seen_[i] = markers_[i].empty();
    }
}

void BoundedOutput::seek_markers(std::string_view bytes) {
    if (longest_marker_ == 0 || bytes.empty())
        return;
    // A marker that began in an earlier piece ends within the first longest_marker_ - 1 bytes.
    const std::size_t keep = longest_marker_ - 1;
    seam_.assign(carry_);
    seam_.append(bytes.substr(0, std::min(bytes.size(), keep)));
    for (std::size_t i = 0; i < markers_.size(); ++i) {
        if (seen_[i])
            continue;
        if (seam_.find(markers_[i]) != std::string::npos ||
            bytes.find(markers_[i]) != std::string_view::npos) {
            seen_[i] = true;
        }
    }
    if (bytes.size() >= keep) {
        carry_.assign(bytes.substr(bytes.size() - keep));
    } else {
        carry_.append(bytes);
        if (carry_.size() > keep)
            carry_.erase(0, carry_.size() - keep);
    }
}

void BoundedOutput::append(std::string_view bytes) {
    total_ += bytes.size();
    seek_markers(bytes);
    if (head_.size() < head_limit_) {
        const std::size_t room = head_limit_ - head_.size();
        head_.append(bytes.substr(0, room));
        bytes.remove_prefix(std::min(room, bytes.size()));
    }
    if (bytes.empty())
        return;
    if (bytes.size() >= tail_limit_) {
        tail_.assign(bytes.substr(bytes.size() - tail_limit_));
        return;
    }
    tail_.append(bytes);
    // Dropping the front only once the tail has doubled keeps appends amortised O(1). (Written
    // without 2 * tail_limit_, which overflows for an unbounded limit.)
    if (tail_.size() > tail_limit_ && tail_.size() - tail_limit_ >= tail_limit_)
        tail_.erase(0, tail_.size() - tail_limit_);
}

StreamSummary BoundedOutput::summary() const {
    StreamSummary summary;
    summary.total_bytes = total_;
    summary.head_bytes = head_.size();
    const std::size_t tail_kept = std::min(tail_.size(), tail_limit_);
    summary.left_out_bytes = total_ - head_.size() - tail_kept;
    for (std::size_t i = 0; i < markers_.size(); ++i) {
        if (seen_[i])
            summary.markers_seen.push_back(markers_[i]);
    }
    return summary;
}

std::string BoundedOutput::take(StreamSummary& summary) {
    summary = this->summary();
    const std::size_t tail_kept = std::min(tail_.size(), tail_limit_);
    std::string tail = tail_.substr(tail_.size() - tail_kept);
    if (summary.left_out_bytes != 0) {
        const std::size_t cut_head = text::cut_sequence_at_end(head_);
        head_.resize(head_.size() - cut_head);
        const std::size_t cut_tail = leading_continuations(tail);
        tail.erase(0, cut_tail);
        summary.head_bytes = head_.size();
        summary.left_out_bytes += cut_head + cut_tail;
    }
    std::string kept = std::move(head_);
    kept += tail;
    head_.clear();
    tail_.clear();
    return kept;
}

std::string left_out_line(std::uint64_t bytes) {
    return "[... " + std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes") + " left out ...]";
}

std::string stream_text(std::string bytes, const StreamSummary& summary) {
    if (summary.complete())
        return text::decode_lossy(std::move(bytes));
    const std::string_view kept = bytes;
    const std::string_view head = kept.substr(0, std::min(summary.head_bytes, kept.size()));
    const std::string_view tail = kept.substr(head.size());
    const std::string line = left_out_line(summary.left_out_bytes);
    // Sized once: the text is the largest thing a check builds from a flood.
    std::string text;
    text.reserve(text::decoded_lossy_size(head) + line.size() + 2 + text::decoded_lossy_size(tail));
    text::append_decoded_lossy(head, text);
    text += '\n';
    text += line;
    text += '\n';
    text::append_decoded_lossy(tail, text);
    return text;
}

}  // namespace intake::process
