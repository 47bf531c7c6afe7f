// Timing what a device node's executor does while the simulated board's delays wait on the
// host's clock, as the driver waits do on the robot: the service answers with the host time
// each arrived at, and the times a topic was published, taken from the messages' source time
// stamps (set when the node published, however late the test's own executor reads them).
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "korvane_control/srv/set_data.hpp"
#include "rclcpp/rclcpp.hpp"
#include "wait_until.hpp"

namespace korvane_control::testing {

// Host time as the source time stamps of messages carry it.
inline int64_t system_now_ns()
{
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
    std::chrono::system_clock::now().time_since_epoch()).count();
}

// Requests to one SetData service through a node that the caller's executor spins. Each
// answer keeps when it arrived and its place among the answers.
class TimedCalls
{
public:
  using SetData = korvane_control::srv::SetData;

  struct Answer
  {
    SetData::Response response;
    std::chrono::steady_clock::time_point at;
    int64_t at_ns;  // the same moment as a source time stamp
    int order;
  };

  TimedCalls(const rclcpp::Node::SharedPtr & node, const std::string & service)
  : client_(node->create_client<SetData>(service)), answered_(std::make_shared<std::atomic<int>>(0))
  {}

  bool ready(std::chrono::milliseconds timeout) { return client_->wait_for_service(timeout); }

  std::shared_future<Answer> send(const SetData::Request & request)
  {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future().share();
    client_->async_send_request(
      std::make_shared<SetData::Request>(request),
      [promise, answered = answered_](rclcpp::Client<SetData>::SharedFuture response) {
        const auto at = std::chrono::steady_clock::now();
        promise->set_value(Answer{*response.get(), at, system_now_ns(), (*answered)++});
      });
    return future;
  }

private:
  rclcpp::Client<SetData>::SharedPtr client_;
  std::shared_ptr<std::atomic<int>> answered_;
};

// When a topic was published, seen from a node and executor thread of its own.
template<typename M>
class PublicationTimes
{
public:
  explicit PublicationTimes(const std::string & topic, const std::string & node_name = "publication_timer")
  : node_(std::make_shared<rclcpp::Node>(node_name)), state_(std::make_shared<State>())
  {
    sub_ = node_->create_subscription<M>(
      topic, rclcpp::QoS(100),
      [state = state_](const M &, const rclcpp::MessageInfo & info) {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->published_ns.push_back(info.get_rmw_message_info().source_timestamp);
      });
    executor_.add_node(node_);
    spinner_ = std::thread([this] {executor_.spin(); finished_ = true;});
  }

  ~PublicationTimes()
  {
    // A cancel that lands before the thread has entered spin() is lost; repeat until it ends.
    while (!finished_) {
      executor_.cancel();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    spinner_.join();
    executor_.remove_node(node_);
  }

  PublicationTimes(const PublicationTimes &) = delete;
  PublicationTimes & operator=(const PublicationTimes &) = delete;

  size_t count_after(int64_t ns) const
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return static_cast<size_t>(std::count_if(
        state_->published_ns.begin(), state_->published_ns.end(),
        [ns](int64_t t) {return t > ns;}));
  }

  // The longest time between two successive publications, counting only those made after
  // `from_ns`.
  std::chrono::nanoseconds longest_gap_after(int64_t from_ns) const
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    std::vector<int64_t> times;
    for (int64_t t : state_->published_ns) {
      if (t > from_ns) {
        times.push_back(t);
      }
    }
    std::sort(times.begin(), times.end());
    int64_t longest = 0;
    for (size_t i = 1; i < times.size(); ++i) {
      longest = std::max(longest, times[i] - times[i - 1]);
    }
    return std::chrono::nanoseconds(longest);
  }

private:
  struct State
  {
    std::mutex mutex;
    std::vector<int64_t> published_ns;
  };
  rclcpp::Node::SharedPtr node_;
  std::shared_ptr<State> state_;
  typename rclcpp::Subscription<M>::SharedPtr sub_;
  rclcpp::executors::SingleThreadedExecutor executor_;
  std::atomic<bool> finished_{false};
  std::thread spinner_;
};

inline korvane_control::srv::SetData::Request set_data_request(
  const std::string & operation, int32_t int_value = 0)
{
  korvane_control::srv::SetData::Request request;
  request.operation = operation;
  request.int_value = int_value;
  return request;
}

// The answers to a command that waits and to the command sent right behind it.
struct StallAnswers
{
  TimedCalls::Answer stalled;
  TimedCalls::Answer next;
};

// What the robot sees of a command that holds the node's executor: sends `stalling` and at
// once `next` while `published` shows the node's periodic work going on, and checks that the
// stalling answer comes no sooner than `stall` after it was sent and before the next one, and
// that the periodic publishing pauses for the stall and goes on once it is over (unless the
// command stops it: `publishing_after` false). Empty when an answer does not come in time.
template<typename M>
std::optional<StallAnswers> expect_stall(
  TimedCalls & calls, const PublicationTimes<M> & published,
  const korvane_control::srv::SetData::Request & stalling,
  const korvane_control::srv::SetData::Request & next, std::chrono::milliseconds stall,
  bool publishing_after = true)
{
  using namespace std::chrono_literals;
  const int64_t window_ns = system_now_ns();
  EXPECT_TRUE(wait_until([&] {return published.count_after(window_ns) >= 2;}))
    << "the node does not publish before the command";
  const auto sent = std::chrono::steady_clock::now();
  auto stalled = calls.send(stalling);
  auto behind = calls.send(next);
  if (stalled.wait_for(10s) != std::future_status::ready ||
    behind.wait_for(10s) != std::future_status::ready)
  {
    ADD_FAILURE() << "no answer";
    return std::nullopt;
  }
  const StallAnswers answers{stalled.get(), behind.get()};
  EXPECT_GE(answers.stalled.at - sent, stall);
  EXPECT_LT(answers.stalled.order, answers.next.order);
  EXPECT_GE(answers.next.at - sent, stall);
  if (publishing_after) {
    EXPECT_TRUE(wait_until([&] {return published.count_after(answers.stalled.at_ns) >= 1;}))
      << "publishing does not go on after the command";
    EXPECT_GE(published.longest_gap_after(window_ns), stall);
  }
  return answers;
}

}  // namespace korvane_control::testing
