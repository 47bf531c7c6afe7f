// Publishers, subscriptions and QoS matching of the in-process graph.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "log_capture.hpp"
#include "rclcpp/rclcpp.hpp"
#include "std_msgs/msg/int32.hpp"
#include "std_msgs/msg/string.hpp"

using std_msgs::msg::Int32;

// Checks in-process publishing: which QoS pairs match, what is queued or replayed, what callbacks
// receive, and what fails after shutdown. Each test runs on a fixture that initialises the global
// context, then creates a node and adds it to a single-threaded executor. The delivery tests
// publish first, then call spin_some to run the callbacks, and finally compare what the callbacks
// recorded. Tests that shut the context down call init again before they end, because TearDown
// expects a live context.
class TopicsTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    rclcpp::init(0, nullptr);
    node_ = std::make_shared<rclcpp::Node>("topics_test");
    executor_.add_node(node_);
  }
  void TearDown() override
  {
    // The node leaves the executor while node_ still points to it; after the reset there would be
    // nothing to pass.
    executor_.remove_node(node_);
    node_.reset();
    rclcpp::shutdown();
  }

  rclcpp::Node::SharedPtr node_;
  // Constructed with the fixture, so before SetUp calls init; its constructor has to work without
  // an initialised context.
  rclcpp::executors::SingleThreadedExecutor executor_;
};

// One row of the QoS matrix. The two flags are separate because a matching pair need not replay: a
// volatile subscription gets live messages from a transient local publisher but no stored ones.
struct QosCase
{
  const char * name;
  rclcpp::ReliabilityPolicy pub_reliability;
  rclcpp::DurabilityPolicy pub_durability;
  rclcpp::ReliabilityPolicy sub_reliability;
  rclcpp::DurabilityPolicy sub_durability;
  bool compatible;     // delivered and counted
  bool late_replay;    // a subscription created after the publish still gets it
};

TEST_F(TopicsTest, QosMatrixDeliveryCountsAndLateJoinReplay)
{
  using R = rclcpp::ReliabilityPolicy;
  using D = rclcpp::DurabilityPolicy;
  // A pair matches when the publisher offers at least what the subscription requests. Reliable
  // satisfies best effort and transient local satisfies volatile, but not the reverse. The last
  // row has equal durabilities and still fails, on reliability alone.
  const std::vector<QosCase> cases = {
    {"reliable/volatile -> reliable/volatile", R::Reliable, D::Volatile, R::Reliable, D::Volatile, true, false},
    {"reliable -> best effort", R::Reliable, D::Volatile, R::BestEffort, D::Volatile, true, false},
    {"best effort -> reliable", R::BestEffort, D::Volatile, R::Reliable, D::Volatile, false, false},
    {"best effort -> best effort", R::BestEffort, D::Volatile, R::BestEffort, D::Volatile, true, false},
    {"transient -> transient", R::Reliable, D::TransientLocal, R::Reliable, D::TransientLocal, true, true},
    {"transient -> volatile", R::Reliable, D::TransientLocal, R::Reliable, D::Volatile, true, false},
    {"volatile -> transient", R::Reliable, D::Volatile, R::Reliable, D::TransientLocal, false, false},
    {"best effort transient -> reliable transient", R::BestEffort, D::TransientLocal, R::Reliable, D::TransientLocal, false, false},
  };
  int index = 0;
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    // Each row gets its own name, qos_case_0 to qos_case_7, so no row sees another's endpoints or
    // stored messages.
    const std::string topic = "qos_case_" + std::to_string(index++);
    auto pub_qos = rclcpp::QoS(5).reliability(c.pub_reliability).durability(c.pub_durability);
    auto sub_qos = rclcpp::QoS(5).reliability(c.sub_reliability).durability(c.sub_durability);
    auto pub = node_->create_publisher<Int32>(topic, pub_qos);

    // Declared before the subscription whose callback captures it by reference, so the vector
    // outlives the local subscription pointer.
    std::vector<int> early;
    auto sub = node_->create_subscription<Int32>(
      topic, sub_qos, [&](const Int32 & m) {early.push_back(m.data);});
    // Both ends must agree on the match before anything is published.
    EXPECT_EQ(pub->get_subscription_count(), c.compatible ? 1u : 0u);
    EXPECT_EQ(sub->get_publisher_count(), c.compatible ? 1u : 0u);
    // The graph counts every endpoint on the name, matched or not.
    EXPECT_EQ(node_->count_subscribers(topic), 1u);

    Int32 msg;
    msg.data = 7;
    pub->publish(msg);
    executor_.spin_some();
    EXPECT_EQ(early, c.compatible ? std::vector<int>{7} : std::vector<int>{});

    // This subscription is created after the message went out and the executor spun, so only a
    // message stored for late joiners can reach it. In the transient to transient row it receives
    // 7; in the others it stays empty.
    std::vector<int> late;
    auto late_sub = node_->create_subscription<Int32>(
      topic, sub_qos, [&](const Int32 & m) {late.push_back(m.data);});
    executor_.spin_some();
    EXPECT_EQ(late, c.late_replay ? std::vector<int>{7} : std::vector<int>{});
  }
}

