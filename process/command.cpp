#include "process/command.hpp"

#include <cstddef>
#include <optional>
#include <string_view>

#include "process/command_platform.hpp"

namespace intake::process {

std::string ExitStatus::debug() const {
    if (code_)
        return "ExitStatus(ExitStatus(" + std::to_string(*code_) + "))";
    std::string text = "ExitStatus(ExitStatus(signal: " + std::to_string(signal_);
    const std::string_view name = platform::signal_name(signal_);
    if (!name.empty())
        text += " (" + std::string(name) + ")";
    return text + "))";
}

Error time_limit_exceeded(std::chrono::milliseconds limit) {
    const auto count = limit.count();
    std::string seconds = std::to_string(count / 1000);
    if (const auto millis = count % 1000; millis != 0) {
        // Three fraction digits with the trailing zeros dropped: 1500 ms is "1.5".
        std::string fraction = std::to_string(millis < 0 ? -millis : millis);
        fraction.insert(0, 3 - fraction.size(), '0');
        fraction.erase(fraction.find_last_not_of('0') + 1);
        seconds += "." + fraction;
    }
    return Error::custom(ErrorKind::TimedOut, "the run exceeded " + seconds + " s and was killed");
}

namespace platform {

Variables merge_environment(const Variables& inherited, const Variables& overrides,
                            bool (*same_name)(std::string_view, std::string_view)) {
    // The override that decides a name: the last one given for it.
    const auto winner = [&](std::string_view name) -> std::optional<std::size_t> {
        for (std::size_t i = overrides.size(); i-- > 0;) {
            if (same_name(overrides[i].first, name))
                return i;
        }
        return std::nullopt;
    };
    std::vector<bool> placed(overrides.size(), false);
    Variables merged;
    merged.reserve(inherited.size() + overrides.size());
    for (const auto& variable : inherited) {
        const auto index = winner(variable.first);
        if (!index) {
            merged.push_back(variable);
        } else if (!placed[*index]) {
            placed[*index] = true;
            merged.push_back(overrides[*index]);
        }
    }
    for (const auto& variable : overrides) {
        const std::size_t index = *winner(variable.first);
        if (placed[index])
            continue;
        placed[index] = true;
        merged.push_back(overrides[index]);
    }
    return merged;
}

}  // namespace platform
}  // namespace intake::process
