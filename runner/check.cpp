#include "runner/check.hpp"

#include <iostream>
#include <string>
#include <vector>

#include "runner/output_capture.hpp"

namespace intake::runner {

namespace {

// The running check's output stream; null outside a check.
thread_local std::ostream* t_check_output = nullptr;
// The running check's notes; null outside a check.
thread_local std::vector<std::string>* t_check_notes = nullptr;

}  // namespace

void fail(std::string message, std::source_location where) {
    throw CheckFailure(std::move(message), where);
}

std::ostream& check_output() {
    return t_check_output != nullptr ? *t_check_output : std::cerr;
}

void note(std::string_view text) noexcept {
    try {
        if (t_check_notes != nullptr) {
            t_check_notes->emplace_back(text);
        } else {
            std::cerr << "warning: " << text << '\n';
            std::cerr.flush();
        }
    } catch (...) {
        // Out of memory: nothing is left to tell it with.
    }
}

CheckNotesScope::CheckNotesScope(std::vector<std::string>& sink) : previous_(t_check_notes) {
    t_check_notes = &sink;
}

CheckNotesScope::~CheckNotesScope() {
    t_check_notes = previous_;
}

CheckOutputScope::CheckOutputScope(std::ostream& sink) : previous_(t_check_output) {
    t_check_output = &sink;
}

CheckOutputScope::~CheckOutputScope() {
    t_check_output = previous_;
}

}  // namespace intake::runner
