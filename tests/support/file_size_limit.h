// A disk that fills up, without root and without a real full disk: while a file_size_limit lives, this
// process (and every child it starts) may not make a file larger than `bytes`. A write that would go
// past the limit writes what fits and returns the count, the next one fails with EFBIG ("File too
// large"), as a full disk gives a short write and then ENOSPC. SIGXFSZ, which would end the process,
// is ignored meanwhile (an ignored signal stays ignored across exec, so children inherit that too).
// Both are given back at the end of the scope.
#pragma once

#include <csignal>
#include <gtest/gtest.h>
#include <sys/resource.h>

namespace Brellan::test_support {

class file_size_limit {
public:
    explicit file_size_limit(rlim_t bytes) {
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &old_limit_);
        rlimit limit = old_limit_;
        limit.rlim_cur = bytes;
        set_ = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
        EXPECT_TRUE(set_) << "RLIMIT_FSIZE could not be set";
    }
    ~file_size_limit() {
        ::setrlimit(RLIMIT_FSIZE, &old_limit_);
        std::signal(SIGXFSZ, old_handler_);
    }
    file_size_limit(const file_size_limit&) = delete;
    file_size_limit& operator=(const file_size_limit&) = delete;

    bool set() const { return set_; }

private:
    rlimit old_limit_{};
    void (*old_handler_)(int) = SIG_DFL;
    bool set_ = false;
};

} // namespace Brellan::test_support
