// The daemon's loop under wrk (2 threads, 8 connections) on the list and on one pad's input,
// against a reference loop measured in the same run on the same listener: the same 10 ms
// select, one read and one fixed 18-byte answer per connection, with no parsing, no SDL and
// no sysfs. The three take turns, kRounds rounds of kSeconds each, and each keeps its best
// round. The loop's own cost is the processor time of its thread per request answered: the
// requests per second that wrk reaches (printed) are mostly those of wrk and the kernel, which
// share the machine with the loop, and drop with the machine's other load more than with the
// loop's work. The pad is located in a fake sysfs tree, so the list's objects pay for the
// cached folder check and the battery look-up they make on the robot. Bound: at most
// kCostBound times the reference's processor time per request on both routes, every wrk run
// without socket errors or answers outside 2xx.
//
// Then the time from connecting to the end of the answer of GET /controllers while three
// clients hold connections without sending anything, and while a peer at another address
// keeps sixteen silent connections open, opening a new one whenever one is closed, against
// the same time with no such client: kAnswerBlocks rounds in which a block of kAnswersPerBlock
// requests of each of the three takes its turn, and the median of each one's requests. Bounds:
// at most kSilentBound times the quiet answer beside the three silent clients and kPeerBound
// beside the silent peer (an answer that waits one pass of the loop's 10 ms select behind a
// silent connection is some fifty times the quiet one). After each block beside the peer, an
// untimed client sends its request 20 ms after connecting: it needs a place, which one of the
// peer's connections gives up, so the peer must have had connections closed and opened again
// (exit status 1 when a bound is missed, or when an answer is not the list).
#include <netinet/in.h>
#include <poll.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_report.hpp"
#include "processor_clock.hpp"
#include "fake_sysfs.hpp"
#include "korvane_padbridge/controller_manager.hpp"
#include "korvane_padbridge/http_interface.hpp"
#include "korvane_padbridge/http_server.hpp"
#include "loopback_clients.hpp"
#include "wrk_run.hpp"

namespace
{

constexpr int kRounds = 5;
constexpr int kSeconds = 3;
// Measured at 0.9 to 2.5 on both routes, best of kRounds rounds: the loop's poll, accept,
// read, write and close are most of it, and the kernel's share of them moves with the machine's
// other load.
constexpr double kCostBound = 3.5;
constexpr int kThreads = 2;
constexpr int kConnections = 8;
constexpr int kAnswerBlocks = 7;
constexpr int kAnswersPerBlock = 5;
constexpr int kSilentClients = 3;
// Measured at 0.55 to 1.9 beside the silent clients and 0.7 to 4.0 beside the silent peer,
// whose connections the loop closes and takes again while it answers.
constexpr double kSilentBound = 3.0;
constexpr int kSilentPeerConnections = 16;
constexpr double kPeerBound = 8.0;
constexpr std::uint32_t kSilentPeerAddress = 0x7F000002;  // 127.0.0.2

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

struct Rate
{
  double requests_per_second = 0.0;
  double seconds_per_request = 0.0;  // processor time of the loop's thread
  bool clean = false;  // wrk finished, with answers, no socket errors and none outside 2xx
};

// What wrk reaches while `pass` runs in a loop of its own thread, and that thread's processor
// time per request.
Rate rate_of(const std::string & wrk, const std::string & url, const std::function<void()> & pass)
{
  std::atomic<bool> stop{false};
  double loop_seconds = 0.0;
  std::thread loop([&] {
      loop_seconds = korvane_bench::processor_seconds([&] {
          while (!stop) {
            pass();
          }
        });
    });
  const pad_test::WrkReport report = pad_test::run_wrk(wrk, url, kThreads, kConnections, kSeconds);
  stop = true;
  loop.join();
  const bool clean = report.finished && !report.socket_errors && report.non_2xx == 0 &&
    report.requests > 0.0;
  if (!clean) {
    std::fprintf(stderr, "wrk on %s:\n%s\n", url.c_str(), report.output.c_str());
  }
  return {report.requests_per_second, clean ? loop_seconds / report.requests : 0.0, clean};
}

// Milliseconds from connecting to the end of the answer of one list request, sent `delay`
// after connecting; negative when the answer was not the list.
double answer_ms(std::uint16_t port, std::chrono::milliseconds delay = std::chrono::milliseconds(0))
{
  const auto begin = std::chrono::steady_clock::now();
  const int fd = pad_test::connect_to(port);
  if (fd < 0) {
    return -1.0;
  }
  std::this_thread::sleep_for(delay);
  const std::string request = "GET /controllers HTTP/1.1\r\n\r\n";
  std::string answer;
  if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
    static_cast<ssize_t>(request.size()))
  {
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 30000) <= 0) {
        break;
      }
      char buffer[4096];
      const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
      if (n <= 0) {
        break;
      }
      answer.append(buffer, static_cast<std::size_t>(n));
    }
  }
  close(fd);
  const double ms =
    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
  return answer.rfind("HTTP/1.1 200 OK\r\n", 0) == 0 &&
         answer.find("{\"controllers\":[") != std::string::npos ? ms : -1.0;
}

// The answer times of kAnswersPerBlock requests, added to `times`; whether every answer was
// the list.
bool answer_block(std::uint16_t port, std::vector<double> & times)
{
  for (int k = 0; k < kAnswersPerBlock; ++k) {
    const double ms = answer_ms(port);
    if (ms < 0.0) {
      return false;
    }
    times.push_back(ms);
  }
  return true;
}

