// Uses every rclcpp signature the project relies on, so the same file can be compiled once on
// the robot against the real library. It also runs here as a smoke test.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "action_msgs/srv/cancel_goal.hpp"
#include "rclcpp/rclcpp.hpp"
#include "std_msgs/msg/string.hpp"
#include "std_srvs/srv/empty.hpp"
#include "std_srvs/srv/set_bool.hpp"

using namespace std::chrono_literals;
using std_msgs::msg::String;

namespace
{
// Callback targets in the member-function forms that std::bind is used with. Each stores what it
// received, so the test can check delivery after the executors have spun.
struct Holder
{
  void on_msg(const String::SharedPtr msg) {last = msg->data;}
  void on_const(const String & msg) {last = msg.data;}
  void on_timer() {++ticks;}
  void on_set(
    const std::shared_ptr<std_srvs::srv::SetBool::Request> request,
    std::shared_ptr<std_srvs::srv::SetBool::Response> response)
  {
    response->success = request->data;
  }
  void on_answer(rclcpp::Client<std_srvs::srv::SetBool>::SharedFuture future)
  {
    answered = future.get()->success;
  }
  std::string last;
  int ticks = 0;
  bool answered = false;
};
}  // namespace

TEST(CompileCanary, EverySignature)
{
  // The override in these global arguments reaches the node because its options keep
  // use_global_arguments on. It is why "answer" is declared with default 0 but reads 42.
  const char * argv[] = {"canary", "--ros-args", "-p", "answer:=42"};
  rclcpp::init(4, argv, rclcpp::InitOptions(), rclcpp::SignalHandlerOptions::All);
  ASSERT_TRUE(rclcpp::ok());
  auto context = rclcpp::contexts::get_global_default_context();
  auto pre_handle = context->add_pre_shutdown_callback([] {});
  rclcpp::on_shutdown([] {});

  rclcpp::NodeOptions options;
  // This remap belongs to the one node built from these options: its topic "in" becomes
  // "renamed_in", which resolves to /ns/renamed_in in the node's namespace.
  options.arguments({"--ros-args", "-r", "in:=renamed_in"})
  .parameter_overrides({rclcpp::Parameter("over", 1.5)})
  .use_global_arguments(true)
  .automatically_declare_parameters_from_overrides(false)
  .allow_undeclared_parameters(false);
  auto node = std::make_shared<rclcpp::Node>("canary", "/ns", options);
  auto plain = rclcpp::Node::make_shared("canary_plain");
  // The binds below store only this object's address, so it must outlive the callbacks. Being
  // declared before the subscriptions, timers and services, it is destroyed after those handles.
  Holder holder;

  // Parameters.
  int answer = node->declare_parameter<int>("answer", 0);
  // The default is 0.0, but the override in the node options wins and gives 1.5. "text" has no
  // override and keeps its default.
  double over = node->declare_parameter("over", 0.0);
  std::string text = node->declare_parameter<std::string>("text", "x");
  auto values = node->declare_parameter<std::vector<double>>("values", std::vector<double>{1.0});
  rcl_interfaces::msg::ParameterDescriptor descriptor;
  descriptor.description = "d";
  descriptor.read_only = false;
  node->declare_parameter("described", true, descriptor);
  node->declare_parameter("dynamic", rclcpp::ParameterValue(3));
  EXPECT_EQ(answer, 42);
  EXPECT_EQ(over, 1.5);
  EXPECT_EQ(text, "x");
  EXPECT_EQ(values.size(), 1u);
  EXPECT_TRUE(node->has_parameter("text"));
  EXPECT_EQ(node->get_parameter("answer").as_int(), 42);
  int out = 0;
  EXPECT_TRUE(node->get_parameter("answer", out));
  // The name was never declared, so the fallback 9 comes back instead of an exception.
  EXPECT_EQ(node->get_parameter_or<int>("missing", 9), 9);
  node->set_parameter(rclcpp::Parameter("text", "y"));
  EXPECT_EQ(node->get_parameter("text").get_value<std::string>(), "y");

  // Topics.
  auto pub = node->create_publisher<String>("out", 10);
  auto pub_qos = node->create_publisher<String>(
    "latched", rclcpp::QoS(rclcpp::KeepLast(1)).reliable().transient_local());
  auto pub_sensor = node->create_publisher<String>("sensor", rclcpp::SensorDataQoS());
  auto pub_default = node->create_publisher<String>("sysdef", rclcpp::SystemDefaultsQoS());
  // The four subscriptions take the message in different ways: shared pointer, const reference,
  // unique pointer, and const shared pointer with message info. Three listen on "out"; sub3 goes
  // to the remapped topic.
  auto sub1 = node->create_subscription<String>(
    "out", 10, std::bind(&Holder::on_msg, &holder, std::placeholders::_1));
  auto sub2 = node->create_subscription<String>(
    "out", rclcpp::QoS(1), std::bind(&Holder::on_const, &holder, std::placeholders::_1));
  auto sub3 = node->create_subscription<String>(
    "in", rclcpp::SensorDataQoS(), [](String::UniquePtr) {});
  rclcpp::Subscription<String>::SharedPtr sub4 = node->create_subscription<String>(
    "out", 10, [](const String::ConstSharedPtr &, const rclcpp::MessageInfo &) {});
  EXPECT_STREQ(sub3->get_topic_name(), "/ns/renamed_in");
  // Counts sub1, sub2 and sub4. sub3 is left out because its topic is /ns/renamed_in.
  EXPECT_EQ(pub->get_subscription_count(), 3u);
  EXPECT_EQ(node->count_publishers("out"), 1u);
  EXPECT_EQ(node->count_subscribers("out"), 3u);
  String msg;
  msg.data = "hello";
  pub->publish(msg);
  // Covers the overload that takes ownership. The message is copied into the new pointer, so msg
  // itself stays usable. Both publishes carry "hello", which holder.last must show at the end.
  pub->publish(std::make_unique<String>(msg));

  // Groups, timers, clocks.
  auto group = node->create_callback_group(rclcpp::CallbackGroupType::Reentrant);
  // The false keeps this group from being added along with its node, so an executor serves it only
  // after an explicit add_callback_group.
  auto group2 = node->create_callback_group(rclcpp::CallbackGroupType::MutuallyExclusive, false);
  rclcpp::TimerBase::SharedPtr timer = node->create_wall_timer(
    1ms, std::bind(&Holder::on_timer, &holder), group);
  // A floating-point period in seconds is accepted as well: 0.05 means 50 ms.
  auto timer2 = node->create_wall_timer(std::chrono::duration<double>(0.05), [] {});
  // The duration is 0 seconds plus 1000000 nanoseconds, so 1 ms, measured on the node's clock and
  // not on the wall clock.
  auto ros_timer = rclcpp::create_timer(node, node->get_clock(), rclcpp::Duration(0, 1000000), [] {});
  timer2->cancel();
  timer2->reset();
  rclcpp::Time now = node->now();
  rclcpp::Time stamp(12, 0, RCL_ROS_TIME);
  rclcpp::Duration d = rclcpp::Duration::from_seconds(0.5);
  builtin_interfaces::msg::Time as_msg = now;
  // The message holds only seconds and nanoseconds, so the clock type has to be given again. It
  // must match that of now, because subtracting times of different clock types throws.
  rclcpp::Time back(as_msg, RCL_ROS_TIME);
  EXPECT_LE((now - back).seconds(), 1e-9);
  EXPECT_DOUBLE_EQ(d.seconds(), 0.5);
  (void)stamp;
  rclcpp::Clock steady(RCL_STEADY_TIME);
  rclcpp::Rate rate(1000.0);
  rclcpp::WallRate wall_rate(std::chrono::milliseconds(1));
  rate.sleep();
  wall_rate.sleep();
  rclcpp::sleep_for(1ms);

  // Logging.
  RCLCPP_DEBUG(node->get_logger(), "debug %d", 1);
  RCLCPP_INFO(node->get_logger(), "info %s", "x");
  RCLCPP_WARN_ONCE(node->get_logger(), "once");
  // The throttle macros take the clock itself, not a pointer to it, hence the dereference. The
  // period is in milliseconds.
  RCLCPP_ERROR_THROTTLE(node->get_logger(), *node->get_clock(), 1000, "throttle");
  RCLCPP_INFO_THROTTLE(node->get_logger(), steady, 1000, "steady throttle");
  RCLCPP_FATAL_EXPRESSION(node->get_logger(), false, "never");
  RCLCPP_INFO_STREAM(node->get_logger(), "stream " << 1);
  RCLCPP_WARN_STREAM_THROTTLE(node->get_logger(), *node->get_clock(), 1000, "s" << 2);
  auto child = rclcpp::get_logger("canary").get_child("child");
  RCLCPP_INFO(child, "child");

  // Executors.
  rclcpp::executors::SingleThreadedExecutor executor;
  executor.add_node(node);
  executor.add_callback_group(group2, plain->get_node_base_interface());
  executor.spin_some();
  executor.spin_once(10ms);
  std::promise<void> promise;
  auto future = promise.get_future();
  // The promise is fulfilled before the spin, so the wait below succeeds without depending on any
  // callback.
  promise.set_value();
  EXPECT_EQ(executor.spin_until_future_complete(future, 1s), rclcpp::FutureReturnCode::SUCCESS);
  // A node can be in one executor at a time, and the free spin_some puts it in an executor of its
  // own, so it has to leave this one first.
  executor.remove_node(node);
  rclcpp::spin_some(node);
  rclcpp::executors::MultiThreadedExecutor mt(rclcpp::ExecutorOptions(), 2);
  mt.add_node(plain);
  mt.spin_some();
  mt.cancel();

  // Services and clients.
  using std_srvs::srv::SetBool;
  auto service_group = node->create_callback_group(rclcpp::CallbackGroupType::MutuallyExclusive);
  rclcpp::Service<SetBool>::SharedPtr set_service = node->create_service<SetBool>(
    "set", std::bind(&Holder::on_set, &holder, std::placeholders::_1, std::placeholders::_2));
  auto header_service = node->create_service<SetBool>(
    "set_header",
    [](const std::shared_ptr<rmw_request_id_t>, const std::shared_ptr<SetBool::Request>,
    std::shared_ptr<SetBool::Response>) {},
    rmw_qos_profile_services_default, service_group);
  // Declared before it is assigned so that the lambda can capture it by reference. The callback
  // gets no response argument; it answers through send_response with the request's header, which
  // is what allows a later reply.
  rclcpp::Service<SetBool>::SharedPtr deferred_service;
  deferred_service = node->create_service<SetBool>(
    "set_later",
    [&deferred_service](std::shared_ptr<rmw_request_id_t> header, std::shared_ptr<SetBool::Request>) {
      SetBool::Response response;
      deferred_service->send_response(*header, response);
    });
  auto empty_service = node->create_service<std_srvs::srv::Empty>(
    "reset", [](const std::shared_ptr<std_srvs::srv::Empty::Request>,
    std::shared_ptr<std_srvs::srv::Empty::Response>) {});
  rclcpp::Client<SetBool>::SharedPtr set_client = node->create_client<SetBool>("set");
  auto cancel_client = node->create_client<action_msgs::srv::CancelGoal>(
    "/navigate_to_pose/_action/cancel_goal", rmw_qos_profile_services_default, service_group);
  EXPECT_TRUE(set_client->wait_for_service(std::chrono::seconds(1)));
  EXPECT_TRUE(set_client->service_is_ready());
  // Nothing here serves this action's cancel service, so the client can be created but stays
  // unready.
  EXPECT_FALSE(cancel_client->service_is_ready());
  auto set_request = std::make_shared<SetBool::Request>();
  set_request->data = true;
  rclcpp::Client<SetBool>::FutureAndRequestId sent = set_client->async_send_request(set_request);
  // Sharing moves the future out of sent, while the request id in it stays valid for
  // remove_pending_request below.
  rclcpp::Client<SetBool>::SharedFuture shared = sent.future.share();
  set_client->async_send_request(
    set_request, std::bind(&Holder::on_answer, &holder, std::placeholders::_1));
  auto with_lambda = set_client->async_send_request(
    set_request, [](rclcpp::Client<SetBool>::SharedFuture future) {(void)future.get();});
  // The node holds both the client and the service, so this one executor must run the service
  // callback and then take in the answer. Without the spin none of the futures would become ready.
  rclcpp::executors::SingleThreadedExecutor service_executor;
  service_executor.add_node(node);
  EXPECT_EQ(
    service_executor.spin_until_future_complete(shared, 1s), rclcpp::FutureReturnCode::SUCCESS);
  // This request was sent last, so waiting for it also gives the earlier one bound to on_answer
  // its turn before holder.answered is checked.
  EXPECT_EQ(
    service_executor.spin_until_future_complete(with_lambda, 1s), rclcpp::FutureReturnCode::SUCCESS);
  EXPECT_TRUE(shared.get()->success);
  EXPECT_TRUE(holder.answered);
  // The answer has already arrived and taken the request off the pending list, so there is nothing
  // to remove, and the prune below finds 0 as well.
  EXPECT_FALSE(set_client->remove_pending_request(sent));
  EXPECT_EQ(set_client->prune_pending_requests(), 0u);
  EXPECT_EQ(node->get_service_names_and_types().count("/ns/set"), 1u);
  EXPECT_FALSE(node->get_node_names().empty());
  service_executor.remove_node(node);
  rclcpp::executors::MultiThreadedExecutor two_threads(rclcpp::ExecutorOptions(), 2);
  EXPECT_EQ(two_threads.get_number_of_threads(), 2u);

  EXPECT_EQ(holder.last, "hello");
  // Both node pointers are released before the context is shut down.
  node.reset();
  plain.reset();
  EXPECT_TRUE(rclcpp::shutdown());
  EXPECT_FALSE(rclcpp::ok());
}

