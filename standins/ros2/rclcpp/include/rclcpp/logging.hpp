/*
 * Provides logging macros for five severities, in a printf form and a stream form, with variants
 * that limit when a message is printed. A macro checks its argument types at compile time, then
 * passes the logger's name and the message to the rcutils macro of the same severity and
 * condition. The stream forms first build the text in a local string stream, and the throttled
 * forms first define a local function that reads the given clock. What the once, skip-first and
 * throttle conditions remember is kept by rcutils for each expanded statement, so different
 * loggers passing through one statement share it.
 */
#ifndef RCLCPP__LOGGING_HPP_
#define RCLCPP__LOGGING_HPP_

#include <sstream>
#include <type_traits>

#include "rclcpp/logger.hpp"
#include "rcutils/logging_macros.h"
#include "rcutils/time.h"

// The log macros forward to rcutils, so the console output is the real format and
// RCUTILS_CONSOLE_OUTPUT_FORMAT applies. rcutils' log function carries printf format checking,
// so with -Wformat the compiler checks the arguments against the format, and reports a mismatch
// at the caller's literal (which is passed on untouched: a literal joined to one of this header
// would be reported here, in a system header, and go unseen). The format must be a string
// literal: a std::string or a char pointer does not compile.

namespace rclcpp
{
// The forward declaration is enough for the type check below, but code that uses a throttle macro
// needs the full definition of rclcpp::Clock, because the expansion calls now() on it.
class Clock;
}  // namespace rclcpp

// Compiles only when `format` is a string literal, which an empty literal can be joined to.
#define RCLCPP_STATIC_ASSERT_FORMAT_LITERAL(format, ...) \
  static_cast<void>(sizeof("" format))

// The reference has to be removed before the const: from const Logger & this gives const Logger
// and then Logger, while the other order would leave the const in place and reject a valid logger.
// The argument is only inspected through decltype here, so it is not evaluated.
#define RCLCPP_STATIC_ASSERT_LOGGER(logger) \
  static_assert( \
    ::std::is_same<typename std::remove_cv_t<typename std::remove_reference_t<decltype(logger)>>, \
    typename ::rclcpp::Logger>::value, \
    "First argument to logging macros must be an rclcpp::Logger")

// Same type test as for the logger. It takes the clock object or a reference to it, so a shared
// pointer has to be dereferenced by the caller. is_same works on the incomplete type declared
// above.
#define RCLCPP_STATIC_ASSERT_CLOCK(clock) \
  static_assert( \
    ::std::is_same<typename std::remove_cv_t<typename std::remove_reference_t<decltype(clock)>>, \
    typename ::rclcpp::Clock>::value, \
    "Second argument must be of type rclcpp::Clock")

// Defines a local get_time_point that rcutils calls for the current time in nanoseconds. The
// capture is a reference and does not own the clock, which must stay alive until the log statement
// ends. An exception from now() is caught here and becomes RCUTILS_RET_ERROR, so it does not pass
// through the log statement to the caller. macro_name has to be a string literal, because it is
// joined to the literals on both sides.
#define RCLCPP_THROTTLE_TIME_POINT_GETTER(clock, macro_name) \
  auto get_time_point = [&c = clock](rcutils_time_point_value_t * time_point) -> rcutils_ret_t { \
      try { \
        *time_point = c.now().nanoseconds(); \
      } catch (...) { \
        RCUTILS_SAFE_FWRITE_TO_STDERR( \
          "[rclcpp|logging.hpp] " macro_name " could not get current time stamp\n"); \
        return RCUTILS_RET_ERROR; \
      } \
      return RCUTILS_RET_OK; \
    }

// ---- DEBUG ----
#define RCLCPP_DEBUG(logger, ...) \
  do { \
    RCLCPP_STATIC_ASSERT_LOGGER(logger); \
    RCLCPP_STATIC_ASSERT_FORMAT_LITERAL(__VA_ARGS__, ""); \
    RCUTILS_LOG_DEBUG_NAMED( \
      (logger).get_name(), \
      __VA_ARGS__); \
  } while (0)

// Prints at most once in the life of the process. The flag belongs to the statement and not to an
// object, so two nodes in one process that run the same line share a single message.
#define RCLCPP_DEBUG_ONCE(logger, ...) \
  do { \
    RCLCPP_STATIC_ASSERT_LOGGER(logger); \
    RCLCPP_STATIC_ASSERT_FORMAT_LITERAL(__VA_ARGS__, ""); \
    RCUTILS_LOG_DEBUG_ONCE_NAMED( \
      (logger).get_name(), \
      __VA_ARGS__); \
  } while (0)

// The expression must have no comma outside parentheses, or the preprocessor takes what follows
// the comma as the format. Put such an expression in parentheses of its own.
#define RCLCPP_DEBUG_EXPRESSION(logger, expression, ...) \
  do { \
    RCLCPP_STATIC_ASSERT_LOGGER(logger); \
    RCLCPP_STATIC_ASSERT_FORMAT_LITERAL(__VA_ARGS__, ""); \
    RCUTILS_LOG_DEBUG_EXPRESSION_NAMED( \
      expression, \
      (logger).get_name(), \
      __VA_ARGS__); \
  } while (0)

// rcutils calls the function without arguments and prints when it returns true. Pass the function,
// such as &is_ready, and not the result of calling it.
#define RCLCPP_DEBUG_FUNCTION(logger, function, ...) \
  do { \
    RCLCPP_STATIC_ASSERT_LOGGER(logger); \
    RCLCPP_STATIC_ASSERT_FORMAT_LITERAL(__VA_ARGS__, ""); \
    RCUTILS_LOG_DEBUG_FUNCTION_NAMED( \
      function, \
      (logger).get_name(), \
      __VA_ARGS__); \
  } while (0)

// Drops the first message of this statement and prints the later ones, which suits a condition
// that is normal once at start-up.
#define RCLCPP_DEBUG_SKIPFIRST(logger, ...) \
  do { \
    RCLCPP_STATIC_ASSERT_LOGGER(logger); \
    RCLCPP_STATIC_ASSERT_FORMAT_LITERAL(__VA_ARGS__, ""); \
    RCUTILS_LOG_DEBUG_SKIPFIRST_NAMED( \
      (logger).get_name(), \
      __VA_ARGS__); \
  } while (0)

