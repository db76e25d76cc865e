#include "runner/check.hpp"

#include <algorithm>
#include <iostream>

#include "runner/check_outcome.hpp"

namespace intake::runner {

namespace {

// The one piece of state the checks share with the runner: checks take no arguments.
thread_local RunningCheck* t_running_check = nullptr;

bool left_out(const ContextField& field) {
    return !field.is_stream() && field.value.empty();
}

}  // namespace

RunningCheck::RunningCheck(CheckOutcome& outcome) : outcome_(outcome), previous_(t_running_check) {
    t_running_check = this;
}

RunningCheck::~RunningCheck() {
    t_running_check = previous_;
}

void RunningCheck::take_output() {
    outcome_.output = std::move(output_).str();
}

RunningCheck* running_check() noexcept {
    return t_running_check;
}

CheckFailure::CheckFailure(Ending ending, std::string message, ContextFields fields,
                           std::source_location where)
    : ending_(ending), message_(std::move(message)), fields_(std::move(fields)), where_(where) {
    if (const RunningCheck* const check = running_check(); check != nullptr)
        fields_before_ = check->outcome().fields.size();
}

void end_check(Ending ending, std::string message, ContextFields fields,
               std::source_location where) {
    std::erase_if(fields, left_out);
    throw CheckFailure(ending, std::move(message), std::move(fields), where);
}

std::string setup_failure_message(const Error& error) {
    return std::string(kUnwrapText) + ": " + error.debug();
}

void fail_setup(const Error& error, std::source_location where) {
    end_check(Ending::Setup, setup_failure_message(error), {{.key = "path", .value = error.path()}},
              where);
}

std::ostream& check_output() {
    RunningCheck* const check = running_check();
    return check != nullptr ? check->output() : std::cerr;
}

void note(std::string_view text) noexcept {
    try {
        if (running_check() != nullptr) {
            attach({.key = "note",
                    .value = std::string(text),
                    .kind = FieldKind::Note,
                    .whatever_the_verdict = true,
                    .warn = true});
        } else {
            std::cerr << "warning: " << text << '\n';
            std::cerr.flush();
        }
    } catch (...) {
        // Out of memory: nothing is left to tell it with.
    }
}

void attach(ContextField field) noexcept {
    try {
        if (RunningCheck* const check = running_check(); check != nullptr && !left_out(field))
            check->outcome().fields.push_back(std::move(field));
    } catch (...) {
        // Out of memory: the report then only lacks the field.
    }
}

void attach_replacing(ContextFields fields) {
    RunningCheck* const check = running_check();
    if (check == nullptr)
        return;
    ContextFields& attached = check->outcome().fields;
    for (ContextField& field : fields) {
        if (left_out(field))
            continue;
        const auto same = std::find_if(attached.begin(), attached.end(), [&](const auto& old) {
            return old.key == field.key && old.kind == field.kind;
        });
        if (same != attached.end()) {
            *same = std::move(field);
        } else {
            attached.push_back(std::move(field));
        }
    }
}

}  // namespace intake::runner
