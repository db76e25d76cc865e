#include "checks/isolated_home.hpp"

#include <exception>
#include <optional>
#include <string>

#include "base/text/debug_quote.hpp"
#include "base/text/path_text.hpp"
#include "base/this_process/environment.hpp"
#include "base/this_process/lifetime.hpp"
#include "checks/context_fields.hpp"
#include "files/file_ops.hpp"
#include "runner/settings.hpp"

namespace intake::checks {
namespace {

namespace fs = std::filesystem;

// What stands in the way of making homes in the temporary directory, and the way round it.
std::string temp_dir_hint(const Error& error) {
    const std::string variable = tempdir::system_temp_dir_variable();
    const std::optional<std::string> value = this_process::get_env(variable);
    const Result<fs::path> base = tempdir::system_temp_dir();
    const std::string where = base ? text::path_to_utf8(base.value()) : std::string();
    const std::string hint = value && !value->empty()
                                 ? variable + " is " + text::debug_quoted(*value)
                                 : variable + (value ? " is empty" : " is not set") +
                                       ", so the isolated homes are made in " +
                                       text::debug_quoted(where);
    const std::string elsewhere = "point " + variable + " at a folder this user can write in";
    const Result<files::EntryType> found =
        base ? files::entry_type(base.value()) : Result<files::EntryType>(base.error());
    if (!found)
        return hint + ", which cannot be examined (" + found.error().display() + "): " + elsewhere;
    switch (found.value()) {
        case files::EntryType::Missing:
            return hint + ", which does not exist: create it, or " + elsewhere;
        case files::EntryType::RegularFile:
        case files::EntryType::Other:
            return hint + ", which is not a folder: " + elsewhere;
        case files::EntryType::Directory:
            break;
    }
    if (error.kind() == ErrorKind::PermissionDenied ||
        error.kind() == ErrorKind::ReadOnlyFilesystem)
        return hint +
               ", where this user may not create folders: give the user write permission "
               "there, or " +
               elsewhere;
    if (error.kind() == ErrorKind::AlreadyExists)
        return hint +
               ", which holds too many folders named .tmp and 6 letters: remove the old "
               "ones, or " +
               elsewhere;
    return hint + ", where no folder could be made: " + elsewhere;
}

// A check run by the runner belongs to its process; one called outside a run has no budget to
// share.
this_process::DescriptorGate* check_descriptors() {
    this_process::ProcessLifetime* process = runner::current_settings().process;
    return process != nullptr ? &process->descriptors() : nullptr;
}

}  // namespace

Result<void> write_home_file(const fs::path& file, std::string_view bytes) {
    if (this_process::DescriptorGate* descriptors = check_descriptors())
        return files::write_file(file, bytes, *descriptors);
    return files::write_file(file, bytes);
}

IsolatedHome IsolatedHome::create(std::source_location where) {
    this_process::DescriptorGate* descriptors = check_descriptors();
    Result<tempdir::TempDir> made = descriptors != nullptr ? tempdir::TempDir::create(*descriptors)
                                                           : tempdir::TempDir::create();
    if (!made) {
        const Error& error = made.error();
        runner::end_check(runner::Ending::Setup, runner::setup_failure_message(error),
                          failure_fields({.path = error.path(), .hint = temp_dir_hint(error)}),
                          where);
    }
    return IsolatedHome(std::move(made).value());
}

IsolatedHome::~IsolatedHome() {
    try {
        // A check fails by throwing, so an exception on its way out at the end means a failure.
        const bool failing = std::uncaught_exceptions() > exceptions_at_start_;
        if (failing && runner::current_settings().keep_failed_homes) {
            const std::filesystem::path kept = path();
            (void)directory_.keep();
            attach_kept_home(kept);
            return;
        }
        const std::filesystem::path home = directory_.path();
        if (const auto removed = directory_.remove(); !removed) {
            runner::note("its isolated home " + text::path_to_utf8(home) +
                         " was left behind: " + removed.error().display());
        } else if (failing) {
            attach_removed_home(home);
        }
    } catch (const std::exception& error) {
        // Out of memory while telling it: the home may stay, and this is all that can be said.
        runner::note(error.what());
    }
}

}  // namespace intake::checks
