#ifndef TF2__EXCEPTIONS_H_
#define TF2__EXCEPTIONS_H_

#include <stdexcept>
#include <string>

namespace tf2
{

/// Base of every failure of a transform lookup.
class TransformException : public std::runtime_error
{
public:
  explicit TransformException(const std::string errorDescription)
  : std::runtime_error(errorDescription) {}
};

/// The frames exist but are not part of one tree.
class ConnectivityException : public TransformException
{
public:
  explicit ConnectivityException(const std::string errorDescription)
  : tf2::TransformException(errorDescription) {}
};

/// A frame is unknown to the buffer.
class LookupException : public TransformException
{
public:
  explicit LookupException(const std::string errorDescription)
  : tf2::TransformException(errorDescription) {}
};

/// The requested time lies outside the data the buffer holds for a link of the chain.
class ExtrapolationException : public TransformException
{
public:
  explicit ExtrapolationException(const std::string errorDescription)
  : tf2::TransformException(errorDescription) {}
};

/// An argument is malformed, for example an empty frame name.
class InvalidArgumentException : public TransformException
{
public:
  explicit InvalidArgumentException(const std::string errorDescription)
  : tf2::TransformException(errorDescription) {}
};

/// A wait for a transform ran out of time.
class TimeoutException : public TransformException
{
public:
  explicit TimeoutException(const std::string errorDescription)
  : tf2::TransformException(errorDescription) {}
};

}  // namespace tf2

#endif  // TF2__EXCEPTIONS_H_
