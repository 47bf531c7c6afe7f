/*
 * Builds, combines and reads back rotations held as four numbers, with x, y, z carrying the axis
 * scaled by the sine of half the angle and w its cosine. The setters work from half angles, and
 * the Hamilton product then chains rotations or, with a vector wrapped as a quaternion of zero w,
 * turns that vector. Reading an angle or axis back takes w as a cosine, so it needs unit length;
 * scaling and adding break that until normalize() is called. The free functions mostly forward to
 * the members.
 */
#ifndef TF2__LINEARMATH__QUATERNION_H_
#define TF2__LINEARMATH__QUATERNION_H_

#include "tf2/LinearMath/QuadWord.h"
#include "tf2/LinearMath/Vector3.h"

namespace tf2
{

/// A rotation quaternion (x, y, z, w). Operations do not normalise unless they say so.
class Quaternion : public QuadWord
{
public:
  Quaternion() {}
  Quaternion(const tf2Scalar & x, const tf2Scalar & y, const tf2Scalar & z, const tf2Scalar & w)
  : QuadWord(x, y, z, w) {}
  Quaternion(const Vector3 & axis, const tf2Scalar & angle) {setRotation(axis, angle);}

  /// Rotation by angle (radians) about axis; the axis need not be unit length.
  void setRotation(const Vector3 & axis, const tf2Scalar & angle)
  {
    tf2Scalar d = axis.length();
    // Dividing by the axis length lets the caller pass an axis of any length except zero, which
    // would make x, y and z NaN. Axis (0, 0, 2) with angle pi gives d = 2 and s = 0.5, hence the
    // quaternion (0, 0, 1, 0).
    tf2Scalar s = tf2Sin(angle * tf2Scalar(0.5)) / d;
    setValue(axis.x() * s, axis.y() * s, axis.z() * s, tf2Cos(angle * tf2Scalar(0.5)));
  }

  /// Yaw about Y, pitch about X, roll about Z (the Bullet convention of setEuler).
  void setEuler(const tf2Scalar & yaw, const tf2Scalar & pitch, const tf2Scalar & roll)
  {
    tf2Scalar hy = yaw * tf2Scalar(0.5), hp = pitch * tf2Scalar(0.5), hr = roll * tf2Scalar(0.5);
    tf2Scalar cy = tf2Cos(hy), sy = tf2Sin(hy), cp = tf2Cos(hp), sp = tf2Sin(hp);
    tf2Scalar cr = tf2Cos(hr), sr = tf2Sin(hr);
    // These are the same four sums as in setRPY, moved round one place: the pitch term lands in x,
    // yaw in y and roll in z. The argument order differs too, yaw first here and roll first there.
    setValue(
      cr * sp * cy + sr * cp * sy,
      cr * cp * sy - sr * sp * cy,
      sr * cp * cy - cr * sp * sy,
      cr * cp * cy + sr * sp * sy);
  }

  /// Fixed-axis roll about X, then pitch about Y, then yaw about Z.
  void setRPY(const tf2Scalar & roll, const tf2Scalar & pitch, const tf2Scalar & yaw)
  {
    tf2Scalar hy = yaw * tf2Scalar(0.5), hp = pitch * tf2Scalar(0.5), hr = roll * tf2Scalar(0.5);
    tf2Scalar cy = tf2Cos(hy), sy = tf2Sin(hy), cp = tf2Cos(hp), sp = tf2Sin(hp);
    tf2Scalar cr = tf2Cos(hr), sr = tf2Sin(hr);
    // Expanded product of the yaw, pitch and roll quaternions, in that order, so roll acts first.
    // With yaw pi/2 alone, cy = sy = 0.7071 and the result is (0, 0, 0.7071, 0.7071).
    setValue(
      sr * cp * cy - cr * sp * sy,
      cr * sp * cy + sr * cp * sy,
      cr * cp * sy - sr * sp * cy,
      cr * cp * cy + sr * sp * sy);
  }

  // Plain four-component sum, not a composition of rotations; the result is in general no longer
  // of unit length.
  Quaternion & operator+=(const Quaternion & q)
  {
    m_floats[0] += q.x();
    m_floats[1] += q.y();
    m_floats[2] += q.z();
    m_floats[3] += q.m_floats[3];
    return *this;
  }
  Quaternion & operator-=(const Quaternion & q)
  {
    m_floats[0] -= q.x();
    m_floats[1] -= q.y();
    m_floats[2] -= q.z();
    m_floats[3] -= q.m_floats[3];
    return *this;
  }
  Quaternion & operator*=(const tf2Scalar & s)
  {
    m_floats[0] *= s;
    m_floats[1] *= s;
    m_floats[2] *= s;
    m_floats[3] *= s;
    return *this;
  }
  /// Hamilton product: this = this * q.
  Quaternion & operator*=(const Quaternion & q)
  {
    // All four sums are worked out before setValue is entered, so no component is overwritten
    // while still needed and q may be this same object.
    setValue(
      m_floats[3] * q.x() + m_floats[0] * q.m_floats[3] + m_floats[1] * q.z() - m_floats[2] * q.y(),
      m_floats[3] * q.y() + m_floats[1] * q.m_floats[3] + m_floats[2] * q.x() - m_floats[0] * q.z(),
      m_floats[3] * q.z() + m_floats[2] * q.m_floats[3] + m_floats[0] * q.y() - m_floats[1] * q.x(),
      m_floats[3] * q.m_floats[3] - m_floats[0] * q.x() - m_floats[1] * q.y() - m_floats[2] * q.z());
    return *this;
  }
  Quaternion & operator/=(const tf2Scalar & s) {return *this *= tf2Scalar(1.0) / s;}

