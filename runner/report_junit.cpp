// The JUnit XML report: one <testsuite> with a <testcase> per selected check, written as a whole
// when the run ends. Where it goes is settled before any check starts.

#include <chrono>
#include <cstdio>
#include <random>
#include <system_error>

#include "base/text/lossy_utf8.hpp"
#include "base/text/path_text.hpp"
#include "base/text/visible_text.hpp"
#include "files/file_ops.hpp"
#include "runner/host.hpp"
#include "runner/report.hpp"
#include "runner/rounds.hpp"

namespace intake::runner {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSuiteName = "intake-checks";

enum class XmlPlace { Text, Attribute };

// The bytes as XML 1.0 character data: decoded lossily, markup characters escaped, and every
// character XML 1.0 does not allow (control characters but tab, line feed and carriage return;
// U+FFFE and U+FFFF) written as visible text, "\x1B" or "\uFFFE", since a character reference
// to it would make the document ill-formed too. In an attribute, tab and line ends are written
// as references so that they survive attribute normalisation; in text only the carriage
// return is, which a parser would otherwise fold into the line feed after it.
std::string xml_escaped(std::string_view bytes, XmlPlace place) {
    const std::string text = text::decode_lossy(bytes);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '&':
                out += "&amp;";
                continue;
            case '<':
                out += "&lt;";
                continue;
            case '>':
                out += "&gt;";
                continue;
            case '"':
                out += place == XmlPlace::Attribute ? "&quot;" : "\"";
                continue;
            case '\r':
                out += "&#13;";
                continue;
            case '\n':
                out += place == XmlPlace::Attribute ? "&#10;" : "\n";
                continue;
            case '\t':
                out += place == XmlPlace::Attribute ? "&#9;" : "\t";
                continue;
            default:
                break;
        }
        if (byte < 0x20) {
            static constexpr char kHex[] = "0123456789ABCDEF";
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 0xF];
        } else if (byte == 0xEF && i + 2 < text.size() && text[i + 1] == '\xBF' &&
                   (text[i + 2] == '\xBE' || text[i + 2] == '\xBF')) {
            out += text[i + 2] == '\xBE' ? "\\uFFFE" : "\\uFFFF";
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

std::string attribute(std::string_view name, std::string_view value) {
    return " " + std::string(name) + "=\"" + xml_escaped(value, XmlPlace::Attribute) + "\"";
}

// "2026-12-15T16:03:08": the schema's form, UTC, without a zone.
std::string timestamp_text(std::chrono::system_clock::time_point when) {
    const auto seconds = std::chrono::floor<std::chrono::seconds>(when);
    const auto day = std::chrono::floor<std::chrono::days>(seconds);
    const std::chrono::year_month_day date(day);
    const std::chrono::hh_mm_ss time(seconds - day);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d", int(date.year()),
                  unsigned(date.month()), unsigned(date.day()), int(time.hours().count()),
                  int(time.minutes().count()), int(time.seconds().count()));
    return text;
}

// The failure's body: the whole message, where it ended, then its context but the streams,
// which go to <system-out> and <system-err>.
std::string failure_body(const CheckOutcome& check) {
    std::string body = check.message;
    if (!body.ends_with('\n'))
        body += '\n';
    // With --repeat, which round the message and context are of.
    if (check.failed_rounds > 0)
        body += "rounds: " + failed_rounds_text(check) + '\n';
    body += "failed at: " + check.location + '\n';
    for (const ContextField& field : check.fields) {
        if (!field.is_stream())
            body += std::string(field.shown_label()) + ": " + field.value + '\n';
    }
    return body;
}

// A new name beside the file, for writing the report before it is renamed into place.
fs::path scratch_name(const fs::path& file) {
    std::random_device random;
    fs::path scratch = file;
    scratch += ".partial-" + std::to_string(random());
    return scratch;
}

