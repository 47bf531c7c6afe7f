// Requests per second of the daemon's loop under wrk (2 threads, 8 connections, 10 s) on the
// list and on one pad's input, against a reference loop measured in the same run on the same
// listener: the same 10 ms select, one read and one fixed 18-byte answer per connection, with
// no parsing, no SDL and no sysfs. The pad is located in a fake sysfs tree, so the list's
// objects pay for the cached folder check and the battery look-up they make on the robot.
// Target: at least 0.5 of the reference on both routes.
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "fake_sysfs.hpp"
#include "korvane_padbridge/controller_manager.hpp"
#include "korvane_padbridge/http_interface.hpp"
#include "wrk_run.hpp"

namespace
{

constexpr int kSeconds = 10;
constexpr int kThreads = 2;
constexpr int kConnections = 8;

const std::string kFixedAnswer =
  "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 18\r\n"
  "Connection: close\r\n\r\n{\"controllers\":[]}";

// One pass of the reference loop.
void reference_pass(int listener)
{
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(listener, &readable);
  timeval wait{0, 10000};
  if (select(listener + 1, &readable, nullptr, nullptr, &wait) <= 0) {
    return;
  }
  const int connection = accept(listener, nullptr, nullptr);
  if (connection < 0) {
    return;
  }
  char buffer[4096];
  if (recv(connection, buffer, sizeof(buffer) - 1, 0) > 0) {
    send(connection, kFixedAnswer.data(), kFixedAnswer.size(), MSG_NOSIGNAL);
  }
  close(connection);
}

// Requests per second wrk reaches while `pass` runs in a loop of its own.
double rate_of(const std::string & wrk, const std::string & url, const std::function<void()> & pass)
{
  std::atomic<bool> stop{false};
  std::thread loop([&] {
      while (!stop) {
        pass();
      }
    });
  const pad_test::WrkReport report = pad_test::run_wrk(wrk, url, kThreads, kConnections, kSeconds);
  stop = true;
  loop.join();
  if (!report.finished || report.socket_errors || report.non_2xx != 0) {
    std::fprintf(stderr, "wrk on %s:\n%s\n", url.c_str(), report.output.c_str());
  }
  return report.requests_per_second;
}

}  // namespace

int main()
{
  const std::optional<std::string> wrk = pad_test::find_on_path("wrk");
  if (!wrk) {
    std::fprintf(stderr, "wrk is not installed (tools/deps.sh installs it)\n");
    return 1;
  }
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  pad_test::FakeSysfs sysfs;
  std::ostringstream lines;
  korvane_padbridge::ControllerManager manager(sysfs.root(), lines);
  manager.init_sdl();
  if (!manager.sdl_ready() ||
    SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 6, 21, 0) < 0)
  {
    std::fprintf(stderr, "no virtual pad: %s\n", SDL_GetError());
    return 1;
  }
  manager.pump_events();
  const korvane_padbridge::ControllerSlot & slot = manager.slots().at(0);
  pad_test::InputDevice device;
  device.name = slot.name;
  device.vendor = pad_test::hex4(SDL_JoystickGetVendor(slot.joystick));
  device.product = pad_test::hex4(SDL_JoystickGetProduct(slot.joystick));
  device.uniq = "AA:BB:CC:DD:EE:FF";
  sysfs.add(device);
  if (manager.mac_of(0).empty()) {
    std::fprintf(stderr, "the pad was not located in the fake sysfs\n");
    return 1;
  }

  const int listener = korvane_padbridge::open_listener(INADDR_LOOPBACK, 0);
  sockaddr_in address{};
  socklen_t length = sizeof(address);
  if (listener < 0 || getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
    std::fprintf(stderr, "no listener\n");
    return 1;
  }
  const std::string base = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));

  const auto daemon_pass = [&] {korvane_padbridge::serve_pass(listener, manager);};
  const double list = rate_of(*wrk, base + "/controllers", daemon_pass);
  const double input = rate_of(*wrk, base + "/controllers/0/input", daemon_pass);
  const double reference = rate_of(*wrk, base + "/controllers", [&] {reference_pass(listener);});
  close(listener);

  std::printf("wrk -t%d -c%d -d%ds, requests per second (reference: fixed answer loop)\n",
    kThreads, kConnections, kSeconds);
  std::printf("%-22s %12s %12s %7s\n", "route", "padbridge", "reference", "ratio");
  for (const auto & [route, rate] : {std::pair<const char *, double>{"/controllers", list},
      {"/controllers/0/input", input}})
  {
    std::printf("%-22s %12.0f %12.0f %7.2f\n", route, rate, reference,
      reference > 0.0 ? rate / reference : 0.0);
  }
  std::printf("target: ratio >= 0.50\n");
  manager.close_all();
  return 0;
}
