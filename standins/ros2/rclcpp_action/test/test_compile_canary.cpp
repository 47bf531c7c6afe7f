// Uses every rclcpp_action signature the project relies on, so the same file can be compiled
// once on the robot against the real library. It also runs here as a smoke test.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>

#include "action_msgs/msg/goal_status.hpp"
#include "action_msgs/srv/cancel_goal.hpp"
#include "nav2_msgs/action/follow_waypoints.hpp"
#include "nav2_msgs/action/navigate_to_pose.hpp"
#include "nav2_msgs/action/spin.hpp"
#include "rclcpp/rclcpp.hpp"
#include "rclcpp_action/rclcpp_action.hpp"

using namespace std::chrono_literals;
using NavigateToPose = nav2_msgs::action::NavigateToPose;
using FollowWaypoints = nav2_msgs::action::FollowWaypoints;
using Spin = nav2_msgs::action::Spin;

namespace
{

/// A node that serves two actions the way a route follower does, from member functions.
class ServingNode : public rclcpp::Node
{
public:
  // Serves two actions from one node. The navigation server uses bound member functions and
  // finishes goals on a worker thread, while the waypoint server uses lambdas and finishes them
  // inside its accepted callback.
  ServingNode()
  : rclcpp::Node("canary_server")
  {
    nav_server_ = rclcpp_action::create_server<NavigateToPose>(
      this, "navigate_to_pose",
      std::bind(&ServingNode::accept_goal, this, std::placeholders::_1, std::placeholders::_2),
      std::bind(&ServingNode::accept_cancel, this, std::placeholders::_1),
      std::bind(&ServingNode::on_accepted, this, std::placeholders::_1));
    // Goals here are accepted but deferred, so nothing starts them until the accepted callback
    // calls execute(). This server also gets its own mutually exclusive callback group, separate
    // from the node's default group used by the navigation server.
    waypoint_server_ = rclcpp_action::create_server<FollowWaypoints>(
      this, "follow_waypoints",
      [](const rclcpp_action::GoalUUID &, std::shared_ptr<const FollowWaypoints::Goal>) {
        return rclcpp_action::GoalResponse::ACCEPT_AND_DEFER;
      },
      [](const std::shared_ptr<rclcpp_action::ServerGoalHandle<FollowWaypoints>>) {
        return rclcpp_action::CancelResponse::REJECT;
      },
      [this](const std::shared_ptr<rclcpp_action::ServerGoalHandle<FollowWaypoints>> handle) {
        // A deferred goal must be moved to executing before it can be aborted, so execute() has to
        // stay ahead of abort().
        handle->execute();
        auto result = std::make_shared<FollowWaypoints::Result>();
        result->missed_waypoints.push_back(0);
        handle->abort(result);
      },
      rcl_action_server_get_default_options(),
      create_callback_group(rclcpp::CallbackGroupType::MutuallyExclusive));
  }

  // Destroying a joinable std::thread terminates the process, so the last worker is joined first.
  // The join returns only once that worker's goal has been finished or is no longer active.
  ~ServingNode() override
  {
    if (worker_.joinable()) {
      worker_.join();
    }
  }

private:
  using GoalHandleNav = rclcpp_action::ServerGoalHandle<NavigateToPose>;

  // Takes every goal. With ACCEPT_AND_EXECUTE the handle is already executing when on_accepted
  // receives it, which is why the worker never calls execute().
  rclcpp_action::GoalResponse accept_goal(
    const rclcpp_action::GoalUUID & uuid, std::shared_ptr<const NavigateToPose::Goal> goal)
  {
    (void)rclcpp_action::to_string(uuid);
    (void)goal->pose.pose.position.x;
    return rclcpp_action::GoalResponse::ACCEPT_AND_EXECUTE;
  }

  rclcpp_action::CancelResponse accept_cancel(const std::shared_ptr<GoalHandleNav> handle)
  {
    (void)handle->get_goal_id();
    return rclcpp_action::CancelResponse::ACCEPT;
  }

