// A tiny component for the loading tests: it answers SetBool on "echo" with success equal to
// the request's data. With the parameter self_call true it also calls its own service once
// and logs "answered: true", so a test can see a node in another process answer.
#include <chrono>
#include <memory>

#include "rclcpp/rclcpp.hpp"
#include "rclcpp_components/register_node_macro.hpp"
#include "std_srvs/srv/set_bool.hpp"

namespace test_fixture
{

class Echo : public rclcpp::Node
{
public:
  explicit Echo(const rclcpp::NodeOptions & options)
  : rclcpp::Node("echo", options)
  {
    using std_srvs::srv::SetBool;
    service_ = create_service<SetBool>(
      "echo", [](const std::shared_ptr<SetBool::Request> request,
      std::shared_ptr<SetBool::Response> response) {
        response->success = request->data;
      });
    if (declare_parameter("self_call", false)) {
      client_ = create_client<SetBool>("echo");
      timer_ = create_wall_timer(
        std::chrono::milliseconds(20), [this] {
          if (!client_->service_is_ready()) {
            return;
          }
          timer_->cancel();
          auto request = std::make_shared<SetBool::Request>();
          request->data = true;
          client_->async_send_request(
            request, [this](rclcpp::Client<SetBool>::SharedFuture future) {
              RCLCPP_INFO(get_logger(), "answered: %s", future.get()->success ? "true" : "false");
            });
        });
    }
  }

private:
  rclcpp::Service<std_srvs::srv::SetBool>::SharedPtr service_;
  rclcpp::Client<std_srvs::srv::SetBool>::SharedPtr client_;
  rclcpp::TimerBase::SharedPtr timer_;
};

}  // namespace test_fixture

RCLCPP_COMPONENTS_REGISTER_NODE(test_fixture::Echo)
