// SPDX-License-Identifier: BSD-2-Clause
// The queue that hands a run's output from the thread that delivers it to
// the one that writes it (the SQLite writer's threads, the Python
// module's iterator), holding a bounded weight so memory stays flat.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <utility>

namespace taloris::catalog {

// A queue from one thread to the next that holds at most kBound of
// weight: Push waits while it is full, Pop while it is empty. Close ends it
// after its last item; Stop (the writer failed, or the reader went away)
// ends it at once, on both sides.
template <typename Item, std::size_t (*kWeight)(const Item&), std::size_t kBound>
class BoundedQueue {
 public:
  // False once stopped; the item then stays with the caller.
  bool Push(Item&& item) {
    std::unique_lock<std::mutex> lock(mutex_);
    room_.wait(lock, [&] { return stopped_ || held_ < kBound; });
    if (stopped_) return false;
    held_ += kWeight(item);
    queue_.push_back(std::move(item));
    ready_.notify_one();
    return true;
  }
  // The next item into `item`; false at the end or once stopped.
  bool Pop(Item& item) {
    std::unique_lock<std::mutex> lock(mutex_);
    ready_.wait(lock, [&] { return stopped_ || closed_ || !queue_.empty(); });
    if (stopped_ || queue_.empty()) return false;
    item = std::move(queue_.front());
    queue_.pop_front();
    held_ -= kWeight(item);
    room_.notify_one();
    return true;
  }
  void Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    ready_.notify_all();
  }
  void Stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
    ready_.notify_all();
    room_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;  // an item queued, closed or stopped
  std::condition_variable room_;   // an item taken, or stopped
  std::deque<Item> queue_;
  std::size_t held_ = 0;
  bool closed_ = false;
  bool stopped_ = false;
};

}  // namespace taloris::catalog
