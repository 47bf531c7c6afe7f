/*
 * Converts between geometry_msgs messages and the tf2 math types, and applies a TransformStamped
 * to messages. The toMsg and fromMsg overloads do the field copying, and the doTransform
 * specialisations build on them: read into tf2 types, multiply, write back. The stamped versions
 * hand the payload to the plain version and then fill in the header. getTimestamp and getFrameId
 * give generic code access to the header of a stamped message.
 */
#ifndef TF2_GEOMETRY_MSGS__TF2_GEOMETRY_MSGS_HPP_
#define TF2_GEOMETRY_MSGS__TF2_GEOMETRY_MSGS_HPP_

#include <string>

#include "geometry_msgs/msg/point.hpp"
#include "geometry_msgs/msg/point_stamped.hpp"
#include "geometry_msgs/msg/pose.hpp"
#include "geometry_msgs/msg/pose_stamped.hpp"
#include "geometry_msgs/msg/quaternion.hpp"
#include "geometry_msgs/msg/quaternion_stamped.hpp"
#include "geometry_msgs/msg/transform.hpp"
#include "geometry_msgs/msg/transform_stamped.hpp"
#include "geometry_msgs/msg/vector3.hpp"
#include "geometry_msgs/msg/vector3_stamped.hpp"
#include "tf2/LinearMath/Quaternion.h"
#include "tf2/LinearMath/Transform.h"
#include "tf2/LinearMath/Vector3.h"
#include "tf2/convert.h"
#include "tf2/transform_datatypes.h"
#include "tf2_ros/buffer_interface.h"