// Into a new file beside the target, then renamed over it: a reader sees the old report or the
// new one, never a part.
Result<void> replace_whole(const fs::path& file, const std::string& xml) {
    const fs::path partial = scratch_name(file);
    if (auto written = files::write_new_file(partial, xml); !written) {
        // What stood there already is not ours to remove.
        if (written.error().kind() != ErrorKind::AlreadyExists) {
            std::error_code ignored;
            fs::remove(partial, ignored);
        }
        return written;
    }
    std::error_code error;
    fs::rename(partial, file, error);
    if (error) {
        std::error_code ignored;
        fs::remove(partial, ignored);
        return Error::with_path(
            file, Error::custom(ErrorKind::Other, "could not put it in place: " + error.message()));
    }
    return {};
}

class JunitReporter final : public Reporter {
  public:
    JunitReporter(fs::path file, files::ReportTarget target,
                  std::vector<std::pair<std::string, std::string>> properties, std::ostream& out,
                  std::ostream& err, std::string_view program)
        : file_(std::move(file)),
          target_(std::move(target)),
          properties_(std::move(properties)),
          out_(out),
          err_(err),
          program_(program) {}

    void run_started(const RunStarted&) override { started_ = std::chrono::system_clock::now(); }
    void check_ended(const CheckOutcome& outcome) override { checks_.push_back(&outcome); }

    void run_ended(const RunEnded& event) override { written_ = write(document(event)); }

    bool wrote_all() const override { return written_; }

  private:
    std::string document(const RunEnded& event) const {
        std::size_t failures = 0;
        std::size_t errors = 0;
        std::size_t skipped = 0;
        for (const CheckOutcome* check : checks_) {
            if (check->verdict == Verdict::Failed)
                ++(is_error(*check) ? errors : failures);
            if (check->verdict == Verdict::NotRun)
                ++skipped;
        }
        const std::string tests = std::to_string(checks_.size());
        const std::string time = text::seconds_text(event.time);
        std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
        xml += "<testsuites" + attribute("name", kSuiteName) + attribute("tests", tests) +
               attribute("failures", std::to_string(failures)) +
               attribute("errors", std::to_string(errors)) + attribute("time", time) + ">\n";
        xml += "  <testsuite" + attribute("name", kSuiteName) + attribute("tests", tests) +
               attribute("failures", std::to_string(failures)) +
               attribute("errors", std::to_string(errors)) +
               attribute("skipped", std::to_string(skipped)) + attribute("time", time) +
               attribute("timestamp", timestamp_text(started_)) +
               attribute("hostname", host_name()) + ">\n";
        if (!properties_.empty()) {
            xml += "    <properties>\n";
            for (const auto& [name, value] : properties_)
                xml += "      <property" + attribute("name", name) + attribute("value", value) +
                       "/>\n";
            xml += "    </properties>\n";
        }
        for (const CheckOutcome* check : checks_)
            xml += testcase(*check, event.interrupted_by);
        xml += "  </testsuite>\n</testsuites>\n";
        return xml;
    }

    // A check that could not get as far as judging the tool is an error, not a failure.
    static bool is_error(const CheckOutcome& check) { return check.ending != Ending::Expectation; }

    static std::string testcase(const CheckOutcome& check, std::string_view interrupted_by) {
        std::string xml = "    <testcase" + attribute("classname", kSuiteName) +
                          attribute("name", check.entry->name) +
                          attribute("time", text::seconds_text(check.time));
        std::string inner;
        switch (check.verdict) {
            case Verdict::Passed:
                inner += passing_notes(check);
                break;
            case Verdict::Failed: {
                const char* element = is_error(check) ? "error" : "failure";
                inner += "      <" + std::string(element) +
                         attribute("message", first_line(check.message)) +
                         attribute("type", ending_name(check.ending)) + ">" +
                         xml_escaped(failure_body(check), XmlPlace::Text) + "</" + element + ">\n";
                break;
            }
            case Verdict::NotRun:
                inner += "      <skipped" +
                         attribute("message", interrupted_by.empty() ? "not run" : "interrupted") +
                         "/>\n";
                break;
        }
        // What a program wrote goes where JUnit keeps a test's output, whatever the verdict.
        for (const FieldKind kind : {FieldKind::Stdout, FieldKind::Stderr}) {
            const std::string_view element =
                kind == FieldKind::Stdout ? "system-out" : "system-err";
            for (const ContextField& field : check.fields) {
                if (field.kind == kind && !field.value.empty())
                    inner += "      <" + std::string(element) + ">" +
                             xml_escaped(field.value, XmlPlace::Text) + "</" +
                             std::string(element) + ">\n";
            }
        }
        if (inner.empty())
            return xml + "/>\n";
        return xml + ">\n" + inner + "    </testcase>\n";
    }

