// Many runs of the whole suite against our jex: every run passes, nothing is left behind, and
// the suite's own descriptors do not grow. INTAKE_SOAK_RUNS sets the number of runs (300).

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "files/tempdir/temp_dir.hpp"
#include "process/command.hpp"
#include "runner/registry.hpp"
#include "runner/runner.hpp"
#include "tests/soak/open_handles.hpp"
#include "tests/support/scoped_variable.hpp"
#include "tests/support/scratch_dir.hpp"
#include "tests/support/test_runs.hpp"

namespace {

namespace fs = std::filesystem;

int soak_runs() {
    const char* value = std::getenv("INTAKE_SOAK_RUNS");
    return value ? std::atoi(value) : 300;
}

class Soak : public test_support::ScratchDirTest {
  protected:
    const fs::path& temp_base() const { return scratch(); }
};

TEST_F(Soak, TheBuiltSuitePassesEveryRunWithThreeThreads) {
    const int runs = soak_runs();
    for (int run = 0; run < runs; ++run) {
        auto outcome = test_support::RunBuilder(INTAKE_TEST_SUITE_PATH)
                           .args({"--threads", "3", "--format", "json"})
                           .env("TMPDIR", temp_base().string())
                           .env("TMP", temp_base().string())
                           .env("TEMP", temp_base().string())
                           .time_limit(std::chrono::seconds(120))
                           .run();
        ASSERT_TRUE(outcome) << "run " << run << ": " << outcome.error().debug();
        ASSERT_TRUE(outcome.value().status.success())
            << "run " << run << ": " << outcome.value().stdout_bytes
            << outcome.value().stderr_bytes;
        ASSERT_TRUE(fs::is_empty(temp_base())) << "run " << run << " left an isolated home behind";
    }
}

TEST_F(Soak, DrivingTheRunnerInProcessLeaksNoDescriptors) {
    // The suite looks for jex beside itself; in-process that would be beside this test.
    const std::string tool = INTAKE_TEST_OUR_JEX_PATH;
    test_support::ScopedEnvironment env({{"INTAKE_BIN_jex", tool},
                                         {"TMPDIR", temp_base().string()},
                                         {"TMP", temp_base().string()},
                                         {"TEMP", temp_base().string()}});
    const std::vector<std::string> args = {"--threads", "3", "--format", "json"};
    intake::runner::ProgramHelp help;
    help.ready_to_run = intake::process::prepare_runs;
    const auto run_once = [&] {
        std::ostringstream out, err;
        const int status =
            intake::runner::run(intake::runner::registered_checks(), args, out, err, help);
        EXPECT_EQ(status, 0) << out.str() << err.str();
    };
    // A few runs first, so that one-time allocations (thread-local buffers, the Wine or libc
    // caches) are done before counting.
    for (int i = 0; i < 5; ++i)
        run_once();
    const std::size_t before = test_support::open_handle_count();
    const int runs = std::max(soak_runs() / 3, 10);
    for (int i = 0; i < runs; ++i)
        run_once();
    EXPECT_EQ(test_support::open_handle_count(), before);
    EXPECT_TRUE(fs::is_empty(temp_base()));
}

}  // namespace
