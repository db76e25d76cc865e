// intake-bench: measures the suite against a plain C floor doing the same runs, what holding one
// run costs, the lossy decoder against memcpy, and the peak memory of collecting a flood of
// output. Run by hand; see --help.

#include <algorithm>
#include <charconv>
#include <exception>
#include <filesystem>
#include <iostream>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/text/path_text.hpp"
#include "base/this_process/environment.hpp"
#include "bench/decode_bench.hpp"
#include "bench/flood_suite.hpp"
#include "bench/peak_memory.hpp"
#include "bench/repeat_bench.hpp"
#include "bench/suite_bench.hpp"
#include "bench/supervisor_bench.hpp"
#include "bench/timing.hpp"
#include "checks/build_info.hpp"
#include "checks/tool_command.hpp"

namespace {

namespace fs = std::filesystem;
using namespace intake::bench;

constexpr int kExitAllMet = 0;
constexpr int kExitMissed = 1;
constexpr int kExitError = 2;

constexpr double kSuiteRatioTarget = 1.5;  // in wall time and in CPU time; 1.35 is next
constexpr double kDecodeShareTarget = 0.5;
constexpr double kPeakRatioTarget = 2.2;
constexpr double kMiB = 1024.0 * 1024.0;
constexpr double kFloodPeakTarget = 64 * kMiB;
constexpr double kOverrunTarget = 0.5;           // seconds past the time limit
constexpr double kRepeatRatioTarget = 1.35;      // in wall time and in CPU time
constexpr int kDefaultRepeatRounds = 200;        // without --rounds
constexpr int kRepeatPeakRounds[] = {10, 1000};  // the peak at the second within 10% of the first
constexpr double kRepeatPeakGrowthTarget = 1.1;

constexpr std::string_view kUsage =
    R"(usage: intake-bench [suite] [supervisor] [decode] [memory] [flood] [repeat] [--rounds N]
                    [--supervisor-pairs N] [--decode-reps N] [--decode-mib N] [--flood-mib N]
                    [--repeat-samples N]

Parts (all when none is named):
  suite   intake-checks against intake-bench-floor, a plain C program doing the same three
          runs of jex with nothing held, and against the same floor holding each run in a
          cgroup of its own (where one can be made), with 1 and 3 threads, each a process of
          its own; target: median suite / median plain floor <= 1.5 in wall and CPU time
  supervisor  what holding one run costs: the floor program (without arguments) started and
          ended through a supervisor of its run's own, as the suite runs jex, against the same
          started with posix_spawn and reaped with waitpid, in pairs; and the size of the
          supervisor program the suite carries; no target
  decode  intake::text::decode_lossy against memcpy on ASCII, mixed UTF-8 and text with
          ill-formed bytes; target: ASCII decoding at least half memcpy's speed
  memory  peak memory of collecting (and decoding) a tool's flood of output through
          process::run(); target: peak <= 2.2 x output
  flood   peak memory of the whole suite, three threads, against a tool that floods both
          streams without end until a 10 s and a 30 s time limit; targets: peak <= 64 MiB
          at both limits, and the suite ends within 0.5 s after the limit
  repeat  intake-checks --repeat N --threads 1 against intake-bench-floor doing the same N
          rounds of the three runs, each a process of its own, in alternation; and the
          suite's peak memory at 10 and at 1000 rounds; targets: median suite / median floor
          <= 1.35 in wall and CPU time, and the peak at 1000 rounds within 10% of that at 10

Options:
  --rounds N            timed rounds of the suite part (default 50), after one warm-up round;
                        the rounds of each run of the repeat part (default 200)
  --supervisor-pairs N  timed pairs of the supervisor part (default 500), after one warm-up pair
  --decode-reps N       timings per decoder input (default 10)
  --decode-mib N        size of each decoder input in MiB (default 64)
  --flood-mib N         total output of the flooding tool in MiB (default 256)
  --repeat-samples N    timed pairs of the repeat part (default 5), after one warm-up pair

The jex used is INTAKE_BIN_jex, else the one beside this program. Exit status: 0 when every
target is met, 1 when one is missed, 2 when the benchmark could not run.
)";

