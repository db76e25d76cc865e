#include "process/run_machinery.hpp"

#include <optional>
#include <utility>

#include "process/command.hpp"

namespace intake::process {

namespace {

RunMachinery* machinery_of(this_process::ProcessLifetime& process) {
    return dynamic_cast<RunMachinery*>(process.run_machinery());
}

}  // namespace

Result<void> prepare_runs(this_process::ProcessLifetime& process) {
    if (machinery_of(process) != nullptr)
        return {};
    Result<std::unique_ptr<RunMachinery>> made = RunMachinery::make(process.interrupts());
    if (!made)
        return made.error();
    process.keep_run_machinery(std::move(made.value()));
    return {};
}

std::optional<RunServices> run_services(this_process::ProcessLifetime& process) {
    RunMachinery* const machinery = machinery_of(process);
    if (machinery == nullptr)
        return std::nullopt;
    return RunServices{process.interrupts(), process.descriptors(), *machinery};
}

}  // namespace intake::process
