/*
 * Keeps one current-check pointer per thread; each scope saves the previous pointer and restores
 * it on destruction, so nested scopes must end in reverse order.
 */
#include "runner/check_context.hpp"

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

}  // namespace intake::runner
