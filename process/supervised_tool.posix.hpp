#pragma once

// A run held by intake-supervise, the per-run supervisor (supervise_main.posix.cpp), which owns
// every process the tool starts, whatever those do to their process group or session, and kills
// them all when the run is finished; for where the suite may not make cgroups. POSIX only; used
// by tool_tree.posix.cpp.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "errors/result.hpp"
#include "posix/fd.hpp"
#include "process/command.hpp"
#include "process/tool_tree.posix.hpp"

namespace intake::process {

// Where intake-supervise is: beside the running program, else where this build put it.
std::filesystem::path supervisor_program();

class SupervisedTool final : public ToolTree {
  public:
    // Starts the supervisor, which starts the tool. Returns once the tool has started, or with
    // why it could not (the system's error, as a direct start would give it).
    static Result<SupervisedTool> start(const ToolStart& start);

    SupervisedTool(SupervisedTool&& other) noexcept
        : supervisor_(std::exchange(other.supervisor_, 0)),
          orders_(std::move(other.orders_)),
          reports_(std::move(other.reports_)),
          partial_(std::move(other.partial_)),
          tool_pid_(other.tool_pid_),
          not_started_(other.not_started_),
          failure_(other.failure_),
          tool_status_(other.tool_status_) {}
    SupervisedTool& operator=(SupervisedTool&&) = delete;
    SupervisedTool(const SupervisedTool&) = delete;
    ~SupervisedTool() override { (void)finish(); }

    pid_t tool_pid() const override { return tool_pid_; }
    // The supervisor's reports.
    int news_fd() const override { return tool_status_ ? -1 : reports_.get(); }
    // An error too when the supervisor ended without saying how the tool ended.
    Result<void> take_news() override;
    const std::optional<ExitStatus>& tool_status() const override { return tool_status_; }
    // An error also when the supervisor did not see it through.
    Result<void> finish() override;

  private:
    SupervisedTool(pid_t supervisor, posix::Fd orders, posix::Fd reports)
        : supervisor_(supervisor), orders_(std::move(orders)), reports_(std::move(reports)) {}

    // Takes in one chunk of reports; false at their end.
    Result<bool> read_chunk();
    // read_chunk() once reports are there, waking the supervisor meanwhile.
    Result<bool> read_chunk_waking();

    pid_t supervisor_ = 0;
    posix::Fd orders_;
    posix::Fd reports_;
    std::string partial_;  // a record not yet complete
    pid_t tool_pid_ = 0;
    std::optional<int> not_started_;
    std::optional<int> failure_;
    std::optional<ExitStatus> tool_status_;
};

}  // namespace intake::process
