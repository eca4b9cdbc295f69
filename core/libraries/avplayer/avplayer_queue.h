// The movie player's hand-over structures: a queue that guards itself, and a wake-up that a stop
// request also ends.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

namespace Libraries::AvPlayer {

template <typename T>
class AvPlayerQueue {
public:
    void Push(T&& value) {
        std::scoped_lock lock{mutex};
        queue.push_back(std::move(value));
    }

    std::optional<T> Pop() {
        std::scoped_lock lock{mutex};
        if (queue.empty()) {
            return std::nullopt;
        }
        std::optional<T> front{std::move(queue.front())};
        queue.pop_front();
        return front;
    }

    size_t Size() {
        std::scoped_lock lock{mutex};
        return queue.size();
    }

    // The elements are destroyed outside the lock: a buffer's destruction calls into the game.
    void Clear() {
        std::deque<T> dropped;
        {
            std::scoped_lock lock{mutex};
            dropped.swap(queue);
        }
    }

private:
    std::mutex mutex;
    std::deque<T> queue;
};

class EventCV {
public:
    // Waits until `predicate` holds or a stop is requested; the predicate's result.
    template <typename Predicate>
    bool Wait(std::stop_token stop, Predicate predicate) {
        std::unique_lock lock{mutex};
        return cv.wait(lock, stop, std::move(predicate));
    }

    void Notify() {
        std::scoped_lock lock{mutex};
        cv.notify_all();
    }

private:
    std::mutex mutex;
    std::condition_variable_any cv;
};

} // namespace Libraries::AvPlayer
