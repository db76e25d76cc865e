// jex: schedules reminders ("alarms") for agents. This build implements new-alarm, storing each
// alarm as a JSON file under $QOR_HOME/alarms.

#include <chrono>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <variant>

#include "base/text/debug_quote.hpp"
#include "base/text/lossy_utf8.hpp"
#include "base/text/path_text.hpp"
#include "base/this_process/arguments.hpp"
#include "base/this_process/environment.hpp"
#include "jex/alarm.hpp"
#include "jex/alarm_store.hpp"
#include "jex/command_line.hpp"
#include "jex/msys_mangling.hpp"
#include "jex/system.hpp"
#include "jex/when.hpp"

namespace {

using intake::text::debug_quoted;

constexpr int kExitScheduled = 0;
constexpr int kExitFailed = 1;
constexpr int kExitInvalid = 2;  // a refused alarm, or a usage error

constexpr std::string_view kHelp = R"(
Schedules a reminder for an agent: when it is due, the body is delivered to that agent.

Arguments:
  AGENT-ID   the agent the alarm is for: non-empty, without "/", "\" or control characters
  WHEN       +<count><unit> from now, unit s, m, h or d (e.g. +90s, +1h, +2d),
             or a UTC time ahead, e.g. 2026-12-31T23:59:00Z

The body, taken as bytes (text that is not UTF-8 is stored with U+FFFD replacements):
  BODY                   one argument; put "--" before it when it starts with "-"
  --message-file PATH    the whole file; standard input is then left unread
  (neither)              standard input, read to its end
An empty or white-space-only body is refused.

Environment:
  QOR_HOME   an existing directory, given as an absolute path; the alarm is stored as
             $QOR_HOME/alarms/<id>.json. jex refuses to run without it rather than guess.

Output, on standard error:
  NEW-ALARM-SCHEDULED id=<id> agent=<agent> due=<time>    exit 0: stored
  NEW-ALARM-FAILED: <reason>                              exit 1: could not be stored
  NEW-ALARM-INVALID: <reason>                             exit 2: refused, nothing stored
  A usage error also exits with 2.

Git Bash and other MSYS shells rewrite an argument that looks like a POSIX path into a
Windows path under their install directory: "/gsd-plan-phase 19" arrives as
"C:/Program Files/Git/gsd-plan-phase 19". jex refuses a BODY argument of that shape as
MSYS-mangled. Set MSYS_NO_PATHCONV=1 for the command, or pass the body on standard
input or with --message-file, which are never rewritten.
)";

int usage_error(const std::string& reason) {
    std::cerr << "jex: " << reason << "\n" << jex::kUsage << "Try 'jex --help' for more.\n";
    return kExitInvalid;
}

int refuse(const std::string& reason) {
    std::cerr << "NEW-ALARM-INVALID: " << reason << "\n";
    return kExitInvalid;
}

int fail(const std::string& reason) {
    std::cerr << "NEW-ALARM-FAILED: " << reason << "\n";
    return kExitFailed;
}

int new_alarm(const jex::NewAlarmRequest& request) {
    if (auto problem = jex::agent_id_problem(request.agent_id)) {
        return refuse(*problem + ": " + debug_quoted(request.agent_id));
    }
    const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    auto due = jex::parse_when(request.when, now);
    if (!due)
        return refuse(due.error().display());

    // Checked before the body is read, so a misconfigured run never waits on standard input.
    const auto qor_home_text = intake::this_process::get_env("QOR_HOME");
    if (!qor_home_text)
        return refuse("QOR_HOME is not set");
    if (qor_home_text->empty())
        return refuse("QOR_HOME is not set (it is empty)");
    const std::filesystem::path qor_home = intake::text::path_from_utf8(*qor_home_text);
    if (!qor_home.is_absolute()) {
        return refuse("QOR_HOME is not an absolute path: " + debug_quoted(*qor_home_text));
    }
    std::error_code error;
    if (!std::filesystem::is_directory(qor_home, error)) {
        return refuse("QOR_HOME is not an existing directory: " + debug_quoted(*qor_home_text) +
                      (error ? " (" + error.message() + ")" : ""));
    }

    std::string body;
    switch (request.source) {
        case jex::BodySource::Argument:
            body = request.body_argument;
            break;
        case jex::BodySource::MessageFile: {
            auto read = jex::sys::read_file(intake::text::path_from_utf8(request.message_file));
            if (!read) {
                return refuse("cannot read the message file " + debug_quoted(request.message_file) +
                              ": " + read.error().display());
            }
            body = std::move(read).value();
            break;
        }
        case jex::BodySource::StandardInput: {
            auto read = jex::sys::read_standard_input();
            if (!read)
                return fail("cannot read standard input: " + read.error().display());
            body = std::move(read).value();
            break;
        }
    }
    if (jex::is_blank(body))
        return refuse("the body is empty or only white space");
    // Only arguments pass through MSYS path conversion; a body from a file or standard input
    // is what its author wrote.
    if (request.source == jex::BodySource::Argument) {
        if (auto mangling = jex::detect_msys_mangling(body)) {
            return refuse("MSYS-mangled body: " + debug_quoted(body) +
                          " looks like a path rewritten by MSYS path conversion; it was probably " +
                          debug_quoted(mangling->probable_original) +
                          ".\nhint: set MSYS_NO_PATHCONV=1 for this command, or pass the body on "
                          "standard input or with --message-file.");
        }
    }

    auto random_bits = jex::sys::random_u64();
    if (!random_bits) {
        return fail("cannot draw random bits for the alarm id: " + random_bits.error().display());
    }
    const jex::Alarm alarm{jex::format_alarm_id(now, random_bits.value()), request.agent_id, now,
                           due.value(), std::move(body)};
    if (!intake::text::is_valid_utf8(alarm.body)) {
        std::cerr << "jex: note: the body is not valid UTF-8; each ill-formed sequence is stored "
                     "as U+FFFD\n";
    }
    if (auto stored = jex::store_alarm(qor_home, alarm); !stored) {
        return fail("cannot store the alarm: " + stored.error().display());
    }
    std::cerr << "NEW-ALARM-SCHEDULED id=" << alarm.id << " agent=" << alarm.agent_id
              << " due=" << jex::format_iso_utc(alarm.due) << "\n";
    return kExitScheduled;
}

int run(const std::vector<std::string>& arguments) {
    const jex::Command command = jex::parse_command_line(arguments);
    if (const auto* usage = std::get_if<jex::UsageError>(&command)) {
        return usage_error(usage->reason);
    }
    if (std::holds_alternative<jex::ShowHelp>(command)) {
        std::cout << jex::kUsage << kHelp << std::flush;
        return std::cout ? kExitScheduled : kExitFailed;
    }
    return new_alarm(std::get<jex::NewAlarmRequest>(command));
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(intake::this_process::arguments_from_command_line(argc, argv));
    } catch (const std::exception& error) {
        // Out of memory for a huge body, in practice; reported, never a crash.
        return fail(std::string("internal error: ") + error.what());
    }
}
