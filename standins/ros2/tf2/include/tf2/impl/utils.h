#ifndef TF2__IMPL__UTILS_H_
#define TF2__IMPL__UTILS_H_

#include <cmath>
#include <type_traits>

#include "geometry_msgs/msg/quaternion.hpp"
#include "geometry_msgs/msg/quaternion_stamped.hpp"
#include "tf2/LinearMath/Quaternion.h"
#include "tf2/LinearMath/Transform.h"
#include "tf2/convert.h"
#include "tf2/transform_datatypes.h"

namespace tf2
{
namespace impl
{

// The message conversions come from tf2_geometry_msgs. The call is made dependent so that it
// binds to the overload that header declares; without that header it finds only the declared
// generic template and fails to link.
template<typename Msg>
tf2::Quaternion quaternionFromMsg(const Msg & msg)
{
  tf2::Quaternion res;
  fromMsg(msg, res);
  return res;
}

inline tf2::Quaternion toQuaternion(const tf2::Quaternion & q) {return q;}

inline tf2::Quaternion toQuaternion(const geometry_msgs::msg::Quaternion & q)
{
  return quaternionFromMsg(q);
}

inline tf2::Quaternion toQuaternion(const geometry_msgs::msg::QuaternionStamped & q)
{
  return quaternionFromMsg(q.quaternion);
}

inline tf2::Quaternion toQuaternion(const tf2::Stamped<tf2::Quaternion> & q) {return q;}

template<typename T>
tf2::Quaternion toQuaternion(const T &)
{
  static_assert(
    !std::is_same<T, T>::value,
    "tf2 utils take a tf2::Quaternion, a geometry_msgs Quaternion or QuaternionStamped");
  return tf2::Quaternion();
}

/// Yaw, pitch and roll of q (ZYX), normalising by the squared length. Near pitch +-pi/2 the
/// roll is set to 0 and the yaw takes the whole turn.
inline void getEulerYPR(const tf2::Quaternion & q, double & yaw, double & pitch, double & roll)
{
  const double sqx = q.x() * q.x();
  const double sqy = q.y() * q.y();
  const double sqz = q.z() * q.z();
  const double sqw = q.w() * q.w();
  const double sarg = -2 * (q.x() * q.z() - q.w() * q.y()) / (sqx + sqy + sqz + sqw);
  if (sarg <= -0.99999) {
    pitch = -0.5 * M_PI;
    roll = 0;
    yaw = -2 * std::atan2(q.y(), q.x());
  } else if (sarg >= 0.99999) {
    pitch = 0.5 * M_PI;
    roll = 0;
    yaw = 2 * std::atan2(q.y(), q.x());
  } else {
    pitch = std::asin(sarg);
    roll = std::atan2(2 * (q.y() * q.z() + q.w() * q.x()), sqw - sqx - sqy + sqz);
    yaw = std::atan2(2 * (q.x() * q.y() + q.w() * q.z()), sqw + sqx - sqy - sqz);
  }
}

inline double getYaw(const tf2::Quaternion & q)
{
  double yaw, pitch, roll;
  getEulerYPR(q, yaw, pitch, roll);
  return yaw;
}

}  // namespace impl
}  // namespace tf2

#endif  // TF2__IMPL__UTILS_H_
