// Services, clients, callback groups on a multi-threaded executor.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "action_msgs/srv/cancel_goal.hpp"
#include "rclcpp/rclcpp.hpp"
#include "std_srvs/srv/empty.hpp"
#include "std_srvs/srv/set_bool.hpp"
#include "string_assertions.hpp"

using namespace std::chrono_literals;
using std_srvs::srv::SetBool;

namespace
{

/// Spins an executor on its own thread for the scope.
class Spinner
{
public:
  // The initialisers run in member order, so executor_ is already set when the new thread calls
  // spin() through it.
  explicit Spinner(std::shared_ptr<rclcpp::Executor> executor)
  : executor_(std::move(executor)), thread_([this] {executor_->spin();}) {}
  // Blocks until spin() has returned, so a callback that never ends would hang the scope here.
  // Whatever the callbacks use must be declared before the Spinner, so that it outlives the
  // thread.
  ~Spinner()
  {
    executor_->cancel();
    // Destroying a std::thread that is still joinable would terminate the process.
    thread_.join();
  }

private:
  std::shared_ptr<rclcpp::Executor> executor_;
  // Must stay declared after executor_: the thread starts during construction and uses that member
  // at once.
  std::thread thread_;
};

// The executor is returned idle. The caller either hands it to a Spinner or spins it on the test's
// own thread.
std::shared_ptr<rclcpp::Executor> single_for(const rclcpp::Node::SharedPtr & node)
{
  auto executor = std::make_shared<rclcpp::executors::SingleThreadedExecutor>();
  executor->add_node(node);
  return executor;
}

SetBool::Request::SharedPtr set_bool(bool data)
{
  auto request = std::make_shared<SetBool::Request>();
  request->data = data;
  return request;
}

// Returns as soon as the future is ready and uses up the whole timeout only when it is not. It is
// a template so that it takes both response futures and the std::future of a promise.
template<typename FutureT>
bool ready_within(const FutureT & future, std::chrono::milliseconds timeout)
{
  return future.wait_for(timeout) == std::future_status::ready;
}

}  // namespace

// Gives a test a new context with one node for servers and one for clients. Neither node is spun
// here: a test chooses the executors, and thereby the threads its callbacks run on.
class ServiceTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // The context has to exist before the nodes, which are created in it.
    rclcpp::init(0, nullptr);
    server_ = std::make_shared<rclcpp::Node>("server");
    client_node_ = std::make_shared<rclcpp::Node>("caller");
  }
  void TearDown() override
  {
    // The nodes are released before the context they belong to is shut down.
    server_.reset();
    client_node_.reset();
    rclcpp::shutdown();
  }
  rclcpp::Node::SharedPtr server_;
  rclcpp::Node::SharedPtr client_node_;
};

