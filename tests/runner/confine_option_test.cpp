// --confine in the runner: asked of the program before any check starts, refused when the
// program cannot confine runs, and handed to the checks when it can.

#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <string>
#include <vector>

#include "runner/runner.hpp"
#include "runner/settings.hpp"
#include "tests/runner/support.hpp"

namespace intake::runner {
namespace confine_option {

// Runs a table of one check through run() under five pairings of arguments and callback, and
// compares the exit code, the error text, how often the check ran and the confine setting it saw.
// The check reports back through these two atomics, because run() returns only a status. They
// outlive each run, so every case resets them first.
std::atomic<int> g_runs{0};
std::atomic<bool> g_confined{false};

void a_check() {
    ++g_runs;
    // Read inside the check, so this shows what the check itself was handed, not merely that the
    // option was parsed.
    g_confined = current_settings().confine;
}

Result<void> confinable() {
    return {};
}
Result<void> not_confinable() {
    return Error::custom(ErrorKind::Unsupported, "no confinement here, because of this");
}

struct Case {
    const char* name;
    std::vector<std::string> arguments;
    // Null is a case of its own: run() has nothing to call and answers with its own message.
    Result<void> (*ready_to_confine)();
    int code;
    std::string err;
    int runs;
    bool confined;
};

TEST(ConfineOption, IsAskedOfTheProgramBeforeAnyCheckStarts) {
    // The first and last rows pair a refusing callback with success and an empty err, so without
    // --confine, or with --list, a refusal must not count.
    const Case cases[] = {
        {"not given", {}, not_confinable, kExitSuccess, "", 1, false},
        {"given, and the program can", {"--confine"}, confinable, kExitSuccess, "", 1, true},
        {"given, and the program cannot",
         {"--confine"},
         not_confinable,
         kExitFailure,
         "checks: error: no confinement here, because of this\n",
         0,
         false},
        {"given to a program that never says",
         {"--confine"},
         nullptr,
         kExitFailure,
         "checks: error: --confine: this program cannot confine runs\n",
         0,
         false},
        {"given with --list", {"--confine", "--list"}, not_confinable, kExitSuccess, "", 0, false},
    };
    const std::vector<CheckEntry> table = {testing::make_entry("a_check", a_check)};
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        g_runs = 0;
        g_confined = false;
        std::ostringstream out;
        std::ostringstream err;
        ProgramHelp help;
        help.ready_to_confine = each.ready_to_confine;
        const int code = run(table, each.arguments, out, err, help);
        EXPECT_EQ(code, each.code) << out.str();
        EXPECT_EQ(err.str(), each.err);
        EXPECT_EQ(g_runs.load(), each.runs);
        EXPECT_EQ(g_confined.load(), each.confined);
    }
}

}  // namespace confine_option
}  // namespace intake::runner
