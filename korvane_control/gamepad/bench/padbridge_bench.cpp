// The daemon's loop against a reference loop measured in the same run on the same listener:
// the same 10 ms poll over the listener and the connections it took, every waiting connection
// taken on each pass, one read and one fixed 18-byte answer per connection, with no parsing,
// no SDL and no sysfs. The pad is located in a fake sysfs tree, so the list's objects pay for
// the cached folder check and the battery look-up they make on the robot.
//
// Timed: GET requests sent at once on a fresh connection, each served by one pass of the loop
// on the benchmark's own thread, the processor time of that pass per request. Both loops get
// one connection, with its request, per pass, so that the ratio is the loop's own work and
// not how many requests a load generator gets into one pass (under wrk that moves with the
// machine's load more than with the loop's work). kBlocks blocks of kPerBlock requests of
// each side take turns, and each side keeps its best block: the reference, the list, one
// pad's input, and the list while three clients hold connections without sending anything,
// and while a peer at another address keeps sixteen silent connections open, opening a new
// one whenever one is closed. Bounds: the list and the input at most kListBound and
// kInputBound times the reference, beside the silent clients and beside the peer at most
// kSilentBound times the list alone. Counted: every request answered (the list, or the
// input text) in the one pass after it was sent, kMostPasses, which a request that waited
// behind a silent connection would not be; after each block beside the peer, a client that
// sends 20 ms after connecting needs a place, which one of the peer's connections gives up,
// so the peer must have had connections closed.
//
// Then wrk (2 threads, 8 connections) on the list and the input against the reference loop,
// kRounds rounds of kSeconds in turns: every run without socket errors or answers outside
// 2xx; the requests per second and the loop thread's processor time per request against the
// reference's are printed as figures. Exit status 1 when a bound is missed or a check fails.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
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

constexpr int kBlocks = 9;
constexpr int kPerBlock = 300;
// Measured at 1.61 to 2.04 for the list and 1.26 to 1.53 for the input, on a machine that
// others share, loaded from 8 to 21 (see the README); a pass that burnt its processor time
// twice read 3.79 to 4.21 and 3.01 to 3.26. The loop pumps SDL's events and looks at its
// listen queue on every pass, and the list reads the pad's battery.
constexpr double kListBound = 2.6;
constexpr double kInputBound = 2.1;
// Measured at 0.85 to 1.12 beside the three silent clients and beside the peer.
constexpr double kSilentBound = 1.5;
// A request sent before a pass is read and answered in that pass.
constexpr int kMostPasses = 1;
constexpr int kSilentClients = 3;
constexpr int kSilentPeerConnections = 16;
constexpr std::uint32_t kSilentPeerAddress = 0x7F000002;  // 127.0.0.2
constexpr int kRounds = 3;
constexpr int kSeconds = 3;
constexpr int kThreads = 2;
constexpr int kConnections = 8;

const std::string kFixedAnswer =
  "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 18\r\n"
  "Connection: close\r\n\r\n{\"controllers\":[]}";
const std::string kListStart = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
const std::string kInputStart = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n";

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

// Requests of one side, each answered by passes of a loop on this thread: the most passes
// one took, the processor time of its best block, and whether every answer was right.
struct Passes
{
  int most_passes = 0;
  double best_seconds = 1e300;  // per request, in the best block
  bool all_right = true;
};

using Pass = std::function<void()>;

// One GET of `target` from a fresh connection, sent at once, served by `pass` until its
// answer has come whole; the passes' processor time is added to `seconds`. Whether the
// answer began with `start`.
bool ask_passing(const Pass & pass, std::uint16_t port, const std::string & target,
  const std::string & start, Passes & passes, double & seconds)
{
  const int fd = pad_test::connect_to(port);
  if (fd < 0) {
    return false;
  }
  const std::string request = "GET " + target + " HTTP/1.1\r\n\r\n";
  std::string answer;
  bool ended = false;
  if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
    static_cast<ssize_t>(request.size()))
  {
    int passes_taken = 0;
    // Passes until the answer has come whole; a request never answered ends at 1000.
    while (!ended && passes_taken < 1000) {
      seconds += korvane_bench::processor_seconds(pass);
      ++passes_taken;
      char buffer[4096];
      ssize_t n = 0;
      while ((n = recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT)) > 0) {
        answer.append(buffer, static_cast<std::size_t>(n));
      }
      ended = n == 0;
    }
    passes.most_passes = std::max(passes.most_passes, passes_taken);
  }
  close(fd);
  return ended && answer.rfind(start, 0) == 0;
}

