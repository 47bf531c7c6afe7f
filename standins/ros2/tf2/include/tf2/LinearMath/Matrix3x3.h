/*
 * Implements the 3x3 matrix that tf2 uses for rotations, with conversions to and from quaternions
 * and Euler angles. Elements are stored as three row vectors, and a matrix multiplies a column
 * vector from the left. The setters all funnel through setValue(), while the algebraic methods
 * return new matrices and leave the operands alone. Products are built from the column dot
 * products tdotx, tdoty and tdotz, and the adjoint and inverse from cofac(). Nothing forces the
 * contents to be a rotation, so the conversions out of the matrix rely on the caller for that.
 */
#ifndef TF2__LINEARMATH__MATRIX3X3_H_
#define TF2__LINEARMATH__MATRIX3X3_H_

#include "tf2/LinearMath/Quaternion.h"
#include "tf2/LinearMath/Vector3.h"

namespace tf2
{

/// A 3x3 matrix of rows, used as a rotation. The default constructor leaves it indeterminate
/// (NaN here).
class Matrix3x3
{
public:
  Matrix3x3() {}
  explicit Matrix3x3(const Quaternion & q) {setRotation(q);}
  Matrix3x3(
    const tf2Scalar & xx, const tf2Scalar & xy, const tf2Scalar & xz,
    const tf2Scalar & yx, const tf2Scalar & yy, const tf2Scalar & yz,
    const tf2Scalar & zx, const tf2Scalar & zy, const tf2Scalar & zz)
  {
    setValue(xx, xy, xz, yx, yy, yz, zx, zy, zz);
  }

  // Assembles a copy, since columns are not stored contiguously; getRow() returns a reference into
  // the matrix instead.
  Vector3 getColumn(int i) const {return Vector3(m_el[0][i], m_el[1][i], m_el[2][i]);}
  const Vector3 & getRow(int i) const {return m_el[i];}
  Vector3 & operator[](int i) {return m_el[i];}
  const Vector3 & operator[](int i) const {return m_el[i];}

  Matrix3x3 & operator*=(const Matrix3x3 & m);

  // The parameters are references, and row 0 is written before the values for rows 1 and 2 are
  // read. Arguments that refer to this matrix's own elements, as in an in-place transpose, would
  // therefore be read after being overwritten.
  void setValue(
    const tf2Scalar & xx, const tf2Scalar & xy, const tf2Scalar & xz,
    const tf2Scalar & yx, const tf2Scalar & yy, const tf2Scalar & yz,
    const tf2Scalar & zx, const tf2Scalar & zy, const tf2Scalar & zz)
  {
    m_el[0].setValue(xx, xy, xz);
    m_el[1].setValue(yx, yy, yz);
    m_el[2].setValue(zx, zy, zz);
  }

  /// The rotation of q divided by its squared length, so a non-unit q still gives a rotation;
  /// a zero q gives NaN entries.
  void setRotation(const Quaternion & q)
  {
    tf2Scalar d = q.length2();
    // Folding 2/|q|^2 into the factor normalises without a square root. For q = (0, 0, 1, 1), d is
    // 2 and s is 1, so wz = zz = 1 and the rows become (0, -1, 0), (1, 0, 0), (0, 0, 1): a quarter
    // turn about Z.
    tf2Scalar s = tf2Scalar(2.0) / d;
    tf2Scalar xs = q.x() * s, ys = q.y() * s, zs = q.z() * s;
    tf2Scalar wx = q.w() * xs, wy = q.w() * ys, wz = q.w() * zs;
    tf2Scalar xx = q.x() * xs, xy = q.x() * ys, xz = q.x() * zs;
    tf2Scalar yy = q.y() * ys, yz = q.y() * zs, zz = q.z() * zs;
    setValue(
      tf2Scalar(1.0) - (yy + zz), xy - wz, xz + wy,
      xy + wz, tf2Scalar(1.0) - (xx + zz), yz - wx,
      xz - wy, yz + wx, tf2Scalar(1.0) - (xx + yy));
  }

