// The HTTP/1.1 front of the gamepad bridge: one listening TCP socket, one request per
// connection, answered from the controller manager's slots on the daemon's single thread.
//
// Written on raw POSIX sockets rather than an HTTP library because the wire behaviour is fixed
// byte for byte and no library gives it: a request is one read of at most 4095 bytes; a read
// without "\r\n" or a request line with fewer than two spaces gets no answer at all (a library
// answers 400); the target is neither percent-decoded nor has "+" turned into a space; HEAD
// and POST get 405 (libraries serve HEAD through GET); every answer carries exactly three
// headers in a fixed order; and each connection is served to its end on the thread that owns
// SDL, between two event pumps.
#pragma once

#include <SDL.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "korvane_padbridge/controller_manager.hpp"

namespace korvane_padbridge
{

/// The daemon's TCP port, on every IPv4 interface.
constexpr std::uint16_t kHttpPort = 4000;
/// Connections the kernel queues until the loop takes them: enough that a burst of clients
/// connecting at once is not turned away, and that a queue the loop takes down at a quarter
/// of this (see HttpServer) does not fill before the next pass.
constexpr int kListenBacklog = 512;
/// How long one pass of the loop waits for a connection or a request before pumping SDL's
/// events again.
constexpr std::chrono::milliseconds kPassWait{10};
/// The one read of a request takes at most this many bytes; the rest is never read.
constexpr std::size_t kRequestBytes = 4095;
/// How long a connection may take to deliver its request before it is closed unanswered.
constexpr std::chrono::milliseconds kRequestReadLimit{1000};

/// Reads one request from the connected `socket` (one read, at most 4095 bytes, waiting at
/// most `read_limit`) and answers it; a request that cannot be parsed, an empty or failed read
/// and a read that times out get no answer. The caller closes the socket.
void handle_request(int socket, ControllerManager & manager,
  std::chrono::milliseconds read_limit = kRequestReadLimit);

/// Answers the request that one read of a connection gave: `received` is what the read
/// returned (0 or less for a closed or failed read, which gets no answer) and `buffer` holds
/// that many bytes. The text ends at its first zero byte. True when it was answered.
bool answer_request(int socket, ControllerManager & manager, const char * buffer,
  long received);

/// Writes one complete response: status line, Content-Type, Content-Length and
/// "Connection: close", an empty line, then the body. A send that fails or writes nothing ends
/// the response early, silently; a peer that has gone never raises SIGPIPE.
void send_response(int socket, int code, const std::string & reason, const std::string & body,
  const std::string & content_type);

/// {"controllers":[...]}: the object of every slot holding a named controller, in index order.
std::string controllers_json(ControllerManager & manager);

/// The text made safe inside a JSON string: backslash and double quote get a backslash, line
/// feed, carriage return and tab become \n, \r and \t, every other byte below 0x20 becomes
/// \u00xx; all other bytes, non-ASCII ones included, are copied unchanged.
std::string json_escape(const std::string & text);

/// "xbox360", "ps4", ... for the controller's SDL type; "unknown" for other types and null.
const char * controller_type_name(SDL_GameController * controller);

/// For a path "/controllers/<index>[/<action>]": the index, read as std::stoi reads it, and
/// the action (empty when there is none). False for any other path and for an index text that
/// does not start with a 32-bit number.
bool parse_controller_path(const std::string & path, int & index, std::string & action);

/// The light-bar colour of a query (keys r, g, b, each clamped to 0..255; 0 when absent).
void parse_led_query(const std::string & query, std::uint8_t & r, std::uint8_t & g,
  std::uint8_t & b);

/// The rumble of a query: low/lowFreq and high/highFreq clamped to 65535, duration/time/
/// durationMs clamped to 60000 ms, 0 when absent. True when at least one of these keys carried
/// a number.
bool parse_rumble_query(const std::string & query, std::uint16_t & low, std::uint16_t & high,
  std::uint32_t & duration_ms);

/// A listening IPv4 TCP socket on `address` (host byte order, e.g. INADDR_ANY) and `port`
/// (0: any free port), with SO_REUSEADDR and a backlog of kListenBacklog; -1 when it cannot
/// be created, bound or put into the listening state.
int open_listener(std::uint32_t address, std::uint16_t port);

}  // namespace korvane_padbridge
