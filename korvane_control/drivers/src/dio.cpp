/*
 * Claims single digital pins through the QRX HAL and groups five output pins into a light tower. A
 * pin is activated in the constructor, and initialised_ is set only if that works; reading,
 * writing, toggling and interrupt setup check that flag first and refuse with a message otherwise.
 * Edge events reach a static trampoline, which passes them to the instance; there debouncing and
 * copying the callback happen under callback_mutex_, while the callback itself runs without it. On
 * teardown the interrupt is stopped before the pin is released.
 */
#include "korvane_driver/dio.hpp"

#include <cstdio>
#include <utility>

namespace korvane_driver {

DIO::DIO(uint8_t port, PinMode mode, std::shared_ptr<QRXPi> board, Clock clock)
: port_(port), mode_(mode), board_(std::move(board)), clock_(std::move(clock))
{
  // A caller can pass its own clock to drive the debounce timing. Otherwise the steady clock is
  // used, so changes to the wall time cannot stretch or shorten a window.
  if (!clock_) {
    clock_ = [] { return std::chrono::steady_clock::now(); };
  }
  if (!board_ || !board_->IsOpen()) {
    std::printf("QRX HAL unavailable; skipping DIO initialisation on port %d\n", port_);
    return;
  }
  QRXChannelInfo channel;
  DIOConfig config;
  if (mode_ == PinMode::OUTPUT) {
    config = DIOConfig(DIOConfig::PUSHPULL);
    channel = QRXChannelInfo(port_, QRXChannelCapability::DigitalOutput);
  } else if (mode_ == PinMode::INPUT) {
    config.SetInputMode(DIOConfig::PULLUP);
    channel = QRXChannelInfo(port_, QRXChannelCapability::DigitalInput);
  } else {
    // Any other mode leaves the pin unclaimed and initialised_ unset, so later calls are refused
    // and the destructor has nothing to release.
    return;
  }
  int32_t err = 0;
  if (board_->getIO().ActivateSinglechannelResource(channel, &config, pin_handle_, &err)) {
    // The handle packs the resource type above the low byte and the index into it: 0x0103 prints
    // as type 1, index 3.
    std::printf(
      "DIO Channel %d activated on Resource type %d, index %d\n", port_, pin_handle_ >> 8,
      pin_handle_ & 0xFF);
    initialised_ = true;
  } else {
    std::printf("Failed to open DIO resource on port %d", port_);
    DisplayQRXError(err);
  }
}

DIO::~DIO()
{
  // Comes first because an event still being handled calls Get(), which needs the pin handle that
  // is released below.
  DisableInterrupt();
  if (initialised_) {
    int32_t err = 0;
    if (!board_->getIO().DeactivateResource(pin_handle_, &err)) {
      std::printf("Failed to deactivate DIO resource on port %d", port_);
      DisplayQRXError(err);
    }
  }
}

void DIO::Set(bool value)
{
  if (!initialised_) {
    std::printf("Attempt to Set on uninitialized DIO port %d ignored.\n", port_);
    return;
  }
  int32_t err = 0;
  if (!board_->getIO().DIO_Set(pin_handle_, value, &err)) {
    std::printf("Error setting DIO on port %d", port_);
    DisplayQRXError(err);
  }
}

bool DIO::Get()
{
  if (!initialised_) {
    std::printf("Attempt to Get on uninitialized DIO port %d. Returning false.\n", port_);
    return false;
  }
  // A false result can mean a low level or, from the check above, an uninitialised port; only the
  // printed message tells them apart.
  bool value = false;
  int32_t err = 0;
  if (!board_->getIO().DIO_Get(pin_handle_, value, &err)) {
    std::printf("Error getting DIO on port %d", port_);
    DisplayQRXError(err);
  }
  return value;
}

void DIO::Toggle()
{
  if (!initialised_) {
    std::printf("Attempt to Toggle on uninitialized DIO port %d ignored.\n", port_);
    return;
  }
  if (mode_ != PinMode::OUTPUT) {
    std::printf("Toggle operation is only supported for OUTPUT mode on port %d\n", port_);
    return;
  }
  bool level = false;
  int32_t err = 0;
  // The level is read back from the HAL, not remembered from the last Set. If that read fails
  // nothing is written, since the opposite level is unknown.
  if (!board_->getIO().DIO_Get(pin_handle_, level, &err)) {
    std::printf("Error getting current DIO state on port %d\n", port_);
    DisplayQRXError(err);
    return;
  }
  if (board_->getIO().DIO_Set(pin_handle_, !level, &err)) {
    // Prints the new level, not the one that was read: a pin read as high is reported as LOW.
    std::printf("DIO port %d toggled to %s\n", port_, !level ? "HIGH" : "LOW");
  } else {
    std::printf("Error toggling DIO state on port %d\n", port_);
    DisplayQRXError(err);
  }
}

bool DIO::EnableInterrupt(
  InterruptConfig::InterruptEdge edge, Callback callback, int debounceMs)
{
  if (!initialised_) {
    std::printf("Cannot enable interrupt on uninitialized DIO port %d\n", port_);
    return false;
  }
  if (mode_ != PinMode::INPUT) {
    std::printf("Interrupts are only supported on INPUT pins (port %d)\n", port_);
    return false;
  }
  // A second activation would overwrite interrupt_handle_, and the first interrupt could then no
  // longer be deactivated.
  if (interrupt_enabled_) {
    std::printf("Interrupt already enabled on port %d; disable first\n", port_);
    return false;
  }
  // Refused rather than cut short: a silently shorter window would let through the very
  // bounces the caller asked to drop.
  if (debounceMs > kMaxDebounceMs) {
    std::printf(
      "Debounce of %d ms is out of range on port %d (at most %d ms)\n", debounceMs, port_,
      kMaxDebounceMs);
    return false;
  }
  {
    // The callback is in place before the HAL can deliver the first event.
    std::lock_guard<std::mutex> lock(callback_mutex_);
    callback_ = std::move(callback);
    // Held in nanoseconds, so 5 ms becomes 5000000; zero or a negative value turns debouncing off.
    // The product is formed in 32 bits, which holds 2147 ms but not 2148, so kMaxDebounceMs must
    // not be raised past 2147.
    debounce_ = debounceMs > 0 ? static_cast<int32_t>(debounceMs) * 1000000 : 0;
    // Forgets the last event of an earlier enable, so that it cannot suppress the first one of
    // this session.
    last_event_.store(0, std::memory_order_relaxed);
  }
  // The HAL gets a raw pointer to this object and hands it back with each event, so the object
  // must stay at this address until DisableInterrupt has run.
  InterruptConfig config(edge, &DIO::interrupt_trampoline, this, true);
  QRXChannelInfo channel(port_, QRXChannelCapability::InterruptInput);
  int32_t err = 0;
  if (!board_->getIO().ActivateSinglechannelResource(channel, &config, interrupt_handle_, &err)) {
    std::printf("Failed to activate interrupt resource on port %d\n", port_);
    DisplayQRXError(err);
    // No events will come, so the stored callback is dropped along with anything it captured.
    std::lock_guard<std::mutex> lock(callback_mutex_);
    callback_ = nullptr;
    return false;
  }
  interrupt_enabled_ = true;
  const char * edge_name = edge == 0 ? "rising" : "falling";
  if (debounceMs > 0) {
    std::printf(
      "Interrupt enabled on DIO port %d (%s edge, debounce %d ms)\n", port_, edge_name,
      debounceMs);
  } else {
    std::printf("Interrupt enabled on DIO port %d (%s edge, no debounce)\n", port_, edge_name);
  }
  return true;
}

void DIO::DisableInterrupt()
{
  // Makes repeated calls harmless, which the destructor relies on. The flag is set only after a
  // successful activation, so board_ is known to be non-null below.
  if (!interrupt_enabled_) {
    return;
  }
  // Deactivating first stops new events; its result does not change what follows.
  int32_t err = 0;
  board_->getIO().DeactivateResource(interrupt_handle_, &err);
  // Taken only after the HAL call, so a handler already in progress can still get the mutex while
  // deactivation runs.
  std::unique_lock<std::mutex> lock(callback_mutex_);
  interrupt_enabled_ = false;
  callback_ = nullptr;
  // A callback still running elsewhere may be using this object: wait for it, unless it
  // is the caller itself (a callback that disables its own interrupt).
  const std::thread::id self = std::this_thread::get_id();
  // The wait gives up the mutex while it sleeps; without that, handle_interrupt could not take it
  // to lower the count.
  callbacks_idle_.wait(
    lock, [this, self] { return callbacks_running_ == 0 || callback_thread_ == self; });
}

void DIO::interrupt_trampoline(
  uint32_t /*channel*/, InterruptEdgeType edge, void * param, uint64_t /*timestamp*/)
{
  if (param == nullptr) {
    return;
  }
  static_cast<DIO *>(param)->handle_interrupt(edge);
}

void DIO::handle_interrupt(InterruptEdgeType edge)
{
  Callback callback;
  {
    std::lock_guard<std::mutex> lock(callback_mutex_);
    // An event that was already on its way when DisableInterrupt cleared the callback ends here.
    if (!callback_) {
      return;
    }
    // With a 5 ms window and events at 100, 103 and 106 ms, the first passes, the second is
    // dropped and the third passes, because 106 is measured against 100 and not against 103.
    if (debounce_ > 0) {
      const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
        clock_().time_since_epoch()).count();
      // The window starts at the last event that passed, not at the last one seen.
      if (now - last_event_.load(std::memory_order_relaxed) < debounce_) {
        return;
      }
      last_event_.store(now, std::memory_order_relaxed);
    }
    callback = callback_;
    // Counted in the same locked section that copies the callback, so DisableInterrupt either
    // clears it before the copy or sees this run and waits for it.
    ++callbacks_running_;
    callback_thread_ = std::this_thread::get_id();
  }
  // The level now, not the level at the edge.
  const bool level = Get();
  // Runs on the local copy with no lock held, so the callback may call DisableInterrupt without
  // blocking on the mutex or destroying the function being executed.
  callback(level, edge);
  {
    std::lock_guard<std::mutex> lock(callback_mutex_);
    --callbacks_running_;
  }
  callbacks_idle_.notify_all();
}

