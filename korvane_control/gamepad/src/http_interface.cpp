/*
 * Answers HTTP requests about the connected game controllers, with JSON for state and command
 * results and plain text for inputs and refused requests. handle_request does one timed read and
 * answer_request takes bytes already read; a request line that splits properly then goes to route,
 * which chooses the slot and the action from method, path and query alone. Route reads and drives
 * the pads through the ControllerManager, and each of its branches sends one response. Request
 * headers and bodies are not interpreted, and closing the request's socket is left to the caller.
 */
#include "korvane_padbridge/http_interface.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>

#include "korvane_common/leading_number.hpp"
#include "korvane_common/number_text.hpp"

namespace korvane_padbridge
{
namespace
{

constexpr int kButtonCount = 21;  // SDL game-controller buttons 0 to 20
// SDL reports a trigger from 0 to 32767, so it counts as held from just short of half its travel.
constexpr Sint16 kTriggerThreshold = 16000;
// The largest std::uint16_t, so a strength capped to it survives the narrowing cast in
// parse_rumble_query.
constexpr std::uint64_t kMaxStrength = 65535;
constexpr std::uint64_t kMaxDurationMs = 60000;

const char * const kJsonType = "application/json";
const char * const kTextType = "text/plain";

// The object of the list and of the controller route. The power report is taken before the
// MAC address; either may locate the pad's sysfs folder.
std::string controller_object(ControllerManager & manager, int index)
{
  std::string level;
  // Goes out as -1 if power_report leaves it untouched.
  std::int32_t percent = -1;
  manager.power_report(index, level, percent);
  const std::string mac = manager.mac_of(index);
  // Indexed without a check here: route and controllers_json pass only indexes below
  // slots().size().
  const ControllerSlot & slot = manager.slots()[static_cast<std::size_t>(index)];
  return "{\"index\":" + std::to_string(index) +
         ",\"mac\":\"" + json_escape(mac) +
         "\",\"type\":\"" + controller_type_name(slot.controller) +
         "\",\"name\":\"" + json_escape(slot.name) +
         "\",\"powerLevel\":\"" + level +
         "\",\"batteryApprox\":" + std::to_string(percent) +
         ",\"r\":" + std::to_string(slot.led_r) +
         ",\"g\":" + std::to_string(slot.led_g) +
         ",\"b\":" + std::to_string(slot.led_b) + "}";
}

std::string power_object(ControllerManager & manager, int index)
{
  std::string level;
  std::int32_t percent = -1;
  manager.power_report(index, level, percent);
  return "{\"powerLevel\":\"" + level + "\",\"batteryApprox\":" + std::to_string(percent) + "}";
}

// The error text counts only on failure; it is escaped because it lands inside a JSON string.
std::string result_object(bool ok, const std::string & error)
{
  return ok ? std::string("{\"ok\":true}") :
         "{\"ok\":false,\"error\":\"" + json_escape(error) + "\"}";
}

// Buttons held, triggers past their threshold as buttons 19 (left) and 18 (right), the four
// stick axes scaled to -1..1 and the four touchpad values, as SDL held them at the last pump.
std::string input_text(const ControllerSlot & slot)
{
  std::string text;
  // Puts the space before a word rather than after it, so the text neither starts nor ends with
  // one, even with no button held.
  const auto token = [&text](const std::string & word) {
      if (!text.empty()) {
        text += ' ';
      }
      text += word;
    };
  for (int button = 0; button < kButtonCount; ++button) {
    if (SDL_GameControllerGetButton(slot.controller, static_cast<SDL_GameControllerButton>(button))) {
      token("button " + std::to_string(button));
    }
  }
  if (SDL_GameControllerGetAxis(slot.controller, SDL_CONTROLLER_AXIS_TRIGGERLEFT) >
    kTriggerThreshold)
  {
    token("button 19");
  }
  if (SDL_GameControllerGetAxis(slot.controller, SDL_CONTROLLER_AXIS_TRIGGERRIGHT) >
    kTriggerThreshold)
  {
    token("button 18");
  }
  // SDL numbers the axes left x, left y, right x, right y. Dividing by 32768 maps -32768 to
  // exactly -1 and 16384 to 0.5, while the upper end, 32767, stays just below 1.
  for (int axis = 0; axis < 4; ++axis) {
    const Sint16 raw = SDL_GameControllerGetAxis(slot.controller,
        static_cast<SDL_GameControllerAxis>(axis));
    token(korvane_common::format_fixed(static_cast<double>(raw) * (1.0 / 32768.0), 3));
  }
  // The four axes are already in the text by now, so a space is right before each value.
  for (const float value : slot.touch) {
    text += ' ';
    text += korvane_common::format_fixed(static_cast<double>(value), 3);
  }
  return text;
}

// Calls `pair` with every key and value of the query, in order: a pair runs from the position
// to the next "&" and splits at its first "="; text without "=" before the next "&" becomes
// part of the following key, and the walk ends where no "=" is left.
template<typename OnPair>
void walk_query(const std::string & query, OnPair pair)
{
  // For "r=10&x&g=20" the first pair is "r" and "10" and the position moves to 5; the next "=" is
  // at 8, which makes the second pair "x&g" and "20". Nothing is percent-decoded.
  std::size_t position = 0;
  while (position < query.size()) {
    const std::size_t equals = query.find('=', position);
    if (equals == std::string::npos) {
      return;
    }
    // Searched from behind the "=", so a value may hold further "=" signs: "a=b=c" gives "a" and
    // "b=c".
    const std::size_t amp = query.find('&', equals + 1);
    const std::size_t value_end = amp == std::string::npos ? query.size() : amp;
    pair(query.substr(position, equals - position),
      query.substr(equals + 1, value_end - equals - 1));
    position = amp == std::string::npos ? query.size() : amp + 1;
  }
}

// The checks run from method to path to slot, and each refusal returns at once. The range check
// has to precede the slot lookup, and the null check has to precede the actions, which hand the
// controller to SDL. Commands are GET requests too, with their parameters in the query.
void route(int socket, ControllerManager & manager, const std::string & method,
  const std::string & path, const std::string & query)
{
  if (method != "GET") {
    send_response(socket, 405, "Method Not Allowed", "Method Not Allowed", kTextType);
    return;
  }
  if (path == "/controllers") {
    send_response(socket, 200, "OK", controllers_json(manager), kJsonType);
    return;
  }
  int index = 0;
  std::string action;
  if (!parse_controller_path(path, index, action)) {
    send_response(socket, 404, "Not Found", "Not Found", kTextType);
    return;
  }
  if (index < 0 || static_cast<std::size_t>(index) >= manager.slots().size()) {
    send_response(socket, 400, "Bad Request", "Controller index out of range", kTextType);
    return;
  }
  const ControllerSlot & slot = manager.slots()[static_cast<std::size_t>(index)];
  if (slot.controller == nullptr) {
    send_response(socket, 404, "Not Found", "Controller not connected", kTextType);
    return;
  }
  // The index is below the slot limit of 2 from here on.
  const auto slot_index = static_cast<std::uint8_t>(index);
  if (action.empty()) {
    send_response(socket, 200, "OK", controller_object(manager, index), kJsonType);
  } else if (action == "input") {
    send_response(socket, 200, "OK", input_text(slot), kTextType);
  } else if (action == "power") {
    send_response(socket, 200, "OK", power_object(manager, index), kJsonType);
  } else if (action == "led") {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    // Colours the query leaves out are 0, so "led" without a query asks for 0, 0, 0 instead of
    // being refused as "rumble" is.
    parse_led_query(query, r, g, b);
    std::string error;
    const bool ok = manager.set_led(slot_index, r, g, b, error);
    send_response(socket, ok ? 200 : 500, ok ? "OK" : "Internal Server Error",
      result_object(ok, error), kJsonType);
  } else if (action == "rumble") {
    std::uint16_t low = 0;
    std::uint16_t high = 0;
    std::uint32_t duration_ms = 0;
    if (!parse_rumble_query(query, low, high, duration_ms)) {
      send_response(socket, 400, "Bad Request", "Missing rumble params", kTextType);
      return;
    }
    std::string error;
    const bool ok = manager.start_rumble(slot_index, low, high, duration_ms, error);
    send_response(socket, ok ? 200 : 500, ok ? "OK" : "Internal Server Error",
      result_object(ok, error), kJsonType);
  } else {
    send_response(socket, 404, "Not Found", "Not Found", kTextType);
  }
}

}  // namespace

// Does a single read of at most kRequestBytes and neither reports the outcome nor closes the
// socket.
void handle_request(int socket, ControllerManager & manager, std::chrono::milliseconds read_limit)
{
  // A zero time-out would mean no limit at all.
  const auto limit = std::chrono::duration_cast<std::chrono::microseconds>(
    std::max(read_limit, std::chrono::milliseconds(1)));
  timeval timeout{};
  // The limit is split into whole seconds and the remaining microseconds: 2500 ms become 2 s and
  // 500000 us.
  timeout.tv_sec = static_cast<time_t>(limit.count() / 1000000);
  timeout.tv_usec = static_cast<suseconds_t>(limit.count() % 1000000);
  setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));

  std::array<char, kRequestBytes> buffer{};
  const ssize_t received = recv(socket, buffer.data(), kRequestBytes, 0);
  answer_request(socket, manager, buffer.data(), received);
}

