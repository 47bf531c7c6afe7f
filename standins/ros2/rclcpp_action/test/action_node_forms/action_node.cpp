// A node that serves and calls one action, handing itself over in the forms the build selects:
// NODE_FORM_pointers (`this`, and a shared pointer to another node),
// NODE_FORM_server_on_reference or NODE_FORM_client_on_reference (`*this`).
#include <memory>

#include "nav2_msgs/action/spin.hpp"
#include "rclcpp/rclcpp.hpp"
#include "rclcpp_action/rclcpp_action.hpp"

using Spin = nav2_msgs::action::Spin;
using GoalHandle = rclcpp_action::ServerGoalHandle<Spin>;

namespace
{
rclcpp_action::GoalResponse accept(const rclcpp_action::GoalUUID &, std::shared_ptr<const Spin::Goal>)
{
  return rclcpp_action::GoalResponse::ACCEPT_AND_EXECUTE;
}
rclcpp_action::CancelResponse allow(std::shared_ptr<GoalHandle>)
{
  return rclcpp_action::CancelResponse::ACCEPT;
}
void drop(std::shared_ptr<GoalHandle>) {}
}  // namespace

class ActionNode : public rclcpp::Node
{
public:
  ActionNode()
  : rclcpp::Node("action_node")
  {
#if defined(NODE_FORM_pointers)
    server_ = rclcpp_action::create_server<Spin>(this, "spin", accept, allow, drop);
    client_ = rclcpp_action::create_client<Spin>(this, "spin");
#elif defined(NODE_FORM_server_on_reference)
    server_ = rclcpp_action::create_server<Spin>(*this, "spin", accept, allow, drop);
#elif defined(NODE_FORM_client_on_reference)
    client_ = rclcpp_action::create_client<Spin>(*this, "spin");
#endif
  }

  // A second server and client on a node held by a shared pointer.
  void serve_on(const rclcpp::Node::SharedPtr & node)
  {
#if defined(NODE_FORM_pointers)
    other_server_ = rclcpp_action::create_server<Spin>(node, "spin", accept, allow, drop);
    other_client_ = rclcpp_action::create_client<Spin>(node, "spin");
#else
    (void)node;
#endif
  }

private:
  rclcpp_action::Server<Spin>::SharedPtr server_;
  rclcpp_action::Client<Spin>::SharedPtr client_;
  rclcpp_action::Server<Spin>::SharedPtr other_server_;
  rclcpp_action::Client<Spin>::SharedPtr other_client_;
};

std::shared_ptr<rclcpp::Node> make_action_node()
{
  auto node = std::make_shared<ActionNode>();
  node->serve_on(std::make_shared<rclcpp::Node>("hosting_node"));
  return node;
}
