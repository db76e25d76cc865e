#include "checks/isolated_home.hpp"

#include <exception>
#include <string>

#include "text/path_text.hpp"

namespace intake::checks {

IsolatedHome::~IsolatedHome() {
    try {
        // A check fails by throwing, so an exception on its way out at the end means a failure.
        if (std::uncaught_exceptions() > exceptions_at_start_ && runner::keep_home(path())) {
            (void)directory_.keep();
            return;
        }
        const std::filesystem::path home = directory_.path();
        if (const auto removed = directory_.remove(); !removed) {
            runner::note("its isolated home " + text::path_to_utf8(home) +
                         " was left behind: " + removed.error().display());
        }
    } catch (const std::exception& error) {
        // Out of memory while telling it: the home may stay, and this is all that can be said.
        runner::note(error.what());
    }
}

}  // namespace intake::checks