void DIO::DisplayQRXError(int code)
{
  std::printf("QRXError %d: %s\n", code, GetQRXErrorString(code));
}

LightTower::LightTower(
  uint8_t continuous, uint8_t red, uint8_t green, uint8_t yellow, uint8_t buzzer,
  std::shared_ptr<QRXPi> board)
: continuous_(continuous, PinMode::OUTPUT, board),
  red_(red, PinMode::OUTPUT, board),
  green_(green, PinMode::OUTPUT, board),
  yellow_(yellow, PinMode::OUTPUT, board),
  buzzer_(buzzer, PinMode::OUTPUT, board)
{
  // Puts the tower into a known state, whatever level the pins had on activation. Pins that failed
  // to activate just print a message.
  AllOff();
}

LightTower::~LightTower()
{
  // The body of a destructor runs before the members are destroyed, so the pins are still claimed
  // when they are switched off.
  AllOff();
}

void LightTower::SetContinuous(bool on) { continuous_.Set(on); }
void LightTower::SetRed(bool on) { red_.Set(on); }
void LightTower::SetGreen(bool on) { green_.Set(on); }
void LightTower::SetYellow(bool on) { yellow_.Set(on); }
void LightTower::SetBuzzer(bool on) { buzzer_.Set(on); }

void LightTower::AllOff()
{
  continuous_.Set(false);
  red_.Set(false);
  green_.Set(false);
  yellow_.Set(false);
  buzzer_.Set(false);
}

}  // namespace korvane_driver
