// Runs the built intake-checks as a user would, against our jex and against a fake jex whose
// misbehaviour each case picks, and reads its JSON report.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

#include "checks/build_info.hpp"
#include "process/command.hpp"
#include "tempdir/temp_dir.hpp"
#include "tests/checks/json_line.hpp"
#include "text/path_text.hpp"

namespace {

namespace fs = std::filesystem;
using intake::process::Command;
using test_support::JsonObject;

constexpr const char* kSuite = INTAKE_TEST_SUITE_PATH;
constexpr const char* kFakeJex = INTAKE_TEST_FAKE_JEX_PATH;

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

struct SuiteRun {
    int exit_code = -1;
    std::string out;
    std::string err;
    std::vector<JsonObject> lines;  // the JSON report, one object a line

    // The check's report line, or an empty object when it did not run.
    JsonObject check(const std::string& name) const {
        for (const auto& line : lines) {
            auto found = line.find("name");
            if (found != line.end() && found->second == name)
                return line;
        }
        return {};
    }
    std::vector<std::string> names() const {
        std::vector<std::string> result;
        for (const auto& line : lines) {
            if (line.contains("name"))
                result.push_back(line.at("name"));
        }
        return result;
    }
};

class SuiteEndToEnd : public testing::Test {
  protected:
    void SetUp() override {
        auto made = intake::tempdir::TempDir::create();
        ASSERT_TRUE(made);
        scratch_.emplace(std::move(made).value());
        temp_base = scratch_->path() / "tmp";
        fs::create_directory(temp_base);
    }

    // Runs the suite with a temporary directory of its own, so that leftovers show.
    SuiteRun run_suite(std::vector<std::string> args,
                       const std::map<std::string, std::string>& env = {}) {
        Command command(kSuite);
        command.args(std::move(args)).env("TMPDIR", temp_base.string());
        for (const auto& [name, value] : env)
            command.env(name, value);
        command.time_limit(std::chrono::seconds(60));
        auto outcome = command.run();
        SuiteRun run;
        if (!outcome) {
            ADD_FAILURE() << outcome.error().debug();
            return run;
        }
        run.exit_code = static_cast<int>(outcome.value().status.code().value_or(999));
        run.out = outcome.value().stdout_bytes;
        run.err = outcome.value().stderr_bytes;
        std::istringstream lines(run.out);
        for (std::string line; std::getline(lines, line);) {
            if (line.empty() || line[0] != '{')
                continue;
            auto parsed = test_support::parse_json_line(line);
            if (!parsed) {
                ADD_FAILURE() << "not a JSON object: " << line;
                continue;
            }
            run.lines.push_back(*parsed);
        }
        return run;
    }

    SuiteRun run_fake(std::map<std::string, std::string> env, std::vector<std::string> args = {}) {
        env.emplace("INTAKE_BIN_jex", kFakeJex);
        args.insert(args.begin(), {"--format", "json"});
        return run_suite(std::move(args), env);
    }

    bool temp_base_is_empty() const { return fs::is_empty(temp_base); }

    fs::path scratch() const { return scratch_->path(); }

    fs::path temp_base;

  private:
    std::optional<intake::tempdir::TempDir> scratch_;
};

TEST_F(SuiteEndToEnd, OurJexPassesAllThreeChecks) {
    const SuiteRun run = run_suite({});
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("checks: 3 passed, 0 failed"), std::string::npos) << run.out;
    EXPECT_TRUE(temp_base_is_empty());
}

TEST_F(SuiteEndToEnd, OurJexPassesInTheJsonReportToo) {
    const SuiteRun run = run_suite({"--format", "json", "--threads", "3"});
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    for (const char* name : {"message_file_body_accepted", "positional_mangled_body_rejected",
                             "stdin_body_accepted"}) {
        EXPECT_EQ(run.check(name)["outcome"], "passed") << name << "\n" << run.out;
    }
    ASSERT_FALSE(run.lines.empty());
    EXPECT_EQ(run.lines.back().at("passed"), "3");
    EXPECT_EQ(run.lines.back().at("failed"), "0");
}

// What each check must report for one behaviour of the tool; "" means passed.
struct MisbehaviourCase {
    const char* what;
    std::map<std::string, std::string> env;
    std::string message_file;
    std::string positional;
    std::string stdin_body;
};

void PrintTo(const MisbehaviourCase& c, std::ostream* out) {
    *out << c.what;
}

