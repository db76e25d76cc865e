#include "jex/alarm_store.hpp"

#include <string_view>

#include "base/text/debug_quote.hpp"
#include "base/text/path_text.hpp"
#include "jex/system.hpp"

namespace jex {
namespace {

using intake::Error;

Error step_failed(std::string_view step, const std::filesystem::path& path, const Error& error) {
    return Error::custom(error.kind(),
                         std::string(step) + " " +
                             intake::text::debug_quoted(intake::text::path_to_utf8(path)) + ": " +
                             error.display());
}

}  // namespace

intake::Result<std::filesystem::path> store_alarm(const std::filesystem::path& qor_home,
                                                  const Alarm& alarm) {
    const std::filesystem::path directory = qor_home / "alarms";
    auto created = sys::create_directory(directory);
    if (!created)
        return step_failed("cannot create the directory", directory, created.error());
    if (created.value()) {
        // The new directory's own entry must be durable too, or the alarm could vanish with it.
        if (auto synced = sys::sync_directory(qor_home); !synced) {
            return step_failed("cannot sync the directory", qor_home, synced.error());
        }
    }

    const std::filesystem::path target = directory / (alarm.id + ".json");
    // Dot-first, so that readers listing *.json never pick up a file still being written.
    const std::filesystem::path temporary = directory / ("." + alarm.id + ".json.tmp");

    if (auto written = sys::write_new_file_durably(temporary, alarm_json(alarm)); !written) {
        return step_failed("cannot write", temporary, written.error());
    }
    if (auto renamed = sys::replace_file(temporary, target); !renamed) {
        sys::remove_file_quietly(temporary);
        return step_failed("cannot rename the temporary file to", target, renamed.error());
    }
    if (auto synced = sys::sync_directory(directory); !synced) {
        // Reported as a failure, so no alarm must stay: a caller that retries would get two.
        sys::remove_file_quietly(target);
        return step_failed("cannot sync the directory", directory, synced.error());
    }
    return target;
}

}  // namespace jex