// Runs the same exchange against four callback signatures: two fill in a response before they
// return, two only store a closure that the test calls later to send the answer.
TEST_F(ServiceTest, EveryCallbackFormAnswers)
{
  // Deferred answers are sent from outside the callback, after it has returned.
  std::mutex deferred_mutex;
  // Filled on an executor thread and emptied on the test thread, so it is accessed under
  // deferred_mutex.
  std::vector<std::function<void()>> deferred;
  // Lets the stored closures find the service without keeping it alive. The loop's own `service`
  // holds it while they run, so lock() succeeds there.
  std::weak_ptr<rclcpp::Service<SetBool>> deferred_service;

  struct Case
  {
    const char * name;
    // Called inside the loop, so a service exists only during its own case. The base type lets one
    // table hold all forms.
    std::function<rclcpp::ServiceBase::SharedPtr()> make;
  };
  const std::vector<Case> cases{
    {"plain", [&] {
        return server_->create_service<SetBool>(
          "plain", [](const std::shared_ptr<SetBool::Request> request,
          std::shared_ptr<SetBool::Response> response) {
            response->success = request->data;
            response->message = "plain";
          });
      }},
    {"with_header", [&] {
        return server_->create_service<SetBool>(
          "with_header", [](const std::shared_ptr<rmw_request_id_t> header,
          const std::shared_ptr<SetBool::Request> request,
          std::shared_ptr<SetBool::Response> response) {
            response->success = request->data;
            // Sends the sequence number back as text so that the test can compare it with the
            // request_id the client was given.
            response->message = std::to_string(header->sequence_number);
          });
      }},
    {"deferred", [&] {
        auto service = server_->create_service<SetBool>(
          "deferred", [&](std::shared_ptr<rmw_request_id_t> header,
          std::shared_ptr<SetBool::Request> request) {
            std::lock_guard<std::mutex> lock(deferred_mutex);
            // Header and request are captured as shared pointers by value, which keeps both alive
            // after the callback has returned.
            deferred.push_back(
              [&deferred_service, header, request] {
                SetBool::Response response;
                response.success = request->data;
                response.message = std::to_string(header->sequence_number);
                deferred_service.lock()->send_response(*header, response);
              });
          });
        deferred_service = service;
        return service;
      }},
    {"deferred_with_handle", [&] {
        return server_->create_service<SetBool>(
          "deferred_with_handle", [&](std::shared_ptr<rclcpp::Service<SetBool>> service,
          std::shared_ptr<rmw_request_id_t> header, std::shared_ptr<SetBool::Request> request) {
            std::lock_guard<std::mutex> lock(deferred_mutex);
            // This closure owns a reference to the service it was handed, so the service cannot go
            // away until deferred.clear() drops the closure.
            deferred.push_back(
              [service, header, request] {
                SetBool::Response response;
                response.success = request->data;
                response.message = std::to_string(header->sequence_number);
                service->send_response(*header, response);
              });
          });
      }},
  };

  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    auto service = c.make();
    // The server node is in the root namespace, so the relative name "plain" resolves to "/plain".
    EXPECT_EQ(std::string(service->get_service_name()), std::string("/") + c.name);
    auto client = client_node_->create_client<SetBool>(c.name);
    ASSERT_TRUE(client->wait_for_service(1s));
    auto executor = std::make_shared<rclcpp::executors::MultiThreadedExecutor>(
      rclcpp::ExecutorOptions(), 2);
    executor->add_node(server_);
    executor->add_node(client_node_);
    // Declared after service, client and executor, so at the end of an iteration its thread is
    // joined before any of them is destroyed.
    Spinner spinner(executor);

    auto first = client->async_send_request(set_bool(true));
    auto second = client->async_send_request(set_bool(false));
    // Ids are consecutive within one client, which lets the messages be checked against them
    // below.
    EXPECT_EQ(second.request_id, first.request_id + 1);
    // rfind with position 0 can match only at the start, so this is a prefix test: true for
    // "deferred" and "deferred_with_handle", false for "plain" and "with_header".
    const bool is_deferred = std::string(c.name).rfind("deferred", 0) == 0;
    if (is_deferred) {
      // Nothing comes back until the server answers.
      EXPECT_FALSE(ready_within(first.future, 100ms));
      // Both requests must have reached the server before they can be answered in reverse. The
      // lock is released before each sleep so that the callback can store its closure.
      auto deadline = std::chrono::steady_clock::now() + 5s;
      while (std::chrono::steady_clock::now() < deadline) {
        {
          std::lock_guard<std::mutex> lock(deferred_mutex);
          if (deferred.size() == 2u) {
            break;
          }
        }
        std::this_thread::sleep_for(1ms);
      }
      // Held while the closures run. They do not take this mutex themselves, so calling them under
      // it cannot block on it.
      std::lock_guard<std::mutex> lock(deferred_mutex);
      ASSERT_EQ(deferred.size(), 2u);
      // Answered out of order: each still reaches its own request.
      deferred[1]();
      deferred[0]();
      deferred.clear();
    }
    ASSERT_TRUE(ready_within(first.future, 5s));
    ASSERT_TRUE(ready_within(second.future, 5s));
    // get() would block without a limit; the two assertions above make sure the responses are
    // there.
    auto r1 = first.get();
    auto r2 = second.get();
    EXPECT_TRUE(r1->success);
    EXPECT_FALSE(r2->success);
    // The plain form receives no header, so its message is a fixed text and carries no sequence
    // number to compare.
    if (std::string(c.name) != "plain") {
      EXPECT_EQ(r1->message, std::to_string(first.request_id));
      EXPECT_EQ(r2->message, std::to_string(second.request_id));
    }
    executor->cancel();
  }
}

