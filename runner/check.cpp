#include "runner/check.hpp"

#include <iostream>

#include "runner/check_context.hpp"

namespace intake::runner {

void fail(std::string message, std::source_location where) {
    throw CheckFailure(std::move(message), where);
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

}  // namespace intake::runner