TEST_F(TopicsTest, TransientLocalReplaysOnlyTheLastDepthMessages)
{
  // The publisher's depth of 2 decides what is stored: after publishing 1 to 4 it holds 3 and 4.
  auto qos = rclcpp::QoS(rclcpp::KeepLast(2)).transient_local();
  auto pub = node_->create_publisher<Int32>("latched", qos);
  for (int i = 1; i <= 4; ++i) {
    Int32 m;
    m.data = i;
    pub->publish(m);
  }
  std::vector<int> got;
  // A depth of 10 here exceeds the number of messages sent, so the subscription's own queue cannot
  // be what limits the replay.
  auto sub = node_->create_subscription<Int32>(
    "latched", rclcpp::QoS(10).transient_local(), [&](Int32::ConstSharedPtr m) {got.push_back(m->data);});
  // spin_some gives each ready subscription one turn.
  for (int i = 0; i < 3; ++i) {
    executor_.spin_some();
  }
  EXPECT_EQ(got, (std::vector<int>{3, 4}));
}

TEST_F(TopicsTest, KeepLastQueueDropsOldest)
{
  auto pub = node_->create_publisher<Int32>("depth", 10);
  std::vector<int> got;
  // The subscription's depth of 1 is the limit under test; the publisher's 10 is large enough for
  // all three messages.
  auto sub = node_->create_subscription<Int32>(
    "depth", rclcpp::QoS(1), [&](const Int32 & m) {got.push_back(m.data);});
  for (int i = 1; i <= 3; ++i) {
    Int32 m;
    m.data = i;
    pub->publish(m);
  }
  // All three messages are published before the first spin, so they compete for one slot and 3
  // replaces 1 and 2. One turn delivers one message, so a queue that kept the oldest would show 1
  // here.
  executor_.spin_some();
  EXPECT_EQ(got, std::vector<int>{3});
}

TEST_F(TopicsTest, DifferentTypesOnOneNameDoNotMatch)
{
  auto pub = node_->create_publisher<std_msgs::msg::String>("mixed", 10);
  int got = 0;
  auto sub = node_->create_subscription<Int32>("mixed", 10, [&](const Int32 &) {++got;});
  EXPECT_EQ(pub->get_subscription_count(), 0u);
  pub->publish(std_msgs::msg::String());
  // Without a spin, got would stay 0 even if the message had been queued by mistake.
  executor_.spin_some();
  EXPECT_EQ(got, 0);
}