    // A passing check's notes, where JUnit keeps a test's output: a failure carries them in its
    // text.
    static std::string passing_notes(const CheckOutcome& check) {
        std::string notes;
        for (const ContextField& field : check.fields) {
            if (field.kind == FieldKind::Note)
                notes += std::string(field.shown_label()) + ": " + field.value + '\n';
        }
        if (notes.empty())
            return notes;
        return "      <system-out>" + xml_escaped(notes, XmlPlace::Text) + "</system-out>\n";
    }

    bool write(const std::string& xml) {
        Result<void> written;
        switch (target_.kind) {
            case files::ReportTarget::Kind::Replace:
                written = replace_whole(target_.file, xml);
                break;
            case files::ReportTarget::Kind::WriteInto:
                written = files::write_into_existing(target_.file, xml);
                break;
            case files::ReportTarget::Kind::StandardOutput:
                written = write_to_stream(out_, "standard output", xml);
                break;
            case files::ReportTarget::Kind::StandardError:
                written = write_to_stream(err_, "standard error", xml);
                break;
        }
        if (written)
            return true;
        err_ << text::visible_line(std::string(program_) +
                                   ": error: could not write the JUnit report " +
                                   text::path_to_utf8(file_) + ": " + written.error().display())
             << '\n';
        err_.flush();
        return false;
    }

    static Result<void> write_to_stream(std::ostream& stream, std::string_view name,
                                        const std::string& xml) {
        stream.write(xml.data(), static_cast<std::streamsize>(xml.size()));
        stream.flush();
        if (!stream)
            return Error::custom(ErrorKind::Other, "writing to " + std::string(name) + " failed");
        return {};
    }

    fs::path file_;
    files::ReportTarget target_;
    std::vector<std::pair<std::string, std::string>> properties_;
    std::ostream& out_;
    std::ostream& err_;
    std::string_view program_;
    std::chrono::system_clock::time_point started_{};
    std::vector<const CheckOutcome*> checks_;
    bool written_ = true;
};

}  // namespace

Result<std::unique_ptr<Reporter>> make_junit_reporter(
    fs::path file, std::vector<std::pair<std::string, std::string>> properties, std::ostream& out,
    std::ostream& err, std::string_view program) {
    const std::string shown = text::path_to_utf8(file);
    auto target = files::report_target(file);
    if (!target) {
        return Error::custom(ErrorKind::Other, "could not write the JUnit report " + shown + ": " +
                                                   target.error().display());
    }
    if (target.value().kind == files::ReportTarget::Kind::Replace) {
        // A CI job names a reports folder that nothing made yet; it is made as mkdir -p would.
        const fs::path& replaced = target.value().file;
        if (const fs::path folder = replaced.parent_path(); !folder.empty()) {
            if (auto made = files::create_dir_all(folder); !made) {
                return Error::custom(ErrorKind::Other,
                                     "could not make the folder of the JUnit report " + shown +
                                         ": " + made.error().display());
            }
        }
        // Tried now, so that a report that cannot be written is known before the checks run.
        const fs::path scratch = scratch_name(replaced);
        if (auto written = files::write_new_file(scratch, ""); !written) {
            return Error::custom(ErrorKind::Other, "could not write the JUnit report " + shown +
                                                       ": " + written.error().display());
        }
        std::error_code ignored;
        fs::remove(scratch, ignored);
    }
    return std::unique_ptr<Reporter>(std::make_unique<JunitReporter>(
        std::move(file), std::move(target).value(), std::move(properties), out, err, program));
}

}  // namespace intake::runner