// The server spins on a thread of its own while the client node is spun by the test thread, so the
// thread id seen in a callback shows which executor ran it.
TEST_F(ServiceTest, ClientCallbackFormsRunOnTheClientsExecutor)
{
  auto service = server_->create_service<SetBool>(
    "echo", [](std::shared_ptr<SetBool::Request> request, std::shared_ptr<SetBool::Response> response) {
      response->success = request->data;
    });
  auto client = client_node_->create_client<SetBool>("echo");
  auto server_executor = single_for(server_);
  Spinner server_spinner(server_executor);

  // These locals need no lock: the callbacks that write them run on the test thread, inside the
  // spin calls below.
  std::thread::id callback_thread;
  bool plain_success = false;
  bool with_request_data = false;
  bool with_request_success = false;
  client->async_send_request(
    set_bool(true), [&](rclcpp::Client<SetBool>::SharedFuture future) {
      callback_thread = std::this_thread::get_id();
      plain_success = future.get()->success;
    });
  auto paired = client->async_send_request(
    set_bool(true), [&](rclcpp::Client<SetBool>::SharedFutureWithRequest future) {
      // This form's future holds a pair of request and response, so the callback can read what was
      // sent without capturing it.
      with_request_data = future.get().first->data;
      with_request_success = future.get().second->success;
    });
  rclcpp::executors::SingleThreadedExecutor client_executor;
  client_executor.add_node(client_node_);
  ASSERT_EQ(
    client_executor.spin_until_future_complete(paired.future, 5s),
    rclcpp::FutureReturnCode::SUCCESS);
  // The wait above ends with the second request's future; this runs client work that is still
  // ready, so the results of both callbacks can be checked.
  client_executor.spin_some();
  EXPECT_EQ(callback_thread, std::this_thread::get_id());
  EXPECT_TRUE(plain_success);
  EXPECT_TRUE(with_request_data);
  EXPECT_TRUE(with_request_success);
}

// No executor runs in this test: waiting for a service depends on the graph alone, not on a
// spinning node.
TEST_F(ServiceTest, ServerThatAppearsLate)
{
  auto client = client_node_->create_client<SetBool>("late");
  EXPECT_FALSE(client->service_is_ready());
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(client->wait_for_service(100ms));
  // Shows that the failed wait lasted its full timeout instead of giving up early.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
  // A zero timeout is a single check that does not wait.
  EXPECT_FALSE(client->wait_for_service(0s));

  // Lives outside the thread so that the server stays up after the lambda ends. The creator writes
  // it, and the test touches it only after join().
  rclcpp::Service<SetBool>::SharedPtr service;
  std::thread creator([&] {
      std::this_thread::sleep_for(100ms);
      service = server_->create_service<SetBool>(
        "late", [](std::shared_ptr<SetBool::Request>, std::shared_ptr<SetBool::Response>) {});
    });
  // A limit far beyond the server's arrival: a wait that saw the server only at its limit
  // would return after it.
  const auto limit = 30s;
  start = std::chrono::steady_clock::now();
  EXPECT_TRUE(client->wait_for_service(limit));
  EXPECT_LT(std::chrono::steady_clock::now() - start, limit);
  creator.join();
  EXPECT_TRUE(client->service_is_ready());

  // This was the last reference, so the server is removed, and the client has to notice without
  // another wait.
  service.reset();
  EXPECT_FALSE(client->service_is_ready());

  // A wait without limit ends when the context shuts down.
  std::thread stopper([] {
      // The delay gives the unlimited wait below time to begin, so that the shutdown interrupts
      // it.
      std::this_thread::sleep_for(100ms);
      rclcpp::shutdown();
    });
  EXPECT_FALSE(client->wait_for_service());
  stopper.join();
  EXPECT_FALSE(client->service_is_ready());
}

