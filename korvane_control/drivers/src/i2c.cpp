/*
 * Opens the board's I2C port, offers length-checked transfers on it, and builds on these a driver
 * for a four-channel analog-to-digital converter. I2C looks up the SDA and SCL channels by
 * capability and activates them as one resource, whose handle every transfer uses. Ulmar reads a
 * channel in a fixed order: write the configuration, wait for the conversion, select the result
 * register, then read two bytes, high byte first. Bus failures come back as false from I2C and as
 * -1 from the raw converter reads.
 */
#include "korvane_driver/i2c.hpp"

#include <cstdio>
#include <exception>
#include <iostream>
#include <limits>
#include <utility>

namespace korvane_driver {

namespace {

// The HAL takes 16-bit lengths. Without this limit a length of 65536 would be cast to 0.
constexpr size_t kMaxLength = std::numeric_limits<uint16_t>::max();

// Converter configuration: start a conversion (0x8000) | gain (0x0400) | single-shot
// mode (0x0100) | data rate (0x0080) | comparator off (0x0003); the channel adds its input.
constexpr int kConversionBase = 0x8583;
constexpr int kRegisterConversion = 0x00;
constexpr int kRegisterConfig = 0x01;

}  // namespace

I2C::I2C(std::shared_ptr<QRXPi> board)
: board_(std::move(board))
{
  if (!isOpen()) {
    std::cout << "Unable to open QRX." << std::endl;
    return;
  }
  QRXIO & io = board_->getIO();
  const QRXChannelIndex sda = io.GetSoleChannelIndex(QRXChannelCapability::I2C_SDA);
  const QRXChannelIndex scl = io.GetSoleChannelIndex(QRXChannelCapability::I2C_SCL);
  int32_t err = 0;
  // Both lines are activated together under one handle; config_ is a member passed by address, so
  // its settings have to be in place before this call.
  if (io.ActivateDualchannelResource(
      QRXChannelInfo(sda, QRXChannelCapability::I2C_SDA),
      QRXChannelInfo(scl, QRXChannelCapability::I2C_SCL), &config_, handle_, &err))
  {
    std::cout << "Successfully Activated I2C Resource." << std::endl;
  } else {
    std::cout << "Error Activating DualChannel Resource for Channel index "
              << static_cast<int>(sda) << " and " << static_cast<int>(scl) << std::endl;
  }
}

bool I2C::isOpen() const
{
  return board_ && board_->IsOpen();
}

uint8_t I2C::scanI2CBus()
{
  // Address 0 is left out, which frees it to mean "nothing found". The scan stops at the first
  // device that answers a one-byte read, so with several on the bus the lowest address is
  // returned.
  for (uint8_t address = 1; address <= 126; ++address) {
    uint8_t byte = 0;
    if (i2cTransaction(address, nullptr, 0, &byte, 1)) {
      std::cout << "Found I2C device at address 0x" << std::hex << std::uppercase
                << static_cast<int>(address) << std::dec << std::nouppercase << std::endl;
      return address;
    }
  }
  return 0;
}

bool I2C::i2cTransaction(
  uint8_t address, uint8_t * tx, size_t txLength, uint8_t * rx, size_t rxLength)
{
  // Cut to 16 bits, a longer transfer would move fewer bytes and still report success.
  if (!board_ || txLength > kMaxLength || rxLength > kMaxLength) {
    return false;
  }
  int32_t err = 0;
  return board_->getIO().I2C_Transaction(
    handle_, address, tx, static_cast<uint16_t>(txLength), rx, static_cast<uint16_t>(rxLength),
    &err);
}

bool I2C::WriteI2C(uint8_t address, int reg, uint8_t * data, size_t length)
{
  int32_t err = 0;
  if (!board_ || length > kMaxLength ||
    !board_->getIO().I2C_Write(
      handle_, address, static_cast<uint8_t>(reg & 0xFF), data, static_cast<uint16_t>(length),
      &err))
  {
    std::cout << "Error Writing to I2C bus!" << std::endl;
    return false;
  }
  return true;
}

bool I2C::ReadI2C(uint8_t address, int reg, uint8_t * data, size_t length)
{
  // A read of zero bytes is refused here, while WriteI2C passes a zero length on to the HAL.
  if (length == 0 || length > kMaxLength) {
    std::cout << "I2C Read count out of range" << std::endl;
    return false;
  }
  if (data == nullptr) {
    std::cout << "I2C Read data is a null pointer" << std::endl;
    return false;
  }
  int32_t err = 0;
  if (!board_ ||
    !board_->getIO().I2C_Read(
      handle_, address, static_cast<uint8_t>(reg & 0xFF), data, static_cast<uint16_t>(length),
      &err))
  {
    std::cout << "Error reading I2C bus!" << std::endl;
    return false;
  }
  return true;
}

Ulmar::Ulmar(std::shared_ptr<QRXPi> board, int referenceVoltage)
: board_(std::move(board)), reference_voltage_(static_cast<float>(referenceVoltage))
{
  // If creating the bus throws, the exception ends here and bus_ stays null, which the reading
  // methods check before using it.
  try {
    bus_ = std::make_shared<I2C>(board_);
    if (!bus_->isOpen()) {
      std::cout << "Error:  Unable to open QRX via I2C." << std::endl
                << std::endl
                << "        - Is pigpio (or the system resources it requires) in use by another "
                   "process?" << std::endl
                << "        - Does this application have root privileges?" << std::endl;
    }
    // Only prints whether the converter answers. The result is not kept, so construction completes
    // without a device too.
    IsConnected();
  } catch (const std::exception & e) {
    std::printf("Caught exception: %s", e.what());
  }
}

int Ulmar::GetSingle(uint8_t channel)
{
  // Channel 4 would give 0x4000 + 0x4000 = 0x8000 in the configuration, which is no longer an
  // input selection but the start bit.
  if (channel > 3) {
    std::cout << "Invalid channel: " << static_cast<int>(channel) << std::endl;
    return -1;
  }
  if (!bus_) {
    return -1;
  }
  const uint8_t address = static_cast<uint8_t>(address_);
  // Channel 2 gives 0x4000 + 0x2000 = 0x6000, combined with 0x8583 to 0xE583. The bytes sent are
  // then 0x01 for the register, 0xE5 and 0x83.
  const int config = (0x4000 + channel * 0x1000) | kConversionBase;
  uint8_t write_config[3] = {
    static_cast<uint8_t>(kRegisterConfig), static_cast<uint8_t>((config >> 8) & 0xFF),
    static_cast<uint8_t>(config & 0xFF)};
  if (!bus_->i2cTransaction(address, write_config, sizeof(write_config), nullptr, 0)) {
    std::cout << "[GetSingle] Failed to write config!" << std::endl;
    return -1;
  }
  // The single-shot conversion needs about a millisecond at this rate.
  Delay(0.001);
  // The read that follows names no register, so this one-byte write has to point the converter
  // from its configuration to the result first.
  uint8_t select[1] = {static_cast<uint8_t>(kRegisterConversion)};
  if (!bus_->i2cTransaction(address, select, sizeof(select), nullptr, 0)) {
    return -1;
  }
  uint8_t result[2] = {0, 0};
  if (!bus_->i2cTransaction(address, nullptr, 0, result, sizeof(result))) {
    return -1;
  }
  // High byte first: 0x12 and 0x34 give 4660. The result lies between 0 and 65535, so a successful
  // read cannot be confused with -1.
  return result[0] * 256 + result[1];
}

int Ulmar::GetRawValue(uint8_t channel)
{
  return GetSingle(channel);
}

float Ulmar::GetVoltage(uint8_t channel)
{
  // Dividing by 16 drops the scale of the four low bits, leaving steps of 1/2048 of the reference.
  // A raw 16384 with a reference of 4 gives 1024 steps, or 2.0.
  return static_cast<float>(GetSingle(channel)) * (reference_voltage_ / 2048.0f) / 16.0f;
}

int Ulmar::ReadRegister(uint8_t reg)
{
  if (!bus_) {
    return -1;
  }
  uint8_t tx[1] = {reg};
  uint8_t rx[2] = {0, 0};
  // Register number and answer travel in one transaction here, unlike in GetSingle, which has to
  // wait between its steps.
  if (!bus_->i2cTransaction(static_cast<uint8_t>(address_), tx, sizeof(tx), rx, sizeof(rx))) {
    return -1;
  }
  return rx[0] * 256 + rx[1];
}

bool Ulmar::IsConnected()
{
  uint8_t byte = 0;
  const bool connected = bus_ && bus_->ReadI2C(static_cast<uint8_t>(address_), 0, &byte, 1);
  if (connected) {
    std::printf("Ulmar is connected at 0x%02X!\n", address_);
  } else {
    std::printf("Ulmar could not be found at 0x%02X!\n", address_);
  }
  return connected;
}

void Ulmar::Delay(double seconds)
{
  // Waits are cut down to whole milliseconds: 0.0025 s waits 2 ms, and anything under 0.001 s does
  // not wait at all.
  const double ms = seconds * 1000.0;
  // Negative, not-a-number and oversized waits are cut to what the clock call takes.
  uint32_t whole = 0;
  // Checked before the cast because converting a double beyond the uint32_t range is undefined.
  // Not-a-number fails both comparisons and leaves the wait at 0.
  if (ms >= static_cast<double>(std::numeric_limits<uint32_t>::max())) {
    whole = std::numeric_limits<uint32_t>::max();
  } else if (ms >= 1.0) {
    whole = static_cast<uint32_t>(ms);
  }
  if (board_ && whole > 0) {
    board_->time.DelayMilliseconds(whole);
  }
}

void Ulmar::DisplayQRXError(int code)
{
  std::printf("QRXError: %s\n", GetQRXErrorString(code));
}

}  // namespace korvane_driver
