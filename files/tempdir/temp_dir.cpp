/*
 * Creates a uniquely named directory under a base folder and removes its whole tree when the
 * owning TempDir goes away. The create overloads find the base and funnel into the create_in that
 * takes a name source, which tries names until the platform makes one exclusively. From then on
 * path_ carries ownership: non-empty means a tree to remove, and moving, keep() and remove() all
 * empty it. An attached descriptor gate lets a removal that ran out of descriptors be tried once
 * more.
 */
#include "files/tempdir/temp_dir.hpp"

#include <chrono>
#include <cstdint>
#include <system_error>
#include <thread>
#include <utility>

#include "base/this_process/descriptor_gate.hpp"
#include "files/tempdir/platform.hpp"

namespace intake::tempdir {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// Six characters from an alphabet of 62 give 62^6, about 56.8 billion names.
constexpr int kRandomChars = 6;
constexpr int kReseedBeforeAttempt = 4;
// A clash answer that may be a refusal (see platform.hpp) is taken for what it says once it
// repeats this often for fresh names: real clashes with random names do not come in a row.
constexpr int kMostRefusalsInARow = 4;

// splitmix64: fast, and every 64-bit state is a valid seed.
std::uint64_t next_u64(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

// Uniform in [0, bound) without modulo bias (Lemire's multiply-and-reject).
std::uint32_t uniform_below(std::uint64_t& state, std::uint32_t bound) {
    for (;;) {
        const auto x = static_cast<std::uint32_t>(next_u64(state) >> 32);
        const std::uint64_t m = std::uint64_t{x} * bound;
        const auto low = static_cast<std::uint32_t>(m);
        // Draws that would favour some results are rejected. For bound 62, 2^32 leaves remainder
        // 4, so only a low half of 0 to 3 is drawn again; testing low >= bound first spares the
        // division nearly always.
        if (low >= bound || low >= (0u - bound) % bound)
            return static_cast<std::uint32_t>(m >> 32);
    }
}

// Distinct per thread and per generator, so concurrent checks draw different names; what
// still clashes is drawn again, and the fourth draw reseeds from the system.
std::uint64_t initial_seed(const void* generator) {
    const auto now = static_cast<std::uint64_t>(
        std::chrono::high_resolution_clock::now().time_since_epoch().count());
    const auto thread = std::hash<std::thread::id>{}(std::this_thread::get_id());
    const auto where = reinterpret_cast<std::uintptr_t>(generator);
    std::uint64_t mix =
        now ^ (static_cast<std::uint64_t>(thread) << 1) ^ (static_cast<std::uint64_t>(where) << 17);
    return next_u64(mix);
}

}  // namespace

NameGenerator::NameGenerator() : state_(initial_seed(this)) {}

std::string NameGenerator::name_for_attempt(int attempt) {
    // Without an answer from the system the old state simply runs on, so naming never fails.
    if (attempt == kReseedBeforeAttempt) {
        if (const auto seed = platform::os_random_u64())
            state_ = *seed;
    }
    std::string name = ".tmp";
    for (int i = 0; i < kRandomChars; ++i) {
        name += kAlphabet[uniform_below(state_, static_cast<std::uint32_t>(kAlphabet.size()))];
    }
    return name;
}

Result<std::filesystem::path> system_temp_dir() {
    return platform::system_temp_base();
}

std::string system_temp_dir_variable() {
    return platform::temp_base_variable();
}

Result<TempDir> TempDir::create() {
    auto base = system_temp_dir();
    if (!base)
        return base.error();
    return create_in(base.value());
}

Result<TempDir> TempDir::create(this_process::DescriptorGate& descriptors) {
    auto base = system_temp_dir();
    if (!base)
        return base.error();
    return create_in(base.value(), descriptors);
}

Result<TempDir> TempDir::create_in(const std::filesystem::path& base) {
    NameGenerator names;
    return create_in(base, [&](int attempt) { return names.name_for_attempt(attempt); });
}

Result<TempDir> TempDir::create_in(const std::filesystem::path& base,
                                   this_process::DescriptorGate& descriptors) {
    Result<TempDir> made = create_in(base);
    // Only the pointer is stored, so the gate must outlive the TempDir and whatever it is moved
    // into.
    if (made)
        made.value().descriptors_ = &descriptors;
    return made;
}

Result<TempDir> TempDir::create_in(const std::filesystem::path& base, const AttemptNames& names) {
    std::filesystem::path absolute_base = base;
    // Made absolute now, so that a later change of working directory cannot point the removal at
    // another tree.
    if (base.is_relative()) {
        std::error_code error;
        absolute_base = std::filesystem::absolute(base, error);
        if (error)
            return Error::at_path(base, Error::os(error.value()));
    }
    int refusals_in_a_row = 0;
    for (int attempt = 1; attempt <= kMaxAttempts; ++attempt) {
        std::filesystem::path candidate = absolute_base / names(attempt);
        auto created = platform::create_dir_exclusive(candidate);
        if (created)
            return TempDir(std::move(candidate));
        const Error& error = created.error();
        if (!platform::is_name_clash(error))
            return Error::at_path(candidate, error);
        // Only an unbroken run counts: three refusals, a plain clash, then a refusal stand at 1,
        // while four in a row end the loop with the system's own error.
        refusals_in_a_row = platform::clash_may_be_refusal(error) ? refusals_in_a_row + 1 : 0;
        if (refusals_in_a_row == kMostRefusalsInARow)
            return Error::at_path(candidate, error);
    }
    return Error::with_path(absolute_base, Error::with_message(ErrorKind::AlreadyExists,
                                                               "too many temporary files exist"));
}

TempDir::TempDir(TempDir&& other) noexcept
    : path_(std::move(other.path_)), descriptors_(other.descriptors_) {
    // A moved-from path has no guaranteed value; cleared, it keeps the other destructor from
    // removing the directory.
    other.path_.clear();
}

TempDir& TempDir::operator=(TempDir&& other) noexcept {
    // Without this check, self-assignment would delete the directory it is meant to hold.
    if (this != &other) {
        (void)remove();
        path_ = std::move(other.path_);
        descriptors_ = other.descriptors_;
        other.path_.clear();
    }
    return *this;
}

TempDir::~TempDir() {
    (void)remove();
}

std::filesystem::path TempDir::keep() {
    // With the path emptied the destructor does nothing, and deleting the directory falls to the
    // caller.
    return std::exchange(path_, {});
}

Result<void> TempDir::remove() {
    if (path_.empty())
        return {};
    // Ownership ends before the attempt, so a failed removal is not repeated by the destructor and
    // a second call reports success.
    const std::filesystem::path tree = std::exchange(path_, {});
    if (descriptors_ == nullptr)
        return platform::remove_tree(tree);
    Result<void> removed;
    {
        // The inner block ends this use before exclusive use is requested below.
        const this_process::DescriptorUse use(*descriptors_);
        removed = platform::remove_tree(tree);
    }
    if (removed || !platform::is_out_of_descriptors(removed.error()))
        return removed;
    // Other checks' runs hold the descriptors: once they are done with them, it goes.
    const this_process::DescriptorsAlone alone(*descriptors_);
    if (!alone.alone())
        return removed;
    // Picks up what the first pass left, and its result replaces the earlier error.
    return platform::remove_tree(tree);
}

}  // namespace intake::tempdir
