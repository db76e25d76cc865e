/*
 * Starts a pthread with a fixed stack size and joins it at most once. start() hands the body to
 * run_body through a raw pointer, and the Handle keeps the id join() needs. A null handle means
 * nothing is left to join.
 */
#include "base/this_process/thread.hpp"

#include <pthread.h>

#include <utility>

namespace intake::this_process {

struct Thread::Handle {
    pthread_t id;
};

namespace {

void* run_body(void* body) {
    // Takes over the body start() released, so it is freed on this thread.
    const std::unique_ptr<std::function<void()>> owned(static_cast<std::function<void()>*>(body));
    (*owned)();
    return nullptr;
}

// Owns the attributes a thread is started with.
class Attributes {
  public:
    Attributes() { ready_ = ::pthread_attr_init(&attributes_) == 0; }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;
    ~Attributes() {
        if (ready_)
            ::pthread_attr_destroy(&attributes_);
    }
    bool ready() const { return ready_; }
    pthread_attr_t* get() { return &attributes_; }

  private:
    pthread_attr_t attributes_;
    bool ready_ = false;
};

}  // namespace

Result<Thread> Thread::start(std::function<void()> body) {
    Attributes attributes;
    if (!attributes.ready())
        return Error::os(ENOMEM);
    if (const int e = ::pthread_attr_setstacksize(attributes.get(), kStackBytes))
        return Error::os(e);
    auto owned = std::make_unique<std::function<void()>>(std::move(body));
    auto handle = std::make_unique<Handle>();
    // Ownership passes only on success: after a failure no thread runs, and owned still frees the
    // body.
    if (const int e = ::pthread_create(&handle->id, attributes.get(), run_body, owned.get()))
        return Error::os(e);
    (void)owned.release();  // the thread's own now
    return Thread(std::move(handle));
}

Thread::Thread(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
Thread::Thread() = default;
Thread::Thread(Thread&&) noexcept = default;

Thread& Thread::operator=(Thread&& other) noexcept {
    if (this != &other) {
        // Assignment blocks until the thread held so far ends; dropping its handle unjoined would
        // lose the id.
        join();
        handle_ = std::move(other.handle_);
    }
    return *this;
}

Thread::~Thread() {
    join();
}

void Thread::join() {
    if (!handle_)
        return;
    ::pthread_join(handle_->id, nullptr);
    // Makes a later join(), such as the destructor's, return at once.
    handle_.reset();
}

}  // namespace intake::this_process