  tf2Scalar dot(const Quaternion & q) const
  {
    return m_floats[0] * q.x() + m_floats[1] * q.y() + m_floats[2] * q.z() +
           m_floats[3] * q.m_floats[3];
  }
  tf2Scalar length2() const {return dot(*this);}
  tf2Scalar length() const {return tf2Sqrt(length2());}
  // Changes this object and returns it. The length must not be zero, or the components become NaN.
  Quaternion & normalize() {return *this /= length();}
  Quaternion normalized() const;

  Quaternion operator*(const tf2Scalar & s) const
  {
    return Quaternion(x() * s, y() * s, z() * s, m_floats[3] * s);
  }
  Quaternion operator/(const tf2Scalar & s) const {return *this * (tf2Scalar(1.0) / s);}

  /// Half the angle between the two rotations.
  tf2Scalar angle(const Quaternion & q) const
  {
    // Dividing by both lengths under one square root lets the inputs be of any non-zero length.
    tf2Scalar s = tf2Sqrt(length2() * q.length2());
    return tf2Acos(dot(q) / s);
  }
  /// The angle of the rotation that takes this one to q, the short way round.
  tf2Scalar angleShortestPath(const Quaternion & q) const
  {
    tf2Scalar s = tf2Sqrt(length2() * q.length2());
    // q and -q are the same rotation, so a negative dot product means -q is the closer of the two.
    // For identity against (0, 0, 0, -1) the dot is -1, and using -q gives an angle of 0 rather
    // than 2 pi.
    if (dot(q) < 0) {
      return tf2Acos(dot(-q) / s) * tf2Scalar(2.0);
    }
    return tf2Acos(dot(q) / s) * tf2Scalar(2.0);
  }
  // Needs a unit quaternion, since w is read as the cosine of half the angle. The result runs from
  // 0 to 2 pi: w = 0 gives pi, and w = -1 gives 2 pi where getAngleShortestPath() gives 0.
  tf2Scalar getAngle() const {return tf2Scalar(2.) * tf2Acos(m_floats[3]);}
  tf2Scalar getAngleShortestPath() const
  {
    if (m_floats[3] >= 0) {
      return tf2Scalar(2.) * tf2Acos(m_floats[3]);
    }
    return tf2Scalar(2.) * tf2Acos(-m_floats[3]);
  }
  Vector3 getAxis() const
  {
    // For a unit quaternion 1 - w * w is the squared sine of half the angle, the factor the axis
    // was scaled by.
    tf2Scalar s_squared = tf2Scalar(1.) - tf2Pow(m_floats[3], tf2Scalar(2.));
    // Near a zero rotation the axis is undefined and the division below would blow up, so X is
    // returned as an arbitrary unit axis.
    if (s_squared < tf2Scalar(10.) * TF2SIMD_EPSILON) {
      return Vector3(1.0, 0.0, 0.0);
    }
    tf2Scalar s = tf2Sqrt(s_squared);
    return Vector3(m_floats[0] / s, m_floats[1] / s, m_floats[2] / s);
  }
  /// The conjugate, which is the inverse of a unit quaternion.
  Quaternion inverse() const {return Quaternion(-m_floats[0], -m_floats[1], -m_floats[2], m_floats[3]);}

  Quaternion operator+(const Quaternion & q2) const
  {
    return Quaternion(x() + q2.x(), y() + q2.y(), z() + q2.z(), m_floats[3] + q2.m_floats[3]);
  }
  Quaternion operator-(const Quaternion & q2) const
  {
    return Quaternion(x() - q2.x(), y() - q2.y(), z() - q2.z(), m_floats[3] - q2.m_floats[3]);
  }
  // Negates w as well, which leaves the rotation unchanged; inverse() keeps w and so reverses it.
  Quaternion operator-() const {return Quaternion(-x(), -y(), -z(), -m_floats[3]);}
  Quaternion farthest(const Quaternion & qd) const
  {
    // Compares squared distances to qd and to -qd. From identity to (0, 0, 0, -1) diff.dot(diff)
    // is 4 and sum.dot(sum) is 0, so this returns qd and nearest() returns -qd. On a tie both
    // return -qd.
    Quaternion diff = *this - qd, sum = *this + qd;
    return diff.dot(diff) > sum.dot(sum) ? qd : (-qd);
  }
  Quaternion nearest(const Quaternion & qd) const
  {
    Quaternion diff = *this - qd, sum = *this + qd;
    return diff.dot(diff) < sum.dot(sum) ? qd : (-qd);
  }

