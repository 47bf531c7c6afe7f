/*
 * Exercises action servers and clients end to end, from goal transitions and results to
 * cancelling, feedback, status delivery and shutdown. A typical test starts the fixture's server,
 * client and spinner threads, sends a goal from the client, then looks up the server-side handle
 * with the same goal id and drives it from the test body. The accepted callback runs on an
 * executor thread and passes those handles over through a vector guarded by a mutex. Since answers
 * arrive on other threads, helpers poll or wait with a timeout. Tables that need a fresh server
 * for each row tear the fixture down and set it up again inside the loop.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "action_msgs/msg/goal_status.hpp"
#include "action_msgs/msg/goal_status_array.hpp"
#include "action_msgs/srv/cancel_goal.hpp"
#include "nav2_msgs/action/follow_waypoints.hpp"
#include "rclcpp/rclcpp.hpp"
#include "rclcpp_action/rclcpp_action.hpp"

using namespace std::chrono_literals;
using FollowWaypoints = nav2_msgs::action::FollowWaypoints;
using ServerHandle = rclcpp_action::ServerGoalHandle<FollowWaypoints>;
using ClientHandle = rclcpp_action::ClientGoalHandle<FollowWaypoints>;
using WrappedResult = ClientHandle::WrappedResult;
using CancelGoal = action_msgs::srv::CancelGoal;
using GoalStatus = action_msgs::msg::GoalStatus;
using rclcpp_action::CancelResponse;
using rclcpp_action::GoalResponse;
using rclcpp_action::ResultCode;

namespace
{

/// Spins an executor on its own thread for the scope. The executor's cancel can be missed by
/// a thread that is just going to sleep, so it is repeated until the spin has returned.
class Spinner
{
public:
  // finished_ is set only after spin() has returned, which is what tells the destructor that it
  // may stop cancelling.
  explicit Spinner(std::shared_ptr<rclcpp::Executor> executor)
  : executor_(std::move(executor)),
    thread_([this] {executor_->spin(); finished_ = true;}) {}
  ~Spinner()
  {
    while (!finished_) {
      executor_->cancel();
      std::this_thread::sleep_for(1ms);
    }
    thread_.join();
  }

private:
  std::shared_ptr<rclcpp::Executor> executor_;
  std::atomic<bool> finished_{false};
  // Declared last because members are initialised in this order: the thread starts at once and
  // uses both executor_ and finished_.
  std::thread thread_;
};

// Polls about once a millisecond until the predicate holds. The predicate is tried before the
// clock is looked at, so one that already holds passes even with a zero timeout. It runs on the
// calling thread without any lock, so it must take the locks it needs itself.
template<typename Predicate>
bool eventually(Predicate predicate, std::chrono::milliseconds timeout = 5s)
{
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Waits without taking the value, so get() can still be called afterwards. Tests also use it with
// 20 ms to show that an answer is still outstanding; false then means only that nothing came
// within that time.
template<typename FutureT>
bool ready_within(const FutureT & future, std::chrono::milliseconds timeout = 5s)
{
  return future.wait_for(timeout) == std::future_status::ready;
}

// Builds a result whose index list serves as a recognisable payload: a goal ended with {2, 5} must
// show the same list at the client.
FollowWaypoints::Result::SharedPtr missed(std::vector<int32_t> indices)
{
  auto result = std::make_shared<FollowWaypoints::Result>();
  result->missed_waypoints = std::move(indices);
  return result;
}

/// What the server-side handle says of its goal.
struct Observed
{
  bool active;
  bool executing;
  bool canceling;
  bool operator==(const Observed & other) const
  {
    return active == other.active && executing == other.executing && canceling == other.canceling;
  }
};

// Makes three separate reads of the goal's state, so the answer is consistent only while no other
// thread is moving the goal.
Observed observe(const ServerHandle & handle)
{
  return {handle.is_active(), handle.is_executing(), handle.is_canceling()};
}

// Lets a failed comparison print the three flags. It sits in the same namespace as Observed so
// that argument-dependent lookup finds it from inside the test library.
std::ostream & operator<<(std::ostream & out, const Observed & o)
{
  return out << "{active=" << o.active << " executing=" << o.executing << " canceling=" <<
         o.canceling << "}";
}

}  // namespace

/// A follow_waypoints server on one node (two executor threads) and a client on another node
/// (its own executor thread), as the route follower and the panel run.
class ActionTest : public ::testing::Test
{
protected:
  // Table tests also call this by hand, after TearDown, to give a row a new context and new nodes.
  void SetUp() override
  {
    rclcpp::init(0, nullptr);
    server_node_ = std::make_shared<rclcpp::Node>("route_server");
    client_node_ = std::make_shared<rclcpp::Node>("panel");
  }

  // Releases things in a fixed order. Decisions, counters, keep_handles_ and the raw cancel client
  // are left alone, so they carry over when a table test rebuilds the fixture between rows.
  void TearDown() override
  {
    // The spinners go first, so that no executor thread is still running callbacks on the handles,
    // server and client released below.
    client_spinner_.reset();
    server_spinner_.reset();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // A kept handle may still be active, and its destructor then publishes a canceled result.
      // That has to happen before rclcpp::shutdown(), after which dropping an active handle ends
      // the process.
      handles_.clear();
    }
    server_.reset();
    client_.reset();
    server_node_.reset();
    client_node_.reset();
    rclcpp::shutdown();
  }

  // Creates the server with callbacks that capture the fixture and run on executor threads. They
  // read the decisions at each call, so a test can change its mind between goals without making a
  // new server.
  void start_server(
    const rcl_action_server_options_t & options = rcl_action_server_get_default_options())
  {
    server_ = rclcpp_action::create_server<FollowWaypoints>(
      server_node_, "follow_waypoints",
      [this](const rclcpp_action::GoalUUID &, std::shared_ptr<const FollowWaypoints::Goal>) {
        return next_decision_.load();
      },
      [this](const std::shared_ptr<ServerHandle>) {
        ++cancel_calls_;
        return cancel_decision_.load();
      },
      [this](const std::shared_ptr<ServerHandle> handle) {
        std::lock_guard<std::mutex> lock(mutex_);
        ++accepted_calls_;
        // When the handle is not kept, nothing here owns it once the callback returns, and an
        // active goal without an owner ends CANCELED.
        if (keep_handles_) {
          handles_.push_back(handle);
        }
      },
      options);
  }

  void start_client()
  {
    client_ = rclcpp_action::create_client<FollowWaypoints>(client_node_, "follow_waypoints");
  }

  void spin()
  {
    // The server gets an executor of its own, so its callbacks and the client's run on different
    // threads and neither side waits for the other to be spun.
    auto server_executor = std::make_shared<rclcpp::executors::MultiThreadedExecutor>(
      rclcpp::ExecutorOptions(), 2);
    server_executor->add_node(server_node_);
    auto client_executor = std::make_shared<rclcpp::executors::SingleThreadedExecutor>();
    client_executor->add_node(client_node_);
    // Each spinner holds its executor from here on, so resetting the spinner in TearDown stops the
    // thread and gives up that hold.
    server_spinner_ = std::make_unique<Spinner>(server_executor);
    client_spinner_ = std::make_unique<Spinner>(client_executor);
  }

  // Brings up the usual arrangement and waits until the client can see the server, so that a goal
  // sent next has someone to answer it.
  void start_all()
  {
    start_server();
    start_client();
    spin();
    // A failed ASSERT returns from this helper only; the calling test records the failure and
    // carries on.
    ASSERT_TRUE(client_->wait_for_action_server(5s));
  }

  /// Sends a goal and waits for the answer; the handle is null for a rejected goal.
  ClientHandle::SharedPtr send(
    const rclcpp_action::Client<FollowWaypoints>::SendGoalOptions & options =
    rclcpp_action::Client<FollowWaypoints>::SendGoalOptions())
  {
    auto future = client_->async_send_goal(FollowWaypoints::Goal(), options);
    // ASSERT macros need a function that returns void, so a timeout is recorded here without
    // returning.
    EXPECT_TRUE(ready_within(future));
    return future.get();
  }

  /// The server-side handle of the goal with this id, once the server has accepted it.
  std::shared_ptr<ServerHandle> server_handle(const rclcpp_action::GoalUUID & id)
  {
    std::shared_ptr<ServerHandle> found;
    // The client can have its answer before the accepted callback has stored the handle, hence the
    // polling. The lock is taken anew for each try, which lets the callback in between. If no
    // handle turns up in time, the result stays null for the caller to assert on.
    eventually(
      [&]() {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto & handle : handles_) {
          if (handle->get_goal_id() == id) {
            found = handle;
            return true;
          }
        }
        return false;
      });
    return found;
  }

  // Calls the action's cancel service directly, so a test can choose the id and the stamp of the
  // request itself and read the plain return code.
  CancelGoal::Response::SharedPtr raw_cancel(const CancelGoal::Request & request)
  {
    // Made on first use and then reused. A test that rebuilds the nodes must reset it, or the
    // client of the former node would be used again.
    if (!raw_cancel_client_) {
      raw_cancel_client_ = client_node_->create_client<CancelGoal>(
        "/follow_waypoints/_action/cancel_goal");
      EXPECT_TRUE(raw_cancel_client_->wait_for_service(5s));
    }
    auto future = raw_cancel_client_->async_send_request(
      std::make_shared<CancelGoal::Request>(request));
    EXPECT_TRUE(ready_within(future.future));
    return future.get();
  }

  rclcpp::Node::SharedPtr server_node_;
  rclcpp::Node::SharedPtr client_node_;
  rclcpp_action::Server<FollowWaypoints>::SharedPtr server_;
  rclcpp_action::Client<FollowWaypoints>::SharedPtr client_;
  rclcpp::Client<CancelGoal>::SharedPtr raw_cancel_client_;
  std::unique_ptr<Spinner> server_spinner_;
  std::unique_ptr<Spinner> client_spinner_;

  // Atomic because the test body sets the decisions while executor threads may be reading them in
  // the callbacks.
  std::atomic<GoalResponse> next_decision_{GoalResponse::ACCEPT_AND_EXECUTE};
  std::atomic<CancelResponse> cancel_decision_{CancelResponse::ACCEPT};
  std::atomic<int> cancel_calls_{0};
  // Guards accepted_calls_ and handles_, which the accepted callback changes on an executor
  // thread.
  std::mutex mutex_;
  int accepted_calls_ = 0;
  // A plain bool that the accepted callback reads on an executor thread, so set it before the
  // server is spun.
  bool keep_handles_ = true;
  // Owning references. The server has only weak ones, so these keep accepted goals from ending
  // when the callback returns.
  std::vector<std::shared_ptr<ServerHandle>> handles_;
};

enum class Call {Execute, Succeed, Abort, Canceled};

// Brings a new goal to each row's start state, applies one call, then checks whether it threw,
// which state the goal is in and what the client received. All rows share one server. Rows that
// start from an ended goal expect the code of the first ending, which shows that a refused second
// call does not alter the result.
TEST_F(ActionTest, GoalStateMachineAllowsOnlyTheRclActionTransitions)
{
  start_all();
  // The flags are active, executing and canceling, in that order. A goal that is accepted but not
  // started is active and neither of the others.
  const Observed accepted{true, false, false};
  const Observed executing{true, true, false};
  const Observed canceling{true, false, true};
  const Observed ended{false, false, false};

  // The state a goal is brought to first; terminal ones remember how they ended.
  enum class Start {Accepted, Executing, Canceling, Succeeded, Aborted, Canceled};
  struct Row
  {
    Start start;
    Call call;
    bool throws;
    Observed after;
    ResultCode code;  // the client's result once the goal has ended, UNKNOWN while it runs
  };
  // Two rows as examples: Canceled on an executing goal throws, since no cancel was accepted, and
  // leaves the goal executing with no result. Succeed on a canceling goal is legal and gives the
  // client SUCCEEDED, even though a cancel had been accepted.
  const Row rows[] = {
    {Start::Accepted, Call::Execute, false, executing, ResultCode::UNKNOWN},
    {Start::Accepted, Call::Succeed, true, accepted, ResultCode::UNKNOWN},
    {Start::Accepted, Call::Abort, true, accepted, ResultCode::UNKNOWN},
    {Start::Accepted, Call::Canceled, true, accepted, ResultCode::UNKNOWN},
    {Start::Executing, Call::Execute, true, executing, ResultCode::UNKNOWN},
    {Start::Executing, Call::Succeed, false, ended, ResultCode::SUCCEEDED},
    {Start::Executing, Call::Abort, false, ended, ResultCode::ABORTED},
    {Start::Executing, Call::Canceled, true, executing, ResultCode::UNKNOWN},
    {Start::Canceling, Call::Execute, true, canceling, ResultCode::UNKNOWN},
    {Start::Canceling, Call::Succeed, false, ended, ResultCode::SUCCEEDED},
    {Start::Canceling, Call::Abort, false, ended, ResultCode::ABORTED},
    {Start::Canceling, Call::Canceled, false, ended, ResultCode::CANCELED},
    {Start::Succeeded, Call::Execute, true, ended, ResultCode::SUCCEEDED},
    {Start::Succeeded, Call::Succeed, true, ended, ResultCode::SUCCEEDED},
    {Start::Succeeded, Call::Canceled, true, ended, ResultCode::SUCCEEDED},
    {Start::Aborted, Call::Abort, true, ended, ResultCode::ABORTED},
    {Start::Aborted, Call::Succeed, true, ended, ResultCode::ABORTED},
    {Start::Canceled, Call::Canceled, true, ended, ResultCode::CANCELED},
    {Start::Canceled, Call::Abort, true, ended, ResultCode::CANCELED},
  };

  for (const auto & row : rows) {
    SCOPED_TRACE(
      "row start=" + std::to_string(static_cast<int>(row.start)) + " call=" +
      std::to_string(static_cast<int>(row.call)));
    // A deferred goal stays accepted until execute() is called, which is the only way to observe
    // that state at leisure. The other starts are built on an executing goal.
    next_decision_ = row.start == Start::Accepted ? GoalResponse::ACCEPT_AND_DEFER :
      GoalResponse::ACCEPT_AND_EXECUTE;
    // Some rows finish with the goal still running and its result outstanding, so the callback
    // shares ownership of the promise instead of referring to a local of the loop.
    auto result = std::make_shared<std::promise<WrappedResult>>();
    auto result_future = result->get_future().share();
    rclcpp_action::Client<FollowWaypoints>::SendGoalOptions options;
    options.result_callback = [result](const WrappedResult & wrapped) {result->set_value(wrapped);};
    auto client_handle = send(options);
    ASSERT_TRUE(client_handle);
    auto handle = server_handle(client_handle->get_goal_id());
    ASSERT_TRUE(handle);

    // The Canceled start needs this step as well, because canceled() is legal only from the
    // canceling state. By the time the cancel is answered the goal has moved, so no polling is
    // needed.
    if (row.start == Start::Canceling || row.start == Start::Canceled) {
      auto cancel = client_->async_cancel_goal(client_handle);
      ASSERT_TRUE(ready_within(cancel));
      ASSERT_TRUE(handle->is_canceling());
    }
    switch (row.start) {
      case Start::Succeeded: handle->succeed(missed({})); break;
      case Start::Aborted: handle->abort(missed({})); break;
      case Start::Canceled: handle->canceled(missed({})); break;
      default: break;
    }

    auto apply = [&]() {
        switch (row.call) {
          case Call::Execute: handle->execute(); break;
          case Call::Succeed: handle->succeed(missed({})); break;
          case Call::Abort: handle->abort(missed({})); break;
          case Call::Canceled: handle->canceled(missed({})); break;
        }
      };
    if (row.throws) {
      EXPECT_THROW(apply(), rclcpp::exceptions::RCLError);
    } else {
      EXPECT_NO_THROW(apply());
    }
    EXPECT_EQ(observe(*handle), row.after);
    if (row.code == ResultCode::UNKNOWN) {
      // A goal that has not ended must not have produced a result. The wait is short because it
      // runs to its end in each of these rows.
      EXPECT_FALSE(ready_within(result_future, 20ms));
    } else {
      ASSERT_TRUE(ready_within(result_future));
      EXPECT_EQ(result_future.get().code, row.code);
    }
  }
}

TEST_F(ActionTest, IllegalTransitionNamesStateAndEvent)
{
  start_all();
  auto client_handle = send();
  ASSERT_TRUE(client_handle);
  auto handle = server_handle(client_handle->get_goal_id());
  ASSERT_TRUE(handle);
  // Puts the goal into SUCCEEDED, the state that the error text of the next call has to name.
  handle->succeed(missed({}));
  try {
    handle->abort(missed({}));
    FAIL() << "abort after succeed did not throw";
  } catch (const rclcpp::exceptions::RCLError & error) {
    // Looks for the sentence inside the text, so whatever the exception adds around it does not
    // matter.
    EXPECT_NE(
      std::string(error.what()).find(
        "goal_handle attempted invalid transition from state SUCCEEDED with event ABORT"),
      std::string::npos) << error.what();
  }
}

// Checks that each way of ending a goal carries its own code and the payload handed over in that
// call, with a request for the result already waiting.
TEST_F(ActionTest, ResultIsTheOneGivenAtTheTerminalCall)
{
  start_all();
  struct Row
  {
    Call call;
    ResultCode code;
  };
  const Row rows[] = {
    {Call::Succeed, ResultCode::SUCCEEDED},
    {Call::Abort, ResultCode::ABORTED},
    {Call::Canceled, ResultCode::CANCELED},
  };
  for (const auto & row : rows) {
    SCOPED_TRACE("code " + std::to_string(static_cast<int>(row.code)));
    auto client_handle = send();
    ASSERT_TRUE(client_handle);
    // Asked for before the goal ends, so the answer waits on the server for the result.
    auto result_future = client_->async_get_result(client_handle);
    auto handle = server_handle(client_handle->get_goal_id());
    ASSERT_TRUE(handle);
    if (row.call == Call::Canceled) {
      auto cancel = client_->async_cancel_goal(client_handle);
      ASSERT_TRUE(ready_within(cancel));
    }
    // The request stays open while the goal is active. In the Canceled row this also shows that an
    // accepted cancel alone does not produce a result.
    EXPECT_FALSE(ready_within(result_future, 20ms));

    auto result = missed({2, 5});
    switch (row.call) {
      case Call::Succeed: handle->succeed(result); break;
      case Call::Abort: handle->abort(result); break;
      case Call::Canceled: handle->canceled(result); break;
      default: break;
    }
    result->missed_waypoints.push_back(9);  // too late: the result was sent as it was

    ASSERT_TRUE(ready_within(result_future));
    const auto wrapped = result_future.get();
    EXPECT_EQ(wrapped.code, row.code);
    EXPECT_EQ(wrapped.goal_id, client_handle->get_goal_id());
    ASSERT_TRUE(wrapped.result);
    EXPECT_EQ(wrapped.result->missed_waypoints, (std::vector<int32_t>{2, 5}));
    // Status reaches the client separately from the result and may lag behind it, so it is polled.
    // The cast works because the ResultCode values are the GoalStatus numbers.
    EXPECT_TRUE(eventually([&]() {return client_handle->get_status() == static_cast<int8_t>(row.code);}));
  }
}

// Ends a goal, then asks for its result late, once with the default timeout and once with a
// timeout that has run out.
TEST_F(ActionTest, FinishedResultsStayUntilTheResultTimeout)
{
  struct Row
  {
    const char * name;
    int64_t timeout_ns;
    int8_t status;
    std::vector<int32_t> missed_waypoints;
  };
  // An expired result is still answered: the reader gets STATUS_UNKNOWN and an empty list where
  // the first row gives ABORTED and {3}.
  const Row rows[] = {
    {"default 15 minutes", rcl_action_server_get_default_options().result_timeout.nanoseconds,
      GoalStatus::STATUS_ABORTED, {3}},
    {"expired", 1, GoalStatus::STATUS_UNKNOWN, {}},
  };
  for (const auto & row : rows) {
    SCOPED_TRACE(row.name);
    // The fixture has already been set up once, so it is torn down before the row builds a server
    // with its own options.
    TearDown();
    SetUp();
    auto options = rcl_action_server_get_default_options();
    options.result_timeout.nanoseconds = row.timeout_ns;
    start_server(options);
    start_client();
    spin();
    ASSERT_TRUE(client_->wait_for_action_server(5s));
    auto client_handle = send();
    ASSERT_TRUE(client_handle);
    auto handle = server_handle(client_handle->get_goal_id());
    ASSERT_TRUE(handle);
    handle->abort(missed({3}));
    // Far longer than the 1 ns timeout and far shorter than the default one, so only the second
    // row's result expires.
    std::this_thread::sleep_for(5ms);

    // A late reader that asks by goal id alone.
    auto raw = client_node_->create_client<FollowWaypoints::Impl::GetResultService>(
      "/follow_waypoints/_action/get_result");
    ASSERT_TRUE(raw->wait_for_service(5s));
    auto request = std::make_shared<FollowWaypoints::Impl::GetResultService::Request>();
    request->goal_id.uuid = client_handle->get_goal_id();
    auto answer = raw->async_send_request(request);
    ASSERT_TRUE(ready_within(answer.future));
    auto response = answer.get();
    EXPECT_EQ(response->status, row.status);
    EXPECT_EQ(response->result.missed_waypoints, row.missed_waypoints);
  }
}

TEST_F(ActionTest, RejectedGoalGivesANullHandleAndNeverReachesTheServerHandle)
{
  start_all();
  next_decision_ = GoalResponse::REJECT;
  std::promise<ClientHandle::SharedPtr> answered;
  auto answered_future = answered.get_future();
  rclcpp_action::Client<FollowWaypoints>::SendGoalOptions options;
  // Capturing the promise by reference works because the test waits for this callback before the
  // promise goes out of scope.
  options.goal_response_callback = [&answered](ClientHandle::SharedPtr handle) {
      answered.set_value(handle);
    };
  // No result may follow a rejection. ADD_FAILURE records the failure without returning, which
  // suits a callback on another thread.
  options.result_callback = [](const WrappedResult &) {ADD_FAILURE() << "result of a rejected goal";};
  auto handle = send(options);
  EXPECT_EQ(handle, nullptr);
  ASSERT_TRUE(ready_within(answered_future));
  EXPECT_EQ(answered_future.get(), nullptr);
  std::lock_guard<std::mutex> lock(mutex_);
  EXPECT_EQ(accepted_calls_, 0);
}

// Runs two goals at once with a callback each and checks that every message arrives at the
// callback of the goal that published it.
TEST_F(ActionTest, FeedbackReachesOnlyItsOwnGoal)
{
  start_all();
  std::mutex seen_mutex;
  std::vector<std::pair<int, uint32_t>> seen;  // (goal, current_waypoint)
  auto options_for = [&](int goal) {
      rclcpp_action::Client<FollowWaypoints>::SendGoalOptions options;
      // The goal number is copied because the parameter is gone once options_for returns. The
      // vector and its mutex are taken by reference and live until the end of the test.
      options.feedback_callback = [&, goal](
        ClientHandle::SharedPtr, const std::shared_ptr<const FollowWaypoints::Feedback> feedback) {
          std::lock_guard<std::mutex> lock(seen_mutex);
          seen.emplace_back(goal, feedback->current_waypoint);
        };
      return options;
    };
  auto first = send(options_for(1));
  auto second = send(options_for(2));
  ASSERT_TRUE(first && second);
  auto first_server = server_handle(first->get_goal_id());
  auto second_server = server_handle(second->get_goal_id());
  ASSERT_TRUE(first_server && second_server);
  // The goal was sent with a feedback callback, and that is what makes its handle aware of
  // feedback.
  EXPECT_TRUE(first->is_feedback_aware());

  for (uint32_t waypoint : {0u, 1u, 2u}) {
    auto feedback = std::make_shared<FollowWaypoints::Feedback>();
    feedback->current_waypoint = waypoint;
    first_server->publish_feedback(feedback);
  }
  auto other = std::make_shared<FollowWaypoints::Feedback>();
  other->current_waypoint = 7;
  second_server->publish_feedback(other);

  ASSERT_TRUE(
    eventually(
      [&]() {
        std::lock_guard<std::mutex> lock(seen_mutex);
        // Three messages from the first goal and one from the second.
        return seen.size() == 4u;
      }));
  std::lock_guard<std::mutex> lock(seen_mutex);
  // The order can be compared too: one thread publishes all four messages in turn, and a single
  // client thread handles them.
  EXPECT_EQ(
    seen, (std::vector<std::pair<int, uint32_t>>{{1, 0u}, {1, 1u}, {1, 2u}, {2, 7u}}));
}

// Each row starts some goals, finishes the first few, sends one cancel request and compares the
// return code, the number of goals listed and the state of the handles themselves.
TEST_F(ActionTest, RawCancelGoalClientOnTheActionsCancelService)
{
  struct Row
  {
    const char * name;
    int goals;                // executing goals before the request
    int finished;             // of those, how many have already succeeded
    CancelResponse decision;  // the server's answer to each goal
    enum Target {All, First, Unknown, BeforeSecond} target;
    int8_t return_code;
    size_t canceling;         // goals the response lists
  };
  // Ended goals are not put to the server's cancel callback. That is why two finished goals with a
  // REJECT decision still give ERROR_NONE, while two running goals with the same decision give
  // ERROR_REJECTED.
  const Row rows[] = {
    {"cancel all", 2, 0, CancelResponse::ACCEPT, Row::All, CancelGoal::Response::ERROR_NONE, 2},
    // Matching no goal is no error; only refusing every matched goal rejects the request.
    {"cancel all with nothing running", 0, 0, CancelResponse::ACCEPT, Row::All,
      CancelGoal::Response::ERROR_NONE, 0},
    {"cancel all after every goal ended", 2, 2, CancelResponse::REJECT, Row::All,
      CancelGoal::Response::ERROR_NONE, 0},
    {"cancel all skips ended goals", 2, 1, CancelResponse::ACCEPT, Row::All,
      CancelGoal::Response::ERROR_NONE, 1},
    {"server refuses", 2, 0, CancelResponse::REJECT, Row::All,
      CancelGoal::Response::ERROR_REJECTED, 0},
    {"one goal", 2, 0, CancelResponse::ACCEPT, Row::First, CancelGoal::Response::ERROR_NONE, 1},
    {"unknown goal", 1, 0, CancelResponse::ACCEPT, Row::Unknown,
      CancelGoal::Response::ERROR_UNKNOWN_GOAL_ID, 0},
    {"ended goal", 1, 1, CancelResponse::ACCEPT, Row::First,
      CancelGoal::Response::ERROR_GOAL_TERMINATED, 0},
    {"accepted at or before a stamp", 3, 0, CancelResponse::ACCEPT, Row::BeforeSecond,
      CancelGoal::Response::ERROR_NONE, 2},
  };
  for (const auto & row : rows) {
    SCOPED_TRACE(row.name);
    TearDown();
    SetUp();
    start_all();
    // TearDown leaves this client alone and it belongs to the previous client node, so raw_cancel
    // has to be made to create a new one.
    raw_cancel_client_.reset();
    cancel_decision_ = row.decision;

    std::vector<std::shared_ptr<ServerHandle>> goals;
    for (int i = 0; i < row.goals; ++i) {
      auto client_handle = send();
      ASSERT_TRUE(client_handle);
      goals.push_back(server_handle(client_handle->get_goal_id()));
      ASSERT_TRUE(goals.back());
      std::this_thread::sleep_for(2ms);  // distinct acceptance stamps
    }
    // Goals finish in the order they were accepted, so with one finished goal the First target is
    // an ended one.
    for (int i = 0; i < row.finished; ++i) {
      goals[static_cast<size_t>(i)]->succeed(missed({}));
    }

    // Left as it is, with zero id and stamp, the request asks for every goal. An id alone picks
    // one goal, and a stamp alone picks the goals accepted up to that moment.
    CancelGoal::Request request;
    if (row.target == Row::First) {
      request.goal_info.goal_id.uuid = goals.front()->get_goal_id();
    } else if (row.target == Row::Unknown) {
      // An id that none of this row's goals was sent with.
      request.goal_info.goal_id.uuid.fill(0xab);
    } else if (row.target == Row::BeforeSecond) {
      // The stamp the server gave the second goal, as its status reports it.
      auto status_seen = std::make_shared<std::promise<builtin_interfaces::msg::Time>>();
      auto status_future = status_seen->get_future();
      const auto second_id = goals[1]->get_goal_id();
      // The callback owns what it touches: it may still run once the subscription is dropped.
      auto done = std::make_shared<std::atomic<bool>>(false);
      // The subscription is made after the goals were accepted and relies on transient-local
      // delivery to get the latest status array at once.
      auto subscription = client_node_->create_subscription<action_msgs::msg::GoalStatusArray>(
        "/follow_waypoints/_action/status", rclcpp::QoS(1).transient_local(),
        [status_seen, second_id, done](const action_msgs::msg::GoalStatusArray & array) {
          for (const auto & status : array.status_list) {
            // More than one array may list the goal, and setting a promise twice throws, so the
            // exchange lets only the first match through.
            if (status.goal_info.goal_id.uuid == second_id && !done->exchange(true)) {
              status_seen->set_value(status.goal_info.stamp);
            }
          }
        });
      ASSERT_TRUE(ready_within(status_future));
      // Only the stamp is filled in. The id stays zero, otherwise the request would name a goal.
      request.goal_info.stamp = status_future.get();
    }
    auto response = raw_cancel(request);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->return_code, row.return_code);
    EXPECT_EQ(response->goals_canceling.size(), row.canceling);

    // Counts from the server-side handles, so the response is checked against what really happened
    // to the goals.
    size_t now_canceling = 0;
    for (const auto & goal : goals) {
      now_canceling += goal->is_canceling() ? 1u : 0u;
    }
    EXPECT_EQ(now_canceling, row.canceling);
    // The limit is inclusive: with the second goal's stamp, goals 0 and 1 are cancelled and goal
    // 2, accepted later, goes on executing.
    if (row.target == Row::BeforeSecond) {
      EXPECT_TRUE(goals[0]->is_canceling());
      EXPECT_TRUE(goals[1]->is_canceling());
      EXPECT_TRUE(goals[2]->is_executing());
    }
  }
}

TEST_F(ActionTest, CancelAllFromTheActionClientEndsGoalsCanceled)
{
  start_all();
  std::vector<std::shared_future<WrappedResult>> results;
  std::vector<std::shared_ptr<ServerHandle>> goals;
  for (int i = 0; i < 2; ++i) {
    auto client_handle = send();
    ASSERT_TRUE(client_handle);
    // Asked for while the goals are still running, so the client keeps track of them until their
    // results arrive.
    results.push_back(client_->async_get_result(client_handle));
    goals.push_back(server_handle(client_handle->get_goal_id()));
  }
  std::promise<int8_t> code;
  auto code_future = code.get_future();
  client_->async_cancel_all_goals(
    [&code](CancelGoal::Response::SharedPtr response) {code.set_value(response->return_code);});
  ASSERT_TRUE(ready_within(code_future));
  EXPECT_EQ(code_future.get(), CancelGoal::Response::ERROR_NONE);
  // The server's cancel callback was asked once for each of the two goals.
  EXPECT_EQ(cancel_calls_.load(), 2);
  for (auto & goal : goals) {
    // Accepting the cancel only moves a goal to canceling. It ends when its owner calls
    // canceled().
    ASSERT_TRUE(goal->is_canceling());
    goal->canceled(missed({}));
  }
  for (auto & result : results) {
    ASSERT_TRUE(ready_within(result));
    EXPECT_EQ(result.get().code, ResultCode::CANCELED);
  }
}

TEST_F(ActionTest, GoalExecutingOnItsOwnThreadSeesTheCancelAndEndsCanceled)
{
  start_all();
  // The worker publishes feedback and polls the cancel state while the server's executor
  // threads answer the cancel request and the client's result request.
  std::thread worker;
  std::atomic<int> published{0};
  // Feedback sent before the cancel may still be handled after the test body: the callback
  // owns what it touches.
  auto first_feedback = std::make_shared<std::promise<void>>();
  auto first_feedback_future = first_feedback->get_future();
  auto first_seen = std::make_shared<std::atomic<bool>>(false);
  rclcpp_action::Client<FollowWaypoints>::SendGoalOptions options;
  options.feedback_callback = [first_feedback, first_seen](
    ClientHandle::SharedPtr, const std::shared_ptr<const FollowWaypoints::Feedback>) {
      // Many feedback messages may arrive, but the promise can be set only once.
      if (!first_seen->exchange(true)) {
        first_feedback->set_value();
      }
    };
  auto client_handle = send(options);
  ASSERT_TRUE(client_handle);
  auto result = client_->async_get_result(client_handle);
  auto handle = server_handle(client_handle->get_goal_id());
  ASSERT_TRUE(handle);
  // The worker holds its own reference to the handle. The counter is borrowed from the test body,
  // which joins the worker before reading it for the last time.
  worker = std::thread([handle, &published]() {
        auto feedback = std::make_shared<FollowWaypoints::Feedback>();
        // If the cancel never shows up, the loop runs out and the goal is aborted, so the worker
        // does not run forever.
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < deadline) {
          if (handle->is_canceling()) {
            // Only this thread raises the counter, so the number sent is exactly how many messages
            // were published before the cancel was seen.
            handle->canceled(missed({static_cast<int32_t>(published.load())}));
            return;
          }
          feedback->current_waypoint = static_cast<uint32_t>(++published);
          // publish_feedback copies the contents into a message of its own, so the same feedback
          // object can be changed and sent again.
          handle->publish_feedback(feedback);
          std::this_thread::sleep_for(1ms);
        }
        handle->abort(missed({}));
      });
  // Waiting for the first message makes sure that the cancel meets a worker that is already
  // running.
  ASSERT_TRUE(ready_within(first_feedback_future));
  auto cancel = client_->async_cancel_goal(client_handle);
  ASSERT_TRUE(ready_within(cancel));
  EXPECT_EQ(cancel.get()->return_code, CancelGoal::Response::ERROR_NONE);
  ASSERT_TRUE(ready_within(result));
  // Joined before the counter and the handle's state are checked, since the worker may still be
  // returning from canceled() when the result arrives.
  worker.join();
  EXPECT_EQ(result.get().code, ResultCode::CANCELED);
  EXPECT_FALSE(handle->is_active());
  EXPECT_FALSE(handle->is_canceling());
  // The result is the one the worker gave when it saw the cancel.
  EXPECT_EQ(result.get().result->missed_waypoints.at(0), published.load());
}

// Drops the last reference to an active goal in several states and expects the same ending each
// time: code CANCELED with an empty result.
TEST_F(ActionTest, HandleDestroyedWhileActiveEndsTheGoalCanceled)
{
  struct Row
  {
    const char * name;
    bool keep;                // whether the accepted callback keeps the handle
    GoalResponse decision;
    bool cancel_first;        // a cancel request was accepted before the handle went
  };
  // A deferred goal has never executed, yet it ends the same way: the destructor takes it from
  // accepted to canceling and then to canceled. When a cancel was accepted before, the first of
  // these steps is skipped.
  const Row rows[] = {
    {"dropped by the accepted callback", false, GoalResponse::ACCEPT_AND_EXECUTE, false},
    {"deferred goal dropped", false, GoalResponse::ACCEPT_AND_DEFER, false},
    {"released while executing", true, GoalResponse::ACCEPT_AND_EXECUTE, false},
    {"released while canceling", true, GoalResponse::ACCEPT_AND_EXECUTE, true},
  };
  for (const auto & row : rows) {
    SCOPED_TRACE(row.name);
    TearDown();
    SetUp();
    // Set before start_all(), because the accepted callback reads it once the server is spinning.
    keep_handles_ = row.keep;
    next_decision_ = row.decision;
    start_all();
    // The goal may end before the client has handled its acceptance, so the result is asked
    // for from the goal response, as a client must do.
    auto promise = std::make_shared<std::promise<WrappedResult>>();
    auto result = promise->get_future().share();
    rclcpp_action::Client<FollowWaypoints>::SendGoalOptions options;
    options.result_callback = [promise](const WrappedResult & wrapped) {promise->set_value(wrapped);};
    auto client_handle = send(options);
    ASSERT_TRUE(client_handle);
    if (row.keep) {
      auto handle = server_handle(client_handle->get_goal_id());
      ASSERT_TRUE(handle);
      if (row.cancel_first) {
        auto cancel = client_->async_cancel_goal(client_handle);
        ASSERT_TRUE(ready_within(cancel));
      }
      // As long as a reference is kept the goal stays active, whether or not a cancel was
      // accepted.
      EXPECT_FALSE(ready_within(result, 20ms));
      std::lock_guard<std::mutex> lock(mutex_);
      // The local handle is still an owner at this point. It was declared before the lock and so
      // is destroyed after it, which means the goal ends when the block closes, with the mutex
      // already released.
      handles_.clear();
    }
    ASSERT_TRUE(ready_within(result));
    EXPECT_EQ(result.get().code, ResultCode::CANCELED);
    // The destructor has no result to give, so the client receives a default one.
    EXPECT_TRUE(result.get().result->missed_waypoints.empty());
  }
}

TEST_F(ActionTest, GoalHandleCallsAfterShutdownThrow)
{
  // Feedback fails on the server's invalid publisher; a terminal call takes the goal to its
  // terminal state and then finds no goal to publish the result for.
  const std::string no_goal = "Asked to publish result for goal that does not exist";
  // Feedback does not touch the goal's state, so the goal is still active after the failure. The
  // three terminal calls change the state before they publish, so the goal has ended although the
  // call throws.
  const struct
  {
    const char * name;
    bool cancel_first;
    std::function<void(ServerHandle &)> call;
    bool rcl_error;
    std::string what;
    bool active_after;
  } rows[] = {
    {"publish_feedback", false,
      [](ServerHandle & handle) {
        handle.publish_feedback(std::make_shared<FollowWaypoints::Feedback>());
      },
      true, "Failed to publish feedback: feedback publisher is invalid, at "
      "rcl_action/action_server.c:0", true},
    {"succeed", false, [](ServerHandle & handle) {handle.succeed(missed({}));}, false, no_goal,
      false},
    {"abort", false, [](ServerHandle & handle) {handle.abort(missed({}));}, false, no_goal,
      false},
    {"canceled", true, [](ServerHandle & handle) {handle.canceled(missed({}));}, false, no_goal,
      false},
  };
  for (const auto & row : rows) {
    SCOPED_TRACE(row.name);
    TearDown();
    SetUp();
    start_all();
    auto client_handle = send();
    ASSERT_TRUE(client_handle);
    auto handle = server_handle(client_handle->get_goal_id());
    ASSERT_TRUE(handle);
    // canceled() would be refused from the executing state, so the cancel must be accepted while
    // the context is still running.
    if (row.cancel_first) {
      ASSERT_TRUE(ready_within(client_->async_cancel_goal(client_handle)));
      ASSERT_TRUE(eventually([&]() {return handle->is_canceling();}));
    }
    rclcpp::shutdown();
    try {
      row.call(*handle);
      ADD_FAILURE() << "no exception";
    } catch (const rclcpp::exceptions::RCLError & e) {
      // RCLError derives from std::runtime_error, so it has to be caught first; the handler below
      // then gets the other runtime errors.
      EXPECT_TRUE(row.rcl_error);
      EXPECT_EQ(e.what(), row.what);
    } catch (const std::runtime_error & e) {
      EXPECT_FALSE(row.rcl_error);
      EXPECT_EQ(e.what(), row.what);
    }
    EXPECT_EQ(handle->is_active(), row.active_after);
    if (handle->is_active()) {
      // A handle dropped while active would end the process (see below).
      EXPECT_THROW(handle->abort(missed({})), std::runtime_error);
    }
    EXPECT_FALSE(handle->is_active());
    rclcpp::init(0, nullptr);  // TearDown shuts down again
  }
}

// Runs without the fixture, since everything, including the context, has to be created and lost
// inside the process that is expected to die.
TEST(ActionShutdown, DroppingAnActiveGoalHandleAfterShutdownEndsTheProcess)
{
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  auto drop_after_shutdown = []() {
      rclcpp::init(0, nullptr);
      auto node = std::make_shared<rclcpp::Node>("route_server");
      std::shared_ptr<ServerHandle> kept;
      auto server = rclcpp_action::create_server<FollowWaypoints>(
        node, "follow_waypoints",
        [](const rclcpp_action::GoalUUID &, std::shared_ptr<const FollowWaypoints::Goal>) {
          return GoalResponse::ACCEPT_AND_EXECUTE;
        },
        [](const std::shared_ptr<ServerHandle>) {return CancelResponse::ACCEPT;},
        [&kept](const std::shared_ptr<ServerHandle> handle) {kept = handle;});
      auto client_node = std::make_shared<rclcpp::Node>("panel");
      auto client = rclcpp_action::create_client<FollowWaypoints>(client_node, "follow_waypoints");
      rclcpp::executors::SingleThreadedExecutor executor;
      executor.add_node(node);
      executor.add_node(client_node);
      auto goal = client->async_send_goal(FollowWaypoints::Goal());
      // No spinner thread is used: this call handles both nodes until the client has the answer to
      // its goal.
      executor.spin_until_future_complete(goal, 5s);
      rclcpp::shutdown();
      // Drops the last owner of an active goal. The destructor tries to publish the canceled
      // result and the server throws; an exception leaving a destructor, which is noexcept by
      // default, terminates the process.
      kept.reset();
    };
  // The text is looked for in what the dying process writes to standard error.
  EXPECT_DEATH(drop_after_shutdown(), "Asked to publish result for goal that does not exist");
}

TEST_F(ActionTest, EndedHandleDestroyedKeepsItsResult)
{
  start_all();
  auto client_handle = send();
  ASSERT_TRUE(client_handle);
  auto result = client_->async_get_result(client_handle);
  auto handle = server_handle(client_handle->get_goal_id());
  ASSERT_TRUE(handle);
  handle->succeed(missed({1}));
  // Both this reference and the one in handles_ must go before the destructor runs. It finds the
  // goal already ended and publishes nothing, so the earlier result stands.
  handle.reset();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    handles_.clear();
  }
  ASSERT_TRUE(ready_within(result));
  EXPECT_EQ(result.get().code, ResultCode::SUCCEEDED);
  EXPECT_EQ(result.get().result->missed_waypoints, std::vector<int32_t>{1});
}

TEST_F(ActionTest, ClientForgetsAGoalItSawEndWithoutAskingForTheResult)
{
  start_all();
  auto client_handle = send();
  ASSERT_TRUE(client_handle);
  // The goal was sent without a result callback and nobody has asked for the result, so the client
  // has no reason to remember the goal after its end.
  EXPECT_FALSE(client_handle->is_result_aware());
  auto handle = server_handle(client_handle->get_goal_id());
  ASSERT_TRUE(handle);
  handle->abort(missed({}));
  // The client learns of the end from the status topic alone here, so the calls below have to wait
  // until it has seen it.
  ASSERT_TRUE(
    eventually(
      [&]() {return client_handle->get_status() == GoalStatus::STATUS_ABORTED;}));
  // The handle still exists, but the client no longer knows its goal, so both requests are refused
  // with an exception.
  EXPECT_THROW(
    client_->async_get_result(client_handle), rclcpp_action::exceptions::UnknownGoalHandleError);
  EXPECT_THROW(
    client_->async_cancel_goal(client_handle), rclcpp_action::exceptions::UnknownGoalHandleError);
}

TEST_F(ActionTest, ClientSeesTheServerComeAndGo)
{
  start_client();
  spin();
  EXPECT_FALSE(client_->action_server_is_ready());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(client_->wait_for_action_server(50ms));
  // A wait that fails must have used its whole timeout, not returned early.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);

  // Creates the server while the main thread is already waiting, so the wait has to notice a
  // server that appears later.
  std::thread late([this]() {
      std::this_thread::sleep_for(30ms);
      start_server();
    });
  EXPECT_TRUE(client_->wait_for_action_server(5s));
  // The thread writes server_, so it must be finished before the test resets that pointer.
  late.join();
  EXPECT_TRUE(client_->action_server_is_ready());
  // The server's services leave the graph when its last holder lets go; a spinning thread may
  // hold it a moment longer, as discovery lags on a real graph.
  server_.reset();
  EXPECT_TRUE(eventually([&]() {return !client_->action_server_is_ready();}));
}

// Checks names through the graph alone; nothing is spun, because no goal is sent.
TEST_F(ActionTest, ActionNameResolvesInTheNodesNamespace)
{
  auto robot_server = std::make_shared<rclcpp::Node>("route_server", "/robot1");
  auto robot_panel = std::make_shared<rclcpp::Node>("panel", "/robot1");
  auto server = rclcpp_action::create_server<FollowWaypoints>(
    robot_server, "follow_waypoints",
    [](const rclcpp_action::GoalUUID &, std::shared_ptr<const FollowWaypoints::Goal>) {
      return GoalResponse::REJECT;
    },
    [](const std::shared_ptr<ServerHandle>) {return CancelResponse::REJECT;},
    [](const std::shared_ptr<ServerHandle>) {});
  auto names = robot_server->get_service_names_and_types();
  for (const char * suffix : {"send_goal", "cancel_goal", "get_result"}) {
    EXPECT_EQ(names.count(std::string("/robot1/follow_waypoints/_action/") + suffix), 1u) << suffix;
  }
  EXPECT_EQ(robot_server->count_publishers("/robot1/follow_waypoints/_action/feedback"), 1u);
  EXPECT_EQ(robot_server->count_publishers("/robot1/follow_waypoints/_action/status"), 1u);

  // The relative name is completed with the panel's namespace, giving /robot1/follow_waypoints.
  // The leading slash in the next call gives the same name from a node outside that namespace.
  auto relative = rclcpp_action::create_client<FollowWaypoints>(robot_panel, "follow_waypoints");
  auto absolute = rclcpp_action::create_client<FollowWaypoints>(
    client_node_, "/robot1/follow_waypoints");
  // From a node without a namespace the relative name becomes /follow_waypoints, which nobody
  // serves here.
  auto elsewhere = rclcpp_action::create_client<FollowWaypoints>(client_node_, "follow_waypoints");
  EXPECT_TRUE(relative->action_server_is_ready());
  EXPECT_TRUE(absolute->action_server_is_ready());
  EXPECT_FALSE(elsewhere->action_server_is_ready());
}

TEST_F(ActionTest, ServerAndClientFromNodeInterfaces)
{
  // As a node class makes them from its own interfaces, the server in a group of its own.
  auto group = server_node_->create_callback_group(rclcpp::CallbackGroupType::MutuallyExclusive);
  server_ = rclcpp_action::create_server<FollowWaypoints>(
    server_node_->get_node_base_interface(), server_node_->get_node_clock_interface(),
    server_node_->get_node_logging_interface(), server_node_->get_node_waitables_interface(),
    "follow_waypoints",
    [](const rclcpp_action::GoalUUID &, std::shared_ptr<const FollowWaypoints::Goal>) {
      return GoalResponse::ACCEPT_AND_EXECUTE;
    },
    [](const std::shared_ptr<ServerHandle>) {return CancelResponse::ACCEPT;},
    [this](const std::shared_ptr<ServerHandle> handle) {
      // Stores the handle just as the fixture's own callback does, since server_handle() searches
      // this vector.
      std::lock_guard<std::mutex> lock(mutex_);
      handles_.push_back(handle);
    },
    rcl_action_server_get_default_options(), group);
  client_ = rclcpp_action::create_client<FollowWaypoints>(
    client_node_->get_node_base_interface(), client_node_->get_node_graph_interface(),
    client_node_->get_node_logging_interface(), client_node_->get_node_waitables_interface(),
    "follow_waypoints");
  spin();
  ASSERT_TRUE(client_->wait_for_action_server(5s));
  auto client_handle = send();
  ASSERT_TRUE(client_handle);
  // The result is asked for before the goal ends: a goal seen ending is forgotten by the
  // client, so asking afterwards would race the status message.
  auto result_future = client_->async_get_result(client_handle);
  auto handle = server_handle(client_handle->get_goal_id());
  ASSERT_TRUE(handle);
  handle->succeed(missed({3}));
  ASSERT_TRUE(ready_within(result_future));
  const auto wrapped = result_future.get();
  EXPECT_EQ(wrapped.code, ResultCode::SUCCEEDED);
  ASSERT_TRUE(wrapped.result);
  EXPECT_EQ(wrapped.result->missed_waypoints, (std::vector<int32_t>{3}));

  // A missing interface is refused before anything is made.
  EXPECT_THROW(
    rclcpp_action::create_client<FollowWaypoints>(
      client_node_->get_node_base_interface(), client_node_->get_node_graph_interface(),
      client_node_->get_node_logging_interface(), nullptr, "other"),
    std::invalid_argument);
  EXPECT_THROW(
    rclcpp_action::create_server<FollowWaypoints>(
      nullptr, server_node_->get_node_clock_interface(),
      server_node_->get_node_logging_interface(), server_node_->get_node_waitables_interface(),
      "other",
      [](const rclcpp_action::GoalUUID &, std::shared_ptr<const FollowWaypoints::Goal>) {
        return GoalResponse::REJECT;
      },
      [](const std::shared_ptr<ServerHandle>) {return CancelResponse::REJECT;},
      [](const std::shared_ptr<ServerHandle>) {}),
    std::invalid_argument);
  // The refused server must leave nothing behind in the graph.
  EXPECT_EQ(server_node_->get_service_names_and_types().count("/other/_action/send_goal"), 0u);
}

TEST_F(ActionTest, StatusTopicIsLatchedForLateSubscribers)
{
  start_all();
  auto client_handle = send();
  ASSERT_TRUE(client_handle);
  auto handle = server_handle(client_handle->get_goal_id());
  ASSERT_TRUE(handle);
  // The last status change happens before either subscription below exists.
  handle->succeed(missed({}));

  // Joins after the last status was published and still gets it, but only when it asks for
  // transient-local delivery.
  auto latched = std::make_shared<std::promise<action_msgs::msg::GoalStatusArray>>();
  auto latched_future = latched->get_future();
  auto once = std::make_shared<std::atomic<bool>>(false);
  auto volatile_count = std::make_shared<std::atomic<int>>(0);
  auto late = client_node_->create_subscription<action_msgs::msg::GoalStatusArray>(
    "/follow_waypoints/_action/status", rclcpp::QoS(1).transient_local(),
    [latched, once](const action_msgs::msg::GoalStatusArray & array) {
      // Further arrays may follow, and only the first may set the promise.
      if (!once->exchange(true)) {
        latched->set_value(array);
      }
    });
  auto plain = client_node_->create_subscription<action_msgs::msg::GoalStatusArray>(
    "/follow_waypoints/_action/status", rclcpp::QoS(1),
    [volatile_count](const action_msgs::msg::GoalStatusArray &) {++*volatile_count;});
  ASSERT_TRUE(ready_within(latched_future));
  const auto array = latched_future.get();
  ASSERT_EQ(array.status_list.size(), 1u);
  EXPECT_EQ(array.status_list[0].goal_info.goal_id.uuid, client_handle->get_goal_id());
  EXPECT_EQ(array.status_list[0].status, GoalStatus::STATUS_SUCCEEDED);
  // Leaves time for a message to reach the plain subscription by mistake before its count is
  // checked.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(volatile_count->load(), 0);
}

TEST(ActionTypes, GoalIdTextIsHexWithoutPadding)
{
  rclcpp_action::GoalUUID uuid{};
  uuid[0] = 0x0a;
  uuid[1] = 0xff;
  uuid[15] = 0x01;
  // 0x0a gives "a" and 0xff gives "ff", the thirteen zero bytes give one "0" each and the last
  // byte gives "1": 17 characters in all, not 32.
  EXPECT_EQ(rclcpp_action::to_string(uuid), "aff" "0000000000000" "1");
  action_msgs::msg::GoalInfo info;
  // Takes the id into a message and back to check that the two conversions undo each other.
  rclcpp_action::convert(uuid, &info);
  rclcpp_action::GoalUUID back{};
  rclcpp_action::convert(info, &back);
  EXPECT_EQ(back, uuid);
}
