#include "process/pipe_thread.windows.hpp"

#include <algorithm>
#include <cstddef>

namespace intake::process {
namespace {

constexpr DWORD kReadChunk = 64 * 1024;
constexpr DWORD kWriteChunk = 1024 * 1024;

}  // namespace

Result<void> PipeThread::start(Work work) {
    shared_ = std::make_unique<Shared>();
    shared_->work = std::move(work);
    thread_ = winapi::Handle(
        ::CreateThread(nullptr, 0, &PipeThread::thread_main, shared_.get(), 0, nullptr));
    if (!thread_.is_open())
        return Error::last_os();
    return {};
}

bool PipeThread::running() const {
    return thread_.is_open() && ::WaitForSingleObject(thread_.get(), 0) == WAIT_TIMEOUT;
}

void PipeThread::stop() {
    if (!thread_.is_open())
        return;
    shared_->stopping.store(true);
    // The thread may be between two calls when a cancel comes, so it is repeated.
    while (::WaitForSingleObject(thread_.get(), 0) == WAIT_TIMEOUT) {
        ::CancelSynchronousIo(thread_.get());
        ::WaitForSingleObject(thread_.get(), 10);
    }
    thread_.reset();
}

DWORD WINAPI PipeThread::thread_main(void* parameter) {
    Shared& shared = *static_cast<Shared*>(parameter);
    shared.work(shared.stopping);
    return 0;
}

PipeThread::Work reader(const winapi::Handle& pipe, BoundedOutput& sink, DWORD& failure) {
    return [&pipe, &sink, &failure](const std::atomic<bool>& stopping) {
        const auto buffer = std::make_unique<char[]>(kReadChunk);
        while (!stopping.load()) {
            DWORD got = 0;
            if (!::ReadFile(pipe.get(), buffer.get(), kReadChunk, &got, nullptr)) {
                const DWORD code = ::GetLastError();
                // A broken pipe is the end: every holder of the write end has closed it.
                if (code != ERROR_BROKEN_PIPE && code != ERROR_OPERATION_ABORTED)
                    failure = code;
                return;
            }
            // Zero bytes with success is a zero-byte write, not the end.
            sink.append(std::string_view(buffer.get(), got));
        }
    };
}

PipeThread::Work writer(winapi::Handle& pipe, std::string_view text, DWORD& failure) {
    return [&pipe, text, &failure](const std::atomic<bool>& stopping) {
        std::size_t written = 0;
        while (written < text.size() && !stopping.load()) {
            const DWORD chunk =
                static_cast<DWORD>(std::min<std::size_t>(text.size() - written, kWriteChunk));
            DWORD put = 0;
            if (!::WriteFile(pipe.get(), text.data() + written, chunk, &put, nullptr)) {
                const DWORD code = ::GetLastError();
                // The child stopped reading, which is its own affair.
                if (code != ERROR_BROKEN_PIPE && code != ERROR_NO_DATA &&
                    code != ERROR_OPERATION_ABORTED) {
                    failure = code;
                }
                break;
            }
            written += put;
        }
        pipe.reset();
    };
}

}  // namespace intake::process