// The duration is in milliseconds while the clock is read in nanoseconds; rcutils converts, so
// 1000 stands for 1,000,000,000 ns. After a message at 10.0 s the next can appear at 11.0 s. The
// getter has to be defined before the rcutils macro that names it.
#define RCLCPP_DEBUG_THROTTLE(logger, clock, duration, ...) \
  do { \
    RCLCPP_STATIC_ASSERT_LOGGER(logger); \
    RCLCPP_STATIC_ASSERT_FORMAT_LITERAL(__VA_ARGS__, ""); \
    RCLCPP_STATIC_ASSERT_CLOCK(clock); \
    RCLCPP_THROTTLE_TIME_POINT_GETTER(clock, "RCLCPP_DEBUG_THROTTLE"); \
    RCUTILS_LOG_DEBUG_THROTTLE_NAMED( \
      get_time_point, \
      duration, \
      (logger).get_name(), \
      __VA_ARGS__); \
  } while (0)

// Combines both limits: the first message is dropped and the later ones are held to the given
// interval in milliseconds.
#define RCLCPP_DEBUG_SKIPFIRST_THROTTLE(logger, clock, duration, ...) \
  do { \
    RCLCPP_STATIC_ASSERT_LOGGER(logger); \
    RCLCPP_STATIC_ASSERT_FORMAT_LITERAL(__VA_ARGS__, ""); \
    RCLCPP_STATIC_ASSERT_CLOCK(clock); \
    RCLCPP_THROTTLE_TIME_POINT_GETTER(clock, "RCLCPP_DEBUG_SKIPFIRST_THROTTLE"); \
    RCUTILS_LOG_DEBUG_SKIPFIRST_THROTTLE_NAMED( \
      get_time_point, \
      duration, \
      (logger).get_name(), \
      __VA_ARGS__); \
  } while (0)

// The stream is filled before rcutils looks at the level, so stream_arg is evaluated even when
// debug output is off. For costly values in a hot path the printf form is cheaper, since its
// arguments are evaluated only when the message is logged.
#define RCLCPP_DEBUG_STREAM(logger, stream_arg) \
  do { \
    RCLCPP_STATIC_ASSERT_LOGGER(logger); \
    std::stringstream rclcpp_stream_ss_; \
    rclcpp_stream_ss_ << stream_arg; \
    RCUTILS_LOG_DEBUG_NAMED( \
      (logger).get_name(), \
      "%s", rclcpp_stream_ss_.str().c_str()); \
  } while (0)

// Only the printing happens once. The text is still built on every pass, so the cost and side
// effects of stream_arg remain after the message has appeared.
#define RCLCPP_DEBUG_STREAM_ONCE(logger, stream_arg) \
  do { \
    RCLCPP_STATIC_ASSERT_LOGGER(logger); \
    std::stringstream rclcpp_stream_ss_; \
    rclcpp_stream_ss_ << stream_arg; \
    RCUTILS_LOG_DEBUG_ONCE_NAMED( \
      (logger).get_name(), \
      "%s", rclcpp_stream_ss_.str().c_str()); \
  } while (0)

// The first text is built and then dropped, so side effects in stream_arg happen on that pass too.
#define RCLCPP_DEBUG_STREAM_SKIPFIRST(logger, stream_arg) \
  do { \
    RCLCPP_STATIC_ASSERT_LOGGER(logger); \
    std::stringstream rclcpp_stream_ss_; \
    rclcpp_stream_ss_ << stream_arg; \
    RCUTILS_LOG_DEBUG_SKIPFIRST_NAMED( \
      (logger).get_name(), \
      "%s", rclcpp_stream_ss_.str().c_str()); \
  } while (0)

// A false expression does not protect stream_arg, which has already been evaluated. With ptr !=
// nullptr as the expression and *ptr in the stream, a null pointer would still be dereferenced;
// use an if around the macro for that.
#define RCLCPP_DEBUG_STREAM_EXPRESSION(logger, expression, stream_arg) \
  do { \
    RCLCPP_STATIC_ASSERT_LOGGER(logger); \
    std::stringstream rclcpp_stream_ss_; \
    rclcpp_stream_ss_ << stream_arg; \
    RCUTILS_LOG_DEBUG_EXPRESSION_NAMED( \
      expression, \
      (logger).get_name(), \
      "%s", rclcpp_stream_ss_.str().c_str()); \
  } while (0)

// stream_arg is evaluated before the function is called, so the message cannot show a value that
// the function changes.
#define RCLCPP_DEBUG_STREAM_FUNCTION(logger, function, stream_arg) \
  do { \
    RCLCPP_STATIC_ASSERT_LOGGER(logger); \
    std::stringstream rclcpp_stream_ss_; \
    rclcpp_stream_ss_ << stream_arg; \
    RCUTILS_LOG_DEBUG_FUNCTION_NAMED( \
      function, \
      (logger).get_name(), \
      "%s", rclcpp_stream_ss_.str().c_str()); \
  } while (0)

// The text is built on every pass, including those the throttle drops. Inside the block
// get_time_point and rclcpp_stream_ss_ hide variables of the same name in the caller, so
// stream_arg must not use those names.
#define RCLCPP_DEBUG_STREAM_THROTTLE(logger, clock, duration, stream_arg) \
  do { \
    RCLCPP_STATIC_ASSERT_LOGGER(logger); \
    RCLCPP_STATIC_ASSERT_CLOCK(clock); \
    RCLCPP_THROTTLE_TIME_POINT_GETTER(clock, "RCLCPP_DEBUG_STREAM_THROTTLE"); \
    std::stringstream rclcpp_stream_ss_; \
    rclcpp_stream_ss_ << stream_arg; \
    RCUTILS_LOG_DEBUG_THROTTLE_NAMED( \
      get_time_point, \
      duration, \
      (logger).get_name(), \
      "%s", rclcpp_stream_ss_.str().c_str()); \
  } while (0)

