// A node that keeps its own transform listener, handing itself over in the forms the build
// selects: NODE_FORM_pointers (`this`, and a shared pointer to another node) or
// NODE_FORM_reference (`*this`).
#include <memory>

#include "rclcpp/rclcpp.hpp"
#include "tf2_ros/buffer.h"
#include "tf2_ros/transform_listener.h"

class ListeningNode : public rclcpp::Node
{
public:
  ListeningNode()
  : rclcpp::Node("listening_node"),
    buffer_(std::make_shared<tf2_ros::Buffer>(get_clock()))
  {
#if defined(NODE_FORM_pointers)
    listener_ = std::make_shared<tf2_ros::TransformListener>(*buffer_, this, true);
#elif defined(NODE_FORM_reference)
    listener_ = std::make_shared<tf2_ros::TransformListener>(*buffer_, *this, true);
#endif
  }

  // A second listener on a node held by a shared pointer.
  void listen_on(const rclcpp::Node::SharedPtr & node)
  {
#if defined(NODE_FORM_pointers)
    other_listener_ = std::make_shared<tf2_ros::TransformListener>(*buffer_, node, false);
#else
    (void)node;
#endif
  }

private:
  std::shared_ptr<tf2_ros::Buffer> buffer_;
  std::shared_ptr<tf2_ros::TransformListener> listener_;
  std::shared_ptr<tf2_ros::TransformListener> other_listener_;
};

std::shared_ptr<rclcpp::Node> make_listening_node()
{
  auto node = std::make_shared<ListeningNode>();
  node->listen_on(std::make_shared<rclcpp::Node>("hosting_node"));
  return node;
}
