// The C and C++ type-support libraries hand out one handle per type, which
// resolves to the introspection handle of that type, and an action's handle
// bundles the handles of its goal and result services, the cancel service,
// its feedback message and the status message.

#include <gtest/gtest.h>

#include <string>

#include "rosidl_typesupport_cpp/action_type_support.hpp"
#include "rosidl_typesupport_cpp/message_type_support.hpp"
#include "rosidl_typesupport_cpp/service_type_support.hpp"
#include "rosidl_typesupport_introspection_c/identifier.h"
#include "rosidl_typesupport_introspection_c/message_introspection.h"
#include "rosidl_typesupport_introspection_c/service_introspection.h"
#include "rosidl_typesupport_introspection_cpp/identifier.hpp"
#include "rosidl_typesupport_introspection_cpp/message_introspection.hpp"
#include "rosidl_typesupport_introspection_cpp/service_introspection.hpp"

#include "action_msgs/msg/goal_status_array.h"
#include "action_msgs/msg/goal_status_array.hpp"
#include "action_msgs/srv/cancel_goal.h"
#include "action_msgs/srv/cancel_goal.hpp"
#include "rosidl_typesupport_tests/action/move.h"
#include "rosidl_typesupport_tests/action/move.hpp"
#include "rosidl_typesupport_tests/msg/sample.h"
#include "rosidl_typesupport_tests/msg/sample.hpp"
#include "rosidl_typesupport_tests/srv/echo.h"
#include "rosidl_typesupport_tests/srv/echo.hpp"

// The C-linkage forms of the C++ getters, which nothing declares in a header.
extern "C" {
// With C linkage the symbol name carries no type information, so the linker cannot notice a return
// type that disagrees with the library's definition. These declarations have to be kept in step
// with it by hand.
const rosidl_message_type_support_t *
rosidl_typesupport_cpp__get_message_type_support_handle__rosidl_typesupport_tests__msg__Sample();
// The symbol is built from the type support's name, the kind of handle, then the package,
// subfolder and type joined by double underscores. Renaming the test package or the type therefore
// breaks linking here, not compilation.
const rosidl_service_type_support_t *
rosidl_typesupport_cpp__get_service_type_support_handle__rosidl_typesupport_tests__srv__Echo();
// Returned as an action handle, a struct holding pointers to other handles, unlike the two getters
// above, whose handles are looked up by identifier.
const rosidl_action_type_support_t *
rosidl_typesupport_cpp__get_action_type_support_handle__rosidl_typesupport_tests__action__Move();
}

