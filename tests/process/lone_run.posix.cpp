// Runs the program named by its arguments once through process::run(), as the first and only run of
// a process that, as the suite does, first asks whether runs can be held here: started with nothing
// open but its standard streams, it makes what holding a run needs from the lowest free
// descriptors. Exits with the run's exit code, or 100 with the error on standard error when the
// run failed.

#include <iostream>
#include <string>

#include "process/command.hpp"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: process_lone_run PROGRAM [ARG...]\n";
        return 100;
    }
    intake::this_process::ProcessLifetime process;
    if (const intake::Result<void> held = intake::process::prepare_runs(process); !held) {
        std::cerr << held.error().debug() << '\n';
        return 100;
    }
    const intake::process::RunDescription run{.program = argv[1],
                                              .arguments = {argv + 2, argv + argc}};
    const intake::process::RunResult result =
        intake::process::run(run, *intake::process::run_services(process));
    if (result.ending != intake::process::RunResult::Ending::Exited) {
        std::cerr << result.error->debug() << '\n';
        return 100;
    }
    return static_cast<int>(result.status->code().value_or(101));
}
