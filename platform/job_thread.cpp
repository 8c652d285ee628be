/*
 * Post appends a job and starts the worker if thread_ holds none; Loop takes jobs from the front
 * and exits once finishing_ is set and the queue is empty.
 */
#include "platform/job_thread.h"

namespace platform {

JobThread::~JobThread() { Finish(); }

void JobThread::Post(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
        if (!thread_.joinable()) thread_ = std::thread([this] { Loop(); });
    }
    wake_.notify_one();
}

void JobThread::Finish() {
    std::thread thread;
    {
        std::lock_guard lock(mutex_);
        finishing_ = true;
        // Moved out so that the join happens without mutex_, which Loop needs to take the
        // remaining jobs.
        thread = std::move(thread_);
    }
    wake_.notify_one();
    if (thread.joinable()) thread.join();
    std::lock_guard lock(mutex_);
    finishing_ = false;
}

void JobThread::Loop() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return finishing_ || !jobs_.empty(); });
            if (jobs_.empty()) return;  // finishing, and everything queued has run
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job();
    }
}

}  // namespace platform