#ifdef PRODUCT_SOURCE_DIR
#include <filesystem>
#include <fstream>
#include <sstream>

// The stand-ins' own hooks are not in Humble: product code and product tests that used them
// would not build on the robot.
TEST(CompileCanary, NoProductFileUsesStandinOnlyApi)
{
  // These are plain substrings, so a mention in a comment or string counts too. The trailing "("
  // or quote narrows a match: "wake_signal(" hits a call but not a longer name such as
  // wake_signal_count.
  const char * hooks[] = {
    "rclcpp_components/testing/", "rclcpp_components/component_host", "component_host\"",
    "StandinAccess", "standin_access.hpp", "set_ros_time_override", "add_wake_context",
    "wake_signal(", "init_generation(", "setEulerZYX", "tf2Clamped", "StaticTransformListener",
    "NoParameterOverrideProvided",
  };
  namespace fs = std::filesystem;
  size_t scanned = 0;
  for (const auto & entry : fs::recursive_directory_iterator(PRODUCT_SOURCE_DIR)) {
    // Only the last suffix counts, so CMakeLists.txt is read as ".txt" and a name ending in
    // ".launch.py" as ".py". Directories and other file types are passed over.
    const auto ext = entry.path().extension().string();
    if (!entry.is_regular_file() ||
      (ext != ".cpp" && ext != ".hpp" && ext != ".h" && ext != ".txt" && ext != ".cmake" &&
      ext != ".py" && ext != ".in"))
    {
      continue;
    }
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    ++scanned;
    for (const char * hook : hooks) {
      EXPECT_EQ(text.str().find(hook), std::string::npos) << entry.path() << " uses " << hook;
    }
  }
  // Without this check a directory holding no matching files would pass with nothing examined.
  EXPECT_GT(scanned, 0u);
}
#endif