double median(std::vector<double> times)
{
  std::sort(times.begin(), times.end());
  return times.empty() ? -1.0 : times[times.size() / 2];
}

}  // namespace

int main()
{
  korvane_bench::report_title("padbridge_bench",
    "the loop's processor time per request under wrk against a fixed-answer loop; answer time "
    "beside silent clients");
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
  const std::uint16_t port = ntohs(address.sin_port);
  const std::string base = "http://127.0.0.1:" + std::to_string(port);

  // Each route's best round, and whether every round of it was clean.
  Rate list{0.0, 1e300, true};
  Rate input{0.0, 1e300, true};
  Rate reference{0.0, 1e300, true};
  const auto keep_best = [](Rate & best, const Rate & round) {
      best.requests_per_second = std::max(best.requests_per_second, round.requests_per_second);
      if (round.clean) {
        best.seconds_per_request = std::min(best.seconds_per_request, round.seconds_per_request);
      }
      best.clean = best.clean && round.clean;
    };
  for (int round = 0; round < kRounds; ++round) {
    {
      korvane_padbridge::HttpServer server(listener, manager);
      const auto daemon_pass = [&] {server.serve_pass();};
      keep_best(list, rate_of(*wrk, base + "/controllers", daemon_pass));
      keep_best(input, rate_of(*wrk, base + "/controllers/0/input", daemon_pass));
    }
    keep_best(reference, rate_of(*wrk, base + "/controllers", [&] {reference_pass(listener);}));
  }

  // The silent clients stay open for the whole measurement: their read limit is far beyond it.
  std::vector<double> quiet;
  std::vector<double> beside_silent;
  std::vector<double> beside_peer;
  bool answered = true;
  int peer_reopened = 0;
  {
    korvane_padbridge::HttpServer server(listener, manager, korvane_padbridge::PeerCheck(),
      std::chrono::minutes(10));
    std::atomic<bool> stop{false};
    std::thread loop([&] {
        while (!stop) {
          server.serve_pass();
        }
      });
    for (int block = 0; block < kAnswerBlocks; ++block) {
      answered &= answer_block(port, quiet);
      std::vector<int> silent;
      for (int i = 0; i < kSilentClients; ++i) {
        silent.push_back(pad_test::connect_to(port));
      }
      // Taken by the loop before the first timed request.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      answered &= answer_block(port, beside_silent);
      for (const int fd : silent) {
        if (fd >= 0) {
          close(fd);
        }
      }
      const pad_test::ReopeningSilentClients peer(port,
        std::vector<std::uint32_t>(kSilentPeerConnections, kSilentPeerAddress));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      answered &= answer_block(port, beside_peer);
      // Untimed: a client that sends only after a while needs a place, which one of the
      // peer's connections gives up.
      answered &= answer_ms(port, std::chrono::milliseconds(20)) >= 0.0;
      peer_reopened += peer.reopened();
    }
    stop = true;
    loop.join();
  }
  close(listener);

  std::printf("wrk -t%d -c%d -d%ds, best of %d rounds in turns (reference: fixed answer loop)\n",
    kThreads, kConnections, kSeconds, kRounds);
  std::printf("%-22s %14s %14s %16s %16s\n", "route", "requests/s", "reference", "us per request",
    "reference");
  bool ok = true;
  for (const auto & [route, rate] : {std::pair<const char *, Rate>{"/controllers", list},
      {"/controllers/0/input", input}})
  {
    std::printf("%-22s %14.0f %14.0f %16.2f %16.2f\n", route, rate.requests_per_second,
      reference.requests_per_second, rate.seconds_per_request * 1e6,
      reference.seconds_per_request * 1e6);
    ok &= korvane_bench::report_check(
      (std::string("wrk answered ") + route + " without errors").c_str(), rate.clean);
    const bool measured = rate.clean && reference.clean;
    ok &= korvane_bench::report_ratio(
      (std::string(route) + ", processor time per request / reference").c_str(),
      measured ? rate.seconds_per_request / reference.seconds_per_request : 0.0, kCostBound) &&
      measured;
  }
  ok &= korvane_bench::report_check("wrk answered the reference loop without errors",
    reference.clean);

  const double quiet_ms = median(quiet);
  const double beside_silent_ms = median(beside_silent);
  const double beside_peer_ms = median(beside_peer);
  std::printf("\nGET /controllers, connect to end of answer, median of %d in %d blocks taking "
    "turns (reference: no silent client)\n", kAnswerBlocks * kAnswersPerBlock, kAnswerBlocks);
  std::printf("%-34s %12s %12s\n", "silent clients", "answer ms", "reference");
  std::printf("%-34d %12.3f %12.3f\n", kSilentClients, beside_silent_ms, quiet_ms);
  std::printf("%-34s %12.3f %12.3f\n", "16 reopened from 127.0.0.2", beside_peer_ms, quiet_ms);
  manager.close_all();
  ok &= korvane_bench::report_check("every timed request was answered with the list", answered);
  ok &= korvane_bench::report_check(
    "the silent peer had connections closed and opened again", peer_reopened > 0);
  const bool timed = answered && quiet_ms > 0.0;
  ok &= korvane_bench::report_ratio("answer beside 3 silent clients / quiet answer",
    timed ? beside_silent_ms / quiet_ms : 0.0, kSilentBound) && timed;
  ok &= korvane_bench::report_ratio("answer beside the silent peer / quiet answer",
    timed ? beside_peer_ms / quiet_ms : 0.0, kPeerBound) && timed;
  return ok ? 0 : 1;
}