// One block of kPerBlock requests of a side.
void ask_block(const Pass & pass, std::uint16_t port, const std::string & target,
  const std::string & start, Passes & passes)
{
  double seconds = 0.0;
  for (int k = 0; k < kPerBlock; ++k) {
    passes.all_right = ask_passing(pass, port, target, start, passes, seconds) &&
      passes.all_right;
  }
  passes.best_seconds = std::min(passes.best_seconds, seconds / kPerBlock);
}

// Untimed passes until `open` connections are open, so that the closes of a block's clients
// are not counted with the next block's requests.
void settle(korvane_padbridge::HttpServer & server, std::size_t open)
{
  for (int i = 0; i < 1000 && server.open_connections() != open; ++i) {
    server.serve_pass();
  }
}

// Untimed passes for at least `time`.
void pass_for(korvane_padbridge::HttpServer & server, std::chrono::milliseconds time)
{
  const auto end = std::chrono::steady_clock::now() + time;
  while (std::chrono::steady_clock::now() < end) {
    server.serve_pass();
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

struct Sides
{
  Passes reference;
  Passes list;
  Passes input;
  Passes beside_silent;
  Passes beside_peer;
  bool late_answered = true;
  long peer_closed = 0;
};

// The timed sides, in turns; the silent clients stay open for the whole of their blocks,
// whose read limit is far beyond them.
Sides time_passes(int listener, std::uint16_t port, korvane_padbridge::ControllerManager & manager)
{
  Sides sides;
  korvane_padbridge::ConnectionLimits limits;
  limits.read_limit = std::chrono::minutes(10);
  korvane_padbridge::HttpServer server(listener, manager, korvane_padbridge::PeerCheck(),
    limits);
  const Pass daemon_pass = [&server] {server.serve_pass();};
  for (int block = 0; block < kBlocks; ++block) {
    {
      ReferenceLoop loop(listener);
      ask_block([&loop] {loop.pass();}, port, "/controllers", kListStart, sides.reference);
    }
    ask_block(daemon_pass, port, "/controllers", kListStart, sides.list);
    ask_block(daemon_pass, port, "/controllers/0/input", kInputStart, sides.input);

    std::vector<int> silent;
    for (int i = 0; i < kSilentClients; ++i) {
      silent.push_back(pad_test::connect_to(port));
    }
    settle(server, kSilentClients);
    ask_block(daemon_pass, port, "/controllers", kListStart, sides.beside_silent);
    for (const int fd : silent) {
      if (fd >= 0) {
        close(fd);
      }
    }
    settle(server, 0);

    const pad_test::SilentClients peer(port,
      std::vector<std::uint32_t>(kSilentPeerConnections, kSilentPeerAddress));
    // The peer's connections are all held (the places are free for them), and have been
    // silent long enough to be taken for silent ones.
    settle(server, kSilentPeerConnections);
    pass_for(server, korvane_padbridge::kPromptRequest);
    ask_block(daemon_pass, port, "/controllers", kListStart, sides.beside_peer);
    sides.late_answered = ask_late(server, port) && sides.late_answered;
    sides.peer_closed += peer.closed_by_server();
    // Its connections close with it.
  }
  settle(server, 0);
  return sides;
}

bool report_passes(const Sides & sides)
{
  std::printf("GET sent at once on a fresh connection, one pass of the loop per request on one "
    "thread, best of %d blocks of %d taking turns (reference: fixed answer loop)\n", kBlocks,
    kPerBlock);
  std::printf("%-48s %12s %16s\n", "side", "most passes", "us per request");
  const std::vector<std::pair<const char *, const Passes *>> rows = {
    {"reference, /controllers", &sides.reference}, {"/controllers", &sides.list},
    {"/controllers/0/input", &sides.input},
    {"/controllers beside 3 silent clients", &sides.beside_silent},
    {"/controllers beside 16 reopened from 127.0.0.2", &sides.beside_peer}};
  bool right = true;
  int most = 0;
  for (const auto & [label, passes] : rows) {
    std::printf("%-48s %12d %16.2f\n", label, passes->most_passes, passes->best_seconds * 1e6);
    right = right && passes->all_right;
    most = std::max(most, passes->most_passes);
  }
  bool ok = korvane_bench::report_check("every request was answered, with the list or the input",
      right);
  ok &= korvane_bench::report_check("every request was answered in the pass after it was sent",
    most <= kMostPasses);
  ok &= korvane_bench::report_check(
    "a client sending 20 ms after connecting beside the peer was answered", sides.late_answered);
  ok &= korvane_bench::report_check(
    "the silent peer had connections closed and opened again", sides.peer_closed > 0);
  const auto ratio = [right](const Passes & a, const Passes & b) {
      return right ? a.best_seconds / b.best_seconds : 0.0;
    };
  ok &= korvane_bench::report_ratio("/controllers / reference",
    ratio(sides.list, sides.reference), kListBound) && right;
  ok &= korvane_bench::report_ratio("/controllers/0/input / reference",
    ratio(sides.input, sides.reference), kInputBound) && right;
  ok &= korvane_bench::report_ratio("beside 3 silent clients / alone",
    ratio(sides.beside_silent, sides.list), kSilentBound) && right;
  ok &= korvane_bench::report_ratio("beside the silent peer / alone",
    ratio(sides.beside_peer, sides.list), kSilentBound) && right;
  return ok;
}

struct Rate
{
  double requests_per_second = 0.0;
  double seconds_per_request = 1e300;  // processor time of the loop's thread
  bool clean = true;  // wrk finished, with answers, no socket errors and none outside 2xx
};

// What wrk reaches while `pass` runs in a loop of its own thread, and that thread's processor
// time per request, kept in `best` with the best of the earlier rounds.
void rate_of(const std::string & wrk, const std::string & url, const Pass & pass, Rate & best)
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
  best.requests_per_second = std::max(best.requests_per_second, report.requests_per_second);
  if (clean) {
    best.seconds_per_request = std::min(best.seconds_per_request, loop_seconds / report.requests);
  }
  best.clean = best.clean && clean;
}

bool run_wrk_rounds(const std::string & wrk, int listener, std::uint16_t port,
  korvane_padbridge::ControllerManager & manager)
{
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  Rate list;
  Rate input;
  Rate reference;
  for (int round = 0; round < kRounds; ++round) {
    {
      korvane_padbridge::HttpServer server(listener, manager);
      const Pass daemon_pass = [&server] {server.serve_pass();};
      rate_of(wrk, base + "/controllers", daemon_pass, list);
      rate_of(wrk, base + "/controllers/0/input", daemon_pass, input);
    }
    ReferenceLoop loop(listener);
    rate_of(wrk, base + "/controllers", [&loop] {loop.pass();}, reference);
  }
  std::printf("\nwrk -t%d -c%d -d%ds, best of %d rounds in turns (reference: fixed answer loop)\n",
    kThreads, kConnections, kSeconds, kRounds);
  std::printf("%-22s %14s %14s %16s %16s\n", "route", "requests/s", "reference", "us per request",
    "reference");
  bool ok = korvane_bench::report_check("wrk answered the reference loop without errors",
      reference.clean);
  for (const auto & [route, rate] : {std::pair<const char *, Rate>{"/controllers", list},
      {"/controllers/0/input", input}})
  {
    std::printf("%-22s %14.0f %14.0f %16.2f %16.2f\n", route, rate.requests_per_second,
      reference.requests_per_second, rate.seconds_per_request * 1e6,
      reference.seconds_per_request * 1e6);
    ok &= korvane_bench::report_check(
      (std::string("wrk answered ") + route + " without errors").c_str(), rate.clean);
    if (rate.clean && reference.clean) {
      korvane_bench::report_figure(
        (std::string(route) + " under wrk, processor time / reference").c_str(),
        rate.seconds_per_request / reference.seconds_per_request,
        "requests per pass move with the load");
    }
  }
  return ok;
}

// The manager with one virtual pad, located in `sysfs`; false when that cannot be made.
bool connect_pad(korvane_padbridge::ControllerManager & manager, pad_test::FakeSysfs & sysfs)
{
  manager.init_sdl();
  if (!manager.sdl_ready() ||
    SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 6, 21, 0) < 0)
  {
    std::fprintf(stderr, "no virtual pad: %s\n", SDL_GetError());
    return false;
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
    return false;
  }
  return true;
}

}  // namespace

int main()
{
  korvane_bench::report_title("padbridge_bench",
    "the loop's processor time per request against a reference loop, alone and beside silent "
    "clients; wrk's requests per second");
  const std::optional<std::string> wrk = pad_test::find_on_path("wrk");
  if (!wrk) {
    std::fprintf(stderr, "wrk is not installed (tools/deps.sh installs it)\n");
    return 1;
  }
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  pad_test::FakeSysfs sysfs;
  std::ostringstream lines;
  korvane_padbridge::ControllerManager manager(sysfs.root(), lines);
  if (!connect_pad(manager, sysfs)) {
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

  bool ok = report_passes(time_passes(listener, port, manager));
  ok &= run_wrk_rounds(*wrk, listener, port, manager);
  close(listener);
  manager.close_all();
  return ok ? 0 : 1;
}
