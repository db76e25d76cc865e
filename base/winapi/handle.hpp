#pragma once

// Owns one Windows kernel handle and closes it on every way out of its scope. Windows only.
//
// The system answers a failed open with either NULL or INVALID_HANDLE_VALUE, depending on the
// function; both are taken here as "no handle".

#include <windows.h>

#include <utility>

namespace intake::winapi {

class Handle {
  public:
    Handle() = default;
    explicit Handle(HANDLE handle) : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
    Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { reset(); }

    HANDLE get() const { return handle_; }
    bool is_open() const { return handle_ != nullptr; }

    void reset() {
        if (handle_ != nullptr)
            ::CloseHandle(handle_);
        handle_ = nullptr;
    }

    // Closes now, for a caller that reports a failed close (a file whose last write the close
    // may still fail): false then, with the reason in GetLastError().
    bool close() { return ::CloseHandle(std::exchange(handle_, nullptr)) != 0; }

  private:
    HANDLE handle_ = nullptr;
};

}  // namespace intake::winapi
