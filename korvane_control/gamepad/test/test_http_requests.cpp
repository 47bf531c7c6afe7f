// Requests answered over a socket pair, byte for byte: routing, the list and controller
// objects, input text, power, light bar and rumble queries, and requests that get no answer.
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "korvane_padbridge/http_interface.hpp"
#include "pad_fixture.hpp"

namespace pad_test
{
namespace
{

using korvane_padbridge::handle_request;
using korvane_padbridge::testing::ScopedSdlCalls;
using korvane_padbridge::testing::SdlCalls;
using namespace std::chrono_literals;
using namespace std::string_literals;

// Writes `request` into one end of a socket pair, lets handle_request serve the other end,
// closes it and returns what came back.
std::string ask(ControllerManager & manager, const std::string & request,
  std::chrono::milliseconds read_limit = 1s)
{
  int ends[2];
  // ASSERT macros need a function that returns void, so the failure is recorded by hand and an
  // empty answer returned.
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) {
    ADD_FAILURE() << "socketpair failed";
    return {};
  }
  // For an empty request nothing is written while this end stays open, so the server sees a silent
  // peer, not an end of input, and has to wait for its read limit.
  if (!request.empty()) {
    EXPECT_EQ(write(ends[0], request.data(), request.size()),
      static_cast<ssize_t>(request.size()));
  }
  // Runs in the same thread. That works because the request already lies in the socket's buffer
  // when handle_request starts reading.
  handle_request(ends[1], manager, read_limit);
  // read_to_end needs the server's end closed to find the end of the answer, so this close comes
  // before it.
  close(ends[1]);
  const std::string answer = read_to_end(ends[0]);
  close(ends[0]);
  return answer;
}

std::string get(const std::string & target)
{
  return "GET " + target + " HTTP/1.1\r\nHost: robot\r\nUser-Agent: test\r\n\r\n";
}

// Builds the complete expected answer with the length counted from the body in bytes. Tests
// compare whole answers, so header order and line ends are pinned as well.
std::string answer(const std::string & status, const std::string & type, const std::string & body)
{
  return "HTTP/1.1 " + status + "\r\nContent-Type: " + type + "\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

std::string json_ok(const std::string & body) {return answer("200 OK", "application/json", body);}
std::string text_ok(const std::string & body) {return answer("200 OK", "text/plain", body);}
const std::string kNotFound = answer("404 Not Found", "text/plain", "Not Found");
const std::string kNotConnected = answer("404 Not Found", "text/plain", "Controller not connected");
const std::string kOutOfRange =
  answer("400 Bad Request", "text/plain", "Controller index out of range");
const std::string kNotAllowed =
  answer("405 Method Not Allowed", "text/plain", "Method Not Allowed");
const std::string kNoRumble = answer("400 Bad Request", "text/plain", "Missing rumble params");
const std::string kEmptyList = json_ok("{\"controllers\":[]}");

// A started manager without pads; tests that need some attach them.
class HttpRequests : public PadTest
{
protected:
  void SetUp() override {start();}

  std::string ask(const std::string & request, std::chrono::milliseconds limit = 1s)
  {
    // The member hides the free function of the same name, so the call has to be qualified or it
    // would find itself.
    return pad_test::ask(manager, request, limit);
  }
};

TEST_F(HttpRequests, ListWithoutPadsIsTheExactAnswer)
{
  // Written out in full, without the helpers, so that the kEmptyList comparison below also checks
  // answer() and json_ok(). The body is 18 bytes long.
  const std::string expected =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 18\r\n"
    "Connection: close\r\n\r\n{\"controllers\":[]}";
  EXPECT_EQ(ask(get("/controllers")), expected);
  EXPECT_EQ(ask(get("/controllers?x=1")), expected);
  EXPECT_EQ(kEmptyList, expected);
  // No slot was ever made: index 0 is out of range, not a free slot.
  EXPECT_EQ(ask(get("/controllers/0")), kOutOfRange);
}

// Requests that are closed without a single byte of answer.
TEST_F(HttpRequests, MalformedRequestsGetNoAnswer)
{
  struct Case
  {
    const char * label;
    std::string request;
  };
  // The 17 bytes of "GET /controllers?" and 5000 more put the line end past the first 4095 bytes.
  const std::string long_target = "/controllers?" + std::string(5000, 'a');
  // The row with a zero byte uses the string literal suffix because a plain literal would be cut
  // off at that byte, and the row would then test a missing line end instead.
  for (const Case & c : std::vector<Case>{
      {"no protocol part", "GET /controllers\r\n\r\n"},
      {"no space at all", "GET\r\n\r\n"},
      {"no line end", "GET /controllers HTTP/1.1"},
      {"line feed alone", "GET /controllers HTTP/1.1\n\n"},
      {"zero byte before the line end", "GET /contr\0ollers HTTP/1.1\r\n\r\n"s},
      {"line end beyond the first 4095 bytes", "GET " + long_target + " HTTP/1.1\r\n\r\n"},
      {"nothing sent", ""}})
  {
    SCOPED_TRACE(c.label);
    const auto begin = std::chrono::steady_clock::now();
    // The short limit keeps the test quick, since a server still waiting for data waits for the
    // whole of it.
    EXPECT_EQ(ask(c.request, 50ms), "");
    // With nothing sent and the peer still open, an earlier return would mean the read limit was
    // not honoured.
    if (c.request.empty()) {
      EXPECT_GE(std::chrono::steady_clock::now() - begin, 50ms);
    }
  }
}

// The body runs in a child process, so a fatal signal fails this test without ending the whole
// run. The request is still readable after its sender has closed; it is the write of the answer
// that meets the closed end.
TEST_F(HttpRequests, PeerThatHungUpDoesNotEndTheProcess)
{
  // The answer meets a closed socket; without MSG_NOSIGNAL SIGPIPE would end the process.
  EXPECT_EXIT({
      int ends[2];
      if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) {
        // Exit codes 2 and 3 mark failed preparations, so they are not mistaken for the 0 that
        // means handle_request came back.
        _exit(2);
      }
      const std::string request = get("/controllers");
      if (write(ends[0], request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
        _exit(3);
      }
      close(ends[0]);
      handle_request(ends[1], manager, 1s);
      close(ends[1]);
      _exit(0);
    }, ::testing::ExitedWithCode(0), "");
}

#if SDL_VERSION_ATLEAST(2, 24, 0)
// The object of a pad with no sysfs device: the MAC is empty and the battery is -1, the value for
// not known.
const std::string kPadObject =
  "{\"index\":0,\"mac\":\"\",\"type\":\"ps4\",\"name\":\"Controller\",\"powerLevel\":\"UNKNOWN\","
  "\"batteryApprox\":-1,\"r\":0,\"g\":0,\"b\":0}";

TEST_F(HttpRequests, RoutingWithOnePad)
{
  VirtualPad pad;
  // The name is fixed because it appears in the expected object.
  pad.name = "Controller";
  ASSERT_GE(attach_virtual_pad(pad), 0) << SDL_GetError();
  manager.pump_events();
  ASSERT_EQ(manager.slots().size(), 1u);

  struct Case
  {
    std::string request;
    std::string expected;
  };
  // The method is judged before the path, so POST to an unknown path is 405 and not 404. An index
  // that is not a number or does not fit int, such as 2147483648, is 404; one that reads as an int
  // but has no slot, such as -1 or 1, is 400. Signs and leading zeros are accepted, so +0 and 00
  // both name slot 0.
  const std::vector<Case> cases = {
    {get("/controllers"), json_ok("{\"controllers\":[" + kPadObject + "]}")},
    {get("/controllers/0"), json_ok(kPadObject)},
    {get("/controllers/0/"), json_ok(kPadObject)},
    {get("/controllers/0?x=1"), json_ok(kPadObject)},
    {get("/controllers/+0"), json_ok(kPadObject)},
    {get("/controllers/00"), json_ok(kPadObject)},
    {get("/controllers/0/power"), json_ok("{\"powerLevel\":\"UNKNOWN\",\"batteryApprox\":-1}")},
    // A pad without rumble.
    {get("/controllers/0/rumble?low=1"), answer("500 Internal Server Error",
        "application/json", "{\"ok\":false,\"error\":\"That operation is not supported\"}")},
    {get("/controllers/"), kNotFound},
    {get("/controllers/x"), kNotFound},
    {get("/controllersX"), kNotFound},
    {get("/controllers/0/input/x"), kNotFound},
    {get("/controllers/0/Input"), kNotFound},
    {get("/controllers/2147483648"), kNotFound},
    {get("/"), kNotFound},
    {get("/controllers/-1"), kOutOfRange},
    {get("/controllers/1"), kOutOfRange},
    // The index reads as std::stoi reads it: digits up to the first other character.
    {get("/controllers/1abc"), kOutOfRange},
    {"POST /controllers HTTP/1.1\r\nContent-Length: 0\r\n\r\n", kNotAllowed},
    {"HEAD /controllers/0 HTTP/1.1\r\n\r\n", kNotAllowed},
    {"get /controllers HTTP/1.1\r\n\r\n", kNotAllowed},
    {"POST /nowhere HTTP/1.1\r\n\r\n", kNotAllowed},
    // Only the request line counts; the protocol text is not examined.
    {"GET /controllers/0 SPDY/9\r\n", json_ok(kPadObject)},
  };
  for (const Case & c : cases) {
    EXPECT_EQ(ask(c.request), c.expected) << c.request;
  }
}

TEST_F(HttpRequests, UnpluggedSlotIsNotConnectedAndLeftOutOfTheList)
{
  VirtualPad pad;
  pad.name = "Controller";
  ASSERT_GE(attach_virtual_pad(pad), 0);
  manager.pump_events();
  pad.name = "Second";
  ASSERT_GE(attach_virtual_pad(pad), 0);
  manager.pump_events();
  ASSERT_EQ(manager.slots().size(), 2u);

  // Device 0 is the first pad, so slot 0 becomes free while the second pad stays in slot 1.
  ASSERT_EQ(SDL_JoystickDetachVirtual(0), 0);
  manager.pump_events();

  const std::string second =
    "{\"index\":1,\"mac\":\"\",\"type\":\"ps4\",\"name\":\"Second\",\"powerLevel\":\"UNKNOWN\","
    "\"batteryApprox\":-1,\"r\":0,\"g\":0,\"b\":0}";
  // The list leaves the free slot out but does not renumber: the remaining pad still says index 1,
  // the number under which it can be requested.
  EXPECT_EQ(ask(get("/controllers")), json_ok("{\"controllers\":[" + second + "]}"));
  // The connection is checked before the action is looked at, so even the unknown /bogus says not
  // connected, where a connected pad would give Not Found.
  for (const char * action : {"", "/input", "/power", "/led", "/rumble?low=1", "/bogus"}) {
    EXPECT_EQ(ask(get(std::string("/controllers/0") + action)), kNotConnected) << action;
  }
  EXPECT_EQ(ask(get("/controllers/1")), json_ok(second));
}

TEST_F(HttpRequests, NameAndMacAreEscapedAndPowerComesFromTheSeamOrTheBattery)
{
  VirtualPad pad;
  // A quote, a tab and a control byte without a short form put the three kinds of escape into one
  // name.
  pad.name = "Pad \"A\"\t\x01";
  ASSERT_GE(attach_virtual_pad(pad), 0);
  manager.pump_events();
  InputDevice device = device_of(0, "js0", "0005:054C:09CC.0001");
  device.uniq = "AA:BB:CC:DD:EE:FF";
  const std::string hid = sysfs.add(device);
  FakeSysfs::add_supply(hid, "sony_controller_battery_aa", std::string("80"),
    std::string("Discharging"));

  // SDL gives no level for the virtual pad, so both power fields come from the battery files, the
  // status in capitals.
  EXPECT_EQ(ask(get("/controllers/0")), json_ok(
      "{\"index\":0,\"mac\":\"aa:bb:cc:dd:ee:ff\",\"type\":\"ps4\","
      "\"name\":\"Pad \\\"A\\\"\\t\\u0001\",\"powerLevel\":\"DISCHARGING\",\"batteryApprox\":80,"
      "\"r\":0,\"g\":0,\"b\":0}"));
  EXPECT_EQ(ask(get("/controllers/0/power")),
    json_ok("{\"powerLevel\":\"DISCHARGING\",\"batteryApprox\":80}"));

  SdlCalls calls;
  calls.current_power_level = [](SDL_Joystick *) {return SDL_JOYSTICK_POWER_WIRED;};
  // From here SDL reports WIRED. The battery files are still present with 80, yet a known level
  // from SDL takes precedence and the percentage becomes -1.
  ScopedSdlCalls wired(calls);
  EXPECT_EQ(ask(get("/controllers/0/power")),
    json_ok("{\"powerLevel\":\"WIRED\",\"batteryApprox\":-1}"));
}

// Connects one pad that records light and rumble calls, so a test can check both the answer and
// what reached the device. The base set-up has to run first because it starts the manager that
// serves the pad.
class RecordedQueries : public HttpRequests
{
protected:
  void SetUp() override
  {
    HttpRequests::SetUp();
    VirtualPad pad;
    pad.recorder = &recorder;
    ASSERT_GE(attach_virtual_pad(pad), 0);
    manager.pump_events();
    take_output();
    ASSERT_EQ(manager.slots().size(), 1u);
  }

  PadRecorder recorder;
};

TEST_F(RecordedQueries, LightBarColourOfTheQuery)
{
  // SDL passes a colour on only when it differs from the last one, so each row changes it.
  struct Case
  {
    const char * query;
    std::vector<int> colour;
  };
  // Values are limited to 0..255: 300 becomes 255 and -5 becomes 0. A value that is no number or
  // too large for int is skipped, and a channel the query does not set goes to 0 instead of
  // keeping its last value.
  for (const Case & c : std::vector<Case>{
      {"", {0, 0, 0}},
      {"?r=300&g=-5&b=x", {255, 0, 0}},
      {"?g=7&r=99999999999", {0, 7, 0}},
      {"?r=1&g=2&b=3", {1, 2, 3}}})
  {
    SCOPED_TRACE(c.query);
    const std::size_t before = recorder.leds.size();
    EXPECT_EQ(ask(get(std::string("/controllers/0/led") + c.query)), json_ok("{\"ok\":true}"));
    // Exactly one more entry shows that a request sets the light once; comparing the last entry
    // alone would miss a repeated or absent call.
    ASSERT_EQ(recorder.leds.size(), before + 1);
    EXPECT_EQ(recorder.leds.back(), c.colour);
    const ControllerSlot & s = slot(0);
    EXPECT_EQ((std::vector<int>{s.led_r, s.led_g, s.led_b}), c.colour);
  }
  // The closing brace in the searched text pins the colour as the last fields of the object.
  EXPECT_NE(ask(get("/controllers/0")).find("\"r\":1,\"g\":2,\"b\":3}"), std::string::npos);

  // Refused by SDL, with no kernel LEDs to fall back on.
  recorder.result = -1;
  recorder.clear_error = true;
  // The colour 9, 0, 0 differs from the last one, so SDL does ask the device and meets the
  // refusal. SDL's text was cleared, which leaves nothing between "sdl: " and the semicolon.
  EXPECT_EQ(ask(get("/controllers/0/led?r=9")),
    answer("500 Internal Server Error", "application/json",
    "{\"ok\":false,\"error\":\"light bar not settable (sdl: ; kernel leds missing or not "
    "writable)\"}"));
  EXPECT_EQ(take_output(),
    "LED not set: light bar not settable (sdl: ; kernel leds missing or not writable)\n");
}

TEST_F(RecordedQueries, RumbleOfTheQuery)
{
  // A query needs at least one known key with a readable number. "lowx" shows that keys are
  // matched whole, not by their beginning.
  for (const char * query : {"", "?foo=1", "?low=abc", "?lowx=5"}) {
    EXPECT_EQ(ask(get(std::string("/controllers/0/rumble") + query)), kNoRumble) << query;
  }
  // The rejected queries must not have reached the device, not even as a stop with strengths of 0.
  EXPECT_TRUE(recorder.rumbles.empty());

  // SDL passes strengths on only when they differ from the last ones, so each row changes them.
  struct Case
  {
    const char * query;
    std::pair<int, int> strengths;
  };
  // Aliases write to the same strength and the later one wins, so swapping low and lowFreq turns
  // 200 into 100. Strengths stop at 65535, and one that is not given is 0. Durations do not reach
  // the callback, so the query parser's own test checks them.
  for (const Case & c : std::vector<Case>{
      {"?low=70000&duration=90000", {65535, 0}},
      {"?low=100&lowFreq=200", {200, 0}},
      {"?lowFreq=200&low=100", {100, 0}},
      {"?low=-1", {65535, 0}},
      {"?highFreq=300&time=5", {0, 300}}})
  {
    SCOPED_TRACE(c.query);
    const std::size_t before = recorder.rumbles.size();
    EXPECT_EQ(ask(get(std::string("/controllers/0/rumble") + c.query)), json_ok("{\"ok\":true}"));
    ASSERT_EQ(recorder.rumbles.size(), before + 1);
    EXPECT_EQ(recorder.rumbles.back(), c.strengths);
  }

  recorder.result = -1;
  recorder.clear_error = true;
  // Strengths of 0 and 1 differ from the last pair, 0 and 300, so the request reaches the refusing
  // device.
  EXPECT_EQ(ask(get("/controllers/0/rumble?high=1")), answer("500 Internal Server Error",
    "application/json", "{\"ok\":false,\"error\":\"unknown SDL error\"}"));
}

// SDL derives the type from vendor and product ID, so a virtual pad with the right pair is enough
// to get each name without the hardware.
TEST(ControllerTypeName, NamesOfSdlTypes)
{
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI, "0");
  ASSERT_EQ(SDL_Init(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
  struct Case
  {
    Uint16 vendor;
    Uint16 product;
    const char * name;
  };
  for (const Case & c : std::vector<Case>{
      {0x045e, 0x028e, "xbox360"}, {0x045e, 0x02ea, "xboxone"}, {0x054c, 0x0268, "ps3"},
      {0x054c, 0x09cc, "ps4"}, {0x057e, 0x2009, "switchpro"}, {0x0000, 0x0000, "virtual"},
      {0x054c, 0x0ce6, "ps5"}, {0x0171, 0x0419, "luna"}, {0x18d1, 0x9400, "stadia"},
      {0x0955, 0x7214, "unknown"}})  // an NVIDIA Shield pad, a type without a name
  {
    // Clearing the description leaves its callbacks null. SDL then needs the version field set, as
    // it rejects a description whose version it does not know.
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = 6;
    desc.nbuttons = 15;
    desc.vendor_id = c.vendor;
    desc.product_id = c.product;
    const int device = SDL_JoystickAttachVirtualEx(&desc);
    ASSERT_GE(device, 0) << SDL_GetError();
    SDL_GameController * controller = SDL_GameControllerOpen(device);
    ASSERT_NE(controller, nullptr) << SDL_GetError();
    EXPECT_STREQ(korvane_padbridge::controller_type_name(controller), c.name) << c.vendor;
    // Closed and detached before the next row, so no two of these pads exist at the same time.
    SDL_GameControllerClose(controller);
    ASSERT_EQ(SDL_JoystickDetachVirtual(device), 0);
  }
  // A null controller is accepted and gets the same name as a type that has none.
  EXPECT_STREQ(korvane_padbridge::controller_type_name(nullptr), "unknown");
  SDL_Quit();
}
#endif

TEST_F(HttpRequests, InputTextOfButtonsTriggersSticksAndTouchpad)
{
  // 21 buttons, so that button 19 exists: this is the number under which the left trigger is also
  // shown.
  ASSERT_GE(SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 6, 21, 0), 0)
    << SDL_GetError();
  manager.pump_events();
  ASSERT_EQ(manager.slots().size(), 1u);
  SDL_Joystick * joystick = slot(0).joystick;
  const auto input = [this] {return ask(get("/controllers/0/input"));};

  EXPECT_EQ(input(), text_ok("0.000 0.000 0.000 0.000 0.000 0.000 0.000 0.000"));

  // Raw -765 and -766 read as 16001 and 16000 on the triggers' 0..32767 scale.
  SDL_JoystickSetVirtualButton(joystick, 3, SDL_PRESSED);
  // SDL maps -32768..32767 onto 0..32767 and cuts the fraction: (-765 + 32768) / 65535 * 32767 is
  // about 16001.26, so 16001, while -766 gives about 16000.76, so 16000. The pair lies on both
  // sides of the limit: a trigger counts as pressed above 16000.
  SDL_JoystickSetVirtualAxis(joystick, 4, -765);
  SDL_JoystickSetVirtualAxis(joystick, 5, -766);
  SDL_JoystickSetVirtualAxis(joystick, 0, -32768);
  SDL_JoystickSetVirtualAxis(joystick, 3, 32767);
  // States are read as SDL held them after the last pump.
  EXPECT_EQ(input(), text_ok("0.000 0.000 0.000 0.000 0.000 0.000 0.000 0.000"));
  manager.pump_events();
  ASSERT_EQ(SDL_GameControllerGetAxis(slot(0).controller, SDL_CONTROLLER_AXIS_TRIGGERLEFT), 16001);
  // Pressed buttons come first, then the triggers, then four stick values and four touch values.
  // The left trigger at 16001 appears as button 19, and the right one at 16000 does not appear.
  EXPECT_EQ(input(),
    text_ok("button 3 button 19 -1.000 0.000 0.000 1.000 0.000 0.000 0.000 0.000"));

  // Button 19 and the left trigger both show as 19; the right trigger follows as 18.
  SDL_JoystickSetVirtualButton(joystick, 3, SDL_RELEASED);
  SDL_JoystickSetVirtualButton(joystick, 19, SDL_PRESSED);
  manager.pump_events();
  EXPECT_EQ(input(),
    text_ok("button 19 button 19 -1.000 0.000 0.000 1.000 0.000 0.000 0.000 0.000"));
  // Fully pulled, the right trigger passes the limit. It is listed after the left one although its
  // number is lower, so the text is not sorted by number.
  SDL_JoystickSetVirtualAxis(joystick, 5, 32767);
  manager.pump_events();
  const std::string pressed = "button 19 button 19 button 18";
  EXPECT_EQ(input(), text_ok(pressed + " -1.000 0.000 0.000 1.000 0.000 0.000 0.000 0.000"));

  // A touchpad motion with no finger down.
  push_event(SDL_CONTROLLERTOUCHPADMOTION, SDL_JoystickInstanceID(joystick));
  manager.pump_events();
  // The event alone turns the last four values from 0 to -1; buttons and sticks stay as they were.
  EXPECT_EQ(input(),
    text_ok(pressed + " -1.000 0.000 0.000 1.000 -1.000 -1.000 -1.000 -1.000"));
}

// The manager's start-up failed: no pad is ever served, and the list stays empty.
TEST(HttpWithoutSdl, ListIsEmptyAndNoIndexIsInRange)
{
  setenv("SDL_AUDIODRIVER", "nosuchdriver", 1);
  std::ostringstream out;
  ControllerManager manager("/nonexistent", out);
  manager.init_sdl();
  ASSERT_FALSE(manager.sdl_ready());
  // SDL's controllers are started by hand and a pad attached, so a pad really is there to be
  // served. The empty list below is then due to the failed start and not to missing hardware.
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
  ASSERT_GE(SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 6, 15, 0), 0);
  manager.pump_events();

  EXPECT_EQ(ask(manager, get("/controllers")), kEmptyList);
  EXPECT_EQ(ask(manager, get("/controllers/0/input")), kOutOfRange);
  manager.close_all();
  // The environment belongs to the whole process, so the driver name that makes a start fail is
  // replaced for whatever runs next.
  setenv("SDL_AUDIODRIVER", "dummy", 1);
}

TEST(JsonEscape, FiveShortFormsOtherControlBytesAsUnicode)
{
  struct Case
  {
    std::string text;
    std::string escaped;
  };
  for (const Case & c : std::vector<Case>{
      {"plain", "plain"},
      {"a\\b", "a\\\\b"},
      {"say \"hi\"", "say \\\"hi\\\""},
      {"l\nc\rt\t", "l\\nc\\rt\\t"},
      {"\x01\x08\x0c\x1f", "\\u0001\\u0008\\u000c\\u001f"},
      {"nul\0x"s, "nul\\u0000x"},
      // DEL, UTF-8 and bytes that are not UTF-8 go out unchanged.
      {"\x7f\xc3\xa9\xff/", "\x7f\xc3\xa9\xff/"}})
  {
    EXPECT_EQ(korvane_padbridge::json_escape(c.text), c.escaped) << c.text;
  }
}

// The walk takes a key up to the next "=" and its value up to the next "&". A stray "&" therefore
// becomes part of the following key, which then matches nothing.
TEST(LedQuery, KeysValuesAndClamps)
{
  struct Case
  {
    const char * query;
    std::array<int, 3> colour;
  };
  for (const Case & c : std::vector<Case>{
      {"", {0, 0, 0}},
      {"r=300&g=-5&b=x", {255, 0, 0}},
      {"r=1&r=2", {2, 0, 0}},  // the last value wins
      {"r=99999999999&g=4", {0, 4, 0}},  // out of range: the pair is skipped
      {"g= 12&b=7px", {0, 12, 7}},  // read as std::stoi reads it
      {"R=5&rr=6&r", {0, 0, 0}},  // keys are exact; a key without "=" ends the walk
      {"x&r=5", {0, 0, 0}},  // "x&r" is one key
      {"r=5&&g=6", {5, 0, 0}},  // "&g" is one key
      {"b=+9&r=", {0, 0, 9}}})
  {
    // Starting at 100 shows that the three outputs are written on every row: a channel without a
    // usable value must come back as 0.
    std::uint8_t r = 100;
    std::uint8_t g = 100;
    std::uint8_t b = 100;
    korvane_padbridge::parse_led_query(c.query, r, g, b);
    EXPECT_EQ((std::array<int, 3>{r, g, b}), c.colour) << c.query;
  }
}

// The flag says that a known key had a readable number, whatever its size: "time=0" counts as
// found. It separates a request for zero strength from a query without rumble values.
TEST(RumbleQuery, AliasesClampsAndTheFoundFlag)
{
  struct Case
  {
    const char * query;
    bool found;
    std::array<std::uint32_t, 3> rumble;  // low, high, duration
  };
  // Strengths are capped at 65535 and the duration at 60000. A negative strength goes to the top
  // of the range and not to 0 as a colour does, because it is read as an unsigned number.
  for (const Case & c : std::vector<Case>{
      {"", false, {0, 0, 0}},
      {"foo=1", false, {0, 0, 0}},
      {"low=abc", false, {0, 0, 0}},
      {"low=70000&duration=90000", true, {65535, 0, 60000}},
      {"low=100&lowFreq=200", true, {200, 0, 0}},
      {"lowFreq=200&low=100", true, {100, 0, 0}},
      {"low=-1", true, {65535, 0, 0}},  // the minus wraps to a huge value, then clamps
      {"high=5&highFreq=6&time=7", true, {0, 6, 7}},
      {"durationMs=250&duration=300", true, {0, 0, 300}},
      {"time=0", true, {0, 0, 0}},
      {"low=99999999999999999999", false, {0, 0, 0}},  // beyond 64 bits: skipped
      {"x&low=5", false, {0, 0, 0}},  // "x&low" is one key
      {"high=12ms&foo=2", true, {0, 12, 0}}})
  {
    // The starting 9s show that the outputs are reset to 0 even when nothing is found and false is
    // returned.
    std::uint16_t low = 9;
    std::uint16_t high = 9;
    std::uint32_t duration = 9;
    EXPECT_EQ(korvane_padbridge::parse_rumble_query(c.query, low, high, duration), c.found)
      << c.query;
    EXPECT_EQ((std::array<std::uint32_t, 3>{low, high, duration}), c.rumble) << c.query;
  }
}

}  // namespace
}  // namespace pad_test
