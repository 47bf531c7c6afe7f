/*
 * Provides 3D vector arithmetic on four stored numbers, of which the fourth is mostly a passenger.
 * Sums, products, lengths and angles use only the first three, and operations returning a new
 * vector set the fourth to zero. Equality, setMax and setMin do include it, so a stale fourth
 * value can affect them. In-place arithmetic leaves it as it was. Lengths and angles all rest on
 * dot(), and most free functions forward to the members or mirror them.
 */
#ifndef TF2__LINEARMATH__VECTOR3_H_
#define TF2__LINEARMATH__VECTOR3_H_

#include <limits>

#include "tf2/LinearMath/MinMax.h"
#include "tf2/LinearMath/Scalar.h"

namespace tf2
{

/// A 3-vector of doubles. As in the library it replaces, the default constructor leaves the
/// value indeterminate; here it is filled with NaN so that code reading it unset shows up.
class Vector3
{
public:
  Vector3()
  {
    const tf2Scalar nan = std::numeric_limits<tf2Scalar>::quiet_NaN();
    // NaN is unequal even to itself, so a default-built vector does not compare equal to its own
    // copy.
    m_floats[0] = m_floats[1] = m_floats[2] = m_floats[3] = nan;
  }
  Vector3(const tf2Scalar & x, const tf2Scalar & y, const tf2Scalar & z)
  {
    m_floats[0] = x;
    m_floats[1] = y;
    m_floats[2] = z;
    m_floats[3] = tf2Scalar(0.0);
  }

  Vector3 & operator+=(const Vector3 & v)
  {
    m_floats[0] += v.m_floats[0];
    m_floats[1] += v.m_floats[1];
    m_floats[2] += v.m_floats[2];
    return *this;
  }
  Vector3 & operator-=(const Vector3 & v)
  {
    m_floats[0] -= v.m_floats[0];
    m_floats[1] -= v.m_floats[1];
    m_floats[2] -= v.m_floats[2];
    return *this;
  }
  Vector3 & operator*=(const tf2Scalar & s)
  {
    m_floats[0] *= s;
    m_floats[1] *= s;
    m_floats[2] *= s;
    return *this;
  }
  // Multiplies by the reciprocal, so s must not be zero: a zero component would become NaN and the
  // others infinite.
  Vector3 & operator/=(const tf2Scalar & s) {return *this *= tf2Scalar(1.0) / s;}
  // Component by component, not a dot or cross product.
  Vector3 & operator*=(const Vector3 & v)
  {
    m_floats[0] *= v.m_floats[0];
    m_floats[1] *= v.m_floats[1];
    m_floats[2] *= v.m_floats[2];
    return *this;
  }

