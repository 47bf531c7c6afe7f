// The gamepad bridge's request handling: the input is what a client sends on one connection,
// served with one virtual pad plugged in. An answer is nothing at all, or one complete response
// with its three headers in order, a Content-Length that counts the body, and a JSON body that
// parses when it says it is JSON.
#include <SDL.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>

#include "fuzz_support.hpp"
#include "korvane_common/errors.hpp"
#include "korvane_common/json_reader.hpp"
#include "korvane_padbridge/controller_manager.hpp"
#include "korvane_padbridge/http_interface.hpp"

namespace kp = korvane_padbridge;

namespace
{

std::ostringstream & manager_lines()
{
  static std::ostringstream lines;
  return lines;
}

kp::ControllerManager & manager()
{
  static const std::string sysfs = [] {
      const std::string folder = korvane_fuzz::scratch_path("sysfs");
      std::filesystem::create_directories(folder);
      return folder;
    }();
  static kp::ControllerManager instance(sysfs, manager_lines());
  return instance;
}

std::string read_all(int fd)
{
  std::string bytes;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof(buffer));
    if (n <= 0) {
      return bytes;
    }
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
}

void check_answer(const std::string & answer)
{
  if (answer.empty()) {
    return;
  }
  const std::size_t head_end = answer.find("\r\n\r\n");
  FUZZ_CHECK(answer.rfind("HTTP/1.1 ", 0) == 0 && head_end != std::string::npos,
    "not a response: " + answer.substr(0, 80));
  const std::string head = answer.substr(0, head_end + 2);
  const std::string body = answer.substr(head_end + 4);
  const std::size_t type = head.find("\r\nContent-Type: ");
  const std::size_t length = head.find("\r\nContent-Length: ");
  const std::size_t close = head.find("\r\nConnection: close\r\n");
  FUZZ_CHECK(type != std::string::npos && type < length && length < close &&
    close + 21 == head.size(), "headers: " + head);
  const std::size_t value = length + 18;
  FUZZ_CHECK(head.substr(value, head.find("\r\n", value) - value) == std::to_string(body.size()),
    "Content-Length does not count the body: " + head);
  if (head.find("Content-Type: application/json\r\n") != std::string::npos) {
    try {
      (void)korvane_common::parse_json(body);
    } catch (const korvane_common::ValueError & error) {
      korvane_fuzz::property_failed("JSON body does not parse: " + body + ": " + error.what());
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  manager().init_sdl();
  if (!manager().sdl_ready() ||
    SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 6, 15, 1) < 0)
  {
    korvane_fuzz::property_failed(std::string("no SDL with a virtual pad: ") + SDL_GetError());
  }
  manager().pump_events();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t * data, std::size_t size)
{
  int ends[2];
  FUZZ_CHECK(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) == 0, "socketpair");
  if (size > 0) {
    FUZZ_CHECK(::write(ends[0], data, size) == static_cast<ssize_t>(size), "write");
  }
  // The request has been sent: a read finds it at once, or the end instead of a wait.
  ::shutdown(ends[0], SHUT_WR);
  kp::handle_request(ends[1], manager(), std::chrono::milliseconds(100));
  ::close(ends[1]);
  const std::string answer = read_all(ends[0]);
  ::close(ends[0]);
  check_answer(answer);
  manager_lines().str("");
  return 0;
}
