#pragma once

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

// Sets (or with nullopt removes) an environment variable of this process until the end of the
// scope, then puts back what was there. Text is UTF-8.
class ScopedVariable {
  public:
    ScopedVariable(std::string name, std::optional<std::string> value);
    ~ScopedVariable();
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

  private:
    std::string name_;
    std::optional<std::string> previous_;
};

// Several at once.
class ScopedEnvironment {
  public:
    ScopedEnvironment(std::initializer_list<std::pair<std::string, std::string>> variables) {
        for (const auto& [name, value] : variables) {
            variables_.push_back(std::make_unique<ScopedVariable>(name, value));
        }
    }

  private:
    std::vector<std::unique_ptr<ScopedVariable>> variables_;
};

// The platform half.
void set_variable(const std::string& name, const std::optional<std::string>& value);
std::optional<std::string> get_variable(const std::string& name);

inline ScopedVariable::ScopedVariable(std::string name, std::optional<std::string> value)
    : name_(std::move(name)), previous_(get_variable(name_)) {
    set_variable(name_, value);
}

inline ScopedVariable::~ScopedVariable() {
    set_variable(name_, previous_);
}

}  // namespace test_support