// The interval and the dropped first message limit the output only; the stream is filled on each
// pass regardless.
#define RCLCPP_DEBUG_STREAM_SKIPFIRST_THROTTLE(logger, clock, duration, stream_arg) \
  do { \
    RCLCPP_STATIC_ASSERT_LOGGER(logger); \
    RCLCPP_STATIC_ASSERT_CLOCK(clock); \
    RCLCPP_THROTTLE_TIME_POINT_GETTER(clock, "RCLCPP_DEBUG_STREAM_SKIPFIRST_THROTTLE"); \
    std::stringstream rclcpp_stream_ss_; \
    rclcpp_stream_ss_ << stream_arg; \
    RCUTILS_LOG_DEBUG_SKIPFIRST_THROTTLE_NAMED( \
      get_time_point, \
      duration, \
      (logger).get_name(), \
      "%s", rclcpp_stream_ss_.str().c_str()); \
  } while (0)

// ---- INFO ----
#define RCLCPP_INFO(logger, ...) \
  do { \
    RCLCPP_STATIC_ASSERT_LOGGER(logger); \
    RCLCPP_STATIC_ASSERT_FORMAT_LITERAL(__VA_ARGS__, ""); \
    RCUTILS_LOG_INFO_NAMED( \
      (logger).get_name(), \
      __VA_ARGS__); \
  } while (0)

// The extra "" in the format check fills its variadic part when a call has a format and no
// arguments, as in RCLCPP_INFO_ONCE(logger, "ready").
#define RCLCPP_INFO_ONCE(logger, ...) \
  do { \
    RCLCPP_STATIC_ASSERT_LOGGER(logger); \
    RCLCPP_STATIC_ASSERT_FORMAT_LITERAL(__VA_ARGS__, ""); \
    RCUTILS_LOG_INFO_ONCE_NAMED( \
      (logger).get_name(), \
      __VA_ARGS__); \
  } while (0)

// When the expression is false the format arguments are not evaluated, so they may depend on what
// it tested, such as a pointer being set.
#define RCLCPP_INFO_EXPRESSION(logger, expression, ...) \
  do { \
    RCLCPP_STATIC_ASSERT_LOGGER(logger); \
    RCLCPP_STATIC_ASSERT_FORMAT_LITERAL(__VA_ARGS__, ""); \
    RCUTILS_LOG_INFO_EXPRESSION_NAMED( \
      expression, \
      (logger).get_name(), \
      __VA_ARGS__); \
  } while (0)

// The function takes no arguments; a test that needs local values fits the EXPRESSION variant
// better.
#define RCLCPP_INFO_FUNCTION(logger, function, ...) \
  do { \
    RCLCPP_STATIC_ASSERT_LOGGER(logger); \
    RCLCPP_STATIC_ASSERT_FORMAT_LITERAL(__VA_ARGS__, ""); \
    RCUTILS_LOG_INFO_FUNCTION_NAMED( \
      function, \
      (logger).get_name(), \
      __VA_ARGS__); \
  } while (0)

// Of five passes through the statement, the last four print; there is no limit after the first.
#define RCLCPP_INFO_SKIPFIRST(logger, ...) \
  do { \
    RCLCPP_STATIC_ASSERT_LOGGER(logger); \
    RCLCPP_STATIC_ASSERT_FORMAT_LITERAL(__VA_ARGS__, ""); \
    RCUTILS_LOG_INFO_SKIPFIRST_NAMED( \
      (logger).get_name(), \
      __VA_ARGS__); \
  } while (0)

// With a duration of 500 and a loop that runs every 100 ms, about one pass in five prints, because
// the interval counts from the last printed message.
#define RCLCPP_INFO_THROTTLE(logger, clock, duration, ...) \
  do { \
    RCLCPP_STATIC_ASSERT_LOGGER(logger); \
    RCLCPP_STATIC_ASSERT_FORMAT_LITERAL(__VA_ARGS__, ""); \
    RCLCPP_STATIC_ASSERT_CLOCK(clock); \
    RCLCPP_THROTTLE_TIME_POINT_GETTER(clock, "RCLCPP_INFO_THROTTLE"); \
    RCUTILS_LOG_INFO_THROTTLE_NAMED( \
      get_time_point, \
      duration, \
      (logger).get_name(), \
      __VA_ARGS__); \
  } while (0)

// A statement that is reached only once prints nothing.
#define RCLCPP_INFO_SKIPFIRST_THROTTLE(logger, clock, duration, ...) \
  do { \
    RCLCPP_STATIC_ASSERT_LOGGER(logger); \
    RCLCPP_STATIC_ASSERT_FORMAT_LITERAL(__VA_ARGS__, ""); \
    RCLCPP_STATIC_ASSERT_CLOCK(clock); \
    RCLCPP_THROTTLE_TIME_POINT_GETTER(clock, "RCLCPP_INFO_SKIPFIRST_THROTTLE"); \
    RCUTILS_LOG_INFO_SKIPFIRST_THROTTLE_NAMED( \
      get_time_point, \
      duration, \
      (logger).get_name(), \
      __VA_ARGS__); \
  } while (0)

// stream_arg is pasted without parentheses so that a chain works: "x=" << 3 becomes
// rclcpp_stream_ss_ << "x=" << 3 and logs x=3. Parentheses around it would apply << to the two
// operands first.
#define RCLCPP_INFO_STREAM(logger, stream_arg) \
  do { \
    RCLCPP_STATIC_ASSERT_LOGGER(logger); \
    std::stringstream rclcpp_stream_ss_; \
    rclcpp_stream_ss_ << stream_arg; \
    RCUTILS_LOG_INFO_NAMED( \
      (logger).get_name(), \
      "%s", rclcpp_stream_ss_.str().c_str()); \
  } while (0)