  /// R = Rz(eulerZ) * Ry(eulerY) * Rx(eulerX): yaw about Z, pitch about Y, roll about X.
  void setEulerYPR(const tf2Scalar & eulerZ, const tf2Scalar & eulerY, const tf2Scalar & eulerX)
  {
    // The letters i, j and h stand for the X, Y and Z angles. A yaw of 90 degrees alone gives ch =
    // 0, sh = 1 and cs = 1, so the first row is (0, -1, 0) and the second (1, 0, 0).
    tf2Scalar ci(tf2Cos(eulerX)), cj(tf2Cos(eulerY)), ch(tf2Cos(eulerZ));
    tf2Scalar si(tf2Sin(eulerX)), sj(tf2Sin(eulerY)), sh(tf2Sin(eulerZ));
    tf2Scalar cc = ci * ch, cs = ci * sh, sc = si * ch, ss = si * sh;
    setValue(
      cj * ch, sj * sc - cs, sj * cc + ss,
      cj * sh, sj * ss + cc, sj * cs - sc,
      -sj, cj * si, cj * ci);
  }
  /// Fixed-axis roll about X, then pitch about Y, then yaw about Z.
  void setRPY(tf2Scalar roll, tf2Scalar pitch, tf2Scalar yaw) {setEulerYPR(yaw, pitch, roll);}

  void setIdentity()
  {
    setValue(
      tf2Scalar(1.0), tf2Scalar(0.0), tf2Scalar(0.0),
      tf2Scalar(0.0), tf2Scalar(1.0), tf2Scalar(0.0),
      tf2Scalar(0.0), tf2Scalar(0.0), tf2Scalar(1.0));
  }
  static const Matrix3x3 & getIdentity()
  {
    // Built once on first use; C++ makes the initialisation of a local static thread-safe.
    static const Matrix3x3 identity(1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0);
    return identity;
  }

  /// The rotation as a quaternion (Shepperd's method: the largest diagonal term picks the
  /// component computed from a square root, which keeps the result accurate).
  void getRotation(Quaternion & q) const
  {
    tf2Scalar trace = m_el[0].x() + m_el[1].y() + m_el[2].z();
    tf2Scalar t[4];
    if (trace > tf2Scalar(0.0)) {
      // For a rotation, trace + 1 equals 4w^2, so half the root is w, and the differences of
      // opposite off-diagonal elements give x, y and z. A quarter turn about Z has trace 1: s =
      // 1.414, w = 0.707 and z = 2 * 0.354 = 0.707.
      tf2Scalar s = tf2Sqrt(trace + tf2Scalar(1.0));
      t[3] = s * tf2Scalar(0.5);
      s = tf2Scalar(0.5) / s;
      t[0] = (m_el[2].y() - m_el[1].z()) * s;
      t[1] = (m_el[0].z() - m_el[2].x()) * s;
      t[2] = (m_el[1].x() - m_el[0].y()) * s;
    } else {
      // Picks the index of the largest diagonal element. With a trace of zero or less w may be
      // near zero, and dividing by it would magnify rounding errors.
      int i = m_el[0].x() < m_el[1].y() ?
        (m_el[1].y() < m_el[2].z() ? 2 : 1) :
        (m_el[0].x() < m_el[2].z() ? 2 : 0);
      // j and k follow i cyclically (i = 1 gives 2 and 0), which keeps the sign of the w term
      // right for every i.
      int j = (i + 1) % 3;
      int k = (i + 2) % 3;
      // Here the root is twice component i. For diag(1, -1, -1), i is 0 and s is 2, so x = 1 and
      // the other components are 0: a half turn about X.
      tf2Scalar s = tf2Sqrt(m_el[i][i] - m_el[j][j] - m_el[k][k] + tf2Scalar(1.0));
      t[i] = s * tf2Scalar(0.5);
      s = tf2Scalar(0.5) / s;
      t[3] = (m_el[k][j] - m_el[j][k]) * s;
      t[j] = (m_el[j][i] + m_el[i][j]) * s;
      t[k] = (m_el[k][i] + m_el[i][k]) * s;
    }
    q.setValue(t[0], t[1], t[2], t[3]);
  }