namespace
{

namespace ti = rosidl_typesupport_tests;
using rosidl_typesupport_cpp::get_action_type_support_handle;
using rosidl_typesupport_cpp::get_message_type_support_handle;
using rosidl_typesupport_cpp::get_service_type_support_handle;

// One row of a message table. Both the C++ and the C tests use it, since the two languages share
// the same handle struct and differ in the identifier the handle carries and in how names are
// joined.
struct MessageCase
{
  // Filled by calling the getter while the table is built, so a null handle is stored here and
  // caught later inside the loop.
  const rosidl_message_type_support_t * handle;
  // Joined with "::" in the C++ tables and with "__" in the C tables, matching what cpp_type and
  // c_type build.
  const char * type;  // namespace and name as introspection reports them
};

// One row of a service table. The service name is fully qualified, while the names of its two
// halves are bare.
struct ServiceCase
{
  const rosidl_service_type_support_t * handle;
  const char * type;
  // Bare name such as "Echo_Request", because it is compared with message_name_ alone, without the
  // namespace.
  const char * request;
  const char * response;
};

// Lookup key for the C++ introspection type support, and also the guard for casting a handle's
// data to the C++ members structs.
const char * const kCppIntrospection = rosidl_typesupport_introspection_cpp::typesupport_identifier;
// The C counterpart. The two keys must stay distinct, as the members structs behind them are
// different types.
const char * const kCIntrospection = rosidl_typesupport_introspection_c__identifier;

// Namespace and name of the type a handle stands for, read through the
// introspection handle it resolves to.
std::string cpp_type(const rosidl_message_type_support_t * handle)
{
  // The lookup goes through the handle's own dispatch function, so this exercises the step from
  // the generic handle to the introspection library as well as the name stored there.
  const rosidl_message_type_support_t * introspection =
    get_message_typesupport_handle(handle, kCppIntrospection);
  if (introspection == nullptr) {
    // A readable placeholder makes the caller's string comparison fail with a clear message, where
    // dereferencing the null result would crash the whole test program.
    return "<no introspection>";
  }
  // The data pointer is untyped. The cast is valid only because the lookup above matched the C++
  // introspection identifier.
  auto members =
    static_cast<const rosidl_typesupport_introspection_cpp::MessageMembers *>(introspection->data);
  // For Sample the namespace part is "rosidl_typesupport_tests::msg" and the name part "Sample",
  // giving "rosidl_typesupport_tests::msg::Sample". The first operand must be a std::string so
  // that + concatenates instead of adding pointers.
  return std::string(members->message_namespace_) + "::" + members->message_name_;
}

// The C twin of cpp_type: it resolves with the C key and joins the parts with "__", so Sample
// reads "rosidl_typesupport_tests__msg__Sample".
std::string c_type(const rosidl_message_type_support_t * handle)
{
  const rosidl_message_type_support_t * introspection =
    get_message_typesupport_handle(handle, kCIntrospection);
  if (introspection == nullptr) {
    return "<no introspection>";
  }
  // The C members struct is a separate type from the C++ one, so this cast must go with
  // kCIntrospection and never with the C++ key.
  auto members =
    static_cast<const rosidl_typesupport_introspection_c__MessageMembers *>(introspection->data);
  return std::string(members->message_namespace_) + "__" + members->message_name_;
}

// Services and actions are made of messages too, so the table covers the request and response
// halves of Echo and the messages derived from Move alongside the plain Sample message.
TEST(CppTypeSupport, EachMessageGetterReturnsTheIntrospectionHandleOfItsType)
{
  // Each row pairs a getter with the name it must lead to. A getter wired to a neighbouring type,
  // say Move_Goal returning the handle of Move_Result, still gives a non-null handle and is
  // exposed only by the name.
  const MessageCase cases[] = {
    {get_message_type_support_handle<ti::msg::Sample>(), "rosidl_typesupport_tests::msg::Sample"},
    {get_message_type_support_handle<ti::srv::Echo_Request>(),
      "rosidl_typesupport_tests::srv::Echo_Request"},
    {get_message_type_support_handle<ti::srv::Echo_Response>(),
      "rosidl_typesupport_tests::srv::Echo_Response"},
    {get_message_type_support_handle<ti::action::Move_Goal>(),
      "rosidl_typesupport_tests::action::Move_Goal"},
    {get_message_type_support_handle<ti::action::Move_Result>(),
      "rosidl_typesupport_tests::action::Move_Result"},
    {get_message_type_support_handle<ti::action::Move_Feedback>(),
      "rosidl_typesupport_tests::action::Move_Feedback"},
    {get_message_type_support_handle<ti::action::Move_FeedbackMessage>(),
      "rosidl_typesupport_tests::action::Move_FeedbackMessage"},
    {get_message_type_support_handle<ti::action::Move_SendGoal_Request>(),
      "rosidl_typesupport_tests::action::Move_SendGoal_Request"},
    {get_message_type_support_handle<ti::action::Move_SendGoal_Response>(),
      "rosidl_typesupport_tests::action::Move_SendGoal_Response"},
    {get_message_type_support_handle<ti::action::Move_GetResult_Request>(),
      "rosidl_typesupport_tests::action::Move_GetResult_Request"},
    {get_message_type_support_handle<ti::action::Move_GetResult_Response>(),
      "rosidl_typesupport_tests::action::Move_GetResult_Response"},
  };
  for (const auto & c : cases) {
    // All rows run through the same assertions, so the failing line alone would not tell which
    // type failed; the trace adds its name.
    SCOPED_TRACE(c.type);
    // Fatal on purpose: the next lines dereference the handle. It ends the whole test, so later
    // rows are not checked after a null one.
    ASSERT_NE(c.handle, nullptr);
    // Checked before resolving: the getter must hand out the dispatching handle, not the
    // introspection handle directly. The comparison is by text, not by pointer.
    EXPECT_STREQ(c.handle->typesupport_identifier, "rosidl_typesupport_cpp");
    // The left side is a std::string, so this compares characters although c.type is a plain
    // pointer.
    EXPECT_EQ(cpp_type(c.handle), c.type);
  }
}

// The two services derived from the Move action are tested next to the ordinary Echo service, as
// they have getters of the same kind.
TEST(CppTypeSupport, EachServiceGetterReturnsTheIntrospectionHandleOfItsType)
{
  const ServiceCase cases[] = {
    {get_service_type_support_handle<ti::srv::Echo>(), "rosidl_typesupport_tests::srv::Echo",
      "Echo_Request", "Echo_Response"},
    {get_service_type_support_handle<ti::action::Move_SendGoal>(),
      "rosidl_typesupport_tests::action::Move_SendGoal",
      "Move_SendGoal_Request", "Move_SendGoal_Response"},
    {get_service_type_support_handle<ti::action::Move_GetResult>(),
      "rosidl_typesupport_tests::action::Move_GetResult",
      "Move_GetResult_Request", "Move_GetResult_Response"},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.type);
    ASSERT_NE(c.handle, nullptr);
    EXPECT_STREQ(c.handle->typesupport_identifier, "rosidl_typesupport_cpp");
    // Services have their own lookup function and members struct, so cpp_type cannot be reused and
    // the resolution is spelled out in the loop.
    const rosidl_service_type_support_t * introspection =
      get_service_typesupport_handle(c.handle, kCppIntrospection);
    // Guards the read of introspection->data below.
    ASSERT_NE(introspection, nullptr);
    auto members = static_cast<const rosidl_typesupport_introspection_cpp::ServiceMembers *>(
      introspection->data);
    // Namespace and name are joined as in cpp_type, for example "rosidl_typesupport_tests::action"
    // and "Move_SendGoal".
    EXPECT_EQ(std::string(members->service_namespace_) + "::" + members->service_name_, c.type);
    // The service's members point to the members of its two messages. Checking both names catches
    // a swapped request and response, which the service name would not reveal.
    EXPECT_STREQ(members->request_members_->message_name_, c.request);
    EXPECT_STREQ(members->response_members_->message_name_, c.response);
  }
}

