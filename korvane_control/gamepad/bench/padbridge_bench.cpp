// The daemon's loop under wrk (2 threads, 8 connections) on the list and on one pad's input,
// against a reference loop measured in the same run on the same listener: the same 10 ms
// poll over the listener and the connections it took, every waiting connection taken on each
// pass, one read and one fixed 18-byte answer per connection, with no parsing, no SDL and no
// sysfs. The three take turns, kRounds rounds of kSeconds each, and each keeps its best round.
// The loop's cost is the processor time of its thread per request answered: the requests per
// second that wrk reaches (printed) are mostly those of wrk and the kernel, which share the
// machine with the loop, and drop with the machine's other load more than with the loop's
// work. The pad is located in a fake sysfs tree, so the list's objects pay for the cached
// folder check and the battery look-up they make on the robot. Bound: at most kCostBound
// times the reference's processor time per request on both routes, every wrk run without
// socket errors or answers outside 2xx.
//
// Then the loop is driven pass by pass on the benchmark's own thread, for GET /controllers
// sent at once on a fresh connection: with no other client, while three clients hold
// connections without sending anything, and while a peer at another address keeps sixteen
// silent connections open, opening a new one whenever one is closed. kBlocks blocks of
// kPerBlock requests of each take turns. Counted: the passes from the request to its answer,
// at most kMostPasses (a request that waited behind a silent connection would take more), and
// every answer the list. Timed: the processor time of those passes per request, beside the
// silent clients and beside the peer against the quiet one, at most kSilentBound. After each
// block beside the peer, a client that sends 20 ms after connecting needs a place, which one
// of the peer's connections gives up: the peer must have had connections closed (exit status
// 1 when a bound is missed or a check fails).
#include <netinet/in.h>
#include <poll.h>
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
// Measured at 1.2 to 1.6 on both routes, best of kRounds rounds (see the README): the loop's
// poll, accept, read, write and close are most of it, and weigh the same in the reference.
constexpr double kCostBound = 2.2;
constexpr int kThreads = 2;
constexpr int kConnections = 8;
constexpr int kBlocks = 7;
constexpr int kPerBlock = 20;
constexpr int kSilentClients = 3;
constexpr int kSilentPeerConnections = 16;
constexpr std::uint32_t kSilentPeerAddress = 0x7F000002;  // 127.0.0.2
// A request sent before a pass is read and answered in that pass.
constexpr int kMostPasses = 1;
// Measured at 1.0 to 1.3 beside the silent clients and beside the peer.
constexpr double kSilentBound = 2.0;

const std::string kFixedAnswer =
  "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 18\r\n"
  "Connection: close\r\n\r\n{\"controllers\":[]}";

// The reference loop: the daemon's poll over the listener and the connections it holds, each
// pass taking every waiting connection, answering each request with the fixed list.
class ReferenceLoop
{
public:
  explicit ReferenceLoop(int listener) : listener_(listener) {}
  ~ReferenceLoop()
  {
    for (const int fd : held_) {
      close(fd);
    }
  }
  ReferenceLoop(const ReferenceLoop &) = delete;
  ReferenceLoop & operator=(const ReferenceLoop &) = delete;

  void pass()
  {
    watched_.assign(1, {listener_, POLLIN, 0});
    for (const int fd : held_) {
      watched_.push_back({fd, POLLIN, 0});
    }
    if (poll(watched_.data(), watched_.size(), 10) <= 0) {
      return;
    }
    std::size_t kept = 0;
    for (std::size_t i = 0; i < held_.size(); ++i) {
      if (watched_[i + 1].revents == 0 || !answer(held_[i])) {
        held_[kept++] = held_[i];
      }
    }
    held_.resize(kept);
    for (int taken = 0; taken < korvane_padbridge::kListenBacklog; ++taken) {
      const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        return;
      }
      if (!answer(fd)) {
        held_.push_back(fd);
      }
    }
  }

private:
  // Answers and closes `fd` when its request has come; false when nothing has.
  static bool answer(int fd)
  {
    char buffer[korvane_padbridge::kRequestBytes];
    const ssize_t received = recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
    if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return false;
    }
    if (received > 0) {
      send(fd, kFixedAnswer.data(), kFixedAnswer.size(), MSG_NOSIGNAL);
    }
    close(fd);
    return true;
  }

  int listener_;
  std::vector<int> held_;
  std::vector<pollfd> watched_;
};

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

// Requests answered by passes of the loop on this thread: how many passes each took at most,
// the passes' processor time, and whether every answer was the list.
struct Passes
{
  int requests = 0;
  int most_passes = 0;
  double seconds = 0.0;
  bool all_lists = true;

  double seconds_per_request() const {return requests > 0 ? seconds / requests : 0.0;}
};