// Returns false, with nothing sent, when no request line can be taken from the bytes. True means
// only that the request was routed: the answer may be an error such as 404, and a failed send does
// not show.
bool answer_request(int socket, ControllerManager & manager, const char * buffer,
  long received)
{
  if (received <= 0) {
    return false;  // closed, failed or timed out: no answer
  }
  const std::string read_bytes(buffer, static_cast<std::size_t>(received));
  const std::string request = read_bytes.substr(0, read_bytes.find('\0'));

  // The request line must be complete in these bytes, as they are not joined with a later read.
  const std::size_t line_end = request.find("\r\n");
  if (line_end == std::string::npos) {
    return false;
  }
  const std::string line = request.substr(0, line_end);
  const std::size_t first_space = line.find(' ');
  if (first_space == std::string::npos) {
    return false;
  }
  // The target lies between the first two spaces: in "GET /controllers/0/led?r=255 HTTP/1.1" it is
  // "/controllers/0/led?r=255". What follows the second space is not checked.
  const std::size_t second_space = line.find(' ', first_space + 1);
  if (second_space == std::string::npos) {
    return false;
  }
  const std::string method = line.substr(0, first_space);
  const std::string target = line.substr(first_space + 1, second_space - first_space - 1);
  const std::size_t question = target.find('?');
  // Without a "?" the position is npos, and substr then takes the whole target.
  const std::string path = target.substr(0, question);
  const std::string query = question == std::string::npos ? "" : target.substr(question + 1);
  route(socket, manager, method, path, query);
  return true;
}