// Compares handles by address, which works because repeated calls to a getter for one type return
// the same handle. Equal content in a second copy would not pass.
TEST(CppTypeSupport, ActionHandleBundlesItsServicesAndMessages)
{
  const rosidl_action_type_support_t * action = get_action_type_support_handle<ti::action::Move>();
  ASSERT_NE(action, nullptr);
  // The goal and result slots have the same pointer type, so swapping them would compile; the
  // address comparison is what tells them apart.
  EXPECT_EQ(
    action->goal_service_type_support,
    get_service_type_support_handle<ti::action::Move_SendGoal>());
  EXPECT_EQ(
    action->result_service_type_support,
    get_service_type_support_handle<ti::action::Move_GetResult>());
  // The cancel service comes from action_msgs and is not generated for Move, so the bundle has to
  // refer to a handle owned by another package's library.
  EXPECT_EQ(
    action->cancel_service_type_support,
    get_service_type_support_handle<action_msgs::srv::CancelGoal>());
  // The bundled message is the FeedbackMessage wrapper, not the bare Move_Feedback, which has its
  // own handle in the message table above.
  EXPECT_EQ(
    action->feedback_message_type_support,
    get_message_type_support_handle<ti::action::Move_FeedbackMessage>());
  EXPECT_EQ(
    action->status_message_type_support,
    get_message_type_support_handle<action_msgs::msg::GoalStatusArray>());
  // Address equality does not say what the handle describes, so its name is read as well. This
  // also shows that a handle from action_msgs resolves to introspection.
  EXPECT_EQ(cpp_type(action->status_message_type_support), "action_msgs::msg::GoalStatusArray");
}