// One GET /controllers from a fresh connection, sent at once, served by passes of `server`
// on this thread until its answer has come whole; false when it did not come as the list.
bool ask_passing(korvane_padbridge::HttpServer & server, std::uint16_t port, Passes & passes)
{
  const int fd = pad_test::connect_to(port);
  if (fd < 0) {
    return false;
  }
  const std::string request = "GET /controllers HTTP/1.1\r\n\r\n";
  std::string answer;
  bool ended = false;
  if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
    static_cast<ssize_t>(request.size()))
  {
    int passes_taken = 0;
    // Passes until the answer has come whole; a request never answered ends at 1000.
    while (!ended && passes_taken < 1000) {
      passes.seconds += korvane_bench::processor_seconds([&server] {server.serve_pass();});
      ++passes_taken;
      char buffer[4096];
      ssize_t n = 0;
      while ((n = recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT)) > 0) {
        answer.append(buffer, static_cast<std::size_t>(n));
      }
      ended = n == 0;
    }
    ++passes.requests;
    passes.most_passes = std::max(passes.most_passes, passes_taken);
  }
  close(fd);
  return ended && answer.rfind("HTTP/1.1 200 OK\r\n", 0) == 0 &&
         answer.find("{\"controllers\":[") != std::string::npos;
}

void ask_block(korvane_padbridge::HttpServer & server, std::uint16_t port, Passes & passes)
{
  for (int k = 0; k < kPerBlock; ++k) {
    passes.all_lists &= ask_passing(server, port, passes);
  }
}

// One request that needs a place: sent 20 ms after connecting, the loop passing meanwhile;
// whether it was answered with the list.
bool ask_late(korvane_padbridge::HttpServer & server, std::uint16_t port)
{
  std::atomic<bool> asked{false};
  bool answered = false;
  std::thread client([&] {
      answered = pad_test::ask_for_the_list(port, std::chrono::milliseconds(20)).outcome ==
      pad_test::Asked::answered;
      asked = true;
    });
  while (!asked) {
    server.serve_pass();
  }
  client.join();
  return answered;
}

}  // namespace

int main()
{
  korvane_bench::report_title("padbridge_bench",
    "the loop's processor time per request under wrk against a reference loop; passes and "
    "processor time per request beside silent clients");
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
    ReferenceLoop loop(listener);
    keep_best(reference, rate_of(*wrk, base + "/controllers", [&] {loop.pass();}));
  }

  // The silent clients stay open for the whole measurement: their read limit is far beyond it.
  Passes quiet;
  Passes beside_silent;
  Passes beside_peer;
  bool late_answered = true;
  long peer_closed = 0;
  {
    korvane_padbridge::ConnectionLimits limits;
    limits.read_limit = std::chrono::minutes(10);
    korvane_padbridge::HttpServer server(listener, manager, korvane_padbridge::PeerCheck(),
      limits);
    for (int block = 0; block < kBlocks; ++block) {
      ask_block(server, port, quiet);
      std::vector<int> silent;
      for (int i = 0; i < kSilentClients; ++i) {
        silent.push_back(pad_test::connect_to(port));
      }
      server.serve_pass();  // takes them
      ask_block(server, port, beside_silent);
      for (const int fd : silent) {
        if (fd >= 0) {
          close(fd);
        }
      }
      const pad_test::SilentClients peer(port,
        std::vector<std::uint32_t>(kSilentPeerConnections, kSilentPeerAddress));
      // Until they are all held: the places are free for them.
      for (int i = 0; i < 1000 && server.open_connections() < kSilentPeerConnections; ++i) {
        server.serve_pass();
      }
      ask_block(server, port, beside_peer);
      late_answered &= ask_late(server, port);
      peer_closed += peer.closed_by_server();
    }
  }
  close(listener);
  manager.close_all();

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

  std::printf("\nGET /controllers sent at once, passes of the loop on one thread, %d requests "
    "each in %d blocks taking turns (reference: no other client)\n", kBlocks * kPerBlock,
    kBlocks);
  std::printf("%-34s %14s %16s\n", "beside", "most passes", "us per request");
  for (const auto & [label, passes] : {std::pair<const char *, const Passes &>{"nothing", quiet},
      {"3 silent clients", beside_silent}, {"16 reopened from 127.0.0.2", beside_peer}})
  {
    std::printf("%-34s %14d %16.2f\n", label, passes.most_passes,
      passes.seconds_per_request() * 1e6);
  }
  const bool all_lists = quiet.all_lists && beside_silent.all_lists && beside_peer.all_lists;
  ok &= korvane_bench::report_check("every request was answered with the list", all_lists);
  ok &= korvane_bench::report_check("every request was answered in the pass after it was sent",
    std::max({quiet.most_passes, beside_silent.most_passes, beside_peer.most_passes}) <=
    kMostPasses);
  ok &= korvane_bench::report_check(
    "a client sending 20 ms after connecting beside the peer was answered", late_answered);
  ok &= korvane_bench::report_check(
    "the silent peer had connections closed and opened again", peer_closed > 0);
  const double quiet_seconds = quiet.seconds_per_request();
  const bool timed = all_lists && quiet_seconds > 0.0;
  ok &= korvane_bench::report_ratio("processor time beside 3 silent clients / quiet",
    timed ? beside_silent.seconds_per_request() / quiet_seconds : 0.0, kSilentBound) && timed;
  ok &= korvane_bench::report_ratio("processor time beside the silent peer / quiet",
    timed ? beside_peer.seconds_per_request() / quiet_seconds : 0.0, kSilentBound) && timed;
  return ok ? 0 : 1;
}