namespace tf2
{

// Vector3
inline geometry_msgs::msg::Vector3 toMsg(const tf2::Vector3 & in)
{
  geometry_msgs::msg::Vector3 out;
  out.x = in.getX();
  out.y = in.getY();
  out.z = in.getZ();
  return out;
}

inline void fromMsg(const geometry_msgs::msg::Vector3 & in, tf2::Vector3 & out)
{
  out = tf2::Vector3(in.x, in.y, in.z);
}

// Point
inline geometry_msgs::msg::Point & toMsg(const tf2::Vector3 & in, geometry_msgs::msg::Point & out)
{
  // Point is written through a parameter because toMsg(tf2::Vector3) already returns a Vector3
  // message, and C++ cannot overload on the return type alone.
  out.x = in.getX();
  out.y = in.getY();
  out.z = in.getZ();
  return out;
}

inline void fromMsg(const geometry_msgs::msg::Point & in, tf2::Vector3 & out)
{
  out = tf2::Vector3(in.x, in.y, in.z);
}

// Quaternion: copied component by component, not normalised.
inline geometry_msgs::msg::Quaternion toMsg(const tf2::Quaternion & in)
{
  geometry_msgs::msg::Quaternion out;
  out.w = in.getW();
  out.x = in.getX();
  out.y = in.getY();
  out.z = in.getZ();
  return out;
}

inline void fromMsg(const geometry_msgs::msg::Quaternion & in, tf2::Quaternion & out)
{
  // The constructor takes w last. Values are taken as they are, so a quaternion that is not unit
  // length stays so.
  out = tf2::Quaternion(in.x, in.y, in.z, in.w);
}

// Transform: the rotation goes through a matrix, so it comes back normalised (w >= 0 for
// rotations under half a turn).
inline geometry_msgs::msg::Transform toMsg(const tf2::Transform & in)
{
  geometry_msgs::msg::Transform out;
  out.translation = toMsg(in.getOrigin());
  out.rotation = toMsg(in.getRotation());
  return out;
}

inline void fromMsg(const geometry_msgs::msg::Transform & in, tf2::Transform & out)
{
  tf2::Vector3 v;
  fromMsg(in.translation, v);
  out.setOrigin(v);
  tf2::Quaternion q;
  fromMsg(in.rotation, q);
  // The rotation is held as a matrix from here on, so the sign of the incoming quaternion is lost:
  // q and -q give the same transform.
  out.setRotation(q);
}

// Pose
inline geometry_msgs::msg::Pose & toMsg(const tf2::Transform & in, geometry_msgs::msg::Pose & out)
{
  // Picks the Point overload, which writes straight into out.position.
  toMsg(in.getOrigin(), out.position);
  out.orientation = toMsg(in.getRotation());
  return out;
}

inline void fromMsg(const geometry_msgs::msg::Pose & in, tf2::Transform & out)
{
  out.setOrigin(tf2::Vector3(in.position.x, in.position.y, in.position.z));
  out.setRotation(
    tf2::Quaternion(in.orientation.x, in.orientation.y, in.orientation.z, in.orientation.w));
}

// TransformStamped
inline geometry_msgs::msg::TransformStamped toMsg(const tf2::Stamped<tf2::Transform> & in)
{
  geometry_msgs::msg::TransformStamped out;
  // Qualified because the stamp conversions live in tf2_ros, while the unqualified toMsg overloads
  // here are those of tf2.
  out.header.stamp = tf2_ros::toMsg(in.stamp_);
  out.header.frame_id = in.frame_id_;
  // The cast selects the overload for a plain Transform; without it the Stamped overload, this
  // function, would be chosen. child_frame_id is not set here, so a caller that needs it must fill
  // it in.
  out.transform = toMsg(static_cast<const tf2::Transform &>(in));
  return out;
}

inline void fromMsg(const geometry_msgs::msg::TransformStamped & in, tf2::Stamped<tf2::Transform> & out)
{
  out.stamp_ = tf2_ros::fromMsg(in.header.stamp);
  out.frame_id_ = in.header.frame_id;
  // Converted into a temporary and stored with setData, which replaces the transform part and
  // leaves the stamp and frame set above. The message's child_frame_id is not carried over.
  tf2::Transform tmp;
  fromMsg(in.transform, tmp);
  out.setData(tmp);
}

// Stamped message time stamps and frames.
template<>
inline tf2::TimePoint getTimestamp(const geometry_msgs::msg::PointStamped & t)
{
  return tf2_ros::fromMsg(t.header.stamp);
}
// A full specialisation is an ordinary function to the linker, so it needs inline to be defined in
// a header that several sources include.
template<>
inline std::string getFrameId(const geometry_msgs::msg::PointStamped & t) {return t.header.frame_id;}
template<>
inline tf2::TimePoint getTimestamp(const geometry_msgs::msg::PoseStamped & t)
{
  return tf2_ros::fromMsg(t.header.stamp);
}
template<>
inline std::string getFrameId(const geometry_msgs::msg::PoseStamped & t) {return t.header.frame_id;}
template<>
inline tf2::TimePoint getTimestamp(const geometry_msgs::msg::Vector3Stamped & t)
{
  return tf2_ros::fromMsg(t.header.stamp);
}
template<>
inline std::string getFrameId(const geometry_msgs::msg::Vector3Stamped & t)
{
  return t.header.frame_id;
}
template<>
inline tf2::TimePoint getTimestamp(const geometry_msgs::msg::QuaternionStamped & t)
{
  return tf2_ros::fromMsg(t.header.stamp);
}
template<>
inline std::string getFrameId(const geometry_msgs::msg::QuaternionStamped & t)
{
  return t.header.frame_id;
}
template<>
inline tf2::TimePoint getTimestamp(const geometry_msgs::msg::TransformStamped & t)
{
  return tf2_ros::fromMsg(t.header.stamp);
}
template<>
inline std::string getFrameId(const geometry_msgs::msg::TransformStamped & t)
{
  // This is the parent frame of the transform; the child is in child_frame_id.
  return t.header.frame_id;
}

// doTransform: data in the transform's child frame re-expressed in its parent frame. Stamped
// outputs take the transform's stamp and frame.
template<>
inline void doTransform(
  const geometry_msgs::msg::Point & t_in, geometry_msgs::msg::Point & t_out,
  const geometry_msgs::msg::TransformStamped & transform)
{
  tf2::Transform t;
  fromMsg(transform.transform, t);
  tf2::Vector3 v_in;
  fromMsg(t_in, v_in);
  // The input has been read completely by now, so t_in and t_out may be the same object. With a
  // shift of 1 in x and a yaw of 90 degrees, (1, 0, 0) becomes (1, 1, 0).
  toMsg(t * v_in, t_out);
}

template<>
inline void doTransform(
  const geometry_msgs::msg::PointStamped & t_in, geometry_msgs::msg::PointStamped & t_out,
  const geometry_msgs::msg::TransformStamped & transform)
{
  // Uses the Point specialisation, which must stay above this one: specialising a template after
  // its first use is an error. The frame in t_in's header is not compared with the transform's
  // child frame, so the caller has to pass a matching pair.
  doTransform(t_in.point, t_out.point, transform);
  t_out.header.stamp = transform.header.stamp;
  t_out.header.frame_id = transform.header.frame_id;
}

// A vector is only rotated.
template<>
inline void doTransform(
  const geometry_msgs::msg::Vector3 & t_in, geometry_msgs::msg::Vector3 & t_out,
  const geometry_msgs::msg::TransformStamped & transform)
{
  tf2::Transform t;
  fromMsg(transform.transform, t);
  tf2::Vector3 v_in;
  fromMsg(t_in, v_in);
  // The basis is the rotation part without the origin. With the same shift and yaw as for a point,
  // (1, 0, 0) becomes (0, 1, 0).
  t_out = toMsg(t.getBasis() * v_in);
}

template<>
inline void doTransform(
  const geometry_msgs::msg::Vector3Stamped & t_in, geometry_msgs::msg::Vector3Stamped & t_out,
  const geometry_msgs::msg::TransformStamped & transform)
{
  doTransform(t_in.vector, t_out.vector, transform);
  t_out.header.stamp = transform.header.stamp;
  t_out.header.frame_id = transform.header.frame_id;
}

template<>
inline void doTransform(
  const geometry_msgs::msg::Quaternion & t_in, geometry_msgs::msg::Quaternion & t_out,
  const geometry_msgs::msg::TransformStamped & transform)
{
  tf2::Quaternion t, q_in;
  fromMsg(transform.transform.rotation, t);
  fromMsg(t_in, q_in);
  // The transform's rotation goes on the left, as it is applied after q_in; swapping the factors
  // gives another rotation. There is no matrix step here, so the result has unit length just when
  // the inputs do.
  t_out = toMsg(t * q_in);
}

template<>
inline void doTransform(
  const geometry_msgs::msg::QuaternionStamped & t_in,
  geometry_msgs::msg::QuaternionStamped & t_out,
  const geometry_msgs::msg::TransformStamped & transform)
{
  doTransform(t_in.quaternion, t_out.quaternion, transform);
  t_out.header.stamp = transform.header.stamp;
  t_out.header.frame_id = transform.header.frame_id;
}

template<>
inline void doTransform(
  const geometry_msgs::msg::Pose & t_in, geometry_msgs::msg::Pose & t_out,
  const geometry_msgs::msg::TransformStamped & transform)
{
  tf2::Vector3 v;
  fromMsg(t_in.position, v);
  tf2::Quaternion r;
  fromMsg(t_in.orientation, r);
  tf2::Transform t;
  fromMsg(transform.transform, t);
  // Treats the pose as a transform, so position and orientation are handled in one product. An
  // orientation of all zeros comes out as NaN, because a zero quaternion has no valid matrix.
  tf2::Transform v_out = t * tf2::Transform(r, v);
  toMsg(v_out, t_out);
}

template<>
inline void doTransform(
  const geometry_msgs::msg::PoseStamped & t_in, geometry_msgs::msg::PoseStamped & t_out,
  const geometry_msgs::msg::TransformStamped & transform)
{
  doTransform(t_in.pose, t_out.pose, transform);
  // The pose's own stamp is replaced, so the output tells the time of the transform and not that
  // of the measurement.
  t_out.header.stamp = transform.header.stamp;
  t_out.header.frame_id = transform.header.frame_id;
}

template<>
inline void doTransform(
  const geometry_msgs::msg::TransformStamped & t_in, geometry_msgs::msg::TransformStamped & t_out,
  const geometry_msgs::msg::TransformStamped & transform)
{
  tf2::Transform input;
  fromMsg(t_in.transform, input);
  tf2::Transform t;
  fromMsg(transform.transform, t);
  // Chains two links: with transform as map to odom and t_in as odom to base_link, the product is
  // map to base_link.
  t_out.transform = toMsg(t * input);
  t_out.header.stamp = transform.header.stamp;
  t_out.header.frame_id = transform.header.frame_id;
  // The far end of the chain is unchanged, so the child name comes from the input while the parent
  // comes from transform.
  t_out.child_frame_id = t_in.child_frame_id;
}

}  // namespace tf2

#endif  // TF2_GEOMETRY_MSGS__TF2_GEOMETRY_MSGS_HPP_
