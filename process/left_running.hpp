#pragma once

// What a run left running: the processes of its tree still there as it ended (the program
// itself, cut off while it still ran, not among them), found before they were killed. Filled
// per platform: on Linux from the run's supervisor (supervised_tool.linux.*), on Windows from the
// run's job (left_running.windows.*).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace intake::process {

// Which of the program's standard streams a process held.
struct HeldStreams {
    bool input = false;
    bool output = false;
    bool errors = false;
};

struct LeftProcess {
    std::int64_t pid = 0;
    // Its executable's path; its name only, when the path could not be seen.
    std::string program;
    bool program_is_name = false;
    // As the system shows it, display-ready (on Linux its words, quoted as a shell reads them
    // back); none when the system would not show it, with why in `command_line_unseen`.
    std::optional<std::string> command_line;
    bool command_line_cut = false;  // only its first bytes are kept
    std::string command_line_unseen;
    // None when it could not be seen, with why in `held_unseen`; none and no why where the
    // system does not tell (Windows).
    std::optional<HeldStreams> held;
    std::string held_unseen;
};

struct LeftRunning {
    std::vector<LeftProcess> named;  // the first ones found, each told
    std::size_t unnamed = 0;         // the rest, only counted
    bool unnamed_at_least = false;   // the count stopped at its bound: there may be more

    bool empty() const { return named.empty() && unnamed == 0; }
    std::size_t count() const { return named.size() + unnamed; }
};

}  // namespace intake::process
