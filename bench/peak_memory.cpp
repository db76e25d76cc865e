#include "bench/peak_memory.hpp"

#include <array>
#include <iostream>
#include <limits>
#include <sstream>
#include <stdexcept>

#include "base/text/lossy_utf8.hpp"
#include "base/text/path_text.hpp"
#include "bench/child.hpp"
#include "process/command.hpp"

namespace intake::bench {
namespace {

constexpr std::array<FloodVariant, 5> kVariants = {{
    {"stdout only, kept raw", 100, false, Decoding::None},
    {"half on each stream, kept raw", 50, false, Decoding::None},
    {"stderr only, decoded", 0, false, Decoding::Stderr},
    {"half on each stream, both decoded", 50, false, Decoding::Both},
    {"stderr only, ill-formed, decoded", 0, true, Decoding::Stderr},
}};

// The decoded text is kept beside the raw bytes, as a check keeps both until it ends.
struct Collected {
    ProgramRun outcome;
    std::string stdout_text;
    std::string stderr_text;
};

bool decoded_as_expected(const std::string& raw, const std::string& text, bool ill_formed) {
    return ill_formed ? text.size() > raw.size() && text::is_valid_utf8(text) : text == raw;
}

}  // namespace

std::span<const FloodVariant> flood_variants() {
    return kVariants;
}

PeakFigures measure_peak(const std::filesystem::path& self, const std::filesystem::path& flood,
                         std::size_t variant, std::uint64_t total_bytes) {
    std::istringstream reported = run_measuring_child(
        self,
        {std::string(kPeakChildOption), std::to_string(variant), std::to_string(total_bytes),
         text::path_to_utf8(flood)},
        "the measuring process for \"" + std::string(kVariants[variant].name) + "\"");
    PeakFigures figures;
    figures.output_bytes = total_bytes;
    if (!(reported >> figures.start_bytes >> figures.peak_bytes))
        throw std::runtime_error("the measuring process reported no peak");
    return figures;
}

int peak_child_main(std::span<const std::string> arguments) {
    if (arguments.size() != 3) {
        std::cerr << "intake-bench: " << kPeakChildOption << " takes VARIANT BYTES FLOOD\n";
        return 2;
    }
    const std::size_t index = std::stoul(arguments[0]);
    if (index >= kVariants.size()) {
        std::cerr << "intake-bench: no flood variant " << index << '\n';
        return 2;
    }
    const FloodVariant& variant = kVariants[index];
    const std::uint64_t total = std::stoull(arguments[1]);
    const std::uint64_t to_stdout = total * static_cast<std::uint64_t>(variant.stdout_share) / 100;
    const std::uint64_t to_stderr = total - to_stdout;

    const Result<std::uint64_t> start = own_peak_rss_bytes();
    if (!start) {
        std::cerr << "intake-bench: " << start.error().display() << '\n';
        return 1;
    }
    // Measures collection of the whole output, so nothing is left out.
    process::RunDescription flood{
        .program = arguments[2],
        .arguments = {std::to_string(to_stdout), std::to_string(to_stderr)},
        .output_limit = std::numeric_limits<std::size_t>::max()};
    if (variant.ill_formed)
        flood.arguments.push_back("--ill-formed");
    this_process::ProcessLifetime process;
    Result<ProgramRun> outcome = run_program(process, flood);
    if (!outcome) {
        std::cerr << "intake-bench: the flood failed: " << outcome.error().display() << '\n';
        return 1;
    }
    Collected collected{std::move(outcome).value(), {}, {}};
    const ProgramRun& raw = collected.outcome;
    if (!raw.status.success() || raw.stdout_bytes.size() != to_stdout ||
        raw.stderr_bytes.size() != to_stderr) {
        std::cerr << "intake-bench: the flood ended with " << raw.status.debug() << " after "
                  << raw.stdout_bytes.size() << " + " << raw.stderr_bytes.size() << " bytes\n";
        return 1;
    }
    if (variant.decoding != Decoding::None)
        collected.stderr_text = text::decode_lossy(raw.stderr_bytes);
    if (variant.decoding == Decoding::Both)
        collected.stdout_text = text::decode_lossy(raw.stdout_bytes);
    if ((variant.decoding != Decoding::None &&
         !decoded_as_expected(raw.stderr_bytes, collected.stderr_text, variant.ill_formed)) ||
        (variant.decoding == Decoding::Both &&
         !decoded_as_expected(raw.stdout_bytes, collected.stdout_text, variant.ill_formed))) {
        std::cerr << "intake-bench: decoding the flood gave an unexpected result\n";
        return 1;
    }
    const Result<std::uint64_t> peak = own_peak_rss_bytes();
    if (!peak) {
        std::cerr << "intake-bench: " << peak.error().display() << '\n';
        return 1;
    }
    std::cout << start.value() << ' ' << peak.value() << '\n';
    return std::cout.flush() ? 0 : 1;
}

}  // namespace intake::bench
