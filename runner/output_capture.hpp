#pragma once

// Where check_output() writes on the current thread. The runner sets it around each check.

#include <ostream>

namespace intake::runner {

// While alive, check_output() on this thread is `sink`; afterwards it is what it was before.
class CheckOutputScope {
  public:
    explicit CheckOutputScope(std::ostream& sink);
    ~CheckOutputScope();
    CheckOutputScope(const CheckOutputScope&) = delete;
    CheckOutputScope& operator=(const CheckOutputScope&) = delete;

  private:
    std::ostream* previous_;
};

}  // namespace intake::runner
