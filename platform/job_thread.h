// JobThread: one background thread that runs the jobs handed to it, one at a time, in order. The
// thread starts with the first job. For work that must not hold up the thread that asks for it
// (building a long reply off the GUI thread).
//
// Threads: Post from any thread; Finish and the destructor from the owner's thread, never from a
// job.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace platform {

class JobThread {
public:
    JobThread() = default;
    // Finish().
    ~JobThread();
    JobThread(const JobThread&) = delete;
    JobThread& operator=(const JobThread&) = delete;

    // Queues `job`. Never waits for a running job.
    void Post(std::function<void()> job);
    // Runs what is queued, then ends the thread and joins it. Blocks until then. Post may be used
    // again afterwards (a new thread starts).
    void Finish();

private:
    void Loop();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool finishing_ = false;
    std::thread thread_;
};

}  // namespace platform
