#include "runner/check.hpp"

#include <iostream>

#include "runner/check_outcome.hpp"

namespace intake::runner {

namespace {

thread_local CheckContext* t_current_check = nullptr;

}  // namespace

CheckContext* current_check() noexcept {
    return t_current_check;
}

CheckContextScope::CheckContextScope(CheckContext& context) noexcept : previous_(t_current_check) {
    t_current_check = &context;
}

CheckContextScope::~CheckContextScope() {
    t_current_check = previous_;
}

void end_check(Ending ending, std::string message, FailureDetails details,
               std::source_location where) {
    throw CheckFailure(ending, std::move(message), std::move(details), where);
}

std::string setup_failure_message(const Error& error) {
    return std::string(kUnwrapText) + ": " + error.debug();
}

void fail_setup(const Error& error, std::source_location where) {
    end_check(Ending::Setup, setup_failure_message(error), {.path = error.path()}, where);
}

std::ostream& check_output() {
    CheckContext* const check = current_check();
    return check != nullptr ? check->output : std::cerr;
}

void note(std::string_view text) noexcept {
    try {
        if (CheckContext* const check = current_check(); check != nullptr) {
            check->notes.emplace_back(text);
        } else {
            std::cerr << "warning: " << text << '\n';
            std::cerr.flush();
        }
    } catch (...) {
        // Out of memory: nothing is left to tell it with.
    }
}

void record_run(ToolRun run) {
    if (CheckContext* const check = current_check(); check != nullptr)
        check->run = std::move(run);
}

bool keep_home(const std::filesystem::path& home) {
    CheckContext* const check = current_check();
    if (check == nullptr || check->settings == nullptr || !check->settings->keep_failed_homes)
        return false;
    check->kept_homes.push_back(home);
    return true;
}

void home_removed(const std::filesystem::path& home) noexcept {
    try {
        if (CheckContext* const check = current_check(); check != nullptr)
            check->removed_homes.push_back(home);
    } catch (...) {
        // Out of memory: the report then only lacks the remark.
    }
}

}  // namespace intake::runner
