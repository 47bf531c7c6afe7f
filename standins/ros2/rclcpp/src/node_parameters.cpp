/*
 * Stores a node's parameters and decides which declarations and changes are allowed. Public
 * methods take one recursive mutex, and those that declare, undeclare, set or alter callbacks also
 * take a guard that refuses such calls from inside a callback. A new value passes type and range
 * checks, then the user callbacks, and is stored after both agree. Declaring and setting share
 * that path: a declaration runs it on a private one-entry map and copies the result out on
 * success. An atomic set ends by calling the change hook, still under the lock.
 */
#include "rclcpp/node_interfaces/node_parameters.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "rcl_interfaces/srv/list_parameters.hpp"
#include "rclcpp/exceptions.hpp"

namespace rclcpp
{
namespace node_interfaces
{

using rcl_interfaces::msg::ParameterDescriptor;
using rcl_interfaces::msg::SetParametersResult;

// Marks a change in progress for the length of a scope. The mutex is recursive, so it does not
// stop a callback from re-entering on the same thread; this flag does, by throwing. When the
// constructor throws, the destructor does not run, so the flag stays false for the outer guard
// that set it. Create it after taking the lock, since the flag is a plain bool.
class NodeParameters::MutationGuard
{
public:
  explicit MutationGuard(bool & modification_enabled)
  : modification_enabled_(modification_enabled)
  {
    if (!modification_enabled_) {
      throw rclcpp::exceptions::ParameterModifiedInCallbackException(
              "cannot set or declare a parameter, or change the callback from within set callback");
    }
    modification_enabled_ = false;
  }

  ~MutationGuard()
  {
    modification_enabled_ = true;
  }