struct Options {
    std::set<std::string> parts;
    int rounds = 50;
    int supervisor_pairs = 500;
    int decode_reps = 10;
    int decode_mib = 64;
    int flood_mib = 256;
    int repeat_samples = 5;
    bool rounds_given = false;
};

bool parse_count(std::string_view text, int& into) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), into);
    return error == std::errc() && end == text.data() + text.size() && into > 0;
}

bool parse_options(const std::vector<std::string>& arguments, Options& options) {
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "suite" || argument == "supervisor" || argument == "decode" ||
            argument == "memory" || argument == "flood" || argument == "repeat") {
            options.parts.insert(argument);
            continue;
        }
        int* count = argument == "--rounds"             ? &options.rounds
                     : argument == "--supervisor-pairs" ? &options.supervisor_pairs
                     : argument == "--decode-reps"      ? &options.decode_reps
                     : argument == "--decode-mib"       ? &options.decode_mib
                     : argument == "--flood-mib"        ? &options.flood_mib
                     : argument == "--repeat-samples"   ? &options.repeat_samples
                                                        : nullptr;
        options.rounds_given = options.rounds_given || argument == "--rounds";
        if (count == nullptr || i + 1 == arguments.size() || !parse_count(arguments[++i], *count)) {
            std::cerr << "intake-bench: unexpected or incomplete argument \"" << argument
                      << "\"\n\n"
                      << kUsage;
            return false;
        }
    }
    if (options.parts.empty())
        options.parts = {"suite", "supervisor", "decode", "memory", "flood", "repeat"};
    return true;
}

const char* verdict(bool met) {
    return met ? "met" : "MISSED";
}

std::string mib(double bytes) {
    return fixed(bytes / kMiB, 1) + " MiB";
}

// The wall and CPU medians and their ratios to the floor's.
std::vector<std::string> figure_cells(const ProgramFigures& program, const ProgramFigures& floor) {
    return {fixed(program.wall_ms, 2), fixed(program.cpu_ms, 2),
            fixed(program.wall_ms / floor.wall_ms, 3), fixed(program.cpu_ms / floor.cpu_ms, 3)};
}

bool report_suite(const SuiteBenchSetup& setup) {
    std::cout << "\n== The suite against the plain C floor (" << setup.rounds
              << " rounds, each program a process of its own, medians in ms; CPU = user + "
                 "system time of the program and its children)\n";
    const SuiteMeasurement measurement = measure_suite(setup, std::cout);
    std::vector<std::vector<std::string>> rows = {{"threads", "program", "wall", "CPU",
                                                   "wall/plain floor", "CPU/plain floor", "target",
                                                   "status"}};
    bool all_met = true;
    for (const SuiteFigures& figures : measurement.figures) {
        const std::string threads = std::to_string(figures.threads);
        const bool met = figures.suite.wall_ms / figures.plain_floor.wall_ms <= kSuiteRatioTarget &&
                         figures.suite.cpu_ms / figures.plain_floor.cpu_ms <= kSuiteRatioTarget;
        all_met = all_met && met;
        std::vector<std::string> suite_row{threads, "intake-checks"};
        for (std::string& cell : figure_cells(figures.suite, figures.plain_floor))
            suite_row.push_back(std::move(cell));
        suite_row.push_back("<= " + fixed(kSuiteRatioTarget, 2) + " both");
        suite_row.push_back(verdict(met));
        rows.push_back(std::move(suite_row));

        std::vector<std::string> plain_row{threads, "plain floor"};
        for (std::string& cell : figure_cells(figures.plain_floor, figures.plain_floor))
            plain_row.push_back(std::move(cell));
        plain_row.insert(plain_row.end(), {"-", "-"});
        rows.push_back(std::move(plain_row));

        std::vector<std::string> held_row{threads, "held floor"};
        if (figures.held_floor) {
            for (std::string& cell : figure_cells(*figures.held_floor, figures.plain_floor))
                held_row.push_back(std::move(cell));
        } else {
            held_row.insert(held_row.end(), {"unavailable", "-", "-", "-"});
        }
        held_row.insert(held_row.end(), {"-", "-"});
        rows.push_back(std::move(held_row));
    }
    print_table(std::cout, rows);
    for (const SuiteFigures& figures : measurement.figures) {
        std::cout << "  " << figures.threads << " thread" << (figures.threads == 1 ? "" : "s")
                  << ", the suite over the plain floor within each round (median): wall "
                  << fixed(figures.paired_ratio.wall, 3) << ", CPU "
                  << fixed(figures.paired_ratio.cpu, 3) << '\n';
    }
    if (!measurement.held_floor_unavailable.empty())
        std::cout << "  held floor unavailable: " << measurement.held_floor_unavailable;
    return all_met;
}