class SuiteAgainstMisbehavingTool : public SuiteEndToEnd,
                                    public testing::WithParamInterface<MisbehaviourCase> {};

TEST_P(SuiteAgainstMisbehavingTool, EachCheckReportsExactlyItsMessage) {
    const MisbehaviourCase& c = GetParam();
    const SuiteRun run = run_fake(c.env);
    const std::pair<const char*, std::string> expected[] = {
        {"message_file_body_accepted", c.message_file},
        {"positional_mangled_body_rejected", c.positional},
        {"stdin_body_accepted", c.stdin_body},
    };
    bool any_failed = false;
    for (const auto& [name, message] : expected) {
        const JsonObject line = run.check(name);
        if (message.empty()) {
            EXPECT_EQ(line.count("outcome") ? line.at("outcome") : "(missing)", "passed")
                << name << "\n"
                << run.out;
        } else {
            any_failed = true;
            EXPECT_EQ(line.count("outcome") ? line.at("outcome") : "(missing)", "failed") << name;
            EXPECT_EQ(line.count("message") ? line.at("message") : "(missing)", message) << name;
            EXPECT_TRUE(line.count("location") && line.at("location").starts_with("checks/"))
                << name << "\n"
                << run.out;
        }
    }
    EXPECT_EQ(run.exit_code, any_failed ? 101 : 0) << run.out << run.err;
    EXPECT_TRUE(temp_base_is_empty()) << "an isolated home was left behind";
}

const std::string kTimedOut =
    R"(spawn jex: Custom { kind: TimedOut, error: "the run exceeded 1 s and was killed" })";

INSTANTIATE_TEST_SUITE_P(
    Cases, SuiteAgainstMisbehavingTool,
    testing::Values(
        MisbehaviourCase{"contract honoured", {}, "", "", ""},
        MisbehaviourCase{
            "non-zero exit with the marker present",
            {{"FAKE_JEX_EXIT", "1"},
             {"FAKE_JEX_STDERR", "NEW-ALARM-SCHEDULED\\r\\n"},
             {"FAKE_JEX_STDOUT", "out \"quoted\"\\n"}},
            "expected success; status=ExitStatus(ExitStatus(1)) stderr=NEW-ALARM-SCHEDULED\r\n",
            "expected rejection diagnostic; stderr=NEW-ALARM-SCHEDULED\r\n",
            "expected success; status=ExitStatus(ExitStatus(1)) stdout=out \"quoted\"\n "
            "stderr=NEW-ALARM-SCHEDULED\r\n"},
        MisbehaviourCase{"the marker on stdout only",
                         {{"FAKE_JEX_STDOUT", "NEW-ALARM-SCHEDULED"},
                          {"FAKE_JEX_STDERR", "done\\n"},
                          {"FAKE_JEX_EXIT", "0"}},
                         "expected scheduled status; stderr=done\n",
                         "expected non-zero exit; stderr=done\n",
                         "expected scheduled status; stderr=done\n"},
        MisbehaviourCase{"a lower-case marker",
                         {{"FAKE_JEX_STDERR", "new-alarm-scheduled"}, {"FAKE_JEX_EXIT", "0"}},
                         "expected scheduled status; stderr=new-alarm-scheduled",
                         "expected non-zero exit; stderr=new-alarm-scheduled",
                         "expected scheduled status; stderr=new-alarm-scheduled"},
        MisbehaviourCase{"empty stderr and exit 0",
                         {{"FAKE_JEX_STDERR", ""}, {"FAKE_JEX_EXIT", "0"}},
                         "expected scheduled status; stderr=",
                         "expected non-zero exit; stderr=",
                         "expected scheduled status; stderr="},
        MisbehaviourCase{
            "invalid UTF-8 around the marker",
            {{"FAKE_JEX_STDERR", "\\xffNEW-ALARM-SCHEDULED\\xc0\\x80"}, {"FAKE_JEX_EXIT", "0"}},
            "",
            "expected non-zero exit; stderr=" + R + "NEW-ALARM-SCHEDULED" + R + R,
            ""},
        MisbehaviourCase{
            "a refusal of everything",
            {{"FAKE_JEX_STDERR", "error: NEW-ALARM-INVALID: no"}, {"FAKE_JEX_EXIT", "3"}},
            "expected success; status=ExitStatus(ExitStatus(3)) stderr=error: "
            "NEW-ALARM-INVALID: no",
            "",
            "expected success; status=ExitStatus(ExitStatus(3)) stdout= stderr=error: "
            "NEW-ALARM-INVALID: no"},
        MisbehaviourCase{"MSYS-mangled alone with exit 255",
                         {{"FAKE_JEX_STDERR", "body is MSYS-mangled"}, {"FAKE_JEX_EXIT", "255"}},
                         "expected success; status=ExitStatus(ExitStatus(255)) stderr=body is "
                         "MSYS-mangled",
                         "",
                         "expected success; status=ExitStatus(ExitStatus(255)) stdout= stderr=body "
                         "is MSYS-mangled"},
        MisbehaviourCase{"the diagnostic on stdout only",
                         {{"FAKE_JEX_STDOUT", "NEW-ALARM-INVALID MSYS-mangled"},
                          {"FAKE_JEX_STDERR", ""},
                          {"FAKE_JEX_EXIT", "2"}},
                         "expected success; status=ExitStatus(ExitStatus(2)) stderr=",
                         "expected rejection diagnostic; stderr=",
                         "expected success; status=ExitStatus(ExitStatus(2)) "
                         "stdout=NEW-ALARM-INVALID MSYS-mangled stderr="},
        MisbehaviourCase{
            "a tool that never reads its input", {{"FAKE_JEX_READ_STDIN", "0"}}, "", "", ""},
        MisbehaviourCase{"a tool that never exits",
                         {{"FAKE_JEX_HANG", "1"}, {"INTAKE_RUN_TIMEOUT", "1"}},
                         kTimedOut,
                         kTimedOut,
                         kTimedOut}),
    [](const testing::TestParamInfo<MisbehaviourCase>& info) {
        std::string name;
        for (const char c : std::string(info.param.what)) {
            name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        }
        return name;
    });

