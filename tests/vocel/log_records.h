// The records of the binding's loggers, collected while a LogRecords is alive.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "vocel/log.h"

namespace vocel_test {

class LogRecords {
public:
    LogRecords()
        : id_(vocel::add_log_handler([this](const vocel::LogRecord& r) {
              std::lock_guard lock(mutex_);
              records_.push_back(r);
          })) {}
    ~LogRecords() { vocel::remove_log_handler(id_); }
    LogRecords(const LogRecords&) = delete;
    LogRecords& operator=(const LogRecords&) = delete;

    /// How many records say `message`; each of them must come from `logger`.
    int count(const std::string& logger, const std::string& message) {
        std::lock_guard lock(mutex_);
        int n = 0;
        for (const auto& r : records_)
            if (r.message == message) {
                EXPECT_EQ(r.logger, logger);
                ++n;
            }
        return n;
    }
    std::vector<vocel::LogRecord> all() {
        std::lock_guard lock(mutex_);
        return records_;
    }
    /// The records so far, which are then forgotten.
    std::vector<vocel::LogRecord> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(records_, {});
    }

private:
    std::mutex mutex_;
    std::vector<vocel::LogRecord> records_;
    int id_;
};

}  // namespace vocel_test
