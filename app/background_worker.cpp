/*
 * Hands one job at a time to a thread and brings its outcome back through the event loop.
 * run_worker_async stores the arguments under mutex_ and wakes thread_main, which runs the work
 * unlocked and queues a lambda on context_ to clear busy_ and report. stop raises stopping_,
 * joins, and only then destroys the context the thread posts to.
 */
#include "app/background_worker.h"

#include <QMetaObject>
#include <exception>

namespace Brellan {

background_worker::background_worker() : context_(std::make_unique<QObject>()) {
    // Started in the body, when mutex_, wake_ and the flags that thread_main uses already exist.
    thread_ = std::thread([this] { thread_main(); });
}

background_worker::~background_worker() {
    stop();
}

void background_worker::set_handlers(work_function work, completion_function completed) {
    std::lock_guard lock(mutex_);
    work_ = std::move(work);
    completed_ = std::move(completed);
}

bool background_worker::run_worker_async(do_work_event_args args) {
    if (busy_) {
        return false;
    }
    {
        std::lock_guard lock(mutex_);
        if (stopping_ || !work_) {
            return false;
        }
        pending_ = std::move(args);
        start_requested_ = true;
    }
    busy_ = true;
    wake_.notify_one();
    return true;
}

void background_worker::stop() {
    {
        std::lock_guard lock(mutex_);
        if (stopping_ && !thread_.joinable()) {
            return;
        }
        stopping_ = true;
    }
    wake_.notify_one();
    // Joined without the lock, since the worker needs mutex_ to see stopping_.
    if (thread_.joinable()) {
        thread_.join();
    }
    // Completions already queued go with their context object.
    context_.reset();
}

void background_worker::thread_main() {
    for (;;) {
        do_work_event_args args;
        work_function work;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return start_requested_ || stopping_; });
            // Stopping wins over a start request not yet picked up.
            if (stopping_) {
                return;
            }
            start_requested_ = false;
            args = std::move(pending_);
            // Copied, so set_handlers can replace work_ while this run goes on.
            work = work_;
        }
        worker_outcome outcome;
        try {
            work(args);
            outcome.readings_taken = args.readings_taken;
            outcome.result = args.cancel ? worker_outcome::kind::cancelled : worker_outcome::kind::completed;
        } catch (const std::exception& error) {
            outcome.result = worker_outcome::kind::failed;
            outcome.error = QString::fromStdString(error.what());
        } catch (...) {
            outcome.result = worker_outcome::kind::failed;
        }
        std::lock_guard lock(mutex_);
        // A run that ends during stop posts nothing.
        if (stopping_) {
            return;
        }
        QMetaObject::invokeMethod(
            context_.get(),
            [this, outcome] {
                busy_ = false;
                if (completed_) {
                    completed_(outcome);
                }
            },
            Qt::QueuedConnection);
    }
}

} // namespace Brellan