TEST_F(ServiceTest, ServerAndClientMustAgreeOnNameTypeAndQos)
{
  // A copy of the default profile that differs in reliability alone, so a mismatch can come from
  // nothing else.
  auto best_effort = rmw_qos_profile_services_default;
  best_effort.reliability = RMW_QOS_POLICY_RELIABILITY_BEST_EFFORT;
  struct Case
  {
    const char * name;
    std::function<rclcpp::ClientBase::SharedPtr()> make_client;
    bool ready;
  };
  // The clients are made in the loop, after the server exists. With the node in the root
  // namespace, "svc" and "/svc" are the same service.
  const std::vector<Case> cases{
    {"same", [&] {return client_node_->create_client<SetBool>("/svc");}, true},
    {"relative name in the same namespace", [&] {return client_node_->create_client<SetBool>("svc");},
      true},
    {"other type", [&] {return client_node_->create_client<std_srvs::srv::Empty>("/svc");}, false},
    {"other name", [&] {return client_node_->create_client<SetBool>("/svc2");}, false},
    {"best-effort client of a reliable server", [&] {
        return client_node_->create_client<SetBool>("/svc", best_effort);
      }, false},
  };
  auto service = server_->create_service<SetBool>(
    "/svc", [](std::shared_ptr<SetBool::Request>, std::shared_ptr<SetBool::Response>) {});
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    // Readiness is read straight after the client is made, without a wait. The temporary client is
    // gone at the end of the statement.
    EXPECT_EQ(c.make_client()->service_is_ready(), c.ready);
  }
}

TEST_F(ServiceTest, RequestsOfTwoClientsAreAnsweredToTheirOwnClient)
{
  // Both clients number their requests from 1, so only the client id in the request header
  // can route the answers.
  auto service = server_->create_service<SetBool>(
    "route", [](std::shared_ptr<SetBool::Request> request, std::shared_ptr<SetBool::Response> response) {
      // Client a sends true and client b false, so an answer delivered to the wrong client shows
      // up as the wrong value.
      response->success = request->data;
    });
  auto other_node = std::make_shared<rclcpp::Node>("other_caller");
  auto client_a = client_node_->create_client<SetBool>("route");
  auto client_b = other_node->create_client<SetBool>("route");
  auto executor = std::make_shared<rclcpp::executors::MultiThreadedExecutor>(
    rclcpp::ExecutorOptions(), 2);
  executor->add_node(server_);
  executor->add_node(client_node_);
  executor->add_node(other_node);
  Spinner spinner(executor);

  std::vector<rclcpp::Client<SetBool>::FutureAndRequestId> from_a;
  std::vector<rclcpp::Client<SetBool>::FutureAndRequestId> from_b;
  // Sending alternately puts requests with equal numbers from both clients in flight together.
  for (int i = 0; i < 5; ++i) {
    from_a.push_back(client_a->async_send_request(set_bool(true)));
    from_b.push_back(client_b->async_send_request(set_bool(false)));
  }
  EXPECT_EQ(from_a.front().request_id, from_b.front().request_id);
  for (auto & f : from_a) {
    ASSERT_TRUE(ready_within(f.future, 5s));
    EXPECT_TRUE(f.get()->success);
  }
  for (auto & f : from_b) {
    ASSERT_TRUE(ready_within(f.future, 5s));
    EXPECT_FALSE(f.get()->success);
  }
}