  // Hands the goal to a thread so that the callback returns without waiting for this goal to
  // finish.
  void on_accepted(const std::shared_ptr<GoalHandleNav> handle)
  {
    // Assigning to a joinable std::thread also terminates, so the previous worker is joined before
    // worker_ is reused. This blocks the callback until the earlier goal ends; the test waits for
    // its first result before sending the second goal.
    if (worker_.joinable()) {
      worker_.join();
    }
    // The lambda captures the handle by value, which keeps the goal alive in the thread, and it
    // touches no node members.
    worker_ = std::thread([handle]() {
          auto feedback = std::make_shared<NavigateToPose::Feedback>();
          feedback->distance_remaining = 1.0f;
          handle->publish_feedback(feedback);
          auto result = std::make_shared<NavigateToPose::Result>();
          // Polls every millisecond until the goal ends. With x = 1.0 it succeeds on the first
          // pass unless a cancel came first; with x = 0.0 the test x > 0.0 stays false, so only a
          // cancel ends it.
          while (handle->is_active()) {
            if (handle->is_canceling()) {
              handle->canceled(result);
              return;
            }
            if (handle->is_executing() && handle->get_goal()->pose.pose.position.x > 0.0) {
              handle->succeed(result);
              return;
            }
            std::this_thread::sleep_for(1ms);
          }
        });
  }

  rclcpp_action::Server<NavigateToPose>::SharedPtr nav_server_;
  rclcpp_action::Server<FollowWaypoints>::SharedPtr waypoint_server_;
  // Holds at most one navigation worker, the one for the latest accepted goal.
  std::thread worker_;
};

}  // namespace

