/*
 * Carries either outcome in optionals, and lets a function return a plain value or an Error
 * directly through the implicit constructors. Callers test the result before reading it: value()
 * and error() each assert that their side is present.
 */
#pragma once

// A value or an Error; the return type of every fallible operation of the suite's facilities.

#include <cassert>
#include <optional>
#include <utility>
#include <variant>

#include "base/errors/error.hpp"

namespace intake {

template <class T>
class [[nodiscard]] Result {
  public:
    Result(T value) : value_(std::move(value)) {}
    Result(Error error) : error_(std::move(error)) {}

    bool has_value() const { return value_.has_value(); }
    explicit operator bool() const { return has_value(); }

    T& value() & {
        assert(has_value());
        return *value_;
    }
    const T& value() const& {
        assert(has_value());
        return *value_;
    }
    // Moves the value out but leaves the optional engaged, so has_value() stays true afterwards.
    T&& value() && {
        assert(has_value());
        return *std::move(value_);
    }
    const Error& error() const {
        assert(!has_value());
        return *error_;
    }

  private:
    std::optional<T> value_;
    std::optional<Error> error_;
};

// Success has nothing to store here, so it is the absence of an error, and "return {};" reports
// it.
template <>
class [[nodiscard]] Result<void> {
  public:
    Result() = default;
    Result(Error error) : error_(std::move(error)) {}

    bool has_value() const { return !error_.has_value(); }
    explicit operator bool() const { return has_value(); }
    void value() const { assert(has_value()); }
    const Error& error() const {
        assert(!has_value());
        return *error_;
    }

  private:
    std::optional<Error> error_;
};

}  // namespace intake