TEST_F(ServiceTest, RequestIsCopiedWhenSentAndAnswerToAGoneClientIsLost)
{
  // A promise can be set once, which is enough because the test sends a single request.
  std::promise<std::pair<std::shared_ptr<rmw_request_id_t>, bool>> got;
  auto service = server_->create_service<SetBool>(
    "keep", [&](std::shared_ptr<rmw_request_id_t> header, std::shared_ptr<SetBool::Request> request) {
      got.set_value({header, request->data});
    });
  auto client = client_node_->create_client<SetBool>("keep");
  auto request = set_bool(true);
  // The server is not being spun yet, so the request waits there until the executor below takes
  // it.
  auto pending = client->async_send_request(request);
  request->data = false;  // too late to change what was sent
  auto server_executor = single_for(server_);
  auto got_future = got.get_future();
  // The callback runs on this thread inside the spin, and the call returns once the promise is
  // set.
  ASSERT_EQ(
    server_executor->spin_until_future_complete(got_future, 5s), rclcpp::FutureReturnCode::SUCCESS);
  auto [header, data] = got_future.get();
  EXPECT_TRUE(data);
  // Drops the only reference to the client; `pending` holds just the future and the id.
  client.reset();
  EXPECT_THROW(pending.get(), std::future_error);  // the client took its promise with it
  SetBool::Response response;
  service->send_response(*header, response);  // nobody to answer: dropped without an error
}

TEST_F(ServiceTest, StandardServiceTypesRoundTrip)
{
  auto empty_service = server_->create_service<std_srvs::srv::Empty>(
    "reset", [](std::shared_ptr<std_srvs::srv::Empty::Request>,
    std::shared_ptr<std_srvs::srv::Empty::Response>) {});
  using action_msgs::srv::CancelGoal;
  auto cancel_service = server_->create_service<CancelGoal>(
    "/navigate/_action/cancel_goal",
    [](std::shared_ptr<CancelGoal::Request> request, std::shared_ptr<CancelGoal::Response> response) {
      response->return_code = CancelGoal::Response::ERROR_NONE;
      // Echoes the goal so that the value 7 put into the stamp below has to survive both the
      // request and the response.
      response->goals_canceling.push_back(request->goal_info);
    });
  auto empty_client = client_node_->create_client<std_srvs::srv::Empty>("reset");
  auto cancel_client = client_node_->create_client<CancelGoal>("/navigate/_action/cancel_goal");
  auto server_executor = single_for(server_);
  Spinner server_spinner(server_executor);
  rclcpp::executors::SingleThreadedExecutor client_executor;
  // The test thread spins this one while it waits; the server needs its own thread to answer in
  // the meantime.
  client_executor.add_node(client_node_);

  auto empty_done = empty_client->async_send_request(
    std::make_shared<std_srvs::srv::Empty::Request>());
  EXPECT_EQ(
    client_executor.spin_until_future_complete(empty_done, 5s), rclcpp::FutureReturnCode::SUCCESS);
  auto cancel_request = std::make_shared<CancelGoal::Request>();
  cancel_request->goal_info.stamp.sec = 7;
  auto cancel_done = cancel_client->async_send_request(cancel_request);
  ASSERT_EQ(
    client_executor.spin_until_future_complete(cancel_done, 5s), rclcpp::FutureReturnCode::SUCCESS);
  auto response = cancel_done.get();
  ASSERT_EQ(response->goals_canceling.size(), 1u);
  EXPECT_EQ(response->goals_canceling[0].stamp.sec, 7);

  auto names = client_node_->get_service_names_and_types();
  EXPECT_EQ(names["/reset"], (std::vector<std::string>{"std_srvs/srv/Empty"}));
  EXPECT_EQ(
    names["/navigate/_action/cancel_goal"], (std::vector<std::string>{"action_msgs/srv/CancelGoal"}));
}