// A handle answers for its own identifier with itself, for the introspection
// type support of its language with that handle, and for any other type
// support (the other language's, a middleware's) with null.
TEST(TypeSupportDispatch, HandlesResolveOnlyTheTypeSupportsOfTheirLanguage)
{
  const rosidl_message_type_support_t * cpp_msg =
    get_message_type_support_handle<ti::msg::Sample>();
  const rosidl_service_type_support_t * cpp_srv = get_service_type_support_handle<ti::srv::Echo>();
  // The macro pastes package, subfolder and name into the C getter's symbol and calls it, so its
  // arguments are bare tokens, not strings.
  const rosidl_message_type_support_t * c_msg =
    ROSIDL_GET_MSG_TYPE_SUPPORT(rosidl_typesupport_tests, msg, Sample);
  const rosidl_service_type_support_t * c_srv =
    ROSIDL_GET_SRV_TYPE_SUPPORT(rosidl_typesupport_tests, srv, Echo);

  // The pointers are untyped so that message and service handles fit in one table; comparisons are
  // then purely by address.
  struct Case
  {
    const char * label;
    const void * resolved;
    const void * expected;
  };
  // The own-identifier rows expect the very handle passed in. The remaining rows expect null,
  // which is how a caller learns that a type support is not available through this handle.
  const Case cases[] = {
    {"C++ message, own",
      get_message_typesupport_handle(cpp_msg, "rosidl_typesupport_cpp"), cpp_msg},
    {"C++ service, own",
      get_service_typesupport_handle(cpp_srv, "rosidl_typesupport_cpp"), cpp_srv},
    {"C message, own", get_message_typesupport_handle(c_msg, "rosidl_typesupport_c"), c_msg},
    {"C service, own", get_service_typesupport_handle(c_srv, "rosidl_typesupport_c"), c_srv},
    {"C++ message, C introspection", get_message_typesupport_handle(cpp_msg, kCIntrospection),
      nullptr},
    {"C message, C++ introspection", get_message_typesupport_handle(c_msg, kCppIntrospection),
      nullptr},
    {"C++ message, middleware",
      get_message_typesupport_handle(cpp_msg, "rosidl_typesupport_fastrtps_cpp"), nullptr},
    {"C++ service, middleware",
      get_service_typesupport_handle(cpp_srv, "rosidl_typesupport_fastrtps_cpp"), nullptr},
    {"C service, middleware",
      get_service_typesupport_handle(c_srv, "rosidl_typesupport_fastrtps_c"), nullptr},
  };
  for (const auto & c : cases) {
    // Non-fatal, so one run reports all the failing rows. Nothing is dereferenced here, which
    // makes a null result harmless.
    EXPECT_EQ(c.resolved, c.expected) << c.label;
  }

  // The successful lookup is tested apart from the table because its address is not known
  // beforehand; it is recognised by the identifier it carries.
  const rosidl_message_type_support_t * introspection =
    get_message_typesupport_handle(cpp_msg, kCppIntrospection);
  ASSERT_NE(introspection, nullptr);
  EXPECT_STREQ(introspection->typesupport_identifier, kCppIntrospection);
  // Asking the introspection handle for itself returns it unchanged.
  EXPECT_EQ(get_message_typesupport_handle(introspection, kCppIntrospection), introspection);
}

// The template getters and the C-linkage functions are two entry points to the same handle. Code
// that finds a getter by symbol name at run time must get the same address as code that
// instantiates the template.
TEST(CppTypeSupport, CLinkageGettersReturnTheSameHandles)
{
  // Held as an untyped pointer, since the checks below need the address alone.
  const void * message =
    rosidl_typesupport_cpp__get_message_type_support_handle__rosidl_typesupport_tests__msg__Sample();
  const void * service =
    rosidl_typesupport_cpp__get_service_type_support_handle__rosidl_typesupport_tests__srv__Echo();
  const void * action =
    rosidl_typesupport_cpp__get_action_type_support_handle__rosidl_typesupport_tests__action__Move();
  EXPECT_EQ(message, get_message_type_support_handle<ti::msg::Sample>());
  EXPECT_EQ(service, get_service_type_support_handle<ti::srv::Echo>());
  EXPECT_EQ(action, get_action_type_support_handle<ti::action::Move>());
}

// Mirrors the C++ message test with the same set of types, so a message added to one table belongs
// in the other too.
TEST(CTypeSupport, EachMessageGetterReturnsTheIntrospectionHandleOfItsType)
{
  // The second macro argument must match the folder of the interface: Echo_Request is under srv
  // and Move_Goal under action, although both are messages.
  const MessageCase cases[] = {
    {ROSIDL_GET_MSG_TYPE_SUPPORT(rosidl_typesupport_tests, msg, Sample),
      "rosidl_typesupport_tests__msg__Sample"},
    {ROSIDL_GET_MSG_TYPE_SUPPORT(rosidl_typesupport_tests, srv, Echo_Request),
      "rosidl_typesupport_tests__srv__Echo_Request"},
    {ROSIDL_GET_MSG_TYPE_SUPPORT(rosidl_typesupport_tests, srv, Echo_Response),
      "rosidl_typesupport_tests__srv__Echo_Response"},
    {ROSIDL_GET_MSG_TYPE_SUPPORT(rosidl_typesupport_tests, action, Move_Goal),
      "rosidl_typesupport_tests__action__Move_Goal"},
    {ROSIDL_GET_MSG_TYPE_SUPPORT(rosidl_typesupport_tests, action, Move_Result),
      "rosidl_typesupport_tests__action__Move_Result"},
    {ROSIDL_GET_MSG_TYPE_SUPPORT(rosidl_typesupport_tests, action, Move_Feedback),
      "rosidl_typesupport_tests__action__Move_Feedback"},
    {ROSIDL_GET_MSG_TYPE_SUPPORT(rosidl_typesupport_tests, action, Move_FeedbackMessage),
      "rosidl_typesupport_tests__action__Move_FeedbackMessage"},
    {ROSIDL_GET_MSG_TYPE_SUPPORT(rosidl_typesupport_tests, action, Move_SendGoal_Request),
      "rosidl_typesupport_tests__action__Move_SendGoal_Request"},
    {ROSIDL_GET_MSG_TYPE_SUPPORT(rosidl_typesupport_tests, action, Move_SendGoal_Response),
      "rosidl_typesupport_tests__action__Move_SendGoal_Response"},
    {ROSIDL_GET_MSG_TYPE_SUPPORT(rosidl_typesupport_tests, action, Move_GetResult_Request),
      "rosidl_typesupport_tests__action__Move_GetResult_Request"},
    {ROSIDL_GET_MSG_TYPE_SUPPORT(rosidl_typesupport_tests, action, Move_GetResult_Response),
      "rosidl_typesupport_tests__action__Move_GetResult_Response"},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.type);
    ASSERT_NE(c.handle, nullptr);
    // The C getters carry the C dispatch identifier, which keeps them apart from the C++ handles
    // for the same types.
    EXPECT_STREQ(c.handle->typesupport_identifier, "rosidl_typesupport_c");
    EXPECT_EQ(c_type(c.handle), c.type);
  }
}

