// The end-to-end cases that only POSIX has: file modes.

#include "tests/checks/suite_e2e.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace suite_e2e {
namespace {

TEST_F(SuiteEndToEnd, AToolThatCannotBeStartedFailsWithSpawnJex) {
    const fs::path not_executable = scratch() / "jex";
    std::ofstream(not_executable) << "not a program";
    fs::permissions(not_executable, fs::perms::owner_read | fs::perms::owner_write);
    const SuiteRun run =
        run_suite({"--format", "json"}, {{"INTAKE_BIN_jex", not_executable.string()}});
    EXPECT_EQ(run.exit_code, 101);
    for (const char* name : kCheckNames) {
        EXPECT_EQ(
            run.check(name)["message"],
            R"(spawn jex: Os { code: 13, kind: PermissionDenied, message: "Permission denied" })")
            << name;
    }
}

}  // namespace
}  // namespace suite_e2e