TEST(CompileCanary, EverySignature)
{
  // The inner block makes the nodes, clients and executors go out of scope before shutdown() runs.
  rclcpp::init(0, nullptr);
  {
    auto server = std::make_shared<ServingNode>();
    auto panel = std::make_shared<rclcpp::Node>("canary_panel");
    // Rejects every goal, so its accepted callback has nothing to do and the client later gets a
    // null handle.
    auto spin_server = rclcpp_action::create_server<Spin>(
      panel, "spin",
      [](const rclcpp_action::GoalUUID &, std::shared_ptr<const Spin::Goal>) {
        return rclcpp_action::GoalResponse::REJECT;
      },
      [](const std::shared_ptr<rclcpp_action::ServerGoalHandle<Spin>>) {
        return rclcpp_action::CancelResponse::ACCEPT;
      },
      [](const std::shared_ptr<rclcpp_action::ServerGoalHandle<Spin>>) {});

    auto client = rclcpp_action::create_client<NavigateToPose>(panel, "navigate_to_pose");
    // A node keeps only weak references to its callback groups, so this local pointer keeps the
    // group alive for the test.
    auto spin_group = panel->create_callback_group(rclcpp::CallbackGroupType::Reentrant);
    auto spin_client = rclcpp_action::create_client<Spin>(panel.get(), "spin", spin_group);
    // Addresses the navigation action's cancel service directly, by the name derived from the
    // action name.
    auto cancel_client = panel->create_client<action_msgs::srv::CancelGoal>(
      "/navigate_to_pose/_action/cancel_goal");

    // The server spins on its own threads because the test thread is busy spinning the panel's
    // executor while it waits for replies.
    rclcpp::executors::MultiThreadedExecutor server_executor(rclcpp::ExecutorOptions(), 2);
    server_executor.add_node(server);
    std::atomic<bool> server_done{false};
    std::thread server_thread([&]() {server_executor.spin(); server_done = true;});
    // A failed ASSERT returns from the test early, so stopping the server thread is left to a
    // destructor. It is declared after everything it refers to and is therefore destroyed before
    // them.
    struct Joiner
    {
      rclcpp::Executor & executor;
      std::thread & thread;
      std::atomic<bool> & done;
      ~Joiner()
      {
        // A cancel() issued before spin() has begun can be lost, so it is repeated until the
        // thread reports that spin() returned.
        while (!done) {
          executor.cancel();
          std::this_thread::sleep_for(1ms);
        }
        thread.join();
      }
    } joiner{server_executor, server_thread, server_done};
    rclcpp::executors::SingleThreadedExecutor executor;
    executor.add_node(panel);

    ASSERT_TRUE(client->wait_for_action_server(5s));
    ASSERT_TRUE(client->action_server_is_ready());
    ASSERT_TRUE(spin_client->wait_for_action_server(std::chrono::seconds(5)));
    ASSERT_TRUE(cancel_client->wait_for_service(5s));

    using GoalHandleNav = rclcpp_action::Client<NavigateToPose>::GoalHandle;
    using NavResult = rclcpp_action::Client<NavigateToPose>::WrappedResult;
    static_assert(std::is_same_v<GoalHandleNav, rclcpp_action::ClientGoalHandle<NavigateToPose>>);
    static_assert(std::is_same_v<NavResult, GoalHandleNav::WrappedResult>);
    // These locals need no locking: the panel's callbacks run on the test thread, inside
    // spin_until_future_complete.
    bool got_response = false;
    bool got_feedback = false;
    rclcpp_action::ResultCode code = rclcpp_action::ResultCode::UNKNOWN;
    auto options = rclcpp_action::Client<NavigateToPose>::SendGoalOptions();
    options.goal_response_callback = [&](GoalHandleNav::SharedPtr handle) {
        got_response = static_cast<bool>(handle);
      };
    options.feedback_callback = [&](
      GoalHandleNav::SharedPtr, const std::shared_ptr<const NavigateToPose::Feedback> feedback) {
        got_feedback = feedback->distance_remaining > 0.0f;
      };
    options.result_callback = [&](const GoalHandleNav::WrappedResult & result) {
        code = result.code;
      };
    NavigateToPose::Goal goal;
    goal.pose.header.frame_id = "map";
    goal.pose.header.stamp = panel->get_clock()->now();
    goal.pose.pose.position.x = 1.0;
    auto goal_future = client->async_send_goal(goal, options);
    // SUCCESS only means that the goal response arrived. A rejected goal would also complete the
    // future, with a null handle, hence the check below.
    ASSERT_EQ(executor.spin_until_future_complete(goal_future, 5s), rclcpp::FutureReturnCode::SUCCESS);
    GoalHandleNav::SharedPtr handle = goal_future.get();
    ASSERT_TRUE(handle);
    (void)handle->get_goal_stamp();
    (void)handle->get_status();
    auto result_future = client->async_get_result(
      handle, [&](const GoalHandleNav::WrappedResult & result) {code = result.code;});
    ASSERT_EQ(executor.spin_until_future_complete(result_future, 5s), rclcpp::FutureReturnCode::SUCCESS);
    EXPECT_EQ(result_future.get().code, rclcpp_action::ResultCode::SUCCEEDED);
    EXPECT_TRUE(got_response);

    // Zero keeps the worker polling, so the goal is still active when the cancel request reaches
    // the server.
    goal.pose.pose.position.x = 0.0;
    auto second = client->async_send_goal(goal);
    ASSERT_EQ(executor.spin_until_future_complete(second, 5s), rclcpp::FutureReturnCode::SUCCESS);
    auto cancel_future = client->async_cancel_goal(
      second.get(), [](action_msgs::srv::CancelGoal::Response::SharedPtr) {});
    ASSERT_EQ(executor.spin_until_future_complete(cancel_future, 5s), rclcpp::FutureReturnCode::SUCCESS);
    EXPECT_EQ(cancel_future.get()->return_code, action_msgs::srv::CancelGoal::Response::ERROR_NONE);

    auto all = client->async_cancel_all_goals();
    ASSERT_EQ(executor.spin_until_future_complete(all, 5s), rclcpp::FutureReturnCode::SUCCESS);
    auto before = client->async_cancel_goals_before(panel->now());
    ASSERT_EQ(executor.spin_until_future_complete(before, 5s), rclcpp::FutureReturnCode::SUCCESS);

    // A default request has a zero goal id and zero stamp, which the action protocol treats as
    // cancelling all goals.
    auto raw = std::make_shared<action_msgs::srv::CancelGoal::Request>();
    auto raw_future = cancel_client->async_send_request(raw);
    ASSERT_EQ(executor.spin_until_future_complete(raw_future, 5s), rclcpp::FutureReturnCode::SUCCESS);

    Spin::Goal spin_goal;
    spin_goal.target_yaw = 1.57f;
    auto spin_future = spin_client->async_send_goal(spin_goal);
    ASSERT_EQ(executor.spin_until_future_complete(spin_future, 5s), rclcpp::FutureReturnCode::SUCCESS);
    // Rejection shows up as a null handle, not as an exception or a failed future.
    EXPECT_EQ(spin_future.get(), nullptr);
    // Pins the client's result code to the numeric value of the status message constant.
    EXPECT_EQ(
      static_cast<int8_t>(rclcpp_action::ResultCode::SUCCEEDED),
      action_msgs::msg::GoalStatus::STATUS_SUCCEEDED);

  }
  rclcpp::shutdown();
}
