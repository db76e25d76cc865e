#include "process/process_tree.windows.hpp"

namespace intake::process {

Result<void> ProcessTree::create_job() {
    job_ = winapi::Handle(::CreateJobObjectW(nullptr, nullptr));
    if (!job_.is_open())
        return Error::last_os();
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    // A crash ends the crashing process at once with its exception code, rather than after an
    // error report or a dialog that nobody will answer.
    limits.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
    if (!::SetInformationJobObject(job_.get(), JobObjectExtendedLimitInformation, &limits,
                                   sizeof limits)) {
        return Error::last_os();
    }
    return {};
}

Result<void> ProcessTree::adopt(winapi::Handle process) {
    process_ = std::move(process);
    if (!::AssignProcessToJobObject(job_.get(), process_.get()))
        return Error::last_os();
    return {};
}

bool ProcessTree::program_ended() const {
    return ::WaitForSingleObject(process_.get(), 0) == WAIT_OBJECT_0;
}

void ProcessTree::kill() {
    if (killed_ || !process_.is_open())
        return;
    killed_ = true;
    ::TerminateJobObject(job_.get(), kKilledExitCode);
    // Reaches the program also when it never made it into the job.
    ::TerminateProcess(process_.get(), kKilledExitCode);
    ::WaitForSingleObject(process_.get(), INFINITE);
    // Wine's job passes over a process that is still starting, which then runs on. The job
    // counts it all the same, so the job is ended again until the count is zero (for 5 s at
    // most, should a process refuse to go).
    for (int waited_ms = 0; waited_ms < 5000 && active_processes() > 0; waited_ms += 5) {
        ::Sleep(5);
        ::TerminateJobObject(job_.get(), kKilledExitCode);
    }
}

DWORD ProcessTree::active_processes() const {
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
    if (!::QueryInformationJobObject(job_.get(), JobObjectBasicAccountingInformation, &accounting,
                                     sizeof accounting, nullptr)) {
        return 0;
    }
    return accounting.ActiveProcesses;
}

}  // namespace intake::process
