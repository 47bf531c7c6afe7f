#pragma once

// The board's I2C bus, and the four-channel I2C analog board on it.
//
// The analog board's converter sits at address 0x48: register 0x00 holds the conversion
// result, register 0x01 the configuration. Messages go to standard output; nothing throws.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "qrxpi_hal/QRXPi.h"

namespace korvane_driver {

class I2C {
public:
  // Activates the bus on the board's sole SDA and SCL channels.
  explicit I2C(std::shared_ptr<QRXPi> board);
  // Releases the configuration and the board reference; the bus resource stays active.
  ~I2C() = default;

  I2C(const I2C &) = delete;
  I2C & operator=(const I2C &) = delete;

  bool isOpen() const;
  // The first address from 1 to 126 that answers a one-byte read; 0 when none does.
  uint8_t scanI2CBus();
  // Writes txLength bytes, then reads rxLength bytes, in one transaction. The bus takes
  // lengths up to 65535; longer ones are refused.
  bool i2cTransaction(uint8_t address, uint8_t * tx, size_t txLength, uint8_t * rx, size_t rxLength);
  // Writes [register, data...].
  bool WriteI2C(uint8_t address, int reg, uint8_t * data, size_t length);
  // Writes [register], then reads length (1 to 65535) bytes into data.
  bool ReadI2C(uint8_t address, int reg, uint8_t * data, size_t length);

private:
  std::shared_ptr<QRXPi> board_;
  uint16_t handle_ = 0;
  I2CConfig config_;
};

class Ulmar {
public:
  // Opens the bus and checks that the converter answers; never fails.
  Ulmar(std::shared_ptr<QRXPi> board, int referenceVoltage);

  Ulmar(const Ulmar &) = delete;
  Ulmar & operator=(const Ulmar &) = delete;

  // One single-ended conversion on channel 0 to 3: the raw 16-bit result, -1 on failure.
  int GetSingle(uint8_t channel);
  int GetRawValue(uint8_t channel);
  // GetSingle * (reference voltage / 2048) / 16.
  float GetVoltage(uint8_t channel);
  // Two bytes, high byte first; -1 on failure.
  int ReadRegister(uint8_t reg);
  bool IsConnected();
  // Waits the whole milliseconds of seconds on the board clock.
  void Delay(double seconds);

  // "QRXError: <text>" on standard output.
  void DisplayQRXError(int code);

private:
  std::shared_ptr<QRXPi> board_;
  std::shared_ptr<I2C> bus_;
  float reference_voltage_;
  int mode_ = 0x0100;
  int gain_ = 0x0400;
  int rate_ = 0x0080;
  float scale_ = 1.0f;
  int channel_count_ = 1;
  int address_ = 0x48;
};

}  // namespace korvane_driver
