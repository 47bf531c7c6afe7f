// The daemon's loop, with its own limits, beside hostile peers on loopback addresses: silent
// connections that are opened again whenever they are closed, from one address, a few or
// two hundred and forty. A client on 127.0.0.1 that sends what it came for is answered, its
// connects are not turned away by a full listen queue, and the loop holds no more file
// descriptors than the daemon may.
#include <chrono>
#include <cstdint>
#include <iostream>
#include <ostream>
#include <string>
#include <vector>

#include "korvane_padbridge/http_server.hpp"
#include "loopback_fixture.hpp"
#include "wait_until.hpp"

namespace pad_test
{
namespace
{

using namespace std::chrono_literals;

// What became of a client's requests, each asked for after a fresh connect.
struct Tally
{
  int asked = 0;
  int answered = 0;
  int closed_unanswered = 0;  // having sent within the grace, which the server must answer
  // Closed unanswered having sent after the young connection's grace: a busy machine let the
  // client sleep past it, and the server may then give its place to a newcomer.
  int closed_sent_late = 0;
  int no_end = 0;  // neither answered nor closed within 5 s
  int no_connection = 0;
  int slow_connects = 0;  // 100 ms or more: a connect the kernel turned away and retried
  std::chrono::steady_clock::duration slowest_connect{};
};

std::ostream & operator<<(std::ostream & out, const Tally & t)
{
  return out << t.asked << " asked: " << t.answered << " answered, " << t.closed_unanswered <<
         " closed unanswered, " << t.closed_sent_late << " closed having sent after the grace, " <<
         t.no_end << " without an end, " << t.no_connection <<
         " not connected, " << t.slow_connects << " connects of 100 ms or more (slowest " <<
         std::chrono::duration<double, std::milli>(t.slowest_connect).count() << " ms)";
}

class Attacks : public Loopback
{
protected:
  // Serves with the daemon's limits while silent connections from `sources` (4 threads of
  // them) are kept open; once the server has closed `under_way` of them, so that the attack
  // is under way, a client asks for the list `delay` after each connect, `asks` times or for
  // `time`.
  Tally serve_beside(const std::vector<std::uint32_t> & sources, std::chrono::milliseconds delay,
    int asks, std::chrono::milliseconds time = 0ms, long under_way = 1)
  {
    serve_with(ConnectionLimits());
    Tally tally;
    ServingThread serving(*server, port);
    {
      const SilentClients silent(port, sources, 4);
      EXPECT_TRUE(korvane_control::testing::wait_until(
          [&] {return silent.closed_by_server() >= under_way;}, 60s))
        << "the server closed " << silent.closed_by_server() << " of the silent connections";
      const auto end = std::chrono::steady_clock::now() + time;
      while (tally.asked < asks || std::chrono::steady_clock::now() < end) {
        const Asked asked = ask_for_the_list(port, delay);
        ++tally.asked;
        tally.answered += asked.outcome == Asked::answered ? 1 : 0;
        if (asked.outcome == Asked::closed_unanswered) {
          // The server counts a connection's age from its accept, after the connect began: a
          // request sent within the grace of that start came within it for the server.
          const bool late = asked.sent_after >= korvane_padbridge::kYoungConnectionGrace;
          (late ? tally.closed_sent_late : tally.closed_unanswered) += 1;
        }
        tally.no_end += asked.outcome == Asked::no_end ? 1 : 0;
        tally.no_connection += asked.outcome == Asked::no_connection ? 1 : 0;
        tally.slow_connects += asked.connect_time >= 100ms ? 1 : 0;
        tally.slowest_connect = std::max(tally.slowest_connect, asked.connect_time);
      }
    }
    serving.stop();
    EXPECT_LE(serving.most_daemon_fds(), kDaemonFdBound);
    // The figures of the row, for the record of a series of runs.
    std::cout << "[ tally    ] " << tally << ", at most " << serving.most_daemon_fds() <<
      " fds\n";
    return tally;
  }
};

TEST_F(Attacks, ClientIsAnsweredBesideTwoSilentSocketsOfEachOfTwoHundredFortyAddresses)
{
  // Two silent connections from each of 127.0.0.10 to 127.0.0.249, every handshake not done
  // in 200 ms and every socket the server closes replaced at once, for 10 s. The client starts
  // once the server has closed each of them four times over: a flood's first moments, when
  // its many addresses have had nothing closed yet and are within their shares, may turn a
  // client away.
  const std::vector<std::uint32_t> flood = loopback_range(0x7F00000A, 240, 2);
  const long under_way = 4 * static_cast<long>(flood.size());
  struct Case
  {
    const char * label;
    std::chrono::milliseconds delay;
  };
  for (const Case & c : {Case{"sending 20 ms after connecting", 20ms},
      Case{"sending at once", 0ms}, Case{"sending 200 ms after connecting", 200ms}})
  {
    SCOPED_TRACE(c.label);
    const Tally tally = serve_beside(flood, c.delay, 0, 10s, under_way);
    EXPECT_GE(tally.answered, 0.95 * tally.asked) << tally;
    EXPECT_EQ(tally.closed_unanswered, 0) << tally;
    EXPECT_EQ(tally.slow_connects, 0) << tally;
  }
}

TEST_F(Attacks, ClientIsAnsweredBesideOneSilentSocketOfEachOfSixteenAddresses)
{
  // One silent connection from each of 127.0.0.10 to 127.0.0.25, opened again when closed.
  const std::vector<std::uint32_t> silent = loopback_range(0x7F00000A, 16);
  for (const auto delay : {2ms, 20ms, 200ms}) {
    SCOPED_TRACE(std::to_string(delay.count()) + " ms after connecting");
    const Tally tally = serve_beside(silent, delay, 20);
    EXPECT_EQ(tally.answered, tally.asked) << tally;
  }
}

TEST_F(Attacks, ImmediateClientIsAnsweredBesidePeersHoldingMoreThanTheirShares)
{
  // Four silent connections from each of five addresses, more than the places, for 10 s; and
  // one peer holding 16, 17 or 50.
  struct Case
  {
    const char * label;
    std::vector<std::uint32_t> sources;
    std::chrono::milliseconds time;
  };
  for (const Case & c : {
      Case{"4 from each of 127.0.0.30 to .34", loopback_range(0x7F00001E, 5, 4), 10s},
      Case{"16 from 127.0.0.2", loopback_range(0x7F000002, 1, 16), 2s},
      Case{"17 from 127.0.0.2", loopback_range(0x7F000002, 1, 17), 2s},
      Case{"50 from 127.0.0.2", loopback_range(0x7F000002, 1, 50), 2s}})
  {
    SCOPED_TRACE(c.label);
    const Tally tally = serve_beside(c.sources, 0ms, 1, c.time);
    EXPECT_EQ(tally.answered, tally.asked) << tally;
  }
}

}  // namespace
}  // namespace pad_test