TEST_F(SuiteEndToEnd, AMissingToolFailsEveryCheckUnderItsOwnName) {
    const std::string missing = (scratch() / "no-such-jex").string();
    const SuiteRun run = run_suite({"--format", "json"}, {{"INTAKE_BIN_jex", missing}});
    EXPECT_EQ(run.exit_code, 101);
    const std::string expected =
        "called `Result::unwrap()` on an `Err` value: Custom { kind: NotFound, error: PathError { "
        "path: \"" +
        missing + "\", err: Error { kind: NotFound, message: \"no such file\" } } }";
    for (const char* name : {"message_file_body_accepted", "positional_mangled_body_rejected",
                             "stdin_body_accepted"}) {
        EXPECT_EQ(run.check(name)["message"], expected) << name;
    }
    EXPECT_TRUE(temp_base_is_empty());
}

TEST_F(SuiteEndToEnd, AToolThatCannotBeStartedFailsWithSpawnJex) {
    const fs::path not_executable = scratch() / "jex";
    std::ofstream(not_executable) << "not a program";
    fs::permissions(not_executable, fs::perms::owner_read | fs::perms::owner_write);
    const SuiteRun run =
        run_suite({"--format", "json"}, {{"INTAKE_BIN_jex", not_executable.string()}});
    EXPECT_EQ(run.exit_code, 101);
    for (const char* name : {"message_file_body_accepted", "positional_mangled_body_rejected",
                             "stdin_body_accepted"}) {
        EXPECT_EQ(
            run.check(name)["message"],
            R"(spawn jex: Os { code: 13, kind: PermissionDenied, message: "Permission denied" })")
            << name;
    }
}

TEST_F(SuiteEndToEnd, FiltersSelectByNameCaseSensitively) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> selected;
    };
    const Case cases[] = {
        {{},
         {"message_file_body_accepted", "positional_mangled_body_rejected", "stdin_body_accepted"}},
        {{"body_accepted"}, {"message_file_body_accepted", "stdin_body_accepted"}},
        {{"stdin"}, {"stdin_body_accepted"}},
        {{"STDIN"}, {}},
        {{"--exact", "stdin"}, {}},
        {{"--exact", "stdin_body_accepted"}, {"stdin_body_accepted"}},
        {{"nothing-matches"}, {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), "--threads=1");
        const SuiteRun run = run_fake({}, args);
        EXPECT_EQ(run.names(), c.selected) << testing::PrintToString(c.args);
        EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    }
}