  /// Yaw about Z, pitch about Y, roll about X. solution_number 1 gives the pitch in
  /// [-pi/2, pi/2]; 2 the other solution. At pitch +-pi/2 yaw is 0 and roll takes the rest.
  void getEulerYPR(
    tf2Scalar & yaw, tf2Scalar & pitch, tf2Scalar & roll, unsigned int solution_number = 1) const
  {
    tf2Scalar y1, p1, r1, y2, p2, r2;
    // Comparing with >= also catches values that rounding pushed just past 1, which asin would
    // turn into NaN, and keeps the divisions by cos(pitch) out of the branch where it vanishes.
    if (tf2Fabs(m_el[2].x()) >= 1) {
      y1 = y2 = 0;
      tf2Scalar delta = tf2Atan2(m_el[2].y(), m_el[2].z());
      if (m_el[2].x() < 0) {
        p1 = p2 = TF2SIMD_PI / tf2Scalar(2.0);
        r1 = r2 = delta;
      } else {
        p1 = p2 = -TF2SIMD_PI / tf2Scalar(2.0);
        r1 = r2 = delta;
      }
    } else {
      // The element at row 2, column 0 is -sin(pitch), hence the minus sign.
      p1 = -tf2Asin(m_el[2].x());
      // The second pitch has the same sine and the opposite cosine. It is not wrapped, so a first
      // pitch of -0.5 gives pi + 0.5.
      p2 = TF2SIMD_PI - p1;
      // Dividing by the cosine matters for its sign, which decides the quadrant atan2 returns. The
      // negative cosine of p2 turns the second roll and yaw by half a turn.
      r1 = tf2Atan2(m_el[2].y() / tf2Cos(p1), m_el[2].z() / tf2Cos(p1));
      r2 = tf2Atan2(m_el[2].y() / tf2Cos(p2), m_el[2].z() / tf2Cos(p2));
      y1 = tf2Atan2(m_el[1].x() / tf2Cos(p1), m_el[0].x() / tf2Cos(p1));
      y2 = tf2Atan2(m_el[1].x() / tf2Cos(p2), m_el[0].x() / tf2Cos(p2));
    }
    // Any number other than 1, including 0, selects the second solution.
    if (solution_number == 1) {
      yaw = y1;
      pitch = p1;
      roll = r1;
    } else {
      yaw = y2;
      pitch = p2;
      roll = r2;
    }
  }
  void getRPY(
    tf2Scalar & roll, tf2Scalar & pitch, tf2Scalar & yaw, unsigned int solution_number = 1) const
  {
    getEulerYPR(yaw, pitch, roll, solution_number);
  }

