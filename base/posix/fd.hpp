#pragma once

// Owns one POSIX file descriptor and closes it on every way out of its scope. POSIX only.

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace intake::posix {

class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    int get() const { return fd_; }
    bool is_open() const { return fd_ >= 0; }

    // Never retried on EINTR: Linux has released the descriptor by then, and a second close
    // could hit one another thread has just opened.
    void reset() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

    // Gives the descriptor up without closing it.
    int release() { return std::exchange(fd_, -1); }

    // Closes now, for a caller that reports a failed close (a file whose last write the close
    // may still fail): false then, with the reason in errno. EINTR counts as closed, as above.
    bool close() { return ::close(std::exchange(fd_, -1)) == 0 || errno == EINTR; }

  private:
    int fd_ = -1;
};

}  // namespace intake::posix