  tf2Scalar dot(const Vector3 & v) const
  {
    return m_floats[0] * v.m_floats[0] + m_floats[1] * v.m_floats[1] + m_floats[2] * v.m_floats[2];
  }
  tf2Scalar length2() const {return dot(*this);}
  tf2Scalar length() const {return tf2Sqrt(length2());}
  // Defined below the class, as are normalized() and rotate(), because the free operators their
  // bodies use are declared only there.
  tf2Scalar distance2(const Vector3 & v) const;
  tf2Scalar distance(const Vector3 & v) const;
  Vector3 & normalize() {return *this /= length();}
  Vector3 normalized() const;
  Vector3 rotate(const Vector3 & wAxis, const tf2Scalar angle) const;
  tf2Scalar angle(const Vector3 & v) const
  {
    // Neither vector needs unit length, but both must be non-zero. The angle is unsigned, from 0
    // to pi.
    tf2Scalar s = tf2Sqrt(length2() * v.length2());
    return tf2Acos(dot(v) / s);
  }
  Vector3 absolute() const
  {
    return Vector3(tf2Fabs(m_floats[0]), tf2Fabs(m_floats[1]), tf2Fabs(m_floats[2]));
  }
  Vector3 cross(const Vector3 & v) const
  {
    return Vector3(
      m_floats[1] * v.m_floats[2] - m_floats[2] * v.m_floats[1],
      m_floats[2] * v.m_floats[0] - m_floats[0] * v.m_floats[2],
      m_floats[0] * v.m_floats[1] - m_floats[1] * v.m_floats[0]);
  }
  // Signed volume of the box spanned by the three vectors: 1 for X, Y, Z in that order, and -1 if
  // two of them are swapped.
  tf2Scalar triple(const Vector3 & v1, const Vector3 & v2) const {return dot(v1.cross(v2));}
  // Index of the smallest signed component; a tie goes to the higher index. (3, -1, 2) gives 1,
  // and (1, 1, 1) gives 2.
  int minAxis() const
  {
    return m_floats[0] < m_floats[1] ? (m_floats[0] < m_floats[2] ? 0 : 2) :
           (m_floats[1] < m_floats[2] ? 1 : 2);
  }
  // Index of the largest signed component; here a tie goes to the lower index, so (1, 1, 1) gives
  // 0.
  int maxAxis() const
  {
    return m_floats[0] < m_floats[1] ? (m_floats[1] < m_floats[2] ? 2 : 1) :
           (m_floats[0] < m_floats[2] ? 2 : 0);
  }
  // Goes by magnitude, so it names the axis the vector leans along least. For (-5, 1, 2) this
  // gives 1 and closestAxis() gives 0, while minAxis() gives 0 and maxAxis() gives 2.
  int furthestAxis() const {return absolute().minAxis();}
  int closestAxis() const {return absolute().maxAxis();}
  // Each component depends only on its own index, so v0 or v1 may be this vector. The fourth
  // number keeps its old value, which is NaN on a default-built vector.
  void setInterpolate3(const Vector3 & v0, const Vector3 & v1, tf2Scalar rt)
  {
    tf2Scalar s = tf2Scalar(1.0) - rt;
    m_floats[0] = s * v0.m_floats[0] + rt * v1.m_floats[0];
    m_floats[1] = s * v0.m_floats[1] + rt * v1.m_floats[1];
    m_floats[2] = s * v0.m_floats[2] + rt * v1.m_floats[2];
  }
  // t is not clamped, so values outside 0 to 1 extrapolate. Going from 2 to 10 with t = 0.25 gives
  // 2 + 8 * 0.25 = 4.
  Vector3 lerp(const Vector3 & v, const tf2Scalar & t) const
  {
    return Vector3(
      m_floats[0] + (v.m_floats[0] - m_floats[0]) * t,
      m_floats[1] + (v.m_floats[1] - m_floats[1]) * t,
      m_floats[2] + (v.m_floats[2] - m_floats[2]) * t);
  }

  const tf2Scalar & getX() const {return m_floats[0];}
  const tf2Scalar & getY() const {return m_floats[1];}
  const tf2Scalar & getZ() const {return m_floats[2];}
  void setX(tf2Scalar x) {m_floats[0] = x;}
  void setY(tf2Scalar y) {m_floats[1] = y;}
  void setZ(tf2Scalar z) {m_floats[2] = z;}
  void setW(tf2Scalar w) {m_floats[3] = w;}
  const tf2Scalar & x() const {return m_floats[0];}
  const tf2Scalar & y() const {return m_floats[1];}
  const tf2Scalar & z() const {return m_floats[2];}
  const tf2Scalar & w() const {return m_floats[3];}

  // Lets v[0] to v[3] index the components, as the class has no subscript operator. The pointer is
  // valid only while the vector lives.
  operator tf2Scalar *() {return &m_floats[0];}
  operator const tf2Scalar *() const {return &m_floats[0];}

  // Exact comparison with no tolerance, and the fourth number must match too.
  bool operator==(const Vector3 & other) const
  {
    return m_floats[3] == other.m_floats[3] && m_floats[2] == other.m_floats[2] &&
           m_floats[1] == other.m_floats[1] && m_floats[0] == other.m_floats[0];
  }
  bool operator!=(const Vector3 & other) const {return !(*this == other);}