void report_supervisor(const fs::path& program, int pairs) {
    std::cout << "\n== Holding one run: " << program.filename().string()
              << " started and ended through its own supervisor against a plain posix_spawn and "
                 "waitpid ("
              << pairs << " pairs, medians in ms; CPU = user + system time of this thread and "
              << "its children)\n";
    const SupervisorFigures figures = measure_supervisor(program, pairs);
    print_table(std::cout,
                {{"run", "wall", "CPU"},
                 {"plain", fixed(figures.plain_wall_ms, 3), fixed(figures.plain_cpu_ms, 3)},
                 {"held, more than plain", fixed(figures.extra_wall_ms, 3),
                  fixed(figures.extra_cpu_ms, 3)}});
    std::cout << "  the supervisor's image: " << figures.image_bytes << " bytes\n";
}

bool report_decoding(const Options& options) {
    const std::size_t size = static_cast<std::size_t>(options.decode_mib) * 1024 * 1024;
    std::cout << "\n== decode_lossy against memcpy (" << options.decode_mib
              << " MiB each, median of " << options.decode_reps << ", GB/s = 10^9 bytes/s)\n";
    const std::vector<DecodeFigures> figures = measure_decoding(size, options.decode_reps);
    std::vector<std::vector<std::string>> rows = {{"input", "decode into", "valid_utf8_prefix",
                                                   "memcpy", "decode to new", "decode into/memcpy",
                                                   "decode to new/memcpy", "target", "status"}};
    bool all_met = true;
    for (const DecodeFigures& row : figures) {
        const double share = row.decode_gbps / row.memcpy_gbps;
        const bool targeted = row.input == "ASCII";
        const bool met = !targeted || share >= kDecodeShareTarget;
        all_met = all_met && met;
        rows.push_back(
            {row.input, fixed(row.decode_gbps, 2), row.scan_gbps ? fixed(*row.scan_gbps, 2) : "-",
             fixed(row.memcpy_gbps, 2), fixed(row.fresh_decode_gbps, 2), fixed(share, 3),
             fixed(row.fresh_decode_gbps / row.memcpy_gbps, 3),
             targeted ? ">= " + fixed(kDecodeShareTarget, 2) : "-", targeted ? verdict(met) : "-"});
    }
    print_table(std::cout, rows);
    std::cout
        << "  memcpy and \"decode into\" (decode_lossy_into) write into buffers written before;\n"
           "  \"decode to new\" (decode_lossy) also pays for a fresh string's first touch of its "
           "pages.\n";
    return all_met;
}

bool report_memory(const Options& options, const fs::path& self, const fs::path& flood) {
    const std::uint64_t total = static_cast<std::uint64_t>(options.flood_mib) * 1024 * 1024;
    std::cout << "\n== Peak memory of collecting a flood of " << options.flood_mib
              << " MiB through process::run() (peak resident set of the measuring process)\n";
    std::vector<std::vector<std::string>> rows = {{"flood", "output", "start", "peak",
                                                   "peak/output", "(peak-start)/output", "target",
                                                   "status"}};
    bool all_met = true;
    for (std::size_t i = 0; i < flood_variants().size(); ++i) {
        const PeakFigures peak = measure_peak(self, flood, i, total);
        const double ratio =
            static_cast<double>(peak.peak_bytes) / static_cast<double>(peak.output_bytes);
        const double above = static_cast<double>(peak.peak_bytes - peak.start_bytes) /
                             static_cast<double>(peak.output_bytes);
        const bool met = ratio <= kPeakRatioTarget;
        all_met = all_met && met;
        rows.push_back(
            {std::string(flood_variants()[i].name), mib(static_cast<double>(peak.output_bytes)),
             mib(static_cast<double>(peak.start_bytes)), mib(static_cast<double>(peak.peak_bytes)),
             fixed(ratio, 3), fixed(above, 3), "<= " + fixed(kPeakRatioTarget, 2), verdict(met)});
    }
    print_table(std::cout, rows);
    return all_met;
}