TEST_F(TopicsTest, EveryCallbackSignatureReceivesTheMessage)
{
  auto pub = node_->create_publisher<Int32>("sig", 10);
  std::vector<std::string> seen;
  // A subscription lives only as long as a shared pointer to it is held, so all of them are kept
  // here until the end of the test.
  std::vector<rclcpp::SubscriptionBase::SharedPtr> subs;
  auto record = [&seen](const char * what, int value) {
      seen.push_back(std::string(what) + "=" + std::to_string(value));
    };
  subs.push_back(node_->create_subscription<Int32>("sig", 10, [&](const Int32 & m) {record("cref", m.data);}));
  subs.push_back(node_->create_subscription<Int32>("sig", 10, [&](std::shared_ptr<const Int32> m) {record("csp", m->data);}));
  subs.push_back(node_->create_subscription<Int32>("sig", 10, [&](const std::shared_ptr<const Int32> & m) {record("csp_ref", m->data);}));
  // Changes its message from 5 to 6 to show whether the other callbacks share the same object.
  subs.push_back(node_->create_subscription<Int32>("sig", 10, [&](Int32::SharedPtr m) {m->data += 1; record("sp", m->data);}));
  subs.push_back(node_->create_subscription<Int32>("sig", 10, [&](std::unique_ptr<Int32> m) {record("up", m->data);}));
  subs.push_back(node_->create_subscription<Int32>("sig", 10, [&](const Int32 & m, const rclcpp::MessageInfo & info) {
      record("cref_info", m.data);
      // This is the publisher's first message, so the check requires numbering to start above 0.
      EXPECT_GT(info.get_rmw_message_info().publication_sequence_number, 0u);
    }));
  subs.push_back(node_->create_subscription<Int32>("sig", 10, [&](std::unique_ptr<Int32> m, const rclcpp::MessageInfo &) {record("up_info", m->data);}));
  Int32 m;
  m.data = 5;
  pub->publish(m);
  // One spin is enough, since each subscription has a single message waiting.
  executor_.spin_some();
  // Sorting keeps the test independent of the order in which subscriptions are served. The
  // expected list is in byte order, where '=' comes before '_', so "cref=5" precedes
  // "cref_info=5".
  std::sort(seen.begin(), seen.end());
  // The mutable shared_ptr form got its own copy: its change reaches no other callback.
  EXPECT_EQ(
    seen, (std::vector<std::string>{"cref=5", "cref_info=5", "csp=5", "csp_ref=5", "sp=6", "up=5", "up_info=5"}));
}

TEST_F(TopicsTest, PublishingAfterShutdownIsDroppedSilently)
{
  auto pub = node_->create_publisher<Int32>("late", 10);
  int got = 0;
  auto sub = node_->create_subscription<Int32>("late", 10, [&](const Int32 &) {++got;});
  rclcpp::shutdown();
  EXPECT_NO_THROW(pub->publish(Int32()));
  // Shows that the message was not queued, without spinning an executor whose context is down.
  EXPECT_FALSE(sub->is_work_ready());
  rclcpp::init(0, nullptr);  // TearDown shuts down again
}

TEST_F(TopicsTest, EntitiesOfAShutDownContextThrow)
{
  auto pub = node_->create_publisher<Int32>("gone", 10);
  auto sub = node_->create_subscription<Int32>("gone", 10, [](const Int32 &) {});
  // A second publisher on the topic, so that the count checked after shutdown can be seen to fall
  // from 2 to 1.
  auto second_pub = node_->create_publisher<Int32>("gone", 10);
  rclcpp::shutdown();
  const struct
  {
    const char * name;
    std::function<void()> call;
  } cases[] = {
    {"create_publisher", [this] {node_->create_publisher<Int32>("gone2", 10);}},
    {"create_subscription",
      [this] {node_->create_subscription<Int32>("gone2", 10, [](const Int32 &) {});}},
    {"create_wall_timer", [this] {node_->create_wall_timer(std::chrono::seconds(1), [] {});}},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    // Written as try and catch rather than EXPECT_THROW because the message text is checked too.
    // An exception of another type escapes the loop and fails the test.
    try {
      c.call();
      ADD_FAILURE() << "no exception";
    } catch (const rclcpp::exceptions::RCLError & e) {
      EXPECT_NE(std::string(e.what()).find("context is invalid"), std::string::npos) << e.what();
    }
  }
  // Publishing stays a silent no-op. The counts do not throw: a publisher counts no
  // subscription any more, while a subscription still counts the publishers it matches.
  EXPECT_NO_THROW(pub->publish(Int32()));
  EXPECT_EQ(pub->get_subscription_count(), 0u);
  EXPECT_EQ(sub->get_publisher_count(), 2u);
  // Destroying one publisher must lower the count, so the answer follows the living publishers and
  // is not frozen at shutdown.
  second_pub.reset();
  EXPECT_EQ(sub->get_publisher_count(), 1u);
  rclcpp::init(0, nullptr);  // TearDown shuts down again
  // A node of the earlier session stays unusable after a new init.
  EXPECT_THROW(node_->create_publisher<Int32>("gone3", 10), rclcpp::exceptions::RCLError);
}

