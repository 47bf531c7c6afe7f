/*
 * Checks the I2C bus driver and the Ulmar analog board on top of it against a simulated board. A
 * simulated device is a callable attached to an address: it receives the written bytes, fills the
 * read buffer and returns whether it acknowledged. Tests attach such devices, call the driver,
 * then compare results, console text and the simulator's transaction log. That log keeps growing
 * during a test, so tests note its size before a step and look at the entries after it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "console_capture.hpp"
#include "korvane_driver/i2c.hpp"
#include "qrxpi_hal/sim/sim_board.hpp"
#include "sim_board_fixture.hpp"

namespace korvane_driver {
namespace {

using qrx::sim::Call;
using testing::ConsoleCapture;
using Bytes = std::vector<uint8_t>;

using testing::closed_board;

// Used directly where no converter may answer at 0x48; UlmarTest adds one.
class I2CTest : public testing::SimBoardTest {};

// A device that acknowledges everything and answers reads with the given bytes.
qrx::sim::I2CDevice answering(Bytes reply)
{
  // The reply is copied into the callable, which outlives this function call.
  return [reply](const Bytes &, Bytes & read) {
           // Stops at the shorter of the two lengths. An empty reply therefore acknowledges and
           // leaves the read buffer as it was, which is enough for a scan.
           for (size_t i = 0; i < read.size() && i < reply.size(); ++i) {
             read[i] = reply[i];
           }
           return true;
         };
}

// ---------------------------------------------------------------- bus

TEST_F(I2CTest, ActivatesTheBusOnTheSoleDataAndClockChannels)
{
  {
    ConsoleCapture cap;
    I2C bus(pi_);
    EXPECT_EQ(cap.text(), "Successfully Activated I2C Resource.\n");
    EXPECT_TRUE(bus.isOpen());
  }
  // Looked up after the block has destroyed the bus object, so what is found here no longer
  // depends on it.
  const auto resources = sim_->resources();
  ASSERT_EQ(resources.size(), 1u);
  EXPECT_EQ(resources[0].type, QRXResourceType::I2C);
  EXPECT_EQ(resources[0].channels, (std::vector<QRXChannelIndex>{26, 27}));
  // The bus resource outlives the object.
  EXPECT_TRUE(resources[0].active);
}

TEST_F(I2CTest, ConstructionFailures)
{
  {
    ConsoleCapture cap;
    I2C bus(closed_board());
    EXPECT_EQ(cap.text(), "Unable to open QRX.\n");
    EXPECT_FALSE(bus.isOpen());
  }
  {
    ConsoleCapture cap;
    I2C bus(nullptr);
    EXPECT_EQ(cap.text(), "Unable to open QRX.\n");
    EXPECT_FALSE(bus.isOpen());
    uint8_t byte = 0;
    // With no board behind it, a transaction returns false instead of touching the null pointer.
    EXPECT_FALSE(bus.i2cTransaction(0x48, nullptr, 0, &byte, 1));
  }
  // A second data channel makes the data channel ambiguous: no sole channel (255).
  sim_->set_channel_capabilities(5, sim_->channel_capabilities(5) | 0x20000);
  ConsoleCapture cap;
  I2C bus(pi_);
  // The ambiguous data channel is reported as 255 while the clock channel is still found as 27.
  EXPECT_EQ(cap.text(), "Error Activating DualChannel Resource for Channel index 255 and 27\n");
}

TEST_F(I2CTest, ScanReturnsTheLowestAnsweringAddressInHex)
{
  ConsoleCapture quiet;
  I2C bus(pi_);
  quiet.text();
  {
    ConsoleCapture cap;
    // 0 means nothing answered. It cannot be mistaken for a device, since the probes run from
    // address 1 to 126.
    EXPECT_EQ(bus.scanI2CBus(), 0);
    EXPECT_EQ(cap.text(), "");
    const auto log = sim_->i2c_transactions();
    ASSERT_EQ(log.size(), 126u);
    for (size_t i = 0; i < log.size(); ++i) {
      EXPECT_EQ(log[i].address, i + 1);
      EXPECT_TRUE(log[i].written.empty());
      // A probe is a one-byte read with nothing written, so scanning does not send register data
      // to the devices.
      EXPECT_EQ(log[i].read_length, 1);
    }
  }
  // The higher address is attached first, so the result 0x3C shows that address order decides and
  // not the order of attachment.
  sim_->add_i2c_device(0x48, answering({}));
  sim_->add_i2c_device(0x3C, answering({}));
  ConsoleCapture cap;
  EXPECT_EQ(bus.scanI2CBus(), 0x3C);
  // Prints in hexadecimal, not as 255, if the scan leaves its number format set on std::cout.
  std::cout << 255 << std::endl;  // the stream is back to decimal
  EXPECT_EQ(cap.text(), "Found I2C device at address 0x3C\n255\n");
}

TEST_F(I2CTest, TransactionWritesThenReads)
{
  ConsoleCapture quiet;
  I2C bus(pi_);
  Bytes seen;
  // The callable keeps a reference to seen, so seen has to be declared outside it and outlive the
  // transactions sent to this device.
  sim_->add_i2c_device(0x20, [&seen](const Bytes & written, Bytes & read) {
      seen = written;
      read = {0xAB, 0xCD};
      return true;
    });
  uint8_t tx[2] = {0x10, 0x11};
  uint8_t rx[2] = {0, 0};
  ASSERT_TRUE(bus.i2cTransaction(0x20, tx, 2, rx, 2));
  EXPECT_EQ(seen, (Bytes{0x10, 0x11}));
  EXPECT_EQ(rx[0], 0xAB);
  EXPECT_EQ(rx[1], 0xCD);
  EXPECT_FALSE(bus.i2cTransaction(0x21, tx, 2, rx, 2));  // nobody there
  // Longer than the bus's 16-bit lengths: refused, nothing goes out.
  const size_t before = sim_->i2c_transactions().size();
  // 65536 is one more than 16 bits can hold. The buffer has just two bytes, so the length must be
  // refused before anything is copied from it.
  EXPECT_FALSE(bus.i2cTransaction(0x20, tx, 65536, rx, 2));
  EXPECT_EQ(sim_->i2c_transactions().size(), before);
}

TEST_F(I2CTest, RegisterWriteAndRead)
{
  ConsoleCapture quiet;
  I2C bus(pi_);
  quiet.text();
  Bytes seen;
  sim_->add_i2c_device(0x20, [&seen](const Bytes & written, Bytes & read) {
      seen = written;
      // Register writes arrive with an empty read buffer; indexing it without this check would be
      // out of bounds.
      if (!read.empty()) {
        read[0] = 0x5A;
      }
      return true;
    });
  uint8_t data[2] = {1, 2};
  ASSERT_TRUE(bus.WriteI2C(0x20, 0x1F3, data, 2));  // only the register's low byte is sent
  EXPECT_EQ(seen, (Bytes{0xF3, 1, 2}));
  uint8_t in[1] = {0};
  // The register number goes out as the written part and the answer comes back in the same call,
  // so seen holds the one byte 0x07.
  ASSERT_TRUE(bus.ReadI2C(0x20, 0x07, in, 1));
  EXPECT_EQ(seen, Bytes{0x07});
  EXPECT_EQ(in[0], 0x5A);

  ConsoleCapture cap;
  EXPECT_FALSE(bus.WriteI2C(0x30, 0, data, 2));
  EXPECT_FALSE(bus.ReadI2C(0x30, 0, in, 1));
  EXPECT_FALSE(bus.ReadI2C(0x20, 0, nullptr, 0));  // the count is checked first
  EXPECT_FALSE(bus.ReadI2C(0x20, 0, nullptr, 1));
  // The buffer holds a single byte, so this count has to be rejected before any data is stored.
  EXPECT_FALSE(bus.ReadI2C(0x20, 0, in, 70000));
  EXPECT_EQ(
    cap.text(),
    "Error Writing to I2C bus!\n"
    "Error reading I2C bus!\n"
    "I2C Read count out of range\n"
    "I2C Read data is a null pointer\n"
    "I2C Read count out of range\n");
}

// ---------------------------------------------------------------- analog board

// The converter: 3-byte writes set a register, 1-byte writes select the register that
// reads return, two bytes high first.
struct Converter {
  // Registers that were not set read as 0, because operator[] inserts a zero entry.
  std::map<uint8_t, uint16_t> registers;
  // Kept between transactions: a select in one transaction decides what a separate read returns
  // later.
  uint8_t pointer = 0;
  // Makes 3-byte writes go unacknowledged while selects and reads still work, so a test can fail
  // the configuration step alone.
  bool decline_config = false;

  // The callable holds this, so the Converter must stay in place and outlive its use on the bus.
  qrx::sim::I2CDevice device()
  {
    return [this](const Bytes & written, Bytes & read) {
             if (written.size() == 3) {
               if (decline_config) {
                 return false;
               }
               // High byte first: 0x85 and 0x83 are stored as 0x8583. The selected register does
               // not change.
               registers[written[0]] = static_cast<uint16_t>(written[1] << 8 | written[2]);
             } else if (written.size() == 1) {
               pointer = written[0];
             }
             // A one-byte read is acknowledged without being filled, which is what the check
             // during Ulmar's construction meets.
             if (read.size() >= 2) {
               read[0] = static_cast<uint8_t>(registers[pointer] >> 8);
               read[1] = static_cast<uint8_t>(registers[pointer] & 0xFF);
             }
             return true;
           };
  }
};

class UlmarTest : public I2CTest {
protected:
  // converter_ is already built when the constructor body runs, so its callable can be attached
  // here.
  UlmarTest() { sim_->add_i2c_device(0x48, converter_.device()); }

  // Builds an Ulmar and swallows its construction messages. The capture ends on return, so a
  // test's own capture starts with the text of the calls it makes.
  std::unique_ptr<Ulmar> quiet_ulmar(int reference = 5)
  {
    ConsoleCapture quiet;
    return std::make_unique<Ulmar>(pi_, reference);
  }

  Converter converter_;
};

TEST_F(UlmarTest, ConstructionChecksTheConverter)
{
  ConsoleCapture cap;
  Ulmar ulmar(pi_, 5);
  EXPECT_EQ(cap.text(), "Successfully Activated I2C Resource.\nUlmar is connected at 0x48!\n");
  const auto log = sim_->i2c_transactions();
  ASSERT_EQ(log.size(), 1u);
  // The presence check selects register 0 and reads one byte; the acknowledgement decides, not the
  // value.
  EXPECT_EQ(log[0].written, Bytes{0x00});
  EXPECT_EQ(log[0].read_length, 1);
}

TEST_F(I2CTest, UlmarConstructionWithoutConverterOrBoard)
{
  {
    ConsoleCapture cap;
    Ulmar ulmar(pi_, 5);
    EXPECT_EQ(
      cap.text(),
      "Successfully Activated I2C Resource.\n"
      "Error reading I2C bus!\n"
      "Ulmar could not be found at 0x48!\n");
  }
  ConsoleCapture cap;
  // A closed board does not end the construction early: the converter check still runs and adds
  // its own two lines.
  Ulmar ulmar(closed_board(), 5);
  EXPECT_EQ(
    cap.text(),
    "Unable to open QRX.\n"
    "Error:  Unable to open QRX via I2C.\n"
    "\n"
    "        - Is pigpio (or the system resources it requires) in use by another process?\n"
    "        - Does this application have root privileges?\n"
    "Error reading I2C bus!\n"
    "Ulmar could not be found at 0x48!\n");
}

TEST_F(UlmarTest, ConstructionCatchesAStandardException)
{
  // The exception is raised by the converter check, after the bus was activated. The constructor
  // catches it and prints its text without a newline, so the object is still created.
  sim_->throw_next(Call::I2C_Read, "bus fault");
  ConsoleCapture cap;
  Ulmar ulmar(pi_, 5);
  EXPECT_EQ(cap.text(), "Successfully Activated I2C Resource.\nCaught exception: bus fault");
}

TEST_F(UlmarTest, ConversionWritesTheChannelsConfigurationThenReadsTheResult)
{
  struct Case {
    uint8_t channel;
    uint8_t high, low;
  };
  auto ulmar = quiet_ulmar();
  // The high byte rises by 0x10 per channel, from 0xC5 for channel 0 to 0xF5 for channel 3; the
  // low byte stays 0x83.
  for (const Case & c : {Case{0, 0xC5, 0x83}, Case{1, 0xD5, 0x83}, Case{2, 0xE5, 0x83},
      Case{3, 0xF5, 0x83}})
  {
    SCOPED_TRACE(static_cast<int>(c.channel));
    const size_t first = sim_->i2c_transactions().size();
    // The configuration goes to register 1, so the result planted in register 0 survives until it
    // is read.
    converter_.registers[0x00] = 0x1234;
    EXPECT_EQ(ulmar->GetSingle(c.channel), 0x1234);
    const auto log = sim_->i2c_transactions();
    // One conversion is three transactions: configuration write, select of register 0, two-byte
    // read.
    ASSERT_EQ(log.size(), first + 3);
    EXPECT_EQ(log[first].address, 0x48);
    EXPECT_EQ(log[first].written, (Bytes{0x01, c.high, c.low}));
    EXPECT_EQ(log[first].read_length, 0);
    EXPECT_EQ(log[first + 1].written, Bytes{0x00});
    EXPECT_EQ(log[first + 1].read_length, 0);
    EXPECT_TRUE(log[first + 2].written.empty());
    EXPECT_EQ(log[first + 2].read_length, 2);
    // The conversion gets 1 ms before the result is selected.
    EXPECT_EQ(log[first + 1].time - log[first].time, std::chrono::milliseconds(1));
  }
}

TEST_F(UlmarTest, RawValueAndVoltage)
{
  auto ulmar = quiet_ulmar(5);
  converter_.registers[0x00] = 0x7FF0;
  EXPECT_EQ(ulmar->GetSingle(1), 32752);
  EXPECT_EQ(ulmar->GetRawValue(1), 32752);
  // 32752 * 5 / 2048 / 16 = 4.99756, so a raw value of 32768 would equal the reference.
  EXPECT_NEAR(ulmar->GetVoltage(1), 4.99756f, 1e-5f);
  converter_.registers[0x00] = 0xFFFF;
  // The result is taken as unsigned. Read as a signed 16-bit number, 0xFFFF would be -1 and look
  // like a failure.
  EXPECT_EQ(ulmar->GetSingle(0), 65535);

  // A board of its own: the bus stays taken by the first analog board's I2C object.
  auto other = std::make_shared<QRXPi>(false, 50);
  // Declared before low_reference, so it is destroyed after it and the callable's pointer stays
  // valid for the Ulmar's lifetime.
  Converter converter;
  converter.registers[0x00] = 0x4000;
  qrx::sim::board_of(*other)->add_i2c_device(0x48, converter.device());
  ConsoleCapture quiet;
  Ulmar low_reference(other, 3);
  EXPECT_FLOAT_EQ(low_reference.GetVoltage(0), 1.5f);  // 16384 * 3 / 2048 / 16
}

TEST_F(UlmarTest, ConversionFailures)
{
  auto ulmar = quiet_ulmar(5);
  {
    ConsoleCapture cap;
    EXPECT_EQ(ulmar->GetSingle(4), -1);
    // The channel is a uint8_t but has to be printed as a number, not as a character.
    EXPECT_EQ(cap.text(), "Invalid channel: 4\n");
  }
  const size_t before = sim_->i2c_transactions().size();
  ConsoleCapture cap;
  EXPECT_EQ(ulmar->GetRawValue(200), -1);
  EXPECT_EQ(sim_->i2c_transactions().size(), before);  // nothing sent
  converter_.decline_config = true;
  EXPECT_EQ(ulmar->GetSingle(0), -1);
  // GetVoltage scales the failure marker like a reading: -1 * 5 / 32768 is about -0.00015 V, so a
  // caller sees a tiny negative voltage and not -1.
  EXPECT_FLOAT_EQ(ulmar->GetVoltage(0), -5.0f / 32768.0f);
  converter_.decline_config = false;
  sim_->fail_next(Call::I2C_Transaction, QRXERR_I2C_NO_ACK, 1);
  EXPECT_EQ(ulmar->GetSingle(0), -1);  // config write fails
  // Three configuration messages: two from the declined writes, GetVoltage's included, and one
  // from the failed transaction.
  EXPECT_EQ(
    cap.text(),
    "Invalid channel: 200\n"
    "[GetSingle] Failed to write config!\n"
    "[GetSingle] Failed to write config!\n"
    "[GetSingle] Failed to write config!\n");

  // Failed select or result read: -1 without a message.
  struct Skip {
    int calls_before_failure;
  };
  for (const Skip & s : {Skip{1}, Skip{2}}) {
    ConsoleCapture quiet;
    // Acknowledges the first calls and declines the rest. With 1 the configuration passes and the
    // select fails; with 2 the select passes too and the result read fails.
    sim_->add_i2c_device(
      0x48, [n = 0, s](const Bytes &, Bytes &) mutable { return n++ < s.calls_before_failure; });
    EXPECT_EQ(ulmar->GetSingle(0), -1);
    EXPECT_EQ(quiet.text(), "");
  }
}

TEST_F(UlmarTest, ReadRegisterIsOneTransaction)
{
  auto ulmar = quiet_ulmar();
  converter_.registers[0x01] = 0x8583;
  const size_t first = sim_->i2c_transactions().size();
  EXPECT_EQ(ulmar->ReadRegister(0x01), 0x8583);
  const auto log = sim_->i2c_transactions();
  // Select and read travel together here, whereas GetSingle sends them separately.
  ASSERT_EQ(log.size(), first + 1);
  EXPECT_EQ(log[first].written, Bytes{0x01});
  EXPECT_EQ(log[first].read_length, 2);
  sim_->remove_i2c_device(0x48);
  EXPECT_EQ(ulmar->ReadRegister(0x01), -1);
}

TEST_F(UlmarTest, DelayWaitsWholeMillisecondsOnTheBoardClock)
{
  auto ulmar = quiet_ulmar();
  struct Case {
    double seconds;
    int ms;
  };
  // The fraction of a millisecond is cut off, not rounded: 0.0259 s is 25.9 ms and waits 25. A
  // negative time does not wait.
  for (const Case & c : {Case{0.0259, 25}, Case{0.0009, 0}, Case{-1.0, 0}, Case{2.0, 2000}}) {
    const auto before = sim_->now();
    ulmar->Delay(c.seconds);
    EXPECT_EQ(sim_->now() - before, std::chrono::milliseconds(c.ms)) << c.seconds;
  }
}

TEST_F(UlmarTest, DisplayQRXErrorShowsTheTextAlone)
{
  auto ulmar = quiet_ulmar();
  ConsoleCapture cap;
  ulmar->DisplayQRXError(QRXERR_I2C_NO_ACK);
  // No error number appears, unlike in the encoder's "QRXError 9: ..." lines.
  EXPECT_EQ(cap.text(), "QRXError: I2C device did not acknowledge\n");
}

}  // namespace
}  // namespace korvane_driver