  /// Spherical interpolation towards q by t in [0, 1], along the shorter arc.
  Quaternion slerp(const Quaternion & q, const tf2Scalar & t) const
  {
    // Halving undoes the doubling in angleShortestPath(), leaving the angle between the two as
    // 4-vectors, which the sine weights need.
    tf2Scalar theta = angleShortestPath(q) / tf2Scalar(2.0);
    // sin(0) would make d infinite, and there is nothing to interpolate.
    if (theta == tf2Scalar(0.0)) {
      return *this;
    }
    tf2Scalar d = tf2Scalar(1.0) / tf2Sin(theta);
    tf2Scalar s0 = tf2Sin((tf2Scalar(1.0) - t) * theta);
    tf2Scalar s1 = tf2Sin(t * theta);
    // Must follow the same sign test as angleShortestPath(), or theta would belong to the other
    // arc. The weights s0 * d and s1 * d are 1 and 0 at t = 0, and 0 and 1 at t = 1, where the
    // result is q or -q.
    tf2Scalar sign = dot(q) < 0 ? tf2Scalar(-1.0) : tf2Scalar(1.0);
    return Quaternion(
      (m_floats[0] * s0 + sign * q.x() * s1) * d,
      (m_floats[1] * s0 + sign * q.y() * s1) * d,
      (m_floats[2] * s0 + sign * q.z() * s1) * d,
      (m_floats[3] * s0 + sign * q.m_floats[3] * s1) * d);
  }

  static const Quaternion & getIdentity()
  {
    static const Quaternion identity(tf2Scalar(0.), tf2Scalar(0.), tf2Scalar(0.), tf2Scalar(1.));
    return identity;
  }

  const tf2Scalar & getW() const {return m_floats[3];}
};

// Order matters: quatRotate() with q1 * q2 turns a vector by q2 first, then by q1.
inline Quaternion operator*(const Quaternion & q1, const Quaternion & q2)
{
  Quaternion r = q1;
  r *= q2;
  return r;
}
// Treats w as a quaternion with zero fourth component. The result is only the first half of a
// rotation; quatRotate() completes it.
inline Quaternion operator*(const Quaternion & q, const Vector3 & w)
{
  return q * Quaternion(w.x(), w.y(), w.z(), tf2Scalar(0.0));
}
inline Quaternion operator*(const Vector3 & w, const Quaternion & q)
{
  return Quaternion(w.x(), w.y(), w.z(), tf2Scalar(0.0)) * q;
}
inline tf2Scalar dot(const Quaternion & q1, const Quaternion & q2) {return q1.dot(q2);}
inline tf2Scalar length(const Quaternion & q) {return q.length();}
inline tf2Scalar angle(const Quaternion & q1, const Quaternion & q2) {return q1.angle(q2);}
inline tf2Scalar angleShortestPath(const Quaternion & q1, const Quaternion & q2)
{
  return q1.angleShortestPath(q2);
}
inline Quaternion inverse(const Quaternion & q) {return q.inverse();}
inline Quaternion slerp(const Quaternion & q1, const Quaternion & q2, const tf2Scalar & t)
{
  return q1.slerp(q2, t);
}
/// Rotates v by q (q v q*); a non-unit q also scales v by its squared length.
inline Vector3 quatRotate(const Quaternion & rotation, const Vector3 & v)
{
  // For a quarter turn about Z, (0, 0, 0.7071, 0.7071), and v = (1, 0, 0), this step gives
  // (0.7071, 0.7071, 0, 0) and the next gives (0, 1, 0).
  Quaternion q = rotation * v;
  q *= rotation.inverse();
  return Vector3(q.getX(), q.getY(), q.getZ());
}
// Both vectors must be of unit length, because d is used as the cosine of the angle between them.
inline Quaternion shortestArcQuat(const Vector3 & v0, const Vector3 & v1)
{
  Vector3 c = v0.cross(v1);
  tf2Scalar d = v0.dot(v1);
  if (d < -1.0 + TF2SIMD_EPSILON) {
    return Quaternion(0.0, 1.0, 0.0, 0.0);
  }
  // s equals twice the cosine of half the angle, so c * rs is the axis times the sine of half the
  // angle. From X to Y, c = (0, 0, 1), d = 0 and s = 1.4142, giving (0, 0, 0.7071, 0.7071).
  tf2Scalar s = tf2Sqrt((1.0 + d) * 2.0);
  tf2Scalar rs = 1.0 / s;
  return Quaternion(c.getX() * rs, c.getY() * rs, c.getZ() * rs, s * 0.5);
}
// Normalises the caller's own vectors in place, so both are changed on return and neither may be
// zero.
inline Quaternion shortestArcQuatNormalize2(Vector3 & v0, Vector3 & v1)
{
  v0.normalize();
  v1.normalize();
  return shortestArcQuat(v0, v1);
}

inline Quaternion Quaternion::normalized() const {return *this / length();}

}  // namespace tf2

#endif  // TF2__LINEARMATH__QUATERNION_H_
