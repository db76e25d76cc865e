#pragma once

// A fresh, uniquely named directory under the system's temporary directory, removed with
// everything in it when its owner is released.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "base/errors/result.hpp"

namespace intake::this_process {
class DescriptorGate;
}

namespace intake::tempdir {

// Names ".tmp" + 6 of [A-Za-z0-9], one for each attempt, from a fast non-cryptographic generator
// seeded per generator. Before the fourth attempt it is reseeded once from the operating
// system's random source, when that answers: clashes in a row mean the seed met another's.
class NameGenerator {
  public:
    NameGenerator();
    // `attempt` counts from 1.
    std::string name_for_attempt(int attempt);

  private:
    std::uint64_t state_;
};

// What TempDir::create_in() names each attempt with, counted from 1.
using AttemptNames = std::function<std::string(int attempt)>;

// The system's temporary directory, where TempDir::create() makes its directories (may be
// relative), and the environment variable that moves it: TMPDIR, or TMP or TEMP on Windows.
Result<std::filesystem::path> system_temp_dir();
std::string system_temp_dir_variable();

// Made without a gate, its removal waits for nothing: for where no runs share the process's
// descriptors with it. Made at a gate, its removal is admitted there, and when the descriptors
// run out, it waits until it has them to itself and tries once more.
class TempDir {
  public:
    // Under the system's temporary directory.
    static Result<TempDir> create();
    static Result<TempDir> create(this_process::DescriptorGate& descriptors);
    // Under `base` (made absolute first). Up to 65,536 names are tried when names clash.
    static Result<TempDir> create_in(const std::filesystem::path& base);
    static Result<TempDir> create_in(const std::filesystem::path& base,
                                     this_process::DescriptorGate& descriptors);
    static Result<TempDir> create_in(const std::filesystem::path& base, const AttemptNames& names);

    TempDir(TempDir&& other) noexcept;
    TempDir& operator=(TempDir&& other) noexcept;
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();

    const std::filesystem::path& path() const { return path_; }

    // Removes the directory now, and in any case gives it up. What could not be removed is
    // returned (the first entry and the reason) for the owner to report: what can go goes, and
    // the rest stays. Releasing the owner without calling this removes it the same way, but has
    // no one to tell.
    Result<void> remove();

    // Gives the directory up: it stays where it is and is no longer removed by this owner.
    // Returns its path.
    std::filesystem::path keep();

  private:
    explicit TempDir(std::filesystem::path path) : path_(std::move(path)) {}
    std::filesystem::path path_;
    // Where its removal is admitted; none: it is not.
    this_process::DescriptorGate* descriptors_ = nullptr;
};

constexpr int kMaxAttempts = 65536;

}  // namespace intake::tempdir
