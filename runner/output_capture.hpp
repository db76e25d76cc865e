#pragma once

// Where check_output() writes and note() keeps notes on the current thread. The runner sets them
// around each check.

#include <ostream>
#include <string>
#include <vector>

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

// While alive, note() on this thread appends to `sink`; afterwards it goes where it went before.
class CheckNotesScope {
  public:
    explicit CheckNotesScope(std::vector<std::string>& sink);
    ~CheckNotesScope();
    CheckNotesScope(const CheckNotesScope&) = delete;
    CheckNotesScope& operator=(const CheckNotesScope&) = delete;

  private:
    std::vector<std::string>* previous_;
};

}  // namespace intake::runner
