#pragma once

// Table runners shared by the USB sensor driver tests over the fake sensor: setters that
// send exactly their command or reject their value, EEPROM reads of one address, and the
// commands a sequence sent, read once all of them have reached the sensor.

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "fake_serial_sensor.hpp"
#include "wait_until.hpp"

namespace korvane_driver::testing {

// The commands that reached the sensor after its first `before`, read once at least `count`
// of them have come (so that the mark is not read together with one of them, as one command)
// and a "MARK" exchange sent after them has been answered (the caller's responder answers
// it). Whatever the driver wrote before the mark has then been read by the fake, however
// loaded the machine: a command too many shows, before "MARK", as surely as one too few.
template <typename Driver>
std::vector<std::string> commandsUpToMark(
  FakeSerialSensor & sensor, Driver & driver, std::size_t before, std::size_t count)
{
  EXPECT_TRUE(korvane_control::testing::wait_until(
      [&] {return sensor.commandsSince(before).size() >= count;}))
    << sensor.commandsSince(before).size() << " of " << count << " commands came";
  EXPECT_TRUE(driver.Command("MARK", nullptr, 5000, 50)) << "the mark was not answered";
  return sensor.commandsSince(before);
}

template <typename Driver>
struct SetterCase {
  const char * name;
  std::function<bool(Driver &, std::string *)> call;
  const char * command;  // null: rejected, nothing sent
  const char * message;
};

// The fake answers every command with "OK <command>" (the caller sets that up). After each
// case the exchange `mark` runs, whose command is `mark_command`; what reached the sensor
// in between is then exactly the setter's own command. With `again_without_reply`, an
// accepted setter is also called once more without a reply string and must succeed.
template <typename Driver>
void expectSetters(
  FakeSerialSensor & sensor, Driver & driver, const std::vector<SetterCase<Driver>> & cases,
  const std::function<bool(Driver &)> & mark, const std::string & mark_command,
  bool again_without_reply)
{
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = sensor.commands().size();
    std::string reply = "untouched";
    const bool ok = c.call(driver, &reply);
    ASSERT_TRUE(mark(driver));
    const std::vector<std::string> sent = sensor.commandsSince(before);
    if (c.command == nullptr) {
      EXPECT_FALSE(ok);
      EXPECT_EQ(reply, c.message);
      EXPECT_EQ(sent, (std::vector<std::string>{mark_command}));
    } else {
      EXPECT_TRUE(ok);
      EXPECT_EQ(reply, std::string("OK ") + c.command);
      EXPECT_EQ(sent, (std::vector<std::string>{c.command, mark_command}));
      if (again_without_reply) {
        EXPECT_EQ(c.call(driver, nullptr), true);
      }
    }
  }
}

// A reply to the read of EEPROM address 0x0012 and what the read makes of it.
struct EeReadCase {
  const char * reply;
  bool ok;
  unsigned short value;  // the value handed back; 0 when the read fails
};

template <typename Driver>
void expectEeReads(
  FakeSerialSensor & sensor, Driver & driver, const std::vector<EeReadCase> & cases)
{
  for (const auto & c : cases) {
    SCOPED_TRACE(c.reply);
    sensor.answer({{"EE.R,0x0012", c.reply}});
    unsigned short value = 0;
    EXPECT_EQ(driver.EeRead(0x12, &value), c.ok);
    EXPECT_EQ(value, c.value);
  }
}

}  // namespace korvane_driver::testing