// The C version of the service test, resolving through kCIntrospection and reading the C members
// struct.
TEST(CTypeSupport, EachServiceGetterReturnsTheIntrospectionHandleOfItsType)
{
  const ServiceCase cases[] = {
    {ROSIDL_GET_SRV_TYPE_SUPPORT(rosidl_typesupport_tests, srv, Echo),
      "rosidl_typesupport_tests__srv__Echo", "Echo_Request", "Echo_Response"},
    {ROSIDL_GET_SRV_TYPE_SUPPORT(rosidl_typesupport_tests, action, Move_SendGoal),
      "rosidl_typesupport_tests__action__Move_SendGoal",
      "Move_SendGoal_Request", "Move_SendGoal_Response"},
    {ROSIDL_GET_SRV_TYPE_SUPPORT(rosidl_typesupport_tests, action, Move_GetResult),
      "rosidl_typesupport_tests__action__Move_GetResult",
      "Move_GetResult_Request", "Move_GetResult_Response"},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.type);
    ASSERT_NE(c.handle, nullptr);
    EXPECT_STREQ(c.handle->typesupport_identifier, "rosidl_typesupport_c");
    const rosidl_service_type_support_t * introspection =
      get_service_typesupport_handle(c.handle, kCIntrospection);
    ASSERT_NE(introspection, nullptr);
    // Valid because the lookup was made with the C identifier and the null case has already ended
    // the test.
    auto members =
      static_cast<const rosidl_typesupport_introspection_c__ServiceMembers *>(introspection->data);
    EXPECT_EQ(std::string(members->service_namespace_) + "__" + members->service_name_, c.type);
    // The halves' names are the same as in the C++ table, because the language-specific joining
    // affects the namespace and not the bare message name.
    EXPECT_STREQ(members->request_members_->message_name_, c.request);
    EXPECT_STREQ(members->response_members_->message_name_, c.response);
  }
}

// The C action handle must point to C handles throughout. Mixing in a C++ handle would compile, as
// the struct types are shared, but the addresses would differ.
TEST(CTypeSupport, ActionHandleBundlesItsServicesAndMessages)
{
  // The action macro takes no subfolder argument, unlike the message and service macros.
  const rosidl_action_type_support_t * action =
    ROSIDL_GET_ACTION_TYPE_SUPPORT(rosidl_typesupport_tests, Move);
  ASSERT_NE(action, nullptr);
  EXPECT_EQ(
    action->goal_service_type_support,
    ROSIDL_GET_SRV_TYPE_SUPPORT(rosidl_typesupport_tests, action, Move_SendGoal));
  EXPECT_EQ(
    action->result_service_type_support,
    ROSIDL_GET_SRV_TYPE_SUPPORT(rosidl_typesupport_tests, action, Move_GetResult));
  EXPECT_EQ(
    action->cancel_service_type_support,
    ROSIDL_GET_SRV_TYPE_SUPPORT(action_msgs, srv, CancelGoal));
  EXPECT_EQ(
    action->feedback_message_type_support,
    ROSIDL_GET_MSG_TYPE_SUPPORT(rosidl_typesupport_tests, action, Move_FeedbackMessage));
  EXPECT_EQ(
    action->status_message_type_support,
    ROSIDL_GET_MSG_TYPE_SUPPORT(action_msgs, msg, GoalStatusArray));
  // Resolving with c_type confirms that the status handle belongs to the C side; a C++ handle
  // would give the placeholder text instead.
  EXPECT_EQ(c_type(action->status_message_type_support), "action_msgs__msg__GoalStatusArray");
}

}  // namespace