// The do block gives each expansion its own scope, so several stream macros in one function do not
// clash over the stream's name.
#define RCLCPP_INFO_STREAM_ONCE(logger, stream_arg) \
  do { \
    RCLCPP_STATIC_ASSERT_LOGGER(logger); \
    std::stringstream rclcpp_stream_ss_; \
    rclcpp_stream_ss_ << stream_arg; \
    RCUTILS_LOG_INFO_ONCE_NAMED( \
      (logger).get_name(), \
      "%s", rclcpp_stream_ss_.str().c_str()); \
  } while (0)

// A comma outside parentheses in stream_arg counts as another macro argument and does not compile.
#define RCLCPP_INFO_STREAM_SKIPFIRST(logger, stream_arg) \
  do { \
    RCLCPP_STATIC_ASSERT_LOGGER(logger); \
    std::stringstream rclcpp_stream_ss_; \
    rclcpp_stream_ss_ << stream_arg; \
    RCUTILS_LOG_INFO_SKIPFIRST_NAMED( \
      (logger).get_name(), \
      "%s", rclcpp_stream_ss_.str().c_str()); \
  } while (0)

// The expression is tested after the text is built, so a counter incremented in stream_arg
// advances on passes that print nothing.
#define RCLCPP_INFO_STREAM_EXPRESSION(logger, expression, stream_arg) \
  do { \
    RCLCPP_STATIC_ASSERT_LOGGER(logger); \
    std::stringstream rclcpp_stream_ss_; \
    rclcpp_stream_ss_ << stream_arg; \
    RCUTILS_LOG_INFO_EXPRESSION_NAMED( \
      expression, \
      (logger).get_name(), \
      "%s", rclcpp_stream_ss_.str().c_str()); \
  } while (0)

// The function decides only about printing; it cannot save the work of building the text.
#define RCLCPP_INFO_STREAM_FUNCTION(logger, function, stream_arg) \
  do { \
    RCLCPP_STATIC_ASSERT_LOGGER(logger); \
    std::stringstream rclcpp_stream_ss_; \
    rclcpp_stream_ss_ << stream_arg; \
    RCUTILS_LOG_INFO_FUNCTION_NAMED( \
      function, \
      (logger).get_name(), \
      "%s", rclcpp_stream_ss_.str().c_str()); \
  } while (0)

// The stream is new on each pass, so a manipulator such as std::hex affects this message and not
// the next one.
#define RCLCPP_INFO_STREAM_THROTTLE(logger, clock, duration, stream_arg) \
  do { \
    RCLCPP_STATIC_ASSERT_LOGGER(logger); \
    RCLCPP_STATIC_ASSERT_CLOCK(clock); \
    RCLCPP_THROTTLE_TIME_POINT_GETTER(clock, "RCLCPP_INFO_STREAM_THROTTLE"); \
    std::stringstream rclcpp_stream_ss_; \
    rclcpp_stream_ss_ << stream_arg; \
    RCUTILS_LOG_INFO_THROTTLE_NAMED( \
      get_time_point, \
      duration, \
      (logger).get_name(), \
      "%s", rclcpp_stream_ss_.str().c_str()); \
  } while (0)

// The clock is captured before the text is built but read later, when rcutils calls the getter.
#define RCLCPP_INFO_STREAM_SKIPFIRST_THROTTLE(logger, clock, duration, stream_arg) \
  do { \
    RCLCPP_STATIC_ASSERT_LOGGER(logger); \
    RCLCPP_STATIC_ASSERT_CLOCK(clock); \
    RCLCPP_THROTTLE_TIME_POINT_GETTER(clock, "RCLCPP_INFO_STREAM_SKIPFIRST_THROTTLE"); \
    std::stringstream rclcpp_stream_ss_; \
    rclcpp_stream_ss_ << stream_arg; \
    RCUTILS_LOG_INFO_SKIPFIRST_THROTTLE_NAMED( \
      get_time_point, \
      duration, \
      (logger).get_name(), \
      "%s", rclcpp_stream_ss_.str().c_str()); \
  } while (0)

// ---- WARN ----
#define RCLCPP_WARN(logger, ...) \
  do { \
    RCLCPP_STATIC_ASSERT_LOGGER(logger); \
    RCLCPP_STATIC_ASSERT_FORMAT_LITERAL(__VA_ARGS__, ""); \
    RCUTILS_LOG_WARN_NAMED( \
      (logger).get_name(), \
      __VA_ARGS__); \
  } while (0)

// A std::string argument needs c_str() to match %s, as in the other printf forms.
#define RCLCPP_WARN_ONCE(logger, ...) \
  do { \
    RCLCPP_STATIC_ASSERT_LOGGER(logger); \
    RCLCPP_STATIC_ASSERT_FORMAT_LITERAL(__VA_ARGS__, ""); \
    RCUTILS_LOG_WARN_ONCE_NAMED( \
      (logger).get_name(), \
      __VA_ARGS__); \
  } while (0)

// Keep side effects out of the expression: with warnings turned off for the logger, rcutils may
// not evaluate it.
#define RCLCPP_WARN_EXPRESSION(logger, expression, ...) \
  do { \
    RCLCPP_STATIC_ASSERT_LOGGER(logger); \
    RCLCPP_STATIC_ASSERT_FORMAT_LITERAL(__VA_ARGS__, ""); \
    RCUTILS_LOG_WARN_EXPRESSION_NAMED( \
      expression, \
      (logger).get_name(), \
      __VA_ARGS__); \
  } while (0)

// The function should be quick and free of side effects, since how often it runs depends on the
// logger's level.
#define RCLCPP_WARN_FUNCTION(logger, function, ...) \
  do { \
    RCLCPP_STATIC_ASSERT_LOGGER(logger); \
    RCLCPP_STATIC_ASSERT_FORMAT_LITERAL(__VA_ARGS__, ""); \
    RCUTILS_LOG_WARN_FUNCTION_NAMED( \
      function, \
      (logger).get_name(), \
      __VA_ARGS__); \
  } while (0)