TEST_F(SuiteEndToEnd, OneThreadRunsTheChecksInTableOrder) {
    const SuiteRun run = run_fake({}, {"--threads", "1"});
    EXPECT_EQ(run.names(), (std::vector<std::string>{"message_file_body_accepted",
                                                     "positional_mangled_body_rejected",
                                                     "stdin_body_accepted"}));
}

TEST_F(SuiteEndToEnd, ABadRunTimeoutIsRefusedBeforeAnyCheckStarts) {
    const SuiteRun run = run_fake({{"INTAKE_RUN_TIMEOUT", "soon"}});
    EXPECT_EQ(run.exit_code, 101);
    EXPECT_TRUE(run.lines.empty()) << run.out;
    EXPECT_NE(run.err.find("INTAKE_RUN_TIMEOUT"), std::string::npos) << run.err;
}

// What the tool is given: arguments, input, environment and the home's entries.
class WhatTheToolIsGiven : public SuiteEndToEnd {
  protected:
    std::map<std::string, std::string> record(const std::string& check) {
        const fs::path dir = scratch() / ("record-" + check);
        fs::create_directories(dir);
        const SuiteRun run = run_fake({{"FAKE_JEX_RECORD", dir.string()}}, {"--exact", check});
        EXPECT_EQ(run.check(check)["outcome"], "passed") << run.out;
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::directory_iterator(dir)) {
            std::ifstream in(entry.path(), std::ios::binary);
            std::ostringstream bytes;
            bytes << in.rdbuf();
            files[entry.path().filename().string()] = bytes.str();
        }
        return files;
    }

    static std::vector<std::string> split_nul(const std::string& joined) {
        std::vector<std::string> parts;
        std::string current;
        for (const char c : joined) {
            if (c == '\0') {
                parts.push_back(current);
                current.clear();
            } else {
                current += c;
            }
        }
        if (!current.empty())
            parts.push_back(current);
        return parts;
    }

    static std::string expected_settings() {
        std::string path(intake::checks::build_info::kToolPath);
        std::replace(path.begin(), path.end(), '\\', '/');
        return R"({"env":{"JEX":")" + path + R"(","LIVE":")" + path + R"( live"},"hooks":{}})";
    }
};

TEST_F(WhatTheToolIsGiven, StdinBodyArrivesWholeWithoutALineEnd) {
    auto files = record("stdin_body_accepted");
    EXPECT_EQ(split_nul(files["args"]), (std::vector<std::string>{"new-alarm", "test-id", "+1h"}));
    EXPECT_EQ(files["stdin"], "stdin reminder body");
    const auto env = split_nul(files["env"]);
    ASSERT_EQ(env.size(), 3u);
    EXPECT_EQ(env[1], env[0]);
    EXPECT_EQ(env[2], (fs::path(env[0]) / "qor").string());
    EXPECT_EQ(fs::path(env[0]).parent_path(), temp_base);
    EXPECT_EQ(files["settings"], expected_settings());
    EXPECT_EQ(files["live"], R"({"ids":[],"last_used":""})");
    EXPECT_EQ(files["home-entries"].size(), std::string(".claude\nqor\n").size());
    EXPECT_EQ(files["qor-empty"], "yes");
}

TEST_F(WhatTheToolIsGiven, MessageFileIsNamedInFullAndStdinIsEmpty) {
    auto files = record("message_file_body_accepted");
    const auto args = split_nul(files["args"]);
    ASSERT_EQ(args.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(args.begin(), args.begin() + 4),
              (std::vector<std::string>{"new-alarm", "test-id", "+1h", "--message-file"}));
    const auto env = split_nul(files["env"]);
    ASSERT_EQ(env.size(), 3u);
    EXPECT_EQ(args[4], (fs::path(env[0]) / "msg.txt").string());
    EXPECT_EQ(files["message"], "reminder from file\n");
    EXPECT_EQ(files["stdin"], "");
}

TEST_F(WhatTheToolIsGiven, MangledBodyArrivesAsOneArgumentAfterDoubleDash) {
    auto files = record("positional_mangled_body_rejected");
    EXPECT_EQ(split_nul(files["args"]),
              (std::vector<std::string>{"new-alarm", "test-id", "+1h", "--",
                                        "C:/Program Files/Git/gsd-plan-phase 19"}));
    EXPECT_EQ(files["stdin"], "");
}

}  // namespace