  // A copy would set the flag back to true while the original change is still running.
  MutationGuard(const MutationGuard &) = delete;
  MutationGuard & operator=(const MutationGuard &) = delete;

private:
  bool & modification_enabled_;
};

namespace
{

// The declare path tells a type failure from any other by this start of the reason.
constexpr char kWrongTypeReasonStart[] = "Wrong parameter type";

// The text must begin with kWrongTypeReasonStart, because declare_parameter_helper() picks the
// exception type by that beginning.
std::string
format_type_reason(
  const std::string & name, const std::string & old_type, const std::string & new_type)
{
  std::ostringstream reason;
  reason << kWrongTypeReasonStart << ", parameter {" << name << "} is of type {" << old_type <<
    "}, setting it to {" << new_type << "} is not allowed.";
  return reason.str();
}

std::string
format_range_reason(const std::string & name, const char * range_type)
{
  std::ostringstream reason;
  reason << "Parameter {" << name << "} doesn't comply with " << range_type << " range.";
  return reason.str();
}

// Range ends and steps of floating point ranges compare within 100 ulp, so that values written
// in decimal still land on them.
bool
are_doubles_equal(double x, double y, double ulp = 100.0)
{
  // The tolerance grows with the values: near 1 it is about 4.4e-14, and for 0.1 + 0.2 against 0.3
  // it is about 1.3e-14, far more than their difference of 5.6e-17. The comparison includes
  // equality so that 0 matches 0, where the tolerance is 0 too.
  return std::abs(x - y) <= std::numeric_limits<double>::epsilon() * std::abs(x + y) * ulp;
}

// A range counts only when the value has the matching type, and only its first entry is read. A
// string, or an integer checked against a floating point range, passes.
SetParametersResult
check_value_in_range(const ParameterDescriptor & descriptor, const rclcpp::ParameterValue & value)
{
  SetParametersResult result;
  result.successful = true;
  if (!descriptor.integer_range.empty() && value.get_type() == rclcpp::PARAMETER_INTEGER) {
    const int64_t v = value.get<int64_t>();
    const auto & range = descriptor.integer_range.at(0);
    // Both ends are valid even when the step misses them: from 0 to 10 with step 3, the values 9
    // and 10 pass and 8 fails.
    if (v == range.from_value || v == range.to_value) {
      return result;
    }
    if (v < range.from_value || v > range.to_value) {
      result.successful = false;
      result.reason = format_range_reason(descriptor.name, "integer");
      return result;
    }
    // A step of 0 allows any value between the ends, and returning here also keeps the modulo
    // below from dividing by zero. The subtraction there is unsigned because a range starting near
    // the lowest int64_t would overflow a signed one.
    if (range.step == 0) {
      return result;
    }
    // v is above from_value here, so the difference is not negative.
    if ((static_cast<uint64_t>(v) - static_cast<uint64_t>(range.from_value)) % range.step == 0) {
      return result;
    }
    result.successful = false;
    result.reason = format_range_reason(descriptor.name, "integer");
    return result;
  }
  if (!descriptor.floating_point_range.empty() && value.get_type() == rclcpp::PARAMETER_DOUBLE) {
    const double v = value.get<double>();
    const auto & range = descriptor.floating_point_range.at(0);
    // The ends are compared with tolerance before the limits are applied, so a value that rounding
    // pushed slightly past an end is still accepted.
    if (are_doubles_equal(v, range.from_value) || are_doubles_equal(v, range.to_value)) {
      return result;
    }
    if (v < range.from_value || v > range.to_value) {
      result.successful = false;
      result.reason = format_range_reason(descriptor.name, "floating point");
      return result;
    }
    if (range.step == 0.0) {
      return result;
    }
    // Finds the nearest step and compares against it. From 0.0 with step 0.1, 0.3 divides to just
    // under 3, rounds to 3 and matches; 0.25 also rounds to 3, but 0.3 is too far away and it
    // fails.
    const double steps = std::round((v - range.from_value) / range.step);
    if (are_doubles_equal(v, range.from_value + steps * range.step)) {
      return result;
    }
    result.successful = false;
    result.reason = format_range_reason(descriptor.name, "floating point");
    return result;
  }
  return result;
}

// Type and range checks of every parameter against its descriptor; the first failure wins.
SetParametersResult
check_parameters(
  std::map<std::string, ParameterInfo> & parameter_infos,
  const std::vector<rclcpp::Parameter> & parameters,
  bool allow_undeclared)
{
  SetParametersResult result;
  result.successful = true;
  for (const rclcpp::Parameter & parameter : parameters) {
    const std::string & name = parameter.get_name();
    ParameterDescriptor descriptor;
    // When undeclared names are allowed, the lookup must not insert anything, as this is just a
    // check and the whole set may still be refused.
    if (allow_undeclared) {
      auto it = parameter_infos.find(name);
      if (it != parameter_infos.end()) {
        descriptor = it->second.descriptor;
      } else {
        // A parameter set without being declared takes any type.
        descriptor.dynamic_typing = true;
      }
    } else {
      // operator[] would insert a missing name, so without allow_undeclared the names must be in
      // the map already. set_parameters_atomically() throws for the ones that are not, and
      // declare_into() puts its name in first.
      descriptor = parameter_infos[name].descriptor;
    }
    const auto new_type = parameter.get_type();
    const auto specified_type = static_cast<rclcpp::ParameterType>(descriptor.type);
    // A statically typed parameter accepts exactly its declared type: an integer parameter refuses
    // 5.0 as well as "not set".
    result.successful = descriptor.dynamic_typing || specified_type == new_type;
    if (!result.successful) {
      result.reason = format_type_reason(
        name, rclcpp::to_string(specified_type), rclcpp::to_string(new_type));
      return result;
    }
    // This overwrites result, so a later parameter in the list is reached only while the checks so
    // far have succeeded.
    result = check_value_in_range(descriptor, parameter.get_parameter_value());
    if (!result.successful) {
      return result;
    }
  }
  return result;
}

}  // namespace

NodeParameters::NodeParameters(
  const std::string & node_fqn,
  const std::map<std::string, rclcpp::ParameterValue> & parameter_overrides,
  bool allow_undeclared_parameters,
  bool automatically_declare_parameters_from_overrides)
: parameter_overrides_(parameter_overrides),
  allow_undeclared_(allow_undeclared_parameters),
  combined_name_(node_fqn)
{
  // The override is itself the value here, so the lookup of overrides is skipped by the final
  // true. Dynamic typing is used because nobody has stated a type; a later set may change it.
  if (automatically_declare_parameters_from_overrides) {
    ParameterDescriptor descriptor;
    descriptor.dynamic_typing = true;
    for (const auto & name_and_value : parameter_overrides_) {
      if (!has_parameter(name_and_value.first)) {
        declare_parameter(name_and_value.first, name_and_value.second, descriptor, true);
      }
    }
  }
}

NodeParameters::~NodeParameters() = default;

// Runs the callbacks in list order and stops at the first refusal, whose reason goes back to the
// caller; later callbacks then do not see the values. With no callbacks the result is success.
SetParametersResult
NodeParameters::call_callbacks(
  const std::vector<rclcpp::Parameter> & parameters,
  CallbacksContainerType & callbacks)
{
  SetParametersResult result;
  result.successful = true;
  for (auto it = callbacks.begin(); it != callbacks.end(); ) {
    // The strong reference keeps the callback alive while it runs, even if its owner lets go of
    // the handle meanwhile. Entries whose handle is gone are removed on the way.
    auto handle = it->lock();
    if (!handle) {
      it = callbacks.erase(it);
      continue;
    }
    result = handle->callback(parameters);
    if (!result.successful) {
      return result;
    }
    ++it;
  }
  return result;
}

// Nothing is stored until both the checks and the callbacks have accepted the whole list, so a
// refusal leaves the stored values as they were.
SetParametersResult
NodeParameters::set_atomically_into(
  const std::vector<rclcpp::Parameter> & parameters,
  std::map<std::string, ParameterInfo> & parameter_infos,
  CallbacksContainerType & callbacks,
  bool allow_undeclared)
{
  // Descriptors are checked before user callbacks see the values.
  SetParametersResult result = check_parameters(parameter_infos, parameters, allow_undeclared);
  if (!result.successful) {
    return result;
  }
  result = call_callbacks(parameters, callbacks);
  if (!result.successful) {
    return result;
  }
  for (const rclcpp::Parameter & parameter : parameters) {
    // operator[] creates the entry for an undeclared name, which gets this far only when such
    // names are allowed.
    ParameterInfo & info = parameter_infos[parameter.get_name()];
    info.descriptor.name = parameter.get_name();
    // The recorded type follows the value; this makes a difference for dynamically typed
    // parameters, whose type may change with a set.
    info.descriptor.type = parameter.get_type();
    info.value = parameter.get_parameter_value();
  }
  return result;
}

// Builds the parameter in a private map and copies it to parameters_out on success, so a refused
// declaration leaves no trace there. An explicit declaration passes the real store and callbacks;
// an implicit one passes a staging map and an empty callback list.
SetParametersResult
NodeParameters::declare_into(
  const std::string & name,
  const rclcpp::ParameterValue & default_value,
  const ParameterDescriptor & parameter_descriptor,
  std::map<std::string, ParameterInfo> & parameters_out,
  CallbacksContainerType & callbacks,
  bool ignore_override)
{
  std::map<std::string, ParameterInfo> parameter_infos{{name, ParameterInfo()}};
  parameter_infos.at(name).descriptor = parameter_descriptor;
  // The name from the argument replaces whatever the descriptor carried, since range errors take
  // the name from the descriptor.
  parameter_infos.at(name).descriptor.name = name;

  const rclcpp::ParameterValue * initial_value = &default_value;
  auto override_it = parameter_overrides_.find(name);
  // An override wins over the default but is checked like any value: an integer parameter with a
  // string override fails on its type.
  if (!ignore_override && override_it != parameter_overrides_.end()) {
    initial_value = &override_it->second;
  }

  // Without a value the parameter is declared uninitialized; it keeps the declared type.
  if (initial_value->get_type() == rclcpp::PARAMETER_NOT_SET) {
    ParameterInfo & info = parameter_infos.at(name);
    info.descriptor.type = parameter_descriptor.dynamic_typing ?
      static_cast<uint8_t>(rclcpp::PARAMETER_NOT_SET) : parameter_descriptor.type;
    // This path skips the range check and the user callbacks, as there is no value to judge.
    parameters_out[name] = info;
    SetParametersResult result;
    result.successful = true;
    return result;
  }

  std::vector<rclcpp::Parameter> initial{rclcpp::Parameter(name, *initial_value)};
  // The false makes the check use the descriptor placed in the map above, not a blank dynamic one.
  SetParametersResult result = set_atomically_into(initial, parameter_infos, callbacks, false);
  if (!result.successful) {
    return result;
  }
  parameters_out[name] = parameter_infos.at(name);
  return result;
}

// Shared by both declare overloads, which must already hold the lock and the guard. It settles the
// static type, declares the parameter and turns a refusal into an exception.
const rclcpp::ParameterValue &
NodeParameters::declare_parameter_helper(
  const std::string & name,
  rclcpp::ParameterType type,
  const rclcpp::ParameterValue & default_value,
  ParameterDescriptor parameter_descriptor,
  bool ignore_override)
{
  if (name.empty()) {
    throw rclcpp::exceptions::InvalidParametersException("parameter name must not be empty");
  }
  if (parameters_.count(name) > 0) {
    throw rclcpp::exceptions::ParameterAlreadyDeclaredException(
            "parameter '" + name + "' has already been declared");
  }

  if (!parameter_descriptor.dynamic_typing) {
    // Without an explicit type, the default value decides: a default of 5 makes an integer
    // parameter, and a later 5.0 is refused. If both are unset there is no type to hold the
    // parameter to, so the second test throws.
    if (rclcpp::PARAMETER_NOT_SET == type) {
      type = default_value.get_type();
    }
    if (rclcpp::PARAMETER_NOT_SET == type) {
      throw rclcpp::exceptions::InvalidParameterTypeException{
              name, "cannot declare a statically typed parameter with an uninitialized value"};
    }
    parameter_descriptor.type = static_cast<uint8_t>(type);
  }

  SetParametersResult result = declare_into(
    name, default_value, parameter_descriptor, parameters_,
    on_parameters_set_callback_container_, ignore_override);
  if (!result.successful) {
    // rfind() with position 0 looks only at the start of the string. A type failure thus becomes
    // its own exception, while range and callback refusals share the one below.
    if (result.reason.rfind(kWrongTypeReasonStart, 0) == 0) {
      throw rclcpp::exceptions::InvalidParameterTypeException(name, result.reason);
    }
    throw rclcpp::exceptions::InvalidParameterValueException(
            "parameter '" + name + "' could not be set: " + result.reason);
  }
  // std::map does not move its elements, so the reference stays good until this parameter is
  // erased.
  return parameters_.at(name).value;
}

const rclcpp::ParameterValue &
NodeParameters::declare_parameter(
  const std::string & name,
  const rclcpp::ParameterValue & default_value,
  const ParameterDescriptor & parameter_descriptor,
  bool ignore_override)
{
  // The lock comes before the guard, and destruction runs in reverse, so the flag is both cleared
  // and restored while the mutex is held. The other changing methods rely on the same order.
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  MutationGuard guard(parameter_modification_enabled_);
  return declare_parameter_helper(
    name, rclcpp::PARAMETER_NOT_SET, default_value, parameter_descriptor, ignore_override);
}

const rclcpp::ParameterValue &
NodeParameters::declare_parameter(
  const std::string & name,
  rclcpp::ParameterType type,
  const ParameterDescriptor & parameter_descriptor,
  bool ignore_override)
{
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  MutationGuard guard(parameter_modification_enabled_);
  // This overload exists to fix a type, so a missing type or a descriptor that asks for dynamic
  // typing contradicts it. Both are refused before anything is changed.
  if (rclcpp::PARAMETER_NOT_SET == type) {
    throw std::invalid_argument{
            "declare_parameter(): the provided parameter type cannot be rclcpp::PARAMETER_NOT_SET"};
  }
  if (parameter_descriptor.dynamic_typing) {
    throw std::invalid_argument{
            "declare_parameter(): cannot declare parameter of specific type and pass descriptor"
            "with `dynamic_typing=true`"};
  }
  // The empty value means "no default": the parameter starts uninitialized unless an override
  // exists.
  return declare_parameter_helper(
    name, type, rclcpp::ParameterValue{}, parameter_descriptor, ignore_override);
}

// Removes a parameter that is declared, not read-only and dynamically typed; otherwise it throws a
// different exception for each case. Neither the user callbacks nor the change hook run.
void
NodeParameters::undeclare_parameter(const std::string & name)
{
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  MutationGuard guard(parameter_modification_enabled_);
  auto it = parameters_.find(name);
  if (it == parameters_.end()) {
    throw rclcpp::exceptions::ParameterNotDeclaredException(
            "cannot undeclare parameter '" + name + "' which has not yet been declared");
  }
  if (it->second.descriptor.read_only) {
    throw rclcpp::exceptions::ParameterImmutableException(
            "cannot undeclare parameter '" + name + "' because it is read-only");
  }
  if (!it->second.descriptor.dynamic_typing) {
    throw rclcpp::exceptions::InvalidParameterTypeException{
            name, "cannot undeclare an statically typed parameter"};
  }
  parameters_.erase(it);
}

// Reading methods take the lock but no guard, so a set callback may call them on the thread that
// already holds the recursive mutex.
bool
NodeParameters::has_parameter(const std::string & name) const
{
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return parameters_.count(name) > 0;
}

std::vector<SetParametersResult>
NodeParameters::set_parameters(const std::vector<rclcpp::Parameter> & parameters)
{
  std::vector<SetParametersResult> results;
  results.reserve(parameters.size());
  for (const auto & parameter : parameters) {
    // The lock is taken anew for each parameter, so other threads can get in between. An
    // undeclared name may throw here, in which case the earlier parameters stay set and no results
    // are returned.
    results.push_back(set_parameters_atomically({parameter}));
  }
  return results;
}

// Works in stages: sort out undeclared and read-only names, declare new ones in a staging map,
// note which to undeclare, then check and store the whole list. The staged and removed entries are
// applied last, after nothing can refuse any more. A read-only, type, range or callback refusal
// comes back as a result; an empty name, or an undeclared one that is not allowed, throws.
SetParametersResult
NodeParameters::set_parameters_atomically(const std::vector<rclcpp::Parameter> & parameters)
{
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  MutationGuard guard(parameter_modification_enabled_);

  SetParametersResult result;

  // Undeclared names are declared on the fly when allowed; read-only ones fail the whole set.
  std::vector<const rclcpp::Parameter *> parameters_to_be_declared;
  for (const auto & parameter : parameters) {
    const std::string & name = parameter.get_name();
    if (name.empty()) {
      throw rclcpp::exceptions::InvalidParametersException("parameter name must not be empty");
    }
    auto info = parameters_.find(name);
    if (info == parameters_.end()) {
      if (allow_undeclared_) {
        // The pointers lead into the caller's vector, which stays in place for the whole call.
        parameters_to_be_declared.push_back(&parameter);
        continue;
      }
      throw rclcpp::exceptions::ParameterNotDeclaredException(
              "parameter '" + name + "' cannot be set because it was not declared");
    }
    if (info->second.descriptor.read_only) {
      result.successful = false;
      result.reason = "parameter '" + name + "' cannot be set because it is read-only";
      return result;
    }
  }

  // Implicit declarations go to a staging map, so that nothing changes when one of them fails;
  // they take the values set, not start-up overrides, and the user callbacks run once below,
  // for all parameters together.
  std::map<std::string, ParameterInfo> staged_parameter_changes;
  CallbacksContainerType no_callbacks;
  ParameterDescriptor dynamic_descriptor;
  dynamic_descriptor.dynamic_typing = true;
  for (const rclcpp::Parameter * parameter : parameters_to_be_declared) {
    // The final true skips the overrides: a caller setting 3 gets 3 even if the start-up override
    // for that name says 7.
    result = declare_into(
      parameter->get_name(), parameter->get_parameter_value(), dynamic_descriptor,
      staged_parameter_changes, no_callbacks, true);
    if (!result.successful) {
      return result;
    }
  }

  // Setting a dynamically typed parameter to "not set" undeclares it.
  std::vector<std::string> parameters_to_be_undeclared;
  // This must be settled before the set below, which overwrites the old value and would make the
  // test for an existing value fail. The erasing waits until afterwards, because a callback may
  // still refuse.
  for (const auto & parameter : parameters) {
    if (rclcpp::PARAMETER_NOT_SET == parameter.get_type()) {
      auto it = parameters_.find(parameter.get_name());
      // A parameter that is declared but has no value is not undeclared by setting it to "not set"
      // again.
      if (it != parameters_.end() && rclcpp::PARAMETER_NOT_SET != it->second.value.get_type()) {
        if (!it->second.descriptor.dynamic_typing) {
          result.successful = false;
          result.reason = "cannot undeclare an statically typed parameter";
          return result;
        }
        parameters_to_be_undeclared.push_back(parameter.get_name());
      }
    }
  }

  // The user callbacks run here, once, with the full list, including the parameters that were
  // declared just now.
  result = set_atomically_into(
    parameters, parameters_, on_parameters_set_callback_container_, allow_undeclared_);
  if (!result.successful) {
    return result;
  }

  // The implicitly declared parameters keep their dynamic descriptors.
  for (const auto & staged : staged_parameter_changes) {
    // The set above created these entries with a descriptor that is not dynamically typed. Without
    // this copy, a later set with another type would be refused.
    parameters_[staged.first] = staged.second;
  }
  for (const auto & name : parameters_to_be_undeclared) {
    parameters_.erase(name);
  }
  // Reached only on success, with the new values in place. The lock and guard are still held, so
  // the hook may read parameters on this thread, but setting one from it throws.
  if (on_parameters_changed_) {
    on_parameters_changed_(parameters);
  }
  return result;
}

// Results follow the order of names, and one unknown name makes the whole call throw unless
// undeclared parameters are allowed. A parameter without a value is returned as "not set", where
// get_parameter(name) may throw.
std::vector<rclcpp::Parameter>
NodeParameters::get_parameters(const std::vector<std::string> & names) const
{
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  std::vector<rclcpp::Parameter> results;
  results.reserve(names.size());
  for (const auto & name : names) {
    auto it = parameters_.find(name);
    if (it != parameters_.cend()) {
      results.emplace_back(name, it->second.value);
    } else if (allow_undeclared_) {
      results.emplace_back(name, rclcpp::ParameterValue());
    } else {
      throw rclcpp::exceptions::ParameterNotDeclaredException(name);
    }
  }
  return results;
}

rclcpp::Parameter
NodeParameters::get_parameter(const std::string & name) const
{
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  auto it = parameters_.find(name);
  // A dynamically typed parameter may have no value, so it is returned as "not set". A statically
  // typed one without a value counts as uninitialized and falls through to the cases below.
  if (it != parameters_.end() &&
    (it->second.value.get_type() != rclcpp::PARAMETER_NOT_SET ||
    it->second.descriptor.dynamic_typing))
  {
    return rclcpp::Parameter{name, it->second.value};
  } else if (allow_undeclared_) {
    return rclcpp::Parameter{name};
  } else if (it == parameters_.end()) {
    throw rclcpp::exceptions::ParameterNotDeclaredException(name);
  } else {
    throw rclcpp::exceptions::ParameterUninitializedException(name);
  }
}

bool
NodeParameters::get_parameter(const std::string & name, rclcpp::Parameter & parameter) const
{
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  auto it = parameters_.find(name);
  // Missing and uninitialized parameters are treated alike: false is returned and the output keeps
  // its old content.
  if (it != parameters_.end() && it->second.value.get_type() != rclcpp::PARAMETER_NOT_SET) {
    parameter = {name, it->second.value};
    return true;
  }
  return false;
}

// Collects the parameters below a prefix under their shortened names: with prefix "a", "a.b" is
// stored as "b", and "ab" does not match. An empty prefix takes whole names. Other entries already
// in the output map are kept.
bool
NodeParameters::get_parameters_by_prefix(
  const std::string & prefix,
  std::map<std::string, rclcpp::Parameter> & parameters) const
{
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  const std::string prefix_with_dot = prefix.empty() ? prefix : prefix + ".";
  bool found = false;
  for (const auto & name_and_info : parameters_) {
    const std::string & name = name_and_info.first;
    // The length test leaves out a name that equals the dotted prefix itself, whose shortened name
    // would be empty.
    if (name.rfind(prefix_with_dot, 0) == 0 && name.length() > prefix_with_dot.length()) {
      parameters[name.substr(prefix_with_dot.length())] = rclcpp::Parameter(name_and_info.second);
      found = true;
    }
  }
  return found;
}

std::vector<ParameterDescriptor>
NodeParameters::describe_parameters(const std::vector<std::string> & names) const
{
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  std::vector<ParameterDescriptor> results;
  results.reserve(names.size());
  for (const auto & name : names) {
    auto it = parameters_.find(name);
    if (it != parameters_.cend()) {
      results.push_back(it->second.descriptor);
    } else if (allow_undeclared_) {
      // The caller gets a default descriptor with just the name filled in; nothing is declared by
      // asking.
      ParameterDescriptor default_description;
      default_description.name = name;
      results.push_back(default_description);
    } else {
      throw rclcpp::exceptions::ParameterNotDeclaredException(name);
    }
  }
  return results;
}

std::vector<uint8_t>
NodeParameters::get_parameter_types(const std::vector<std::string> & names) const
{
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  std::vector<uint8_t> results;
  results.reserve(names.size());
  for (const auto & name : names) {
    auto it = parameters_.find(name);
    if (it != parameters_.cend()) {
      // The type comes from the stored value, not the descriptor, so an uninitialized integer
      // parameter reports "not set".
      results.push_back(it->second.value.get_type());
    } else if (allow_undeclared_) {
      results.push_back(rclcpp::PARAMETER_NOT_SET);
    } else {
      throw rclcpp::exceptions::ParameterNotDeclaredException(name);
    }
  }
  return results;
}

rcl_interfaces::msg::ListParametersResult
NodeParameters::list_parameters(const std::vector<std::string> & prefixes, uint64_t depth) const
{
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  rcl_interfaces::msg::ListParametersResult result;

  // Names are dot separated: depth counts the dots below the prefix.
  const char separator = '.';
  // Recursion needs its own test: its constant is 0, and no dot count is below 0.
  const bool recursive = depth == rcl_interfaces::srv::ListParameters::Request::DEPTH_RECURSIVE;
  for (const auto & name_and_info : parameters_) {
    const std::string & name = name_and_info.first;
    // With no prefixes, "a.b.c" has two dots, so it is listed from depth 3 on.
    const bool get_all = prefixes.empty() &&
      (recursive || static_cast<uint64_t>(std::count(name.begin(), name.end(), separator)) < depth);
    const bool prefix_matches = std::any_of(
      prefixes.cbegin(), prefixes.cend(),
      [&](const std::string & prefix) {
        if (name == prefix) {
          return true;
        }
        if (name.rfind(prefix + separator, 0) == 0) {
          // The rest keeps its leading dot, which counts too: below prefix "a", "a.b" leaves ".b"
          // with one dot and needs depth 2. At depth 1 just "a" itself matches.
          const std::string rest = name.substr(prefix.length());
          return recursive ||
          static_cast<uint64_t>(std::count(rest.begin(), rest.end(), separator)) < depth;
        }
        return false;
      });
    if (get_all || prefix_matches) {
      result.names.push_back(name);
      const size_t last_separator = name.find_last_of(separator);
      if (last_separator != std::string::npos) {
        const std::string prefix = name.substr(0, last_separator);
        // Each parent is reported once, and only the direct one: "a.b.c" adds "a.b" but not "a".
        if (std::find(result.prefixes.cbegin(), result.prefixes.cend(), prefix) ==
          result.prefixes.cend())
        {
          result.prefixes.push_back(prefix);
        }
      }
    }
  }
  return result;
}

// The list keeps a weak reference, so the returned handle is what keeps the callback registered.
// The guard makes this throw inside a set callback, which keeps the list unchanged while
// call_callbacks() walks it.
OnSetParametersCallbackHandle::SharedPtr
NodeParameters::add_on_set_parameters_callback(OnParametersSetCallbackType callback)
{
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  MutationGuard guard(parameter_modification_enabled_);
  auto handle = std::make_shared<OnSetParametersCallbackHandle>();
  handle->callback = callback;
  // The latest callback added runs first.
  on_parameters_set_callback_container_.emplace_front(handle);
  return handle;
}

void
NodeParameters::remove_on_set_parameters_callback(
  const OnSetParametersCallbackHandle * const handler)
{
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  MutationGuard guard(parameter_modification_enabled_);
  // Handles are compared by address, so a handle from another node, or one already removed, is not
  // found and leads to the exception below.
  auto it = std::find_if(
    on_parameters_set_callback_container_.begin(),
    on_parameters_set_callback_container_.end(),
    [handler](const OnSetParametersCallbackHandle::WeakPtr & weak) {
      return handler == weak.lock().get();
    });
  if (it == on_parameters_set_callback_container_.end()) {
    throw std::runtime_error("Callback doesn't exist");
  }
  on_parameters_set_callback_container_.erase(it);
}

// Needs no lock: the overrides are filled in by the constructor and no method here changes them.
// They are the start-up values, not the current ones.
const std::map<std::string, rclcpp::ParameterValue> &
NodeParameters::get_parameter_overrides() const
{
  return parameter_overrides_;
}

}  // namespace node_interfaces
}  // namespace rclcpp
