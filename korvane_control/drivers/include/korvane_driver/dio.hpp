#pragma once

// One digital pin of the board, as input or output, with optional edge interrupts that
// reach a user callback after a debounce; and a signal light tower driven through five
// such pins.
//
// Problems are printed on standard output; nothing throws. The interrupt callback runs on
// the board HAL's interrupt thread while the owner may call Set, Get and Toggle.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "qrxpi_hal/QRXPi.h"

namespace korvane_driver {

enum class PinMode : uint8_t { INPUT = 0, OUTPUT = 1 };

class DIO {
public:
  using Callback = std::function<void (bool, InterruptEdgeType)>;
  // Host clock the debounce measures with; steady_clock unless one is given.
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // Longest debounce EnableInterrupt accepts: the interval is held in nanoseconds in a
  // signed 32-bit field.
  static constexpr int kMaxDebounceMs = 2147;

  // Activates the pin (input with pull-up, or push-pull output). Without an open board,
  // or when activation fails, the pin stays uninitialised and its operations only print.
  DIO(uint8_t port, PinMode mode, std::shared_ptr<QRXPi> board, Clock clock = Clock());
  // Disables the interrupt (waiting for a running callback to return) and deactivates
  // the pin.
  ~DIO();

  DIO(const DIO &) = delete;
  DIO & operator=(const DIO &) = delete;

  void Set(bool value);
  // The pin's level; false when uninitialised or the read fails.
  bool Get();
  // Output pins only: drives the inverse of the level read back.
  void Toggle();

  // Input pins only. The callback gets the pin's level read when the event is handled and
  // the edge the HAL reports. An event closer than debounceMs to the last event that
  // passed is dropped (0 or less: none is dropped). Refused (false, with a message) on an
  // uninitialised or output pin, while an interrupt is enabled, and for a debounce above
  // kMaxDebounceMs.
  bool EnableInterrupt(InterruptConfig::InterruptEdge edge, Callback callback, int debounceMs);
  // Once it returns, no call of the callback runs any more, except the one it is called
  // from when a callback disables its own interrupt.
  void DisableInterrupt();

  // Handler given to the HAL; param is the DIO object.
  static void interrupt_trampoline(
    uint32_t channel, InterruptEdgeType edge, void * param, uint64_t timestamp);

  // "QRXError <code>: <text>" on standard output.
  void DisplayQRXError(int code);

private:
  void handle_interrupt(InterruptEdgeType edge);

  uint8_t port_;
  PinMode mode_;
  std::shared_ptr<QRXPi> board_;
  uint16_t pin_handle_ = 0;
  uint16_t interrupt_handle_ = 0;
  bool initialised_ = false;
  bool interrupt_enabled_ = false;
  Callback callback_;
  std::atomic<int64_t> last_event_{0};
  int32_t debounce_ = 0;
  Clock clock_;

  // Guards callback_ and the count of running callbacks against the interrupt thread. A
  // running event works on its own copy of the callback, so the member can be emptied
  // while it runs (also from inside it).
  std::mutex callback_mutex_;
  std::condition_variable callbacks_idle_;
  int callbacks_running_ = 0;
  std::thread::id callback_thread_;
};

class LightTower {
public:
  // Builds the five output pins in this order, then turns them all off.
  LightTower(
    uint8_t continuous, uint8_t red, uint8_t green, uint8_t yellow, uint8_t buzzer,
    std::shared_ptr<QRXPi> board);
  // Turns every output off before the pins are released.
  ~LightTower();

  void SetContinuous(bool on);
  void SetRed(bool on);
  void SetGreen(bool on);
  void SetYellow(bool on);
  void SetBuzzer(bool on);
  // Off in the order continuous, red, green, yellow, buzzer.
  void AllOff();

private:
  DIO continuous_;
  DIO red_;
  DIO green_;
  DIO yellow_;
  DIO buzzer_;
};

}  // namespace korvane_driver
