#include "runner/report.hpp"

#include "runner/shell_command.hpp"
#include "text/path_text.hpp"

namespace intake::runner {

namespace {

class ReporterGroup final : public Reporter {
  public:
    explicit ReporterGroup(std::vector<std::unique_ptr<Reporter>> reporters)
        : reporters_(std::move(reporters)) {}

    void run_started(const RunStarted& event) override {
        for (auto& reporter : reporters_)
            reporter->run_started(event);
    }
    void check_finished(const CheckOutcome& outcome) override {
        for (auto& reporter : reporters_)
            reporter->check_finished(outcome);
    }
    void check_ended(const CheckOutcome& outcome) override {
        for (auto& reporter : reporters_)
            reporter->check_ended(outcome);
    }
    bool check_still_running(std::string_view name, std::chrono::seconds elapsed) override {
        bool shown = false;
        for (auto& reporter : reporters_)
            shown = reporter->check_still_running(name, elapsed) || shown;
        return shown;
    }
    void run_ended(const RunEnded& event) override {
        for (auto& reporter : reporters_)
            reporter->run_ended(event);
    }
    bool wrote_all() const override {
        for (const auto& reporter : reporters_) {
            if (!reporter->wrote_all())
                return false;
        }
        return true;
    }

  private:
    std::vector<std::unique_ptr<Reporter>> reporters_;
};

// Whether the run's environment or arguments refer to `path` or to something inside it.
bool names_path(const ToolRun& run, std::string_view path) {
    for (const auto& [name, value] : run.env_overrides) {
        if (value.starts_with(path))
            return true;
    }
    for (const std::string& argument : run.arguments) {
        if (argument.find(path) != std::string::npos)
            return true;
    }
    return false;
}

}  // namespace

std::unique_ptr<Reporter> make_reporter_group(std::vector<std::unique_ptr<Reporter>> reporters) {
    return std::make_unique<ReporterGroup>(std::move(reporters));
}

FailureContext::FailureContext(const CheckOutcome& outcome) {
    auto add = [&](std::string_view key, std::string_view value) {
        if (!value.empty())
            fields_.push_back({key, value});
    };
    const std::optional<ToolRun>& run = outcome.run;
    if (run) {
        add("command", made_.emplace_back(command_from_folder(*run)));
        add("exit_status", made_.emplace_back(ending_text(*run)));
    }
    add("path", outcome.details.path);
    add("hint", outcome.details.hint);
    for (const std::string& note : outcome.details.notes)
        add("note", note);
    for (const std::string& note : outcome.notes)
        add("note", note);
    if (run && outcome.verdict == Verdict::Failed) {
        for (const std::filesystem::path& home : outcome.removed_homes) {
            if (const std::string path = text::path_to_utf8(home); names_path(*run, path)) {
                add("note", made_.emplace_back(
                                "the isolated home the command names, " + path +
                                ", was removed when the check ended: run the suite again with "
                                "--keep-homes to keep the home of a failed check, and the "
                                "command then runs as it is"));
            }
        }
    }
    for (const std::filesystem::path& home : outcome.kept_homes)
        add("kept_home", made_.emplace_back(text::path_to_utf8(home)));
    if (run) {
        // Present even when empty: an empty stream says something too.
        fields_.push_back({"stdout", run->stdout_text});
        fields_.push_back({"stderr", run->stderr_text});
    }
}

std::string_view context_label(std::string_view key) {
    if (key == "exit_status")
        return "exit status";
    if (key == "kept_home")
        return "kept home";
    return key;
}

std::string location_text(const SourcePosition& position) {
    return std::string(position.file != nullptr ? position.file : "<unknown file>") + ":" +
           std::to_string(position.start_line) + ":" + std::to_string(position.start_column);
}

std::string location_text(const std::source_location& where) {
    return std::string(where.file_name()) + ":" + std::to_string(where.line()) + ":" +
           std::to_string(where.column());
}

std::string seconds_text(std::chrono::nanoseconds time) {
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(time).count();
    const long long whole = milliseconds / 1000;
    const std::string fraction = std::to_string(1000 + milliseconds % 1000).substr(1);
    return std::to_string(whole) + "." + fraction;
}

std::string_view first_line(std::string_view message) {
    const auto end = message.find_first_of("\r\n");
    return message.substr(0, end);
}

std::string_view ending_name(Ending ending) {
    switch (ending) {
        case Ending::Setup:
            return "setup";
        case Ending::Lookup:
            return "lookup";
        case Ending::Spawn:
            return "spawn";
        case Ending::Expectation:
            return "check";
        case Ending::Fault:
            return "fault";
    }
    return "unknown";
}

std::string ending_text(const ToolRun& run) {
    if (!run.status)
        return "none";
    if (const auto code = run.status->code())
        return "exit code " + std::to_string(*code);
    return "ended by " + run.status->debug();
}

}  // namespace intake::runner
