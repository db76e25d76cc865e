#pragma once

// Alarms live as one JSON file each in <QOR_HOME>/alarms, named <id>.json. A file appears there
// whole or not at all: it is written under a temporary name in the same directory, synced, and
// renamed into place.

#include <filesystem>

#include "base/errors/result.hpp"
#include "jex/alarm.hpp"

namespace jex {

// Stores the alarm and returns the path of its file. Creates the alarms directory when missing.
// On failure no file of this alarm is left behind, temporary or final; the error names the step
// and the file.
intake::Result<std::filesystem::path> store_alarm(const std::filesystem::path& qor_home,
                                                  const Alarm& alarm);

}  // namespace jex
