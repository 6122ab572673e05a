#include "encode/TaskThread.h"

#include <signal.h>

#include <utility>

namespace PcmHost {

TaskThread::TaskThread() {
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    worker = std::thread([this] { Serve(); });
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

TaskThread::~TaskThread() {
    {
        const std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    changed.notify_all();
    worker.join();
}

void TaskThread::Start(std::function<void()> work) {
    {
        const std::lock_guard<std::mutex> lock(mutex);
        task = std::move(work);
        done = false;
    }
    changed.notify_all();
}

void TaskThread::Wait() {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [this] { return done; });
    if (failure) std::rethrow_exception(std::exchange(failure, nullptr));
}

void TaskThread::Serve() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        changed.wait(lock, [this] { return stopping || task; });
        if (stopping) return;
        std::function<void()> work = std::move(task);
        task = nullptr;
        lock.unlock();
        std::exception_ptr thrown;
        try {
            work();
        } catch (...) {
            thrown = std::current_exception();
        }
        lock.lock();
        failure = thrown;
        done = true;
        changed.notify_all();
    }
}

}  // namespace PcmHost
