// intake-bench-baseline: one round of the baseline's three runs of jex, in a process of its own,
// so that it can be timed on the same footing as a run of intake-checks.
//
//   intake-bench-baseline THREADS JEX SETTINGS_JSON

#include <cstdio>
#include <exception>
#include <string>

#include "bench/baseline.hpp"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: intake-bench-baseline THREADS JEX SETTINGS_JSON\n");
        return 2;
    }
    try {
        const intake::bench::BaselineSetup setup{argv[2], argv[3],
                                                 intake::bench::default_temp_base()};
        intake::bench::run_baseline_round(setup, static_cast<unsigned>(std::stoul(argv[1])));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "intake-bench-baseline: %s\n", error.what());
        return 1;
    }
    return 0;
}