  // Scales the columns, not the rows: the result equals this matrix times diag(s).
  Matrix3x3 scaled(const Vector3 & s) const
  {
    return Matrix3x3(
      m_el[0].x() * s.x(), m_el[0].y() * s.y(), m_el[0].z() * s.z(),
      m_el[1].x() * s.x(), m_el[1].y() * s.y(), m_el[1].z() * s.z(),
      m_el[2].x() * s.x(), m_el[2].y() * s.y(), m_el[2].z() * s.z());
  }
  // The scalar triple product of the rows, which is 1 for a proper rotation.
  tf2Scalar determinant() const {return tf2Triple((*this)[0], (*this)[1], (*this)[2]);}
  // The transposed cofactor matrix, that is, the inverse before division by the determinant.
  Matrix3x3 adjoint() const
  {
    return Matrix3x3(
      cofac(1, 1, 2, 2), cofac(0, 2, 2, 1), cofac(0, 1, 1, 2),
      cofac(1, 2, 2, 0), cofac(0, 0, 2, 2), cofac(0, 2, 1, 0),
      cofac(1, 0, 2, 1), cofac(0, 1, 2, 0), cofac(0, 0, 1, 1));
  }
  Matrix3x3 absolute() const
  {
    return Matrix3x3(
      tf2Fabs(m_el[0].x()), tf2Fabs(m_el[0].y()), tf2Fabs(m_el[0].z()),
      tf2Fabs(m_el[1].x()), tf2Fabs(m_el[1].y()), tf2Fabs(m_el[1].z()),
      tf2Fabs(m_el[2].x()), tf2Fabs(m_el[2].y()), tf2Fabs(m_el[2].z()));
  }
  Matrix3x3 transpose() const
  {
    return Matrix3x3(
      m_el[0].x(), m_el[1].x(), m_el[2].x(),
      m_el[0].y(), m_el[1].y(), m_el[2].y(),
      m_el[0].z(), m_el[1].z(), m_el[2].z());
  }
  // Divides the adjoint by the determinant, so the matrix must not be singular. For a pure
  // rotation transpose() gives the same result with less work.
  Matrix3x3 inverse() const
  {
    // These are the cofactors of row 0, used twice: dotted with row 0 they give the determinant,
    // and scaled they form the first column of the result. For diag(2, 4, 5), co is (20, 0, 0),
    // det is 40 and the first entry is 20/40 = 0.5.
    Vector3 co(cofac(1, 1, 2, 2), cofac(1, 2, 2, 0), cofac(1, 0, 2, 1));
    tf2Scalar det = (*this)[0].dot(co);
    tf2Scalar s = tf2Scalar(1.0) / det;
    return Matrix3x3(
      co.x() * s, cofac(0, 2, 2, 1) * s, cofac(0, 1, 1, 2) * s,
      co.y() * s, cofac(0, 0, 2, 2) * s, cofac(0, 2, 1, 0) * s,
      co.z() * s, cofac(0, 1, 2, 0) * s, cofac(0, 0, 1, 1) * s);
  }
  /// transpose() * m
  Matrix3x3 transposeTimes(const Matrix3x3 & m) const
  {
    // Entry (i, j) is column i of this matrix dotted with column j of m, which avoids building the
    // transpose.
    return Matrix3x3(
      m_el[0].x() * m[0].x() + m_el[1].x() * m[1].x() + m_el[2].x() * m[2].x(),
      m_el[0].x() * m[0].y() + m_el[1].x() * m[1].y() + m_el[2].x() * m[2].y(),
      m_el[0].x() * m[0].z() + m_el[1].x() * m[1].z() + m_el[2].x() * m[2].z(),
      m_el[0].y() * m[0].x() + m_el[1].y() * m[1].x() + m_el[2].y() * m[2].x(),
      m_el[0].y() * m[0].y() + m_el[1].y() * m[1].y() + m_el[2].y() * m[2].y(),
      m_el[0].y() * m[0].z() + m_el[1].y() * m[1].z() + m_el[2].y() * m[2].z(),
      m_el[0].z() * m[0].x() + m_el[1].z() * m[1].x() + m_el[2].z() * m[2].x(),
      m_el[0].z() * m[0].y() + m_el[1].z() * m[1].y() + m_el[2].z() * m[2].y(),
      m_el[0].z() * m[0].z() + m_el[1].z() * m[1].z() + m_el[2].z() * m[2].z());
  }
  /// this * m.transpose()
  Matrix3x3 timesTranspose(const Matrix3x3 & m) const
  {
    return Matrix3x3(
      m_el[0].dot(m[0]), m_el[0].dot(m[1]), m_el[0].dot(m[2]),
      m_el[1].dot(m[0]), m_el[1].dot(m[1]), m_el[1].dot(m[2]),
      m_el[2].dot(m[0]), m_el[2].dot(m[1]), m_el[2].dot(m[2]));
  }
  // Dots column 0 with v; tdoty and tdotz do the same for columns 1 and 2.
  tf2Scalar tdotx(const Vector3 & v) const
  {
    return m_el[0].x() * v.x() + m_el[1].x() * v.y() + m_el[2].x() * v.z();
  }
  tf2Scalar tdoty(const Vector3 & v) const
  {
    return m_el[0].y() * v.x() + m_el[1].y() * v.y() + m_el[2].y() * v.z();
  }
  tf2Scalar tdotz(const Vector3 & v) const
  {
    return m_el[0].z() * v.x() + m_el[1].z() * v.y() + m_el[2].z() * v.z();
  }
  // The 2x2 determinant of rows r1, r2 and columns c1, c2. The sign of a cofactor comes from the
  // order of the indices: cofac(1, 2, 2, 0) swaps the columns and so yields the negated minor,
  // which is why callers add no signs.
  tf2Scalar cofac(int r1, int c1, int r2, int c2) const
  {
    return m_el[r1][c1] * m_el[r2][c2] - m_el[r1][c2] * m_el[r2][c1];
  }

private:
  Vector3 m_el[3];
};

inline Matrix3x3 operator*(const Matrix3x3 & m1, const Matrix3x3 & m2)
{
  // Each entry is a row of m1 dotted with a column of m2. Applied to a vector, the product
  // therefore performs m2 first and m1 second.
  return Matrix3x3(
    m2.tdotx(m1[0]), m2.tdoty(m1[0]), m2.tdotz(m1[0]),
    m2.tdotx(m1[1]), m2.tdoty(m1[1]), m2.tdotz(m1[1]),
    m2.tdotx(m1[2]), m2.tdoty(m1[2]), m2.tdotz(m1[2]));
}
// The product is completed in a temporary before it is assigned, so m may be this same matrix.
inline Matrix3x3 & Matrix3x3::operator*=(const Matrix3x3 & m)
{
  *this = *this * m;
  return *this;
}
inline Vector3 operator*(const Matrix3x3 & m, const Vector3 & v)
{
  return Vector3(m[0].dot(v), m[1].dot(v), m[2].dot(v));
}
// Treats v as a row vector, which equals m.transpose() * v; for a rotation this applies the
// inverse.
inline Vector3 operator*(const Vector3 & v, const Matrix3x3 & m)
{
  return Vector3(m.tdotx(v), m.tdoty(v), m.tdotz(v));
}
inline bool operator==(const Matrix3x3 & m1, const Matrix3x3 & m2)
{
  // Compares rows directly with no tolerance added here, so rotations that went through different
  // arithmetic may differ by rounding.
  return m1[0] == m2[0] && m1[1] == m2[1] && m1[2] == m2[2];
}

}  // namespace tf2

#endif  // TF2__LINEARMATH__MATRIX3X3_H_