void send_response(int socket, int code, const std::string & reason, const std::string & body,
  const std::string & content_type)
{
  const std::string response = "HTTP/1.1 " + std::to_string(code) + " " + reason + "\r\n" +
    "Content-Type: " + content_type + "\r\n" +
    "Content-Length: " + std::to_string(body.size()) + "\r\n" +
    "Connection: close\r\n\r\n" + body;
  // send may take only part of the response, so the loop goes on from the first unsent byte. An
  // error ends it without a report to the caller.
  std::size_t sent = 0;
  while (sent < response.size()) {
    // MSG_NOSIGNAL: a client that hung up must not end the daemon through SIGPIPE.
    const ssize_t n = send(socket, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) {
      return;
    }
    sent += static_cast<std::size_t>(n);
  }
}

std::string controllers_json(ControllerManager & manager)
{
  std::string body = "{\"controllers\":[";
  bool first = true;
  for (std::size_t i = 0; i < manager.slots().size(); ++i) {
    const ControllerSlot & slot = manager.slots()[i];
    // Skipped slots do not shift the others: with slot 0 empty and slot 1 connected, the one
    // object listed still has index 1, which is the number the controller route expects.
    if (slot.controller == nullptr || slot.name.empty()) {
      continue;
    }
    if (!first) {
      body += ',';
    }
    first = false;
    body += controller_object(manager, static_cast<int>(i));
  }
  return body + "]}";
}

std::string json_escape(const std::string & text)
{
  // Not the shared JSON writer: that one refuses text that is not UTF-8 and writes \b and \f,
  // where device names and MAC texts go out byte for byte with only these escapes.
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // Compared as unsigned, because where char is signed the bytes from 0x80 up are negative
        // and would count as control characters.
        if (static_cast<unsigned char>(c) < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof(escaped), "\\u%04x", static_cast<unsigned>(c));
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  return out;
}

// The names go into the JSON unescaped, so a new one must not need escaping. Types without a case
// here fall to "unknown", as a null controller does.
const char * controller_type_name(SDL_GameController * controller)
{
  if (controller == nullptr) {
    return "unknown";
  }
  switch (SDL_GameControllerGetType(controller)) {
    case SDL_CONTROLLER_TYPE_XBOX360: return "xbox360";
    case SDL_CONTROLLER_TYPE_XBOXONE: return "xboxone";
    case SDL_CONTROLLER_TYPE_PS3: return "ps3";
    case SDL_CONTROLLER_TYPE_PS4: return "ps4";
    case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_PRO: return "switchpro";
    case SDL_CONTROLLER_TYPE_VIRTUAL: return "virtual";
    case SDL_CONTROLLER_TYPE_PS5: return "ps5";
    case SDL_CONTROLLER_TYPE_AMAZON_LUNA: return "luna";
    case SDL_CONTROLLER_TYPE_GOOGLE_STADIA: return "stadia";
    default: return "unknown";
  }
}

