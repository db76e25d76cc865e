// --confine on Windows, which has no confinement of a run to its home here: refused before any
// check, with one line saying so.

#include <gtest/gtest.h>

#include "tests/checks/suite_e2e.hpp"

namespace confine_e2e {

using suite_e2e::SuiteEndToEnd;
using suite_e2e::SuiteRun;

TEST_F(SuiteEndToEnd, ConfineIsRefusedBeforeAnyCheck) {
    const SuiteRun run = run_fake({}, {"--confine"});
    EXPECT_EQ(run.exit_code, 101);
    EXPECT_EQ(run.err,
              "intake-checks: error: --confine is not available on Windows: it confines each run "
              "with Linux's Landlock\n");
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(temp_base_is_empty());
}

}  // namespace confine_e2e
