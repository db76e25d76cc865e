// A run's confine_to on Windows, which has no confinement here: the program is never started
// unconfined in its stead.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "process/command.hpp"
#include "tests/process/command_test_support.hpp"
#include "tests/support/scratch_dir.hpp"

namespace intake::process {
namespace confined_runs {

class ConfinedRun : public test_support::ScratchDirTest {};

TEST_F(ConfinedRun, IsNotStartedAtAll) {
    const std::filesystem::path marker = scratch() / "ran";
    const RunResult result = testing::RunBuilder("cmd.exe")
                                 .args({"/d", "/c", "echo ran>" + marker.string()})
                                 .confine_to(scratch().string())
                                 .result();
    ASSERT_EQ(result.ending, RunResult::Ending::NotStarted);
    EXPECT_EQ(result.error->display(),
              "--confine is not available on Windows: it confines each run with Linux's Landlock");
    EXPECT_FALSE(std::filesystem::exists(marker));
}

}  // namespace confined_runs
}  // namespace intake::process
