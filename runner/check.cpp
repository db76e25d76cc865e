#include "runner/check.hpp"

#include <iostream>

#include "runner/output_capture.hpp"

namespace intake::runner {

namespace {

// The running check's output stream; null outside a check.
thread_local std::ostream* t_check_output = nullptr;

}  // namespace

void fail(std::string message, std::source_location where) {
    throw CheckFailure(std::move(message), where);
}

std::ostream& check_output() {
    return t_check_output != nullptr ? *t_check_output : std::cerr;
}

CheckOutputScope::CheckOutputScope(std::ostream& sink) : previous_(t_check_output) {
    t_check_output = &sink;
}

CheckOutputScope::~CheckOutputScope() {
    t_check_output = previous_;
}

}  // namespace intake::runner
