#pragma once
// One delivery on a thread of its own, as the bus makes it, for tests that
// act while the callback is still running.

#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <utility>

class delivery_thread {
public:
    template <class Deliver>
    explicit delivery_thread(Deliver deliver)
        : done_(std::make_shared<std::promise<void>>()), finished_(done_->get_future()) {
        thread_ = std::thread([deliver = std::move(deliver), done = done_]() mutable {
            deliver();
            done->set_value();
        });
    }
    delivery_thread(const delivery_thread&) = delete;
    delivery_thread& operator=(const delivery_thread&) = delete;
    ~delivery_thread() {
        if (thread_.joinable()) finish();
    }

    // True when the delivery ended within the time-out; the thread is joined
    // then, else left to end on its own.
    bool finish(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        const bool ended = finished_.wait_for(timeout) == std::future_status::ready;
        if (ended)
            thread_.join();
        else
            thread_.detach();
        return ended;
    }

private:
    std::shared_ptr<std::promise<void>> done_;
    std::future<void> finished_;
    std::thread thread_;
};