TEST_F(TopicsTest, GraphQueriesOfAShutDownContextThrowWhileEntityCountsAnswer)
{
  auto pub = node_->create_publisher<Int32>("graph", 10);
  auto sub = node_->create_subscription<Int32>("graph", 10, [](const Int32 &) {});
  // Proves that the query works while the context is live, so the refusals below come from the
  // shutdown.
  ASSERT_EQ(node_->count_subscribers("graph"), 1u);
  const struct
  {
    const char * name;
    std::function<void()> call;
    const char * prefix;
  } queries[] = {
    {"count_subscribers", [this] {node_->count_subscribers("graph");},
      "could not count subscribers: "},
    {"count_publishers", [this] {node_->count_publishers("graph");},
      "could not count publishers: "},
    {"get_topic_names_and_types", [this] {node_->get_topic_names_and_types();},
      "failed to get topic names and types: "},
    {"get_service_names_and_types", [this] {node_->get_service_names_and_types();},
      "failed to get service names and types: "},
    {"get_node_names", [this] {node_->get_node_names();}, "failed to get node names: "},
  };
  // Runs every query and expects each to throw. It is called twice: once after shutdown, and once
  // after a new init.
  const auto expect_refusals = [&queries] {
      for (const auto & q : queries) {
        SCOPED_TRACE(q.name);
        try {
          q.call();
          ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error & e) {
          const std::string text = e.what();
          // With a start position of 0, rfind can only match at the beginning, so this is a
          // starts-with test.
          EXPECT_EQ(text.rfind(q.prefix, 0), 0u) << text;
          EXPECT_NE(text.find("context is invalid"), std::string::npos) << text;
        }
      }
    };
  rclcpp::shutdown();
  expect_refusals();
  EXPECT_EQ(pub->get_subscription_count(), 0u);
  EXPECT_EQ(sub->get_publisher_count(), 1u);
  // A node of the earlier session is refused after a new init too.
  rclcpp::init(0, nullptr);  // TearDown shuts down again
  expect_refusals();
}

TEST_F(TopicsTest, IntraProcessTakesOnlyVolatileKeepLastWithADepth)
{
  using Setting = rclcpp::IntraProcessSetting;
  const struct
  {
    const char * name;
    bool node_default;  // NodeOptions::use_intra_process_comms
    // NodeDefault follows the node's option, while Enable and Disable override it. So transient
    // local is refused with Enable on a node that has the option off, and accepted with Disable on
    // a node that has it on.
    Setting setting;
    rclcpp::QoS qos;
    const char * publisher_error;  // nullptr: accepted
    // Kept apart from the publisher's text because the two sides word the zero depth error
    // differently.
    const char * subscription_error;
  } cases[] = {
    {"volatile keep last", true, Setting::NodeDefault, rclcpp::QoS(5), nullptr, nullptr},
    {"transient local", true, Setting::NodeDefault, rclcpp::QoS(5).transient_local(),
      "intraprocess communication allowed only with volatile durability",
      "intraprocess communication allowed only with volatile durability"},
    {"keep all", true, Setting::NodeDefault, rclcpp::QoS(rclcpp::KeepAll()),
      "intraprocess communication allowed only with keep last history qos policy",
      "intraprocess communication allowed only with keep last history qos policy"},
    {"depth 0", true, Setting::NodeDefault, rclcpp::QoS(0),
      "intraprocess communication is not allowed with a zero qos history depth value",
      "intraprocess communication is not allowed with 0 depth qos policy"},
    {"enabled on the entity", false, Setting::Enable, rclcpp::QoS(5).transient_local(),
      "intraprocess communication allowed only with volatile durability",
      "intraprocess communication allowed only with volatile durability"},
    {"disabled on the entity", true, Setting::Disable, rclcpp::QoS(5).transient_local(),
      nullptr, nullptr},
    {"not asked for", false, Setting::NodeDefault, rclcpp::QoS(rclcpp::KeepAll()), nullptr,
      nullptr},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    // The option is given when the node is constructed, so each row builds its own node.
    auto node = std::make_shared<rclcpp::Node>(
      "intra", rclcpp::NodeOptions().use_intra_process_comms(c.node_default));
    rclcpp::PublisherOptions publisher_options;
    publisher_options.use_intra_process_comm = c.setting;
    rclcpp::SubscriptionOptions subscription_options;
    subscription_options.use_intra_process_comm = c.setting;
    const struct
    {
      const char * error;
      std::function<void()> create;
    } entities[] = {
      {c.publisher_error, [&] {node->create_publisher<Int32>("intra", c.qos, publisher_options);}},
      {c.subscription_error, [&] {
          node->create_subscription<Int32>(
            "intra", c.qos, [](const Int32 &) {}, subscription_options);
        }},
    };
    for (const auto & entity : entities) {
      if (entity.error == nullptr) {
        EXPECT_NO_THROW(entity.create());
        continue;
      }
      try {
        entity.create();
        ADD_FAILURE() << "accepted";
      } catch (const std::invalid_argument & e) {
        // The whole text is compared, so a refusal for the wrong reason fails as well.
        EXPECT_STREQ(e.what(), entity.error);
      }
    }
  }
}

