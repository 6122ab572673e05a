// A thread that runs one task at a time for its owner, who starts it and later waits
// for it: the owner's own work in between runs alongside.
#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace PcmHost {

class TaskThread {
public:
    // The thread takes no interrupts: they belong to the job's thread.
    TaskThread();
    ~TaskThread();
    TaskThread(const TaskThread&) = delete;
    TaskThread& operator=(const TaskThread&) = delete;

    // The last task must have been waited for.
    void Start(std::function<void()> task);
    // Waits for the task started last; rethrows what it threw.
    void Wait();

private:
    void Serve();

    std::mutex mutex;
    std::condition_variable changed;
    std::function<void()> task;
    bool done = true;
    bool stopping = false;
    std::exception_ptr failure;
    std::thread worker;
};

}  // namespace PcmHost
