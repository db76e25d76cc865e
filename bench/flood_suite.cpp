#include "bench/flood_suite.hpp"

#include <sys/resource.h>

#include <chrono>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "base/text/path_text.hpp"
#include "bench/child.hpp"
#include "files/file_ops.hpp"
#include "files/tempdir/temp_dir.hpp"
#include "process/command.hpp"

namespace intake::bench {

FloodSuiteFigures measure_flood_suite(const std::filesystem::path& self,
                                      const std::filesystem::path& suite,
                                      const std::filesystem::path& flood, int limit_seconds) {
    std::istringstream reported =
        run_measuring_child(self,
                            {std::string(kFloodSuiteChildOption), text::path_to_utf8(suite),
                             text::path_to_utf8(flood), std::to_string(limit_seconds)},
                            "the flooded suite run");
    FloodSuiteFigures figures;
    figures.limit_seconds = limit_seconds;
    if (!(reported >> figures.elapsed_seconds >> figures.peak_bytes))
        throw std::runtime_error("the measuring process reported no figures");
    return figures;
}

int flood_suite_child_main(std::span<const std::string> arguments) {
    if (arguments.size() != 3) {
        std::cerr << "intake-bench: " << kFloodSuiteChildOption << " takes SUITE FLOOD LIMIT\n";
        return 2;
    }
    Result<tempdir::TempDir> temp = tempdir::TempDir::create();
    if (!temp) {
        std::cerr << "intake-bench: " << temp.error().display() << '\n';
        return 1;
    }
    // The suite gives jex its own arguments; the script drops them.
    const std::filesystem::path tool = temp.value().path() / "jex";
    if (auto written =
            files::write_file(tool, "#!/bin/sh\nexec '" + arguments[1] + "' --endless\n");
        !written) {
        std::cerr << "intake-bench: " << written.error().display() << '\n';
        return 1;
    }
    std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
    this_process::ProcessLifetime process;
    const process::RunDescription suite{
        .program = arguments[0],
        .arguments = {"--threads", "3", "--format", "json"},
        .environment = {{"INTAKE_BIN_jex", text::path_to_utf8(tool)},
                        {"INTAKE_RUN_TIMEOUT", arguments[2]}},
    };
    const auto start = std::chrono::steady_clock::now();
    Result<ProgramRun> outcome = run_program(process, suite);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    if (!outcome) {
        std::cerr << "intake-bench: the flooded suite: " << outcome.error().display() << '\n';
        return 1;
    }
    // Every check fails at the limit.
    if (outcome.value().status.code() != 101u) {
        std::cerr << "intake-bench: the flooded suite ended with " << outcome.value().status.debug()
                  << '\n'
                  << outcome.value().stderr_bytes;
        return 1;
    }
    // The largest of the processes this one waited for, and theirs in turn: the suite.
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    std::cout << elapsed.count() << ' ' << static_cast<std::uint64_t>(usage.ru_maxrss) * 1024
              << '\n';
    return std::cout.flush() ? 0 : 1;
}

}  // namespace intake::bench