// A percent sign meant as text has to be written %% here, because the literal is a printf format.
#define RCLCPP_WARN_SKIPFIRST(logger, ...) \
  do { \
    RCLCPP_STATIC_ASSERT_LOGGER(logger); \
    RCLCPP_STATIC_ASSERT_FORMAT_LITERAL(__VA_ARGS__, ""); \
    RCUTILS_LOG_WARN_SKIPFIRST_NAMED( \
      (logger).get_name(), \
      __VA_ARGS__); \
  } while (0)

// With a shared pointer to a clock, pass *clock; the pointer itself fails the type check.
#define RCLCPP_WARN_THROTTLE(logger, clock, duration, ...) \
  do { \
    RCLCPP_STATIC_ASSERT_LOGGER(logger); \
    RCLCPP_STATIC_ASSERT_FORMAT_LITERAL(__VA_ARGS__, ""); \
    RCLCPP_STATIC_ASSERT_CLOCK(clock); \
    RCLCPP_THROTTLE_TIME_POINT_GETTER(clock, "RCLCPP_WARN_THROTTLE"); \
    RCUTILS_LOG_WARN_THROTTLE_NAMED( \
      get_time_point, \
      duration, \
      (logger).get_name(), \
      __VA_ARGS__); \
  } while (0)

// The getter receives this macro's own name, which is how the line on stderr tells which macro
// could not read the clock. Keep the two equal when adding a variant.
#define RCLCPP_WARN_SKIPFIRST_THROTTLE(logger, clock, duration, ...) \
  do { \
    RCLCPP_STATIC_ASSERT_LOGGER(logger); \
    RCLCPP_STATIC_ASSERT_FORMAT_LITERAL(__VA_ARGS__, ""); \
    RCLCPP_STATIC_ASSERT_CLOCK(clock); \
    RCLCPP_THROTTLE_TIME_POINT_GETTER(clock, "RCLCPP_WARN_SKIPFIRST_THROTTLE"); \
    RCUTILS_LOG_WARN_SKIPFIRST_THROTTLE_NAMED( \
      get_time_point, \
      duration, \
      (logger).get_name(), \
      __VA_ARGS__); \
  } while (0)

// The text is an argument to "%s" and not the format itself, so a percent sign in it is printed as
// it stands: "50%" stays 50%.
#define RCLCPP_WARN_STREAM(logger, stream_arg) \
  do { \
    RCLCPP_STATIC_ASSERT_LOGGER(logger); \
    std::stringstream rclcpp_stream_ss_; \
    rclcpp_stream_ss_ << stream_arg; \
    RCUTILS_LOG_WARN_NAMED( \
      (logger).get_name(), \
      "%s", rclcpp_stream_ss_.str().c_str()); \
  } while (0)

// The flag does not look at the text, so a later pass with a different message is dropped as well.
#define RCLCPP_WARN_STREAM_ONCE(logger, stream_arg) \
  do { \
    RCLCPP_STATIC_ASSERT_LOGGER(logger); \
    std::stringstream rclcpp_stream_ss_; \
    rclcpp_stream_ss_ << stream_arg; \
    RCUTILS_LOG_WARN_ONCE_NAMED( \
      (logger).get_name(), \
      "%s", rclcpp_stream_ss_.str().c_str()); \
  } while (0)

// To skip the first message for each object, keep a flag in the object; here the first pass of any
// object uses it up.
#define RCLCPP_WARN_STREAM_SKIPFIRST(logger, stream_arg) \
  do { \
    RCLCPP_STATIC_ASSERT_LOGGER(logger); \
    std::stringstream rclcpp_stream_ss_; \
    rclcpp_stream_ss_ << stream_arg; \
    RCUTILS_LOG_WARN_SKIPFIRST_NAMED( \
      (logger).get_name(), \
      "%s", rclcpp_stream_ss_.str().c_str()); \
  } while (0)

// Unlike the printf variant, operands that are valid only when the expression holds must not
// appear in stream_arg.
#define RCLCPP_WARN_STREAM_EXPRESSION(logger, expression, stream_arg) \
  do { \
    RCLCPP_STATIC_ASSERT_LOGGER(logger); \
    std::stringstream rclcpp_stream_ss_; \
    rclcpp_stream_ss_ << stream_arg; \
    RCUTILS_LOG_WARN_EXPRESSION_NAMED( \
      expression, \
      (logger).get_name(), \
      "%s", rclcpp_stream_ss_.str().c_str()); \
  } while (0)

// The check and the text are separate steps, so a value shared with another thread may change
// between them.
#define RCLCPP_WARN_STREAM_FUNCTION(logger, function, stream_arg) \
  do { \
    RCLCPP_STATIC_ASSERT_LOGGER(logger); \
    std::stringstream rclcpp_stream_ss_; \
    rclcpp_stream_ss_ << stream_arg; \
    RCUTILS_LOG_WARN_FUNCTION_NAMED( \
      function, \
      (logger).get_name(), \
      "%s", rclcpp_stream_ss_.str().c_str()); \
  } while (0)

// The throttle does not compare messages: a different text within the interval is dropped too.
#define RCLCPP_WARN_STREAM_THROTTLE(logger, clock, duration, stream_arg) \
  do { \
    RCLCPP_STATIC_ASSERT_LOGGER(logger); \
    RCLCPP_STATIC_ASSERT_CLOCK(clock); \
    RCLCPP_THROTTLE_TIME_POINT_GETTER(clock, "RCLCPP_WARN_STREAM_THROTTLE"); \
    std::stringstream rclcpp_stream_ss_; \
    rclcpp_stream_ss_ << stream_arg; \
    RCUTILS_LOG_WARN_THROTTLE_NAMED( \
      get_time_point, \
      duration, \
      (logger).get_name(), \
      "%s", rclcpp_stream_ss_.str().c_str()); \
  } while (0)