bool report_flood_suite(const fs::path& self, const fs::path& bin) {
    std::cout << "\n== The whole suite (3 threads) against a tool flooding both streams until "
                 "the time limit (peak resident set of intake-checks)\n";
    std::vector<std::vector<std::string>> rows = {
        {"limit", "peak", "target", "ended after", "past the limit", "target", "status"}};
    bool all_met = true;
    for (const int limit : {10, 30}) {
        const FloodSuiteFigures figures =
            measure_flood_suite(self, bin / "intake-checks", bin / "intake-bench-flood", limit);
        const double overrun = figures.elapsed_seconds - limit;
        const bool met = static_cast<double>(figures.peak_bytes) <= kFloodPeakTarget &&
                         overrun <= kOverrunTarget;
        all_met = all_met && met;
        rows.push_back({std::to_string(limit) + " s", mib(static_cast<double>(figures.peak_bytes)),
                        "<= " + mib(kFloodPeakTarget), fixed(figures.elapsed_seconds, 3) + " s",
                        fixed(overrun, 3) + " s", "<= " + fixed(kOverrunTarget, 1) + " s",
                        verdict(met)});
    }
    print_table(std::cout, rows);
    return all_met;
}

bool report_repeat(const SuiteBenchSetup& setup, const fs::path& self, int rounds, int samples) {
    std::cout << "\n== intake-checks --repeat " << rounds
              << " --threads 1 against the plain C floor doing the same " << rounds
              << " rounds of three runs (" << samples
              << " pairs, medians in ms; CPU = user + system time of the program and its "
                 "children)\n";
    const RepeatFigures figures = measure_repeat(setup, rounds, samples, std::cout);
    const double wall = figures.suite.wall_ms / figures.plain_floor.wall_ms;
    const double cpu = figures.suite.cpu_ms / figures.plain_floor.cpu_ms;
    const bool fast = wall <= kRepeatRatioTarget && cpu <= kRepeatRatioTarget;
    std::vector<std::vector<std::string>> rows = {
        {"program", "wall", "CPU", "wall/plain floor", "CPU/plain floor", "target", "status"}};
    std::vector<std::string> suite_row{"intake-checks"};
    for (std::string& cell : figure_cells(figures.suite, figures.plain_floor))
        suite_row.push_back(std::move(cell));
    suite_row.insert(suite_row.end(),
                     {"<= " + fixed(kRepeatRatioTarget, 2) + " both", verdict(fast)});
    rows.push_back(std::move(suite_row));
    std::vector<std::string> floor_row{"plain floor"};
    for (std::string& cell : figure_cells(figures.plain_floor, figures.plain_floor))
        floor_row.push_back(std::move(cell));
    floor_row.insert(floor_row.end(), {"-", "-"});
    rows.push_back(std::move(floor_row));
    print_table(std::cout, rows);
    std::cout << "  the suite over the plain floor within each pair (median): wall "
              << fixed(figures.paired_ratio.wall, 3) << ", CPU "
              << fixed(figures.paired_ratio.cpu, 3) << "; per run of jex: suite "
              << fixed(figures.suite.wall_ms / (3.0 * rounds), 3) << " ms, floor "
              << fixed(figures.plain_floor.wall_ms / (3.0 * rounds), 3) << " ms of wall time\n";

    std::cout << "\n== Peak memory of intake-checks --repeat N --threads 1 (its own VmHWM, the "
                 "median of three runs)\n";
    std::vector<RepeatPeak> peaks;
    // A run now and then peaks higher than the others at any count: the median of three.
    for (const int peak_rounds : kRepeatPeakRounds) {
        std::vector<RepeatPeak> tries;
        for (int i = 0; i < 3; ++i)
            tries.push_back(measure_repeat_peak(self, setup.intake_checks, setup.jex, peak_rounds));
        std::sort(tries.begin(), tries.end(), [](const RepeatPeak& a, const RepeatPeak& b) {
            return a.suite_peak_bytes < b.suite_peak_bytes;
        });
        peaks.push_back(tries[1]);
    }
    const double growth = static_cast<double>(peaks.back().suite_peak_bytes) /
                          static_cast<double>(peaks.front().suite_peak_bytes);
    const bool flat = growth <= kRepeatPeakGrowthTarget;
    std::vector<std::vector<std::string>> peak_rows = {
        {"rounds", "peak", "measuring process", "over the first", "target", "status"}};
    for (std::size_t i = 0; i < peaks.size(); ++i) {
        const bool last = i + 1 == peaks.size();
        peak_rows.push_back(
            {std::to_string(peaks[i].rounds), mib(static_cast<double>(peaks[i].suite_peak_bytes)),
             mib(static_cast<double>(peaks[i].measurer_peak_bytes)),
             fixed(static_cast<double>(peaks[i].suite_peak_bytes) /
                       static_cast<double>(peaks.front().suite_peak_bytes),
                   3),
             last ? "<= " + fixed(kRepeatPeakGrowthTarget, 2) : "-", last ? verdict(flat) : "-"});
    }
    print_table(std::cout, peak_rows);
    return fast && flat;
}