TEST_F(ServiceTest, ServiceNamesResolveAndListLikeTopics)
{
  rclcpp::NodeOptions options;
  // The rule applies to the resolved name: in namespace /robot, "old" becomes /robot/new.
  options.arguments({"--ros-args", "-r", "old:=new"});
  auto node = std::make_shared<rclcpp::Node>("dev", "/robot", options);
  auto cb = [](std::shared_ptr<SetBool::Request>, std::shared_ptr<SetBool::Response>) {};
  // The service is a temporary that ends with this statement, which is why /robot/cmd is missing
  // from the graph listing further down.
  EXPECT_STREQ(node->create_service<SetBool>("cmd", cb)->get_service_name(), "/robot/cmd");
  // The tilde stands for the node's full name, here /robot/dev.
  EXPECT_STREQ(node->create_service<SetBool>("~/private", cb)->get_service_name(), "/robot/dev/private");
  EXPECT_STREQ(node->create_client<SetBool>("old")->get_service_name(), "/robot/new");
  EXPECT_THROW(node->create_service<SetBool>("bad name", cb), rclcpp::exceptions::InvalidServiceNameError);
  EXPECT_THROW(node->create_client<SetBool>("bad name"), rclcpp::exceptions::InvalidServiceNameError);
  // The group belongs to another node, and a service may only join a group of the node that
  // creates it.
  auto foreign_group = server_->create_callback_group(rclcpp::CallbackGroupType::Reentrant);
  EXPECT_THROW(
    node->create_service<SetBool>("x", cb, rmw_qos_profile_services_default, foreign_group),
    std::runtime_error);
  // A client alone names its service in the graph too.
  auto client = node->create_client<SetBool>("only_client");
  auto names = server_->get_service_names_and_types();
  EXPECT_EQ(names.count("/robot/only_client"), 1u);
  EXPECT_EQ(names.count("/robot/cmd"), 0u);  // that server is gone already
}

// Two services share one group on two threads, and the callbacks record how many of them were ever
// inside at once.
TEST_F(ServiceTest, GroupTypeDecidesWhetherTwoServiceCallbacksOverlap)
{
  for (auto type : {rclcpp::CallbackGroupType::MutuallyExclusive, rclcpp::CallbackGroupType::Reentrant}) {
    SCOPED_TRACE(type == rclcpp::CallbackGroupType::Reentrant ? "reentrant" : "exclusive");
    auto group = server_->create_callback_group(type);
    std::atomic<int> inside{0};
    std::atomic<int> max_inside{0};
    auto body = [&](std::shared_ptr<SetBool::Request>, std::shared_ptr<SetBool::Response>) {
        int now = ++inside;
        int seen = max_inside.load();
        // Raises the maximum without a lock. A failed exchange reloads `seen`: with now 2 and seen
        // 1, if the other thread has stored 2 first, seen becomes 2 and the loop ends.
        while (now > seen && !max_inside.compare_exchange_weak(seen, now)) {}
        // Keeps the callback open long enough for the second thread to enter the other one, if the
        // group allows it.
        std::this_thread::sleep_for(50ms);
        --inside;
      };
    auto s1 = server_->create_service<SetBool>("s1", body, rmw_qos_profile_services_default, group);
    auto s2 = server_->create_service<SetBool>("s2", body, rmw_qos_profile_services_default, group);
    auto c1 = client_node_->create_client<SetBool>("s1");
    auto c2 = client_node_->create_client<SetBool>("s2");
    // Two threads bound the overlap at 2, the exact value expected for the reentrant group.
    auto server_executor = std::make_shared<rclcpp::executors::MultiThreadedExecutor>(
      rclcpp::ExecutorOptions(), 2);
    server_executor->add_node(server_);
    auto client_executor = single_for(client_node_);
    {
      Spinner server_spinner(server_executor);
      Spinner client_spinner(client_executor);
      std::vector<rclcpp::Client<SetBool>::FutureAndRequestId> futures;
      // Six callbacks of 50 ms take about 300 ms when run one after another, well inside the 10 s
      // limit below.
      for (int i = 0; i < 3; ++i) {
        futures.push_back(c1->async_send_request(set_bool(true)));
        futures.push_back(c2->async_send_request(set_bool(true)));
      }
      for (auto & f : futures) {
        ASSERT_TRUE(ready_within(f.future, 10s));
      }
    }
    // A node can belong to one executor at a time, and the next round adds server_ to a new one.
    // Both spinners have been joined by now.
    server_executor->remove_node(server_);
    EXPECT_EQ(max_inside.load(), type == rclcpp::CallbackGroupType::Reentrant ? 2 : 1);
  }
}