// As with the other stream forms, the string returned by str() is a temporary that lives until the
// rcutils log call has returned, so c_str() stays valid for it.
#define RCLCPP_WARN_STREAM_SKIPFIRST_THROTTLE(logger, clock, duration, stream_arg) \
  do { \
    RCLCPP_STATIC_ASSERT_LOGGER(logger); \
    RCLCPP_STATIC_ASSERT_CLOCK(clock); \
    RCLCPP_THROTTLE_TIME_POINT_GETTER(clock, "RCLCPP_WARN_STREAM_SKIPFIRST_THROTTLE"); \
    std::stringstream rclcpp_stream_ss_; \
    rclcpp_stream_ss_ << stream_arg; \
    RCUTILS_LOG_WARN_SKIPFIRST_THROTTLE_NAMED( \
      get_time_point, \
      duration, \
      (logger).get_name(), \
      "%s", rclcpp_stream_ss_.str().c_str()); \
  } while (0)

// ---- ERROR ----
#define RCLCPP_ERROR(logger, ...) \
  do { \
    RCLCPP_STATIC_ASSERT_LOGGER(logger); \
    RCLCPP_STATIC_ASSERT_FORMAT_LITERAL(__VA_ARGS__, ""); \
    RCUTILS_LOG_ERROR_NAMED( \
      (logger).get_name(), \
      __VA_ARGS__); \
  } while (0)

// An error that clears and comes back is not reported again by this statement.
#define RCLCPP_ERROR_ONCE(logger, ...) \
  do { \
    RCLCPP_STATIC_ASSERT_LOGGER(logger); \
    RCLCPP_STATIC_ASSERT_FORMAT_LITERAL(__VA_ARGS__, ""); \
    RCUTILS_LOG_ERROR_ONCE_NAMED( \
      (logger).get_name(), \
      __VA_ARGS__); \
  } while (0)

// The do and while (0) make the expansion one statement, so it can stand in an if without braces
// that is followed by an else.
#define RCLCPP_ERROR_EXPRESSION(logger, expression, ...) \
  do { \
    RCLCPP_STATIC_ASSERT_LOGGER(logger); \
    RCLCPP_STATIC_ASSERT_FORMAT_LITERAL(__VA_ARGS__, ""); \
    RCUTILS_LOG_ERROR_EXPRESSION_NAMED( \
      expression, \
      (logger).get_name(), \
      __VA_ARGS__); \
  } while (0)

// A function that returns false suppresses the error entirely, with no trace in the log.
#define RCLCPP_ERROR_FUNCTION(logger, function, ...) \
  do { \
    RCLCPP_STATIC_ASSERT_LOGGER(logger); \
    RCLCPP_STATIC_ASSERT_FORMAT_LITERAL(__VA_ARGS__, ""); \
    RCUTILS_LOG_ERROR_FUNCTION_NAMED( \
      function, \
      (logger).get_name(), \
      __VA_ARGS__); \
  } while (0)

// An error that happens a single time goes unreported, so use this only where the first failure is
// expected.
#define RCLCPP_ERROR_SKIPFIRST(logger, ...) \
  do { \
    RCLCPP_STATIC_ASSERT_LOGGER(logger); \
    RCLCPP_STATIC_ASSERT_FORMAT_LITERAL(__VA_ARGS__, ""); \
    RCUTILS_LOG_ERROR_SKIPFIRST_NAMED( \
      (logger).get_name(), \
      __VA_ARGS__); \
  } while (0)

// Each statement has its own interval: two throttled errors with 1000 can give two messages in the
// same second.
#define RCLCPP_ERROR_THROTTLE(logger, clock, duration, ...) \
  do { \
    RCLCPP_STATIC_ASSERT_LOGGER(logger); \
    RCLCPP_STATIC_ASSERT_FORMAT_LITERAL(__VA_ARGS__, ""); \
    RCLCPP_STATIC_ASSERT_CLOCK(clock); \
    RCLCPP_THROTTLE_TIME_POINT_GETTER(clock, "RCLCPP_ERROR_THROTTLE"); \
    RCUTILS_LOG_ERROR_THROTTLE_NAMED( \
      get_time_point, \
      duration, \
      (logger).get_name(), \
      __VA_ARGS__); \
  } while (0)

// Both the format and the clock type are checked at compile time, even if the statement is never
// reached.
#define RCLCPP_ERROR_SKIPFIRST_THROTTLE(logger, clock, duration, ...) \
  do { \
    RCLCPP_STATIC_ASSERT_LOGGER(logger); \
    RCLCPP_STATIC_ASSERT_FORMAT_LITERAL(__VA_ARGS__, ""); \
    RCLCPP_STATIC_ASSERT_CLOCK(clock); \
    RCLCPP_THROTTLE_TIME_POINT_GETTER(clock, "RCLCPP_ERROR_SKIPFIRST_THROTTLE"); \
    RCUTILS_LOG_ERROR_SKIPFIRST_THROTTLE_NAMED( \
      get_time_point, \
      duration, \
      (logger).get_name(), \
      __VA_ARGS__); \
  } while (0)

// Whatever has an operator<< for std::ostream can be streamed; a FutureReturnCode, for example,
// appears as TIMEOUT (2).
#define RCLCPP_ERROR_STREAM(logger, stream_arg) \
  do { \
    RCLCPP_STATIC_ASSERT_LOGGER(logger); \
    std::stringstream rclcpp_stream_ss_; \
    rclcpp_stream_ss_ << stream_arg; \
    RCUTILS_LOG_ERROR_NAMED( \
      (logger).get_name(), \
      "%s", rclcpp_stream_ss_.str().c_str()); \
  } while (0)

// For a value that is costly to format, the printf variant avoids the work after the first
// message.
#define RCLCPP_ERROR_STREAM_ONCE(logger, stream_arg) \
  do { \
    RCLCPP_STATIC_ASSERT_LOGGER(logger); \
    std::stringstream rclcpp_stream_ss_; \
    rclcpp_stream_ss_ << stream_arg; \
    RCUTILS_LOG_ERROR_ONCE_NAMED( \
      (logger).get_name(), \
      "%s", rclcpp_stream_ss_.str().c_str()); \
  } while (0)

