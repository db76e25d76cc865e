// The suite against tools that flood their output or write what a terminal would obey, each a
// small shell script: the verdicts stay exact, the messages show a bounded head and tail cut on
// character boundaries, the suite's memory stays bounded, and no home is left.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/text/lossy_utf8.hpp"
#include "process/bounded_output.hpp"
#include "tests/checks/suite_e2e.hpp"
#include "tests/support/file_bytes.hpp"

namespace suite_e2e {
namespace {

const std::string kEsc = "\x1b";
constexpr std::size_t kHalf = intake::process::kDefaultOutputLimit / 2;
constexpr std::uint64_t kMiB = 1024 * 1024;

// The suite, its three tools and their helpers together stay far below this whatever the tools
// write: each stream keeps 1 MiB, escaping and decoding a small multiple of that.
constexpr long kPeakBoundKiB = 64 * 1024;

// A sanitizer's shadow memory and quarantine inflate every figure: the bound is for real builds.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kPeakMeasured = false;
#else
constexpr bool kPeakMeasured = true;
#endif

const std::string kTimedOutStart =
    "spawn jex: Custom { kind: TimedOut, error: \"the run exceeded 1 s and was killed";

std::string times(std::size_t count, const std::string& piece) {
    std::string out;
    out.reserve(count * piece.size());
    for (std::size_t i = 0; i < count; ++i)
        out += piece;
    return out;
}

// A stream's text as a message shows it when the middle was left out.
std::string cut(const std::string& head, std::uint64_t left_out, const std::string& tail) {
    return head + "\n" + intake::process::left_out_line(left_out) + "\n" + tail;
}

// The largest peak of any process this one has waited for (the suite, with the tools it waited
// for folded in), in KiB: it bounds the run just reaped from above.
long children_peak_kib() {
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_maxrss;
}

class HostileToolTest : public SuiteEndToEnd {
  protected:
    // Runs the suite against a tool that is this shell script.
    // A tool that ends is given time enough to write gigabytes; one that floods without end is
    // cut off after 1 s.
    SuiteRun run_script(const std::string& script, std::vector<std::string> args,
                        const std::string& format = "json", const std::string& time_limit = "1") {
        const fs::path tool = scratch() / "jex";
        test_support::write_file_bytes(tool, "#!/bin/sh\n" + script + "\n");
        fs::permissions(tool, fs::perms::owner_all);
        args.insert(args.begin(), {"--format", format});
        return run_suite(args,
                         {{"INTAKE_BIN_jex", tool.string()}, {"INTAKE_RUN_TIMEOUT", time_limit}});
    }
};

struct HostileCase {
    const char* what;
    std::string script;
    std::vector<std::string> args;
    // The message of each check that runs, exact.
    std::function<std::map<std::string, std::string>()> messages;
    // Instead, when set: every check fails with a message that starts so.
    std::string every_message_starts = "";
};

void PrintTo(const HostileCase& c, std::ostream* out) {
    *out << c.what;
}

class SuiteAgainstHostileTool : public HostileToolTest,
                                public testing::WithParamInterface<HostileCase> {};

TEST_P(SuiteAgainstHostileTool, VerdictMessageMemoryAndHomesStayInBounds) {
    const HostileCase& c = GetParam();
    const SuiteRun run =
        run_script(c.script, c.args, "json", c.every_message_starts.empty() ? "60" : "1");
    if (kPeakMeasured) {
        EXPECT_LE(children_peak_kib(), kPeakBoundKiB);
    }
    EXPECT_EQ(run.exit_code, 101) << run.err;
    EXPECT_TRUE(temp_base_is_empty()) << "an isolated home was left behind";
    ASSERT_FALSE(run.lines.empty()) << run.err;
    EXPECT_FALSE(run.lines.back().contains("name")) << "no closing line";

    if (!c.every_message_starts.empty()) {
        for (const char* name : kCheckNames) {
            const JsonObject line = run.check(name);
            EXPECT_EQ(line.contains("outcome") ? line.at("outcome") : "(missing)", "failed")
                << name;
            EXPECT_TRUE(line.contains("message") &&
                        line.at("message").starts_with(c.every_message_starts))
                << name << ": " << run.out.substr(0, 600);
        }
        return;
    }
    const auto messages = c.messages();
    EXPECT_EQ(run.names().size(), messages.size()) << run.out.substr(0, 600);
    for (const auto& [name, message] : messages) {
        const JsonObject line = run.check(name);
        if (message.empty()) {
            EXPECT_EQ(line.contains("outcome") ? line.at("outcome") : "(missing)", "passed")
                << name << ": "
                << (line.contains("message") ? line.at("message").substr(0, 600) : "");
            continue;
        }
        EXPECT_EQ(line.contains("outcome") ? line.at("outcome") : "(missing)", "failed") << name;
        const std::string shown = line.contains("message") ? line.at("message") : "(missing)";
        // Compared in pieces: a difference in megabytes of text is unreadable whole.
        EXPECT_EQ(shown.size(), message.size()) << name;
        const auto [differs, _] =
            std::mismatch(shown.begin(), shown.end(), message.begin(), message.end());
        const std::size_t at = static_cast<std::size_t>(differs - shown.begin());
        EXPECT_EQ(at, shown.size()) << name << ": first difference at byte " << at << ", shown "
                                    << shown.substr(at > 80 ? at - 80 : 0, 200) << "\nexpected "
                                    << message.substr(at > 80 ? at - 80 : 0, 200);
    }
}

const std::string kStdinFailed = "expected success; status=ExitStatus(ExitStatus(1)) stdout=";
const std::string kRejectionMissing = "expected rejection diagnostic; stderr=";
const std::string kNotRejected = "expected non-zero exit; stderr=";

// A shell command that writes `count` bytes of octal byte `octal` (as tr names it).
std::string flood(std::uint64_t count, const std::string& octal) {
    return "head -c " + std::to_string(count) + " /dev/zero | tr '\\0' '\\" + octal + "'";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SuiteAgainstHostileTool,
    testing::Values(
        HostileCase{"endless flood on stdout", "exec yes", {"--threads", "3"}, {}, kTimedOutStart},
        HostileCase{
            "endless flood on stderr", "exec yes >&2", {"--threads", "3"}, {}, kTimedOutStart},
        HostileCase{"endless flood on both streams",
                    "cat /dev/zero >&2 &\nexec cat /dev/zero",
                    {"--threads", "3"},
                    {},
                    kTimedOutStart},
        HostileCase{"2 GiB on stdout, then exit",
                    "printf first\ndd if=/dev/zero bs=1M count=2048 status=none\n"
                    "printf 'last\\n'\nexit 1",
                    {"--exact", "stdin_body_accepted"},
                    [] {
                        const std::string zeros(kHalf - 5, '\0');
                        return std::map<std::string, std::string>{
                            {"stdin_body_accepted",
                             kStdinFailed +
                                 cut("first" + zeros, 2048 * kMiB + 10 - 2 * kHalf,
                                     zeros + "last\n") +
                                 " stderr="}};
                    }},
        HostileCase{"64 MiB of 0x01, then exit",
                    flood(64 * kMiB, "001") + " >&2\nexit 1",
                    {"--exact", "positional_mangled_body_rejected"},
                    [] {
                        const std::string ones(kHalf, '\x01');
                        return std::map<std::string, std::string>{
                            {"positional_mangled_body_rejected",
                             kRejectionMissing + cut(ones, 63 * kMiB, ones)}};
                    }},
        HostileCase{"64 MiB of 0xFF, then exit",
                    flood(64 * kMiB, "377") + " >&2\nexit 1",
                    {"--exact", "positional_mangled_body_rejected"},
                    [] {
                        const std::string replaced = times(kHalf, R);
                        return std::map<std::string, std::string>{
                            {"positional_mangled_body_rejected",
                             kRejectionMissing + cut(replaced, 63 * kMiB, replaced)}};
                    }},
        HostileCase{"1 MiB of ESC after a fake summary, then exit",
                    "printf '\\033[2J\\033[Hchecks: 3 passed, 0 failed\\n\\r' >&2\n" +
                        flood(kMiB, "033") + " >&2\nprintf '\\177\\302\\233end' >&2\nexit 1",
                    {"--exact", "positional_mangled_body_rejected"},
                    [] {
                        const std::string start = "\x1b[2J\x1b[Hchecks: 3 passed, 0 failed\n\r";
                        const std::string end =
                            "\x7f\xc2\x9b"
                            "end";
                        const std::uint64_t total = start.size() + kMiB + end.size();
                        return std::map<std::string, std::string>{
                            {"positional_mangled_body_rejected",
                             kRejectionMissing + cut(start + times(kHalf - start.size(), kEsc),
                                                     total - 2 * kHalf,
                                                     times(kHalf - end.size(), kEsc) + end)}};
                    }},
        // 13 bytes a line: the head's end falls 2 bytes into a euro sign and the tail's start
        // 1 byte before the end of one; both partial signs count as left out.
        HostileCase{
            "3 MB of euro signs, then exit",
            "yes '\342\202\254\342\202\254\342\202\254\342\202\254' | head -c 3000000 >&2\n"
            "exit 1",
            {"--exact", "positional_mangled_body_rejected"},
            [] {
                const std::string euros = times(4, "\xE2\x82\xAC") + "\n";
                const std::string stream = times(3000000 / 13 + 1, euros).substr(0, 3000000);
                const std::string head = stream.substr(0, kHalf - 2);
                const std::string tail = stream.substr(3000000 - kHalf + 1);
                return std::map<std::string, std::string>{
                    {"positional_mangled_body_rejected",
                     kRejectionMissing + cut(head, 3000000 - head.size() - tail.size(), tail)}};
            }},
        // The markers are sought over every byte, also those left out and across the seams.
        HostileCase{"markers only where bytes are left out",
                    flood(700000, "141") + " >&2\nprintf NEW-ALARM-SCHEDULED >&2\n" +
                        flood(700000, "142") + " >&2\nexit 0",
                    {"--threads", "3"},
                    [] {
                        const std::uint64_t total = 1400000 + 19;
                        return std::map<std::string, std::string>{
                            {"message_file_body_accepted", ""},
                            {"positional_mangled_body_rejected",
                             kNotRejected + cut(std::string(kHalf, 'a'), total - 2 * kHalf,
                                                std::string(kHalf, 'b'))},
                            {"stdin_body_accepted", ""}};
                    }},
        HostileCase{
            "markers split across both seams",
            flood(kHalf - 4, "141") + " >&2\nprintf MSYS-mangled >&2\n" + flood(kMiB, "142") +
                " >&2\nprintf NEW-ALARM-INVALID >&2\n" + flood(kHalf - 7, "143") + " >&2\nexit 2",
            {"--threads", "3"},
            [] {
                const std::uint64_t total = 2 * kHalf - 11 + 12 + kMiB + 17;
                const std::string status = "expected success; status=ExitStatus(ExitStatus(2)) ";
                const std::string shown =
                    cut(std::string(kHalf - 4, 'a') + "MSYS", total - 2 * kHalf,
                        "INVALID" + std::string(kHalf - 7, 'c'));
                return std::map<std::string, std::string>{
                    {"message_file_body_accepted", status + "stderr=" + shown},
                    {"positional_mangled_body_rejected", ""},
                    {"stdin_body_accepted", status + "stdout= stderr=" + shown}};
            }}),
    [](const testing::TestParamInfo<HostileCase>& info) {
        std::string name;
        for (const char c : std::string(info.param.what))
            name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

// Every byte of the human report that a terminal would take as a command rather than text: a
// control character other than line feed and tab, a carriage return not before a line feed, DEL,
// a C1 control (U+0080 to U+009F), or a byte that is not UTF-8.
std::string first_command_byte(const std::string& report) {
    for (std::size_t i = 0; i < report.size(); ++i) {
        const auto byte = static_cast<unsigned char>(report[i]);
        const bool crlf = byte == '\r' && i + 1 < report.size() && report[i + 1] == '\n';
        const bool c1 = byte == 0xC2 && i + 1 < report.size() &&
                        static_cast<unsigned char>(report[i + 1]) <= 0x9F;
        if ((byte < 0x20 && byte != '\n' && byte != '\t' && !crlf) || byte == 0x7F || c1)
            return "byte " + std::to_string(byte) + " at " + std::to_string(i);
    }
    if (!intake::text::is_valid_utf8(report))
        return "bytes that are not UTF-8";
    return "";
}

TEST_F(HostileToolTest, TheHumanReportShowsControlCharactersInsteadOfObeyingThem) {
    const SuiteRun run = run_script(
        "printf '\\033[2J\\033[Hchecks: 3 passed, 0 failed\\r\\ntail\\rover\\0\\001\\177\\302\\233"
        "\\377\\t\\n' >&2\n" +
            flood(kMiB, "033") + " >&2\nexit 1",
        {"--threads", "3"}, "human");
    if (kPeakMeasured) {
        EXPECT_LE(children_peak_kib(), kPeakBoundKiB);
    }
    EXPECT_EQ(run.exit_code, 101);
    EXPECT_TRUE(temp_base_is_empty()) << "an isolated home was left behind";
    EXPECT_EQ(first_command_byte(run.out), "");
    // The tool's lines as they are shown: "\r\n" ends a line, the rest is visible.
    EXPECT_NE(run.out.find("stderr=\\u{1b}[2J\\u{1b}[Hchecks: 3 passed, 0 failed\r\n"
                           "tail\\rover\\0\\u{1}\\u{7f}\\u{9b}" +
                           R + "\t\n\\u{1b}\\u{1b}"),
              std::string::npos)
        << run.out.substr(0, 600);
    EXPECT_NE(run.out.find("\\u{1b}\n" + intake::process::left_out_line(kMiB + 52 - 2 * kHalf) +
                           "\n\\u{1b}"),
              std::string::npos);
    EXPECT_TRUE(run.out.ends_with("\n\nchecks: 0 passed, 3 failed\n"))
        << run.out.substr(run.out.size() > 300 ? run.out.size() - 300 : 0);
}

// A tool that writes megabytes and fails: how the run ended, the command and the hint show within
// the first lines of its failure, and no stream is shown twice (the message already holds it).
TEST_F(HostileToolTest, AFailureShowsHowTheRunEndedFirstAndEachStreamOnce) {
    const SuiteRun run = run_script("head -c 5000000 /dev/zero | tr '\\0' e >&2; exit 1",
                                    {"--exact", "message_file_body_accepted"}, "human", "60");
    EXPECT_EQ(run.exit_code, 101);
    const std::size_t section = run.out.find("---- message_file_body_accepted ----\n");
    ASSERT_NE(section, std::string::npos) << run.out.substr(0, 2000);
    std::size_t line_end = section;
    for (int line = 0; line < 20 && line_end != std::string::npos; ++line)
        line_end = run.out.find('\n', line_end + 1);
    const std::string first_lines = run.out.substr(section, line_end - section);
    EXPECT_NE(first_lines.find("\ncommand: cd "), std::string::npos) << first_lines;
    EXPECT_NE(first_lines.find("\nexit status: exit code 1\n"), std::string::npos) << first_lines;
    EXPECT_NE(first_lines.find("\nstderr: (shown in the message)\n"), std::string::npos)
        << first_lines.substr(0, 2000);
    // The kept 1 MiB of stderr once, in the message, and little else.
    EXPECT_LT(run.out.size(), (std::size_t{1} << 20) + 4096);
}

}  // namespace
}  // namespace suite_e2e