TEST_F(ServiceTest, CallbackBlockingOnAResponseOfItsOwnExecutorDeadlocks)
{
  // A timer waits for a response inside its callback. When the client can only be served by
  // the thread that is waiting, the response never completes; a watchdog sees the stall and
  // frees the callback by dropping the request. With the client in a group of its own on a
  // second executor thread, the same wait succeeds.
  auto service = server_->create_service<SetBool>(
    "slow", [](std::shared_ptr<SetBool::Request> request, std::shared_ptr<SetBool::Response> response) {
      response->success = request->data;
    });
  auto server_executor = single_for(server_);
  Spinner server_spinner(server_executor);

  struct Case
  {
    const char * name;
    bool client_in_own_group;
    size_t threads;
    bool deadlocks;
  };
  // A second thread alone does not help: the timer callback occupies its mutually exclusive group,
  // so a client in that group cannot be served until the callback returns.
  const std::vector<Case> cases{
    {"client in the timer's group, one thread", false, 1, true},
    {"client in the timer's group, two threads", false, 2, true},
    {"client in its own group, two threads", true, 2, false},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    auto node = std::make_shared<rclcpp::Node>("waiter");
    // A null group puts the client in the node's default group, where the timer is as well because
    // it names no group.
    auto group = c.client_in_own_group ?
      node->create_callback_group(rclcpp::CallbackGroupType::MutuallyExclusive) : nullptr;
    auto client = node->create_client<SetBool>("slow", rmw_qos_profile_services_default, group);
    ASSERT_TRUE(client->wait_for_service(5s));

    std::atomic_bool waiting{false};
    std::atomic<int64_t> request_id{-1};
    std::promise<bool> outcome;  // true: the response came while the callback waited
    std::atomic_bool fired{false};
    auto timer = node->create_wall_timer(
      1ms, [&] {
        // The timer keeps firing every 1 ms. exchange returns the old value, so only the first
        // call gets past this; a second one would set the promise twice.
        if (fired.exchange(true)) {
          return;
        }
        auto pending = client->async_send_request(set_bool(true));
        // Stored before `waiting` is raised, so a watchdog that sees the wait also sees a valid
        // id.
        request_id = pending.request_id;
        waiting = true;
        pending.future.wait();
        waiting = false;
        try {
          outcome.set_value(pending.future.get()->success);
        } catch (const std::future_error &) {
          // Removing the pending request destroys its promise, which wakes the wait and makes
          // get() throw.
          outcome.set_value(false);
        }
      });
    auto executor = std::make_shared<rclcpp::executors::MultiThreadedExecutor>(
      rclcpp::ExecutorOptions(), c.threads);
    executor->add_node(node);
    auto result = outcome.get_future();
    bool watchdog_fired = false;
    {
      Spinner spinner(executor);
      if (result.wait_for(500ms) != std::future_status::ready) {
        // Read before the request is dropped, because dropping it releases the callback, which
        // then clears the flag.
        watchdog_fired = waiting.load();
        client->remove_pending_request(request_id.load());
      }
      // Checked while the executor still spins: the callback has to finish before the Spinner can
      // join its thread.
      ASSERT_TRUE(ready_within(result, 5s));
    }
    // In a stalled case the watchdog saw the wait and the outcome is false; with the client in its
    // own group the watchdog stays idle and the outcome is true.
    EXPECT_EQ(watchdog_fired, c.deadlocks);
    EXPECT_EQ(result.get(), !c.deadlocks);
  }
}