  void setMax(const Vector3 & other)
  {
    tf2SetMax(m_floats[0], other.m_floats[0]);
    tf2SetMax(m_floats[1], other.m_floats[1]);
    tf2SetMax(m_floats[2], other.m_floats[2]);
    tf2SetMax(m_floats[3], other.w());
  }
  void setMin(const Vector3 & other)
  {
    tf2SetMin(m_floats[0], other.m_floats[0]);
    tf2SetMin(m_floats[1], other.m_floats[1]);
    tf2SetMin(m_floats[2], other.m_floats[2]);
    tf2SetMin(m_floats[3], other.w());
  }
  void setValue(const tf2Scalar & x, const tf2Scalar & y, const tf2Scalar & z)
  {
    m_floats[0] = x;
    m_floats[1] = y;
    m_floats[2] = z;
    m_floats[3] = tf2Scalar(0.0);
  }
  // Fills the rows of the matrix whose product with a vector w equals cross(w). The pointers must
  // be non-null, and none may point to this vector, whose components are still read for the later
  // rows.
  void getSkewSymmetricMatrix(Vector3 * v0, Vector3 * v1, Vector3 * v2) const
  {
    v0->setValue(0., -z(), y());
    v1->setValue(z(), 0., -x());
    v2->setValue(-y(), x(), 0.);
  }
  void setZero() {setValue(tf2Scalar(0.), tf2Scalar(0.), tf2Scalar(0.));}
  bool isZero() const {return m_floats[0] == 0 && m_floats[1] == 0 && m_floats[2] == 0;}
  // Compares the squared length, so the length itself may reach the square root of
  // TF2SIMD_EPSILON, far more than the constant suggests.
  bool fuzzyZero() const {return length2() < TF2SIMD_EPSILON;}

  tf2Scalar m_floats[4];
};

inline Vector3 operator+(const Vector3 & v1, const Vector3 & v2)
{
  return Vector3(v1.x() + v2.x(), v1.y() + v2.y(), v1.z() + v2.z());
}
inline Vector3 operator*(const Vector3 & v1, const Vector3 & v2)
{
  return Vector3(v1.x() * v2.x(), v1.y() * v2.y(), v1.z() * v2.z());
}
inline Vector3 operator-(const Vector3 & v1, const Vector3 & v2)
{
  return Vector3(v1.x() - v2.x(), v1.y() - v2.y(), v1.z() - v2.z());
}
inline Vector3 operator-(const Vector3 & v) {return Vector3(-v.x(), -v.y(), -v.z());}
inline Vector3 operator*(const Vector3 & v, const tf2Scalar & s)
{
  return Vector3(v.x() * s, v.y() * s, v.z() * s);
}
inline Vector3 operator*(const tf2Scalar & s, const Vector3 & v) {return v * s;}
inline Vector3 operator/(const Vector3 & v, const tf2Scalar & s)
{
  return v * (tf2Scalar(1.0) / s);
}
// Divides component by component; a zero in v2 gives an infinity or NaN in that place only.
inline Vector3 operator/(const Vector3 & v1, const Vector3 & v2)
{
  return Vector3(v1.x() / v2.x(), v1.y() / v2.y(), v1.z() / v2.z());
}
inline tf2Scalar tf2Dot(const Vector3 & v1, const Vector3 & v2) {return v1.dot(v2);}
inline tf2Scalar tf2Distance2(const Vector3 & v1, const Vector3 & v2) {return v1.distance2(v2);}
inline tf2Scalar tf2Distance(const Vector3 & v1, const Vector3 & v2) {return v1.distance(v2);}
inline tf2Scalar tf2Angle(const Vector3 & v1, const Vector3 & v2) {return v1.angle(v2);}
inline Vector3 tf2Cross(const Vector3 & v1, const Vector3 & v2) {return v1.cross(v2);}
inline tf2Scalar tf2Triple(const Vector3 & v1, const Vector3 & v2, const Vector3 & v3)
{
  return v1.triple(v2, v3);
}
inline Vector3 lerp(const Vector3 & v1, const Vector3 & v2, const tf2Scalar & t)
{
  return v1.lerp(v2, t);
}

inline tf2Scalar Vector3::distance2(const Vector3 & v) const {return (v - *this).length2();}
inline tf2Scalar Vector3::distance(const Vector3 & v) const {return (v - *this).length();}
inline Vector3 Vector3::normalized() const {return *this / length();}
inline Vector3 Vector3::rotate(const Vector3 & wAxis, const tf2Scalar angle) const
{
  // Rodrigues' rotation about a unit axis.
  Vector3 o = wAxis * wAxis.dot(*this);
  // x is the part of the vector perpendicular to the axis and y is x turned a quarter turn, while
  // o along the axis stays put. Turning (1, 0, 5) by pi/2 about Z gives o = (0, 0, 5), x = (1, 0,
  // 0), y = (0, 1, 0) and the result (0, 1, 5).
  Vector3 x = *this - o;
  Vector3 y = wAxis.cross(*this);
  return o + x * tf2Cos(angle) + y * tf2Sin(angle);
}

}  // namespace tf2

#endif  // TF2__LINEARMATH__VECTOR3_H_
