#include "bench/child.hpp"

#include <fstream>
#include <iostream>
#include <limits>
#include <sstream>

#include "process/command.hpp"

namespace intake::bench {

Result<ChildRun> run_child(const std::filesystem::path& program,
                           const std::vector<std::string>& arguments) {
    process::Command command(program.string());
    command.args(arguments).output_limit(std::numeric_limits<std::size_t>::max());
    Result<process::Running> running = command.start();
    if (!running)
        return Error::with_path(program, running.error());
    Result<process::RunOutcome> outcome = running.value().wait();
    if (!outcome)
        return outcome.error();
    // Shown as the program wrote it, so that its complaints reach whoever runs the benchmark.
    std::cerr << outcome.value().stderr_bytes << std::flush;
    ChildRun run;
    run.exited = outcome.value().status.code().has_value();
    run.code = run.exited ? static_cast<int>(*outcome.value().status.code())
                          : outcome.value().status.signal().value_or(0);
    run.stdout_bytes = std::move(outcome.value().stdout_bytes);
    return run;
}

Result<std::uint64_t> own_peak_rss_bytes() {
    // Linux's high-water mark of the resident set, in KiB.
    const char* const status_file = "/proc/self/status";
    std::ifstream status(status_file);
    std::string line;
    while (std::getline(status, line)) {
        if (!line.starts_with("VmHWM:"))
            continue;
        std::istringstream fields(line.substr(6));
        std::uint64_t kib = 0;
        if (fields >> kib)
            return kib * 1024;
        break;
    }
    return Error::with_path(status_file,
                            Error::with_message(ErrorKind::InvalidData, "no readable VmHWM line"));
}

}  // namespace intake::bench