TEST_F(TopicsTest, IncompatibleQosIsReportedOnBothSides)
{
  const struct
  {
    const char * name;
    rclcpp::QoS pub_qos;
    rclcpp::QoS sub_qos;
    const char * policy;  // nullptr: compatible, nothing printed
  } cases[] = {
    {"best effort to reliable", rclcpp::QoS(1).best_effort(), rclcpp::QoS(1).reliable(),
      "RELIABILITY_QOS_POLICY"},
    {"volatile to transient local", rclcpp::QoS(1), rclcpp::QoS(1).transient_local(),
      "DURABILITY_QOS_POLICY"},
    {"reliable to best effort", rclcpp::QoS(1), rclcpp::QoS(1).best_effort(), nullptr},
  };
  // Both creation orders are tried, since the mismatch is found when the second endpoint appears;
  // the expected warnings are the same either way.
  for (bool subscription_first : {false, true}) {
    for (const auto & c : cases) {
      SCOPED_TRACE(std::string(c.name) + (subscription_first ? ", subscription first" : ""));
      auto talker = std::make_shared<rclcpp::Node>("talker");
      auto listener = std::make_shared<rclcpp::Node>("listener", "/robot");
      // Constructed after both nodes and before the endpoints, so the line count does not depend
      // on anything logged while the nodes were created.
      LogCapture capture;
      // Held outside the lambdas so that the first endpoint is still alive when the second is
      // created.
      rclcpp::Publisher<Int32>::SharedPtr pub;
      rclcpp::Subscription<Int32>::SharedPtr sub;
      auto make_pub = [&] {pub = talker->create_publisher<Int32>("/chatter", c.pub_qos);};
      auto make_sub = [&] {
          sub = listener->create_subscription<Int32>("/chatter", c.sub_qos, [](const Int32 &) {});
        };
      if (subscription_first) {
        make_sub();
        make_pub();
      } else {
        make_pub();
        make_sub();
      }
      const auto lines = capture.take();
      if (c.policy == nullptr) {
        EXPECT_TRUE(lines.empty());
        continue;
      }
      // One warning per side. A wrong count ends the test here, before the texts are compared.
      ASSERT_EQ(lines.size(), 2u);
      for (const auto & line : lines) {
        EXPECT_EQ(line.severity, RCUTILS_LOG_SEVERITY_WARN);
      }
      const std::string last = std::string("Last incompatible policy: ") + c.policy;
      // Returns the text of the first line from the given logger, or an empty string, which then
      // fails the comparison below.
      auto from = [&](const std::string & logger) {
          for (const auto & line : lines) {
            if (line.logger == logger) {
              return line.text;
            }
          }
          return std::string();
        };
      EXPECT_EQ(
        from("talker"), "New subscription discovered on topic '/chatter', requesting "
        "incompatible QoS. No messages will be sent to it. " + last);
      // Each side reports the other's endpoint, so the listener announces a publisher. Its
      // namespace "/robot" becomes the prefix of the logger name.
      EXPECT_EQ(
        from("robot.listener"), "New publisher discovered on topic '/chatter', offering "
        "incompatible QoS. No messages will be sent to it. " + last);
    }
  }
}

// A subscription may only join a callback group of its own node. The other node stays alive
// throughout, so the refusal is about ownership and not about an expired group.
TEST_F(TopicsTest, SubscriptionInForeignGroupThrows)
{
  auto other = std::make_shared<rclcpp::Node>("other_node");
  auto group = other->create_callback_group(rclcpp::CallbackGroupType::MutuallyExclusive);
  rclcpp::SubscriptionOptions options;
  options.callback_group = group;
  EXPECT_THROW(
    node_->create_subscription<Int32>("x", 10, [](const Int32 &) {}, options), std::runtime_error);
}
