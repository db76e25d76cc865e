#include "process/tool_tree.posix.hpp"

#include "process/cgroup_tree.posix.hpp"
#include "process/supervised_tool.posix.hpp"

namespace intake::process {

Result<void> containment_available(Containment containment) {
    // The supervisor needs nothing of the system that a start itself does not.
    if (containment == Containment::Cgroup) {
        if (const Result<std::string>& base = cgroups_available(); !base)
            return base.error();
    }
    return {};
}

Result<std::unique_ptr<ToolTree>> start_tool_tree(Containment how, const ToolStart& start) {
    if (how != Containment::Supervisor) {
        bool before_tool = false;
        Result<std::unique_ptr<ToolTree>> tree = CgroupTree::start(start, before_tool);
        // Automatic falls back only when the cgroup failed, never when the tool did: started
        // again it would fail again, or worse, run twice.
        if (tree || how == Containment::Cgroup || !before_tool)
            return tree;
    }
    Result<SupervisedTool> supervised = SupervisedTool::start(start);
    if (!supervised)
        return supervised.error();
    return std::unique_ptr<ToolTree>(
        std::make_unique<SupervisedTool>(std::move(supervised.value())));
}

}  // namespace intake::process