// The skipped message is lost and not kept for later, so its text does not appear with the second
// one.
#define RCLCPP_ERROR_STREAM_SKIPFIRST(logger, stream_arg) \
  do { \
    RCLCPP_STATIC_ASSERT_LOGGER(logger); \
    std::stringstream rclcpp_stream_ss_; \
    rclcpp_stream_ss_ << stream_arg; \
    RCUTILS_LOG_ERROR_SKIPFIRST_NAMED( \
      (logger).get_name(), \
      "%s", rclcpp_stream_ss_.str().c_str()); \
  } while (0)

// The expression and stream_arg are both evaluated in the caller's scope and can use its local
// variables.
#define RCLCPP_ERROR_STREAM_EXPRESSION(logger, expression, stream_arg) \
  do { \
    RCLCPP_STATIC_ASSERT_LOGGER(logger); \
    std::stringstream rclcpp_stream_ss_; \
    rclcpp_stream_ss_ << stream_arg; \
    RCUTILS_LOG_ERROR_EXPRESSION_NAMED( \
      expression, \
      (logger).get_name(), \
      "%s", rclcpp_stream_ss_.str().c_str()); \
  } while (0)

// Pass a function that can be called through a pointer, as with the printf variant.
#define RCLCPP_ERROR_STREAM_FUNCTION(logger, function, stream_arg) \
  do { \
    RCLCPP_STATIC_ASSERT_LOGGER(logger); \
    std::stringstream rclcpp_stream_ss_; \
    rclcpp_stream_ss_ << stream_arg; \
    RCUTILS_LOG_ERROR_FUNCTION_NAMED( \
      function, \
      (logger).get_name(), \
      "%s", rclcpp_stream_ss_.str().c_str()); \
  } while (0)

// The interval runs on the clock that was passed: with simulated time at half speed, 1000 means
// two seconds of real time.
#define RCLCPP_ERROR_STREAM_THROTTLE(logger, clock, duration, stream_arg) \
  do { \
    RCLCPP_STATIC_ASSERT_LOGGER(logger); \
    RCLCPP_STATIC_ASSERT_CLOCK(clock); \
    RCLCPP_THROTTLE_TIME_POINT_GETTER(clock, "RCLCPP_ERROR_STREAM_THROTTLE"); \
    std::stringstream rclcpp_stream_ss_; \
    rclcpp_stream_ss_ << stream_arg; \
    RCUTILS_LOG_ERROR_THROTTLE_NAMED( \
      get_time_point, \
      duration, \
      (logger).get_name(), \
      "%s", rclcpp_stream_ss_.str().c_str()); \
  } while (0)

// Dropped messages are not counted, so the output gives no hint of how many errors fell within an
// interval.
#define RCLCPP_ERROR_STREAM_SKIPFIRST_THROTTLE(logger, clock, duration, stream_arg) \
  do { \
    RCLCPP_STATIC_ASSERT_LOGGER(logger); \
    RCLCPP_STATIC_ASSERT_CLOCK(clock); \
    RCLCPP_THROTTLE_TIME_POINT_GETTER(clock, "RCLCPP_ERROR_STREAM_SKIPFIRST_THROTTLE"); \
    std::stringstream rclcpp_stream_ss_; \
    rclcpp_stream_ss_ << stream_arg; \
    RCUTILS_LOG_ERROR_SKIPFIRST_THROTTLE_NAMED( \
      get_time_point, \
      duration, \
      (logger).get_name(), \
      "%s", rclcpp_stream_ss_.str().c_str()); \
  } while (0)

// ---- FATAL ----
#define RCLCPP_FATAL(logger, ...) \
  do { \
    RCLCPP_STATIC_ASSERT_LOGGER(logger); \
    RCLCPP_STATIC_ASSERT_FORMAT_LITERAL(__VA_ARGS__, ""); \
    RCUTILS_LOG_FATAL_NAMED( \
      (logger).get_name(), \
      __VA_ARGS__); \
  } while (0)

// This only logs. Nothing in the fatal macros ends the process, so the caller has to stop or
// recover itself.
#define RCLCPP_FATAL_ONCE(logger, ...) \
  do { \
    RCLCPP_STATIC_ASSERT_LOGGER(logger); \
    RCLCPP_STATIC_ASSERT_FORMAT_LITERAL(__VA_ARGS__, ""); \
    RCUTILS_LOG_FATAL_ONCE_NAMED( \
      (logger).get_name(), \
      __VA_ARGS__); \
  } while (0)

// A false expression skips the message and nothing else; the code after the macro runs either way.
#define RCLCPP_FATAL_EXPRESSION(logger, expression, ...) \
  do { \
    RCLCPP_STATIC_ASSERT_LOGGER(logger); \
    RCLCPP_STATIC_ASSERT_FORMAT_LITERAL(__VA_ARGS__, ""); \
    RCUTILS_LOG_FATAL_EXPRESSION_NAMED( \
      expression, \
      (logger).get_name(), \
      __VA_ARGS__); \
  } while (0)

// The result of the function is used for this message alone and is not available to the caller.
#define RCLCPP_FATAL_FUNCTION(logger, function, ...) \
  do { \
    RCLCPP_STATIC_ASSERT_LOGGER(logger); \
    RCLCPP_STATIC_ASSERT_FORMAT_LITERAL(__VA_ARGS__, ""); \
    RCUTILS_LOG_FATAL_FUNCTION_NAMED( \
      function, \
      (logger).get_name(), \
      __VA_ARGS__); \
  } while (0)

// A fatal condition followed by an exit would never be printed by this variant, since its first
// message is dropped.
#define RCLCPP_FATAL_SKIPFIRST(logger, ...) \
  do { \
    RCLCPP_STATIC_ASSERT_LOGGER(logger); \
    RCLCPP_STATIC_ASSERT_FORMAT_LITERAL(__VA_ARGS__, ""); \
    RCUTILS_LOG_FATAL_SKIPFIRST_NAMED( \
      (logger).get_name(), \
      __VA_ARGS__); \
  } while (0)

