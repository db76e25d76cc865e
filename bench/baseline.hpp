#pragma once

// The least work the suite's three runs of jex need, written plainly and independent of the
// suite's own facilities: the yardstick the suite's time is measured against.
//
// Portable interface; baseline.posix.cpp is its only implementation so far.

#include <filesystem>
#include <string>

namespace intake::bench {

struct BaselineSetup {
    std::string jex;                  // the program to start
    std::string settings_json;        // the content of .claude/settings.json
    std::filesystem::path temp_base;  // where the homes are made
};

// The three runs, each in a fresh home that is removed afterwards: one after another with
// threads == 1, otherwise each on a thread of its own. Each run's exit status and marker are
// judged as the suite judges them. Throws std::runtime_error naming the run and what failed.
void run_baseline_round(const BaselineSetup& setup, unsigned threads);

// TMPDIR when set and not empty, else /tmp: where the suite makes its homes too.
std::filesystem::path default_temp_base();

}  // namespace intake::bench
