// A monotonic clock that stands still until the test moves it, for the route follower's
// waits, sleeps and message ages.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "korvane_route_follower/monotonic_clock.hpp"

namespace route_follower_test
{

constexpr std::int64_t kSecond = 1'000'000'000;

// Time moves only when the test moves it: a sleeper blocks until then. Any number of threads
// may sleep at once; the clock moves to the earliest wake-up among them.
class ManualClock : public korvane_route_follower::MonotonicClock
{
public:
  std::int64_t now_ns() override
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return now_;
  }

  void sleep_for_ns(std::int64_t duration_ns) override
  {
    std::function<void()> hook;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      hook = sleep_hook_;
    }
    if (hook) {
      hook();  // may throw, as a failing sleep would
    }
    std::unique_lock<std::mutex> lock(mutex_);
    const std::int64_t wake = now_ + duration_ns;
    wakes_.insert(wake);
    changed_.notify_all();
    changed_.wait(lock, [&] {return now_ >= wake;});
  }

  // The earliest wake-up of the threads sleeping now (the time the next advance moves to);
  // the current time when nobody sleeps.
  std::int64_t next_wake_ns()
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return wakes_.empty() ? now_ : std::max(now_, *wakes_.begin());
  }

  // Called on the sleeping thread at the start of every sleep.
  void set_sleep_hook(std::function<void()> hook)
  {
    std::lock_guard<std::mutex> lock(mutex_);
    sleep_hook_ = std::move(hook);
  }

  // Once a thread sleeps (waiting up to `patience` of real time for one), calls `at_sleep`
  // with the time, then moves the clock to the earliest wake-up. False when nobody slept.
  bool advance(
    std::chrono::milliseconds patience, const std::function<void(std::int64_t)> & at_sleep = {})
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!changed_.wait_for(lock, patience, [&] {return !wakes_.empty();})) {
      return false;
    }
    const std::int64_t at = now_;
    lock.unlock();
    if (at_sleep) {
      at_sleep(at);
    }
    lock.lock();
    now_ = std::max(now_, *wakes_.begin());
    wakes_.erase(wakes_.begin(), wakes_.upper_bound(now_));
    changed_.notify_all();
    return true;
  }

  // Runs `work` on a thread of its own and, whenever it sleeps, calls `at_sleep` with the
  // time and then moves the clock to the sleeper's wake-up time.
  template<typename Result>
  Result run(std::function<Result()> work, std::function<void(std::int64_t)> at_sleep = {})
  {
    std::atomic<bool> done{false};
    Result result{};
    std::thread worker([&] {
        result = work();
        std::lock_guard<std::mutex> lock(mutex_);
        done = true;
        changed_.notify_all();
      });
    while (true) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] {return done || !wakes_.empty();});
        if (done) {
          break;
        }
      }
      advance(std::chrono::milliseconds(0), at_sleep);
    }
    worker.join();
    return result;
  }

private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::int64_t now_ = 1000 * kSecond;
  std::multiset<std::int64_t> wakes_;
  std::function<void()> sleep_hook_;
};

// Moves a manual clock on its own thread for as long as it lives, whenever any thread sleeps
// on it, calling `at_sleep` first; for goals that run on threads the test does not own.
class AutoAdvance
{
public:
  AutoAdvance(ManualClock & clock, std::function<void(std::int64_t)> at_sleep = {})
  : thread_([this, &clock, at_sleep = std::move(at_sleep)] {
        while (!stop_) {
          clock.advance(std::chrono::milliseconds(5), at_sleep);
        }
      })
  {}
  ~AutoAdvance()
  {
    stop_ = true;
    thread_.join();
  }
  AutoAdvance(const AutoAdvance &) = delete;
  AutoAdvance & operator=(const AutoAdvance &) = delete;

private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace route_follower_test
