// A window for the library's posted messages: records every message, frees what the
// library allocated for it, and lets a test wait for a message with a bound.
#pragma once

#include "devgate/devgate.h"
#include "devgate/window_sink.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct PostedMessage {
    unsigned message = 0;
    std::uintptr_t wParam = 0;
    std::string first;  // WM_ADD_DEVICE: hardware text; WM_DEVICECHANGE: the record's name
    std::string second; // WM_ADD_DEVICE: instance text
    std::uint32_t recordSize = 0;
    std::uint32_t recordType = 0;
};

class RecordingSink : public devgate::WindowSink {
public:
    bool IsWindow() const override { return valid_; }
    void SetValid(bool valid) { valid_ = valid; }

    void PostMessage(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) override {
        PostedMessage posted;
        posted.message = message;
        posted.wParam = wParam;
        if (message == WM_ADD_DEVICE) {
            auto* hardware = reinterpret_cast<char*>(wParam);
            auto* instance = reinterpret_cast<char*>(lParam);
            posted.first = hardware ? hardware : "";
            posted.second = instance ? instance : "";
            DG_FreeMessageParameter(hardware);
            DG_FreeMessageParameter(instance);
        } else if (message == WM_DEVICECHANGE) {
            auto* record = reinterpret_cast<DG_DeviceChangeRecord*>(lParam);
            posted.recordSize = record->dbcc_size;
            posted.recordType = record->dbcc_devicetype;
            posted.first = record->dbcc_name;
            DG_FreeMessageParameter(reinterpret_cast<void*>(record));
        }
        std::lock_guard<std::mutex> lock(mutex_);
        messages_.push_back(std::move(posted));
        changed_.notify_all();
    }

    std::vector<PostedMessage> Messages() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return messages_;
    }
    std::vector<PostedMessage> Messages(unsigned message) const {
        std::vector<PostedMessage> matching;
        for (const PostedMessage& posted : Messages())
            if (posted.message == message)
                matching.push_back(posted);
        return matching;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        messages_.clear();
    }

    // The first recorded device-change notice with this event, waiting up to 5 s for it.
    std::optional<PostedMessage> WaitForChange(unsigned event) {
        std::unique_lock<std::mutex> lock(mutex_);
        std::optional<PostedMessage> found;
        changed_.wait_for(lock, std::chrono::seconds(5), [&] {
            for (const PostedMessage& posted : messages_)
                if (posted.message == WM_DEVICECHANGE && posted.wParam == event) {
                    found = posted;
                    return true;
                }
            return false;
        });
        return found;
    }

private:
    bool valid_ = true;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<PostedMessage> messages_;
};

// One sink for the whole test program: the library keeps the window of the last DG_Open
// registered, so it must outlive every test.
inline RecordingSink& TheSink() {
    static RecordingSink* sink = new RecordingSink;
    return *sink;
}
