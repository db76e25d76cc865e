// Runs the program named by its arguments once through Command, as the first and only run of a
// process that, as the suite does, first asks whether runs can be held here: started with
// nothing open but its standard streams, it makes what holding a run needs from the lowest free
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
    if (const intake::Result<void> held = intake::process::runs_can_be_held(); !held) {
        std::cerr << held.error().debug() << '\n';
        return 100;
    }
    intake::process::Command command(argv[1]);
    for (int i = 2; i < argc; ++i)
        command.arg(argv[i]);
    const intake::Result<intake::process::RunOutcome> outcome = command.run();
    if (!outcome) {
        std::cerr << outcome.error().debug() << '\n';
        return 100;
    }
    return static_cast<int>(outcome.value().status.code().value_or(101));
}
