/*
 * Bundles the QoS profiles of an action client's three services and two topics in a plain C
 * struct, with an inline function that returns the defaults by value.
 */
#ifndef RCL_ACTION__ACTION_CLIENT_H_
#define RCL_ACTION__ACTION_CLIENT_H_

#include "rcl_action/default_qos.h"
#include "rmw/qos_profiles.h"
#include "rmw/types.h"

#ifdef __cplusplus
extern "C" {
#endif

/// Options of an action client. There is no allocator member: nothing here allocates
/// through rcl.
typedef struct rcl_action_client_options_s
{
  rmw_qos_profile_t goal_service_qos;
  rmw_qos_profile_t result_service_qos;
  rmw_qos_profile_t cancel_service_qos;
  rmw_qos_profile_t feedback_topic_qos;
  rmw_qos_profile_t status_topic_qos;
} rcl_action_client_options_t;

static inline rcl_action_client_options_t rcl_action_client_get_default_options(void)
{
  // Starts uninitialised, so a field added to the struct needs an assignment below.
  rcl_action_client_options_t options;
  options.goal_service_qos = rmw_qos_profile_services_default;
  options.result_service_qos = rmw_qos_profile_services_default;
  options.cancel_service_qos = rmw_qos_profile_services_default;
  options.feedback_topic_qos = rmw_qos_profile_default;
  // Keeps one message and is transient local, so a client that joins late still gets the latest
  // status.
  options.status_topic_qos = rcl_action_qos_profile_status_default;
  return options;
}

#ifdef __cplusplus
}
#endif

#endif  // RCL_ACTION__ACTION_CLIENT_H_
