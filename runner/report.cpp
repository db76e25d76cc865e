#include "runner/report.hpp"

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
    void round_ended(const RoundEnded& event) override {
        for (auto& reporter : reporters_)
            reporter->round_ended(event);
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

}  // namespace

std::unique_ptr<Reporter> make_reporter_group(std::vector<std::unique_ptr<Reporter>> reporters) {
    return std::make_unique<ReporterGroup>(std::move(reporters));
}

std::string location_text(const SourcePosition& position) {
    // A null file gets a placeholder, since building a std::string from a null pointer is
    // undefined.
    return std::string(position.file != nullptr ? position.file : "<unknown file>") + ":" +
           std::to_string(position.start_line) + ":" + std::to_string(position.start_column);
}

std::string location_text(const std::source_location& where) {
    return std::string(where.file_name()) + ":" + std::to_string(where.line()) + ":" +
           std::to_string(where.column());
}

std::string_view first_line(std::string_view message) {
    // Without a line end, find_first_of gives npos and substr returns the whole message. The
    // result is a view into the caller's text.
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
    // Reached only by a value outside the cases above.
    return "unknown";
}

}  // namespace intake::runner