// If the clock throws, the caller sees no exception; the failure is written to stderr by the
// getter.
#define RCLCPP_FATAL_THROTTLE(logger, clock, duration, ...) \
  do { \
    RCLCPP_STATIC_ASSERT_LOGGER(logger); \
    RCLCPP_STATIC_ASSERT_FORMAT_LITERAL(__VA_ARGS__, ""); \
    RCLCPP_STATIC_ASSERT_CLOCK(clock); \
    RCLCPP_THROTTLE_TIME_POINT_GETTER(clock, "RCLCPP_FATAL_THROTTLE"); \
    RCUTILS_LOG_FATAL_THROTTLE_NAMED( \
      get_time_point, \
      duration, \
      (logger).get_name(), \
      __VA_ARGS__); \
  } while (0)

// The logger is written in parentheses in the expansion, so an argument such as *logger_ptr works
// with get_name().
#define RCLCPP_FATAL_SKIPFIRST_THROTTLE(logger, clock, duration, ...) \
  do { \
    RCLCPP_STATIC_ASSERT_LOGGER(logger); \
    RCLCPP_STATIC_ASSERT_FORMAT_LITERAL(__VA_ARGS__, ""); \
    RCLCPP_STATIC_ASSERT_CLOCK(clock); \
    RCLCPP_THROTTLE_TIME_POINT_GETTER(clock, "RCLCPP_FATAL_SKIPFIRST_THROTTLE"); \
    RCUTILS_LOG_FATAL_SKIPFIRST_THROTTLE_NAMED( \
      get_time_point, \
      duration, \
      (logger).get_name(), \
      __VA_ARGS__); \
  } while (0)

// An exception thrown by an operator<< in stream_arg leaves the macro before anything is logged,
// since only the clock read has a catch.
#define RCLCPP_FATAL_STREAM(logger, stream_arg) \
  do { \
    RCLCPP_STATIC_ASSERT_LOGGER(logger); \
    std::stringstream rclcpp_stream_ss_; \
    rclcpp_stream_ss_ << stream_arg; \
    RCUTILS_LOG_FATAL_NAMED( \
      (logger).get_name(), \
      "%s", rclcpp_stream_ss_.str().c_str()); \
  } while (0)

// The logger expression may be evaluated more than once by rcutils, so it should be cheap and have
// no side effects.
#define RCLCPP_FATAL_STREAM_ONCE(logger, stream_arg) \
  do { \
    RCLCPP_STATIC_ASSERT_LOGGER(logger); \
    std::stringstream rclcpp_stream_ss_; \
    rclcpp_stream_ss_ << stream_arg; \
    RCUTILS_LOG_FATAL_ONCE_NAMED( \
      (logger).get_name(), \
      "%s", rclcpp_stream_ss_.str().c_str()); \
  } while (0)

// Text after a null character in the streamed data is cut off, because it is passed as a C string.
#define RCLCPP_FATAL_STREAM_SKIPFIRST(logger, stream_arg) \
  do { \
    RCLCPP_STATIC_ASSERT_LOGGER(logger); \
    std::stringstream rclcpp_stream_ss_; \
    rclcpp_stream_ss_ << stream_arg; \
    RCUTILS_LOG_FATAL_SKIPFIRST_NAMED( \
      (logger).get_name(), \
      "%s", rclcpp_stream_ss_.str().c_str()); \
  } while (0)

// When both the test and the text are expensive, an if around RCLCPP_FATAL_STREAM avoids building
// the text for nothing.
#define RCLCPP_FATAL_STREAM_EXPRESSION(logger, expression, stream_arg) \
  do { \
    RCLCPP_STATIC_ASSERT_LOGGER(logger); \
    std::stringstream rclcpp_stream_ss_; \
    rclcpp_stream_ss_ << stream_arg; \
    RCUTILS_LOG_FATAL_EXPRESSION_NAMED( \
      expression, \
      (logger).get_name(), \
      "%s", rclcpp_stream_ss_.str().c_str()); \
  } while (0)

// Here too the text is complete before the function gets called.
#define RCLCPP_FATAL_STREAM_FUNCTION(logger, function, stream_arg) \
  do { \
    RCLCPP_STATIC_ASSERT_LOGGER(logger); \
    std::stringstream rclcpp_stream_ss_; \
    rclcpp_stream_ss_ << stream_arg; \
    RCUTILS_LOG_FATAL_FUNCTION_NAMED( \
      function, \
      (logger).get_name(), \
      "%s", rclcpp_stream_ss_.str().c_str()); \
  } while (0)

// Place the final message before a shutdown in an unthrottled macro, as this one may drop it if
// another was printed shortly before.
#define RCLCPP_FATAL_STREAM_THROTTLE(logger, clock, duration, stream_arg) \
  do { \
    RCLCPP_STATIC_ASSERT_LOGGER(logger); \
    RCLCPP_STATIC_ASSERT_CLOCK(clock); \
    RCLCPP_THROTTLE_TIME_POINT_GETTER(clock, "RCLCPP_FATAL_STREAM_THROTTLE"); \
    std::stringstream rclcpp_stream_ss_; \
    rclcpp_stream_ss_ << stream_arg; \
    RCUTILS_LOG_FATAL_THROTTLE_NAMED( \
      get_time_point, \
      duration, \
      (logger).get_name(), \
      "%s", rclcpp_stream_ss_.str().c_str()); \
  } while (0)

// The drop of the first message applies once per process and does not start again after a quiet
// interval.
#define RCLCPP_FATAL_STREAM_SKIPFIRST_THROTTLE(logger, clock, duration, stream_arg) \
  do { \
    RCLCPP_STATIC_ASSERT_LOGGER(logger); \
    RCLCPP_STATIC_ASSERT_CLOCK(clock); \
    RCLCPP_THROTTLE_TIME_POINT_GETTER(clock, "RCLCPP_FATAL_STREAM_SKIPFIRST_THROTTLE"); \
    std::stringstream rclcpp_stream_ss_; \
    rclcpp_stream_ss_ << stream_arg; \
    RCUTILS_LOG_FATAL_SKIPFIRST_THROTTLE_NAMED( \
      get_time_point, \
      duration, \
      (logger).get_name(), \
      "%s", rclcpp_stream_ss_.str().c_str()); \
  } while (0)

#endif  // RCLCPP__LOGGING_HPP_
