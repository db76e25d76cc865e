#pragma once

// A run held in a cgroup (v2) of its own, where this process may make cgroups: the tool is moved
// into it before it runs a single instruction of its own, and nothing it starts can leave it
// without rights over other parts of the cgroup hierarchy. The run's end kills the whole cgroup
// at once (cgroup.kill, Linux 5.14 and later) and removes it. Nothing is started beside the
// tool, so a run costs what a plain start does. POSIX only; used by tool_tree.posix.cpp.

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "errors/result.hpp"
#include "posix/fd.hpp"
#include "process/tool_tree.posix.hpp"

namespace intake::process {

// Whether runs can be held in cgroups here: a cgroup v2 hierarchy holds this process, and in its
// cgroup this process may make cgroups, move processes into them and kill them. Found out once.
// The directory of that cgroup, below which each run's is made as run_cgroup_prefix() and a
// number; else why not.
const Result<std::string>& cgroups_available();

// How the names of the run cgroups of the process `process_id` begin ("intake-checks-PID-").
std::string run_cgroup_prefix(long process_id);

// The directory of a process's own cgroup v2 from its /proc/PID/cgroup (`membership`) and
// /proc/PID/mountinfo: the first cgroup2 mount whose root holds the process's cgroup. An error
// when there is none.
Result<std::string> cgroup_directory_in(std::string_view membership, std::string_view mountinfo);

class CgroupTree final : public ToolTree {
  public:
    // `before_tool` is set when the error came before the tool's own start was tried (the run's
    // cgroup could not be made or entered), so that another kind of tree may still start it.
    static Result<std::unique_ptr<ToolTree>> start(const ToolStart& start, bool& before_tool);

    CgroupTree(const CgroupTree&) = delete;
    CgroupTree& operator=(const CgroupTree&) = delete;
    ~CgroupTree() override { (void)finish(); }

    pid_t tool_pid() const override { return pid_; }
    int news_fd() const override { return status_ ? -1 : pidfd_.get(); }
    Result<void> take_news() override;
    const std::optional<ExitStatus>& tool_status() const override { return status_; }
    Result<void> finish() override;

  private:
    explicit CgroupTree(std::string path) : path_(std::move(path)) {}

    // Writes cgroup.kill; an error when it cannot.
    Result<void> kill_all() const;
    // Whether cgroup.events says no process is left.
    bool empty() const;

    std::string path_;  // the run's cgroup; empty once removed
    posix::Fd directory_;
    posix::Fd events_;
    posix::Fd pidfd_;  // readable once the tool has ended
    pid_t pid_ = 0;
    std::optional<ExitStatus> status_;
};

}  // namespace intake::process