int run(const std::vector<std::string>& arguments) {
    if (!arguments.empty() && arguments.front() == kPeakChildOption) {
        return peak_child_main(std::span(arguments).subspan(1));
    }
    if (!arguments.empty() && arguments.front() == kFloodSuiteChildOption) {
        return flood_suite_child_main(std::span(arguments).subspan(1));
    }
    if (!arguments.empty() && arguments.front() == kRepeatPeakChildOption) {
        return repeat_peak_child_main(std::span(arguments).subspan(1));
    }
    if (!arguments.empty() && (arguments.front() == "--help" || arguments.front() == "-h")) {
        std::cout << kUsage;
        return kExitAllMet;
    }
    Options options;
    if (!parse_options(arguments, options))
        return kExitError;

    auto self = intake::this_process::current_executable();
    if (!self) {
        std::cerr << "intake-bench: cannot find this program: " << self.error().display() << '\n';
        return kExitError;
    }
    const fs::path bin = self.value().parent_path();
    // The floor starts jex directly, so a wrapper would make the suite alone slower.
    const std::string wrapper =
        intake::checks::wrapper_variable_name(intake::checks::build_info::kTargetTriple);
    if (intake::this_process::get_env(wrapper)) {
        std::cerr << "intake-bench: unset " << wrapper << ": the floor does not use it\n";
        return kExitError;
    }
    std::string jex = intake::text::path_to_utf8(bin / "jex");
    if (auto chosen = intake::this_process::get_env("INTAKE_BIN_jex"))
        jex = *chosen;

    std::cout << "intake-bench: " << std::thread::hardware_concurrency()
              << " hardware threads; jex: " << jex << '\n';
    bool all_met = true;
    const SuiteBenchSetup setup{
        options.rounds, bin / "intake-checks", bin / "intake-bench-floor", jex,
        intake::checks::settings_text(intake::checks::build_info::kToolPath)};
    if (options.parts.count("suite") != 0)
        all_met = report_suite(setup) && all_met;
    if (options.parts.count("supervisor") != 0)
        report_supervisor(bin / "intake-bench-floor", options.supervisor_pairs);
    if (options.parts.count("decode") != 0)
        all_met = report_decoding(options) && all_met;
    if (options.parts.count("memory") != 0)
        all_met = report_memory(options, self.value(), bin / "intake-bench-flood") && all_met;
    if (options.parts.count("flood") != 0)
        all_met = report_flood_suite(self.value(), bin) && all_met;
    if (options.parts.count("repeat") != 0) {
        const int rounds = options.rounds_given ? options.rounds : kDefaultRepeatRounds;
        all_met = report_repeat(setup, self.value(), rounds, options.repeat_samples) && all_met;
    }

    std::cout << '\n' << (all_met ? "every target met" : "a target was MISSED") << '\n';
    return all_met ? kExitAllMet : kExitMissed;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::exception& error) {
        std::cerr << "intake-bench: " << error.what() << '\n';
        return kExitError;
    }
}
