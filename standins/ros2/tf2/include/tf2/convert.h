#ifndef TF2__CONVERT_H_
#define TF2__CONVERT_H_

#include <array>
#include <string>

#include "builtin_interfaces/msg/time.hpp"
#include "geometry_msgs/msg/transform_stamped.hpp"
#include "rosidl_runtime_cpp/traits.hpp"
#include "tf2/exceptions.h"
#include "tf2/impl/convert.h"
#include "tf2/transform_datatypes.h"

namespace tf2
{

/// Applies transform to data_in. Each supported type provides an overload (for message types:
/// tf2_geometry_msgs); an unsupported type fails to link.
template<class T>
void doTransform(
  const T & data_in, T & data_out, const geometry_msgs::msg::TransformStamped & transform);

template<class T>
tf2::TimePoint getTimestamp(const T & t);

template<class T>
std::string getFrameId(const T & t);

template<class T>
std::array<std::array<double, 6>, 6> getCovarianceMatrix(const T & t);

template<class P>
tf2::TimePoint getTimestamp(const tf2::Stamped<P> & t) {return t.stamp_;}

template<class P>
std::string getFrameId(const tf2::Stamped<P> & t) {return t.frame_id_;}

/// Message conversions: each pair of types provides an overload; the generic forms are only
/// declared, so a pair without one fails to link.
template<typename A, typename B>
B toMsg(const A & a);

template<typename A, typename B>
void fromMsg(const A &, B & b);

template<class A, class B>
void convert(const A & a, B & b)
{
  impl::Converter<
    rosidl_generator_traits::is_message<A>::value,
    rosidl_generator_traits::is_message<B>::value>::convert(a, b);
}

template<class A>
void convert(const A & a1, A & a2)
{
  if (&a1 != &a2) {
    a2 = a1;
  }
}

}  // namespace tf2

#endif  // TF2__CONVERT_H_
