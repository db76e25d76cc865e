#include "process/run_machinery.hpp"

#include <memory>
#include <utility>

namespace intake::process {

// A run's job object holds its whole tree; nothing outlives a run.
struct RunMachinery::Parts {};

Result<std::unique_ptr<RunMachinery>> RunMachinery::make(interrupt::Watch&) {
    return std::make_unique<RunMachinery>(std::make_unique<Parts>());
}

RunMachinery::RunMachinery(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}
RunMachinery::~RunMachinery() = default;

}  // namespace intake::process
