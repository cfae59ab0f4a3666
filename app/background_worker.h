// Runs one function on a worker thread and then a completion function on the thread that owns the
// worker (the user-interface thread), with the outcome completed, cancelled or failed with a message.
// One thread lives as long as the worker and waits on a condition variable between runs; at most one
// run is in flight. A completion still queued when the worker is destroyed is dropped.
#pragma once

#include "app/form1.h"

#include <QObject>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace Brellan {

class background_worker {
public:
    using work_function = std::function<void(do_work_event_args&)>;
    using completion_function = std::function<void(const worker_outcome&)>;

    background_worker();
    ~background_worker(); // waits for a run in flight, then ends the thread
    background_worker(const background_worker&) = delete;
    background_worker& operator=(const background_worker&) = delete;

    void set_handlers(work_function work, completion_function completed);

    // Starts one run with these arguments. False (and nothing starts) while a run is in flight, that is,
    // until its completion function has begun on the owning thread.
    bool run_worker_async(do_work_event_args args);
    bool is_busy() const { return busy_; }

    // Ends the thread after the run in flight; no completion runs afterwards.
    void stop();

private:
    void thread_main();

    work_function work_;
    completion_function completed_;
    std::unique_ptr<QObject> context_; // completions are queued to this object on the owning thread
    std::mutex mutex_;
    std::condition_variable wake_;
    bool start_requested_ = false;
    bool stopping_ = false;
    bool busy_ = false; // owning thread only
    do_work_event_args pending_;
    std::thread thread_;
};

} // namespace Brellan
