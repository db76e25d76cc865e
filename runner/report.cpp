#include "runner/report.hpp"

#include <algorithm>
#include <deque>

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
    void check_started(std::size_t index, const CheckEntry& entry) override {
        for (auto& reporter : reporters_)
            reporter->check_started(index, entry);
    }
    void check_ended(CheckEnded event) override {
        // Every reporter but the last gets a copy; the last takes the event over.
        for (std::size_t i = 0; i + 1 < reporters_.size(); ++i)
            reporters_[i]->check_ended(event);
        if (!reporters_.empty())
            reporters_.back()->check_ended(std::move(event));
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

// Checks are announced in table order (started, or ended at once when they do not run) and end
// in any order; an ended check is passed on once every check announced before it has ended.
class TableOrder final : public Reporter {
  public:
    explicit TableOrder(std::unique_ptr<Reporter> inner) : inner_(std::move(inner)) {}

    void run_started(const RunStarted& event) override { inner_->run_started(event); }
    void check_started(std::size_t index, const CheckEntry& entry) override {
        inner_->check_started(index, entry);
        announced_.push_back({index, std::nullopt});
    }
    void check_ended(CheckEnded event) override {
        auto waiting = std::find_if(announced_.begin(), announced_.end(),
                                    [&](const Announced& a) { return a.index == event.index; });
        if (waiting == announced_.end()) {
            announced_.push_back({event.index, std::move(event)});
        } else {
            waiting->ended = std::move(event);
        }
        pass_on_ended();
    }
    void run_ended(const RunEnded& event) override {
        // Every check has ended by now; nothing is held back.
        pass_on_ended();
        inner_->run_ended(event);
    }
    bool wrote_all() const override { return inner_->wrote_all(); }

  private:
    struct Announced {
        std::size_t index;
        std::optional<CheckEnded> ended;
    };

    void pass_on_ended() {
        while (!announced_.empty() && announced_.front().ended) {
            CheckEnded ended = std::move(*announced_.front().ended);
            announced_.pop_front();
            inner_->check_ended(std::move(ended));
        }
    }

    std::unique_ptr<Reporter> inner_;
    std::deque<Announced> announced_;
};

}  // namespace

std::unique_ptr<Reporter> in_table_order(std::unique_ptr<Reporter> reporter) {
    return std::make_unique<TableOrder>(std::move(reporter));
}

std::unique_ptr<Reporter> make_reporter_group(std::vector<std::unique_ptr<Reporter>> reporters) {
    return std::make_unique<ReporterGroup>(std::move(reporters));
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

std::string ending_text(const ToolRun& run) {
    if (!run.status)
        return "no exit status: " + run.error;
    if (const auto code = run.status->code())
        return "exit code " + std::to_string(*code);
    return "ended by " + run.status->debug();
}

}  // namespace intake::runner