// Splits "/controllers/1/led" into index 1 and action "led"; "/controllers/1" and
// "/controllers/1/" both give an empty action. The index is not checked against the slots, which
// is up to the caller, and both outputs keep their old values when the result is false.
bool parse_controller_path(const std::string & path, int & index, std::string & action)
{
  static const std::string prefix = "/controllers/";
  // A path shorter than the prefix compares unequal, so "/controllers" itself is refused here too.
  if (path.compare(0, prefix.size(), prefix) != 0) {
    return false;
  }
  const std::size_t slash = path.find('/', prefix.size());
  const std::string index_text = path.substr(prefix.size(),
      slash == std::string::npos ? std::string::npos : slash - prefix.size());
  if (index_text.empty()) {
    return false;
  }
  const std::optional<int> number = korvane_common::leading_int(index_text);
  if (!number) {
    return false;
  }
  index = *number;
  // Takes all that follows the slash, further slashes included: "led/x" is an action of its own
  // and matches none in route.
  action = slash == std::string::npos ? "" : path.substr(slash + 1);
  return true;
}

void parse_led_query(const std::string & query, std::uint8_t & r, std::uint8_t & g,
  std::uint8_t & b)
{
  r = 0;
  g = 0;
  b = 0;
  // A value without a number leaves its colour as it was, and of repeated keys the last usable one
  // wins.
  walk_query(query, [&](const std::string & key, const std::string & value) {
      const std::optional<int> number = korvane_common::leading_int(value);
      if (!number) {
        return;
      }
      // Clamped before the cast, which would otherwise wrap: 300 becomes 255, not 44, and -5
      // becomes 0.
      const auto level = static_cast<std::uint8_t>(std::clamp(*number, 0, 255));
      if (key == "r") {
        r = level;
      } else if (key == "g") {
        g = level;
      } else if (key == "b") {
        b = level;
      }
    });
}

// Returns true once at least one known key has a number. "duration=500" alone is therefore enough
// and leaves both strengths at 0.
bool parse_rumble_query(const std::string & query, std::uint16_t & low, std::uint16_t & high,
  std::uint32_t & duration_ms)
{
  low = 0;
  high = 0;
  duration_ms = 0;
  bool found = false;
  walk_query(query, [&](const std::string & key, const std::string & value) {
      const std::optional<std::uint64_t> number = korvane_common::leading_uint64(value);
      if (!number) {
        return;
      }
      if (key == "low" || key == "lowFreq") {
        // Capped while still 64 bits wide: 70000 becomes 65535, where the bare cast would give
        // 4464.
        low = static_cast<std::uint16_t>(std::min(*number, kMaxStrength));
      } else if (key == "high" || key == "highFreq") {
        high = static_cast<std::uint16_t>(std::min(*number, kMaxStrength));
      } else if (key == "duration" || key == "time" || key == "durationMs") {
        duration_ms = static_cast<std::uint32_t>(std::min(*number, kMaxDurationMs));
      } else {
        // Leaves before `found` is set, so unknown keys do not make a query valid.
        return;
      }
      found = true;
    });
  return found;
}

// Takes address and port in host byte order and converts them itself. Returns a listening socket
// that the caller must close, or -1 on failure.
int open_listener(std::uint32_t address, std::uint16_t port)
{
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  if (listener < 0) {
    return -1;
  }
  const int reuse = 1;
  // Has to be set before bind; it lets a restarted process take the port again while old
  // connections linger in TIME_WAIT.
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse));
  sockaddr_in bound{};
  bound.sin_family = AF_INET;
  bound.sin_addr.s_addr = htonl(address);
  bound.sin_port = htons(port);
  if (bind(listener, reinterpret_cast<const sockaddr *>(&bound), sizeof(bound)) != 0 ||
    listen(listener, kListenBacklog) != 0)
  {
    // The caller gets only -1 and could not close the descriptor itself.
    close(listener);
    return -1;
  }
  return listener;
}

}  // namespace korvane_padbridge
