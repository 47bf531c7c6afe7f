// Channels, resources, digital pins, interrupts, PWM, encoders, captures,
// accumulators and I2C of the simulated board.
#include <algorithm>
#include <bitset>
#include <cstring>

#include "board_impl.hpp"

using qrx::sim::Board;
using qrx::sim::Call;
using Impl = qrx::sim::Board::Impl;

namespace {

using Cap = QRXChannelCapability;

constexpr uint32_t bit(Cap c) { return static_cast<uint32_t>(c); }

// Rejects both an empty value and a combination of flags, because a channel is activated for
// exactly one use.
bool one_capability(Cap c) { return std::bitset<32>(bit(c)).count() == 1; }

// Makes a copy of the concrete configuration type, so the board keeps the settings as they were at
// activation even if the caller later changes or destroys its object. A new configuration class
// needs its own line here, otherwise the result is null.
std::shared_ptr<QRXResourceConfig> copy_config(const QRXResourceConfig& c) {
  if (auto* p = dynamic_cast<const DIOConfig*>(&c)) return std::make_shared<DIOConfig>(*p);
  if (auto* p = dynamic_cast<const InterruptConfig*>(&c)) return std::make_shared<InterruptConfig>(*p);
  if (auto* p = dynamic_cast<const PWMGeneratorConfig*>(&c)) return std::make_shared<PWMGeneratorConfig>(*p);
  if (auto* p = dynamic_cast<const EncoderConfig*>(&c)) return std::make_shared<EncoderConfig>(*p);
  if (auto* p = dynamic_cast<const InputCaptureConfig*>(&c)) return std::make_shared<InputCaptureConfig>(*p);
  if (auto* p = dynamic_cast<const PWMCaptureConfig*>(&c)) return std::make_shared<PWMCaptureConfig>(*p);
  if (auto* p = dynamic_cast<const AccumulatorConfig*>(&c)) return std::make_shared<AccumulatorConfig>(*p);
  if (auto* p = dynamic_cast<const I2CConfig*>(&c)) return std::make_shared<I2CConfig>(*p);
  return nullptr;
}

// Which capability each channel of a resource of this kind must use, and
// whether the configuration's settings are acceptable.
int32_t check_kind(const QRXResourceConfig& config, const std::vector<QRXChannelInfo>& ch) {
  QRXResourceType type = config.GetResourceType();
  bool dual = type == QRXResourceType::Encoder || type == QRXResourceType::I2C;
  // Encoder and I2C need two channels and every other type needs one. An encoder with a single
  // channel gives true != false and is refused, so the cases below read ch[1] only when it exists.
  if (dual != (ch.size() == 2)) {
    return QRXERR_CONFIG_MISMATCH;
  }
  Cap c0 = ch[0].capabilities;
  switch (type) {
    case QRXResourceType::DigitalIO: {
      bool input = static_cast<const DIOConfig&>(config).IsInput();
      // The requested capability must agree with the configured direction: an output configuration
      // on a channel requested as DigitalInput is a mismatch.
      return (input ? c0 == Cap::DigitalInput : c0 == Cap::DigitalOutput) ? QRXERR_OK
                                                                          : QRXERR_CONFIG_MISMATCH;
    }
    case QRXResourceType::Interrupt:
      if (c0 != Cap::InterruptInput) return QRXERR_CONFIG_MISMATCH;
      // An interrupt without a handler is refused here, so no event can be queued with a null
      // handler.
      return static_cast<const InterruptConfig&>(config).GetHandler() != nullptr ? QRXERR_OK
                                                                                : QRXERR_NULL_POINTER;
    case QRXResourceType::PWMGenerator: {
      if (c0 != Cap::PWMGeneratorOutput) return QRXERR_CONFIG_MISMATCH;
      const auto& p = static_cast<const PWMGeneratorConfig&>(config);
      // Accepts 1 to 100000 Hz and a duty scale of at least 1. Bad numbers are reported as out of
      // range, unlike a wrong capability, which is a mismatch.
      bool ok = p.GetFrequencyHz() >= 1 && p.GetFrequencyHz() <= 100000 &&
                p.GetMaxDutyCycleValue() >= 1;
      return ok ? QRXERR_OK : QRXERR_VALUE_OUT_OF_RANGE;
    }
    case QRXResourceType::PWMCapture:
      return c0 == Cap::PWMCaptureInput ? QRXERR_OK : QRXERR_CONFIG_MISMATCH;
    case QRXResourceType::InputCapture:
      return c0 == Cap::InputCaptureInput ? QRXERR_OK : QRXERR_CONFIG_MISMATCH;
    case QRXResourceType::Accumulator:
      if (c0 != Cap::AccumulatorInput) return QRXERR_CONFIG_MISMATCH;
      return static_cast<const AccumulatorConfig&>(config).GetNumAverageBits() <= 12
                 ? QRXERR_OK
                 : QRXERR_VALUE_OUT_OF_RANGE;
    case QRXResourceType::Encoder:
      // The order of the arguments matters: input A comes first and input B second.
      if (c0 != Cap::EncoderAInput || ch[1].capabilities != Cap::EncoderBInput) {
        return QRXERR_CONFIG_MISMATCH;
      }
      // Both inputs of one encoder belong to one counter: B is the channel after A.
      return ch[1].index == ch[0].index + 1 ? QRXERR_OK : QRXERR_INVALID_CHANNEL;
    case QRXResourceType::I2C:
      // The data line must be passed first and the clock line second; swapped channels are a
      // mismatch.
      return c0 == Cap::I2C_SDA && ch[1].capabilities == Cap::I2C_SCL ? QRXERR_OK
                                                                       : QRXERR_CONFIG_MISMATCH;
    default:
      return QRXERR_CONFIG_MISMATCH;
  }
}

}  // namespace

namespace qrx {
namespace sim {

Board::Impl::Resource* Board::Impl::usable_resource(QRXResourceHandle handle, QRXResourceType type,
                                                    int32_t* errcode) {
  return usable_resource2(handle, type, type, errcode);
}

// Requires `mu`. The result points into the resource map, so it must not be used after the lock is
// released or the entry erased.
Board::Impl::Resource* Board::Impl::usable_resource2(QRXResourceHandle handle,
                                                     QRXResourceType type1,
                                                     QRXResourceType type2, int32_t* errcode) {
  // Checks go from handle to type to active state, so a deactivated resource of the wrong type
  // reports the wrong type.
  auto it = resources.find(handle);
  if (it == resources.end()) {
    set_error(errcode, QRXERR_INVALID_HANDLE);
    return nullptr;
  }
  if (it->second.type != type1 && it->second.type != type2) {
    set_error(errcode, QRXERR_WRONG_RESOURCE_TYPE);
    return nullptr;
  }
  if (!it->second.active) {
    set_error(errcode, QRXERR_RESOURCE_NOT_ACTIVE);
    return nullptr;
  }
  return &it->second;
}

bool Board::Impl::input_level_locked(QRXChannelIndex channel) const {
  const ChannelSignals& s = signals[channel];
  // Once set_digital_input has driven a channel, that level takes precedence over the pull
  // setting.
  if (s.has_input) {
    return s.input_level;
  }
  // Undriven pin: the level its input's pull gives.
  for (const auto& [h, r] : resources) {
    (void)h;
    if (r.active && r.type == QRXResourceType::DigitalIO && r.channels[0] == channel) {
      const auto& c = static_cast<const DIOConfig&>(*r.config);
      // Only an input with pull-up reads high; other input modes and outputs give low.
      return c.IsInput() && c.GetInputMode() == DIOConfig::PULLUP;
    }
  }
  // A channel that is neither driven nor used by an active digital resource counts as low.
  return false;
}

bool Board::Impl::activate(const std::vector<QRXChannelInfo>& channels, QRXResourceConfig* config,
                           QRXResourceHandle& handle, int32_t* errcode) {
  // Requires `mu`. All checks come before the first change, so a failed activation leaves the
  // resource map and the caller's `handle` as they were.
  if (config == nullptr) {
    set_error(errcode, QRXERR_NULL_POINTER);
    return false;
  }
  for (const auto& c : channels) {
    if (c.index >= Board::kChannelCount) {
      set_error(errcode, QRXERR_INVALID_CHANNEL);
      return false;
    }
    if (!one_capability(c.capabilities)) {
      set_error(errcode, QRXERR_INVALID_PARAMETER);
      return false;
    }
    // Capabilities are a bit mask per channel; the requested bit must be present in it.
    if ((caps[c.index] & bit(c.capabilities)) == 0) {
      set_error(errcode, QRXERR_CAPABILITY_NOT_SUPPORTED);
      return false;
    }
  }
  // Gives a repeated channel its own error before the pair reaches the check of its type.
  if (channels.size() == 2 && channels[0].index == channels[1].index) {
    set_error(errcode, QRXERR_INVALID_CHANNEL);
    return false;
  }
  int32_t kind = check_kind(*config, channels);
  if (kind != QRXERR_OK) {
    set_error(errcode, kind);
    return false;
  }
  QRXResourceType type = config->GetResourceType();
  bool is_irq = type == QRXResourceType::Interrupt;
  // A channel carries one resource, plus at most one interrupt watching it.
  for (const auto& [h, r] : resources) {
    (void)h;
    // Interrupts are compared only with interrupts and other resources only with others. A digital
    // input and an interrupt can thus share channel 3, but a second interrupt or a PWM output
    // there is refused. Deactivated resources no longer block a channel.
    if (!r.active || (r.type == QRXResourceType::Interrupt) != is_irq) {
      continue;
    }
    for (const auto& c : channels) {
      if (std::find(r.channels.begin(), r.channels.end(), c.index) != r.channels.end()) {
        set_error(errcode, QRXERR_CHANNEL_IN_USE);
        return false;
      }
    }
  }
  int index = -1;
  // Takes the lowest free index of this type. A deactivated resource still occupies its handle
  // until it is deallocated, so repeated activation without deallocation ends in
  // QRXERR_NO_FREE_RESOURCE after 255 entries.
  for (int i = 0; i < 255; ++i) {
    // The type sits above the low eight bits and the index within them: a type value of 2 with
    // index 3 gives 0x0203.
    QRXResourceHandle h = static_cast<QRXResourceHandle>((static_cast<unsigned>(type) << 8) | i);
    if (resources.count(h) == 0) {
      index = i;
      break;
    }
  }
  if (index < 0) {
    set_error(errcode, QRXERR_NO_FREE_RESOURCE);
    return false;
  }
  Resource r;
  r.type = type;
  r.index = static_cast<uint8_t>(index);
  for (const auto& c : channels) {
    r.channels.push_back(c.index);
  }
  r.active = true;
  // The resource keeps its own copy; `config` is not referenced after this call.
  r.config = copy_config(*config);
  QRXResourceHandle h =
      static_cast<QRXResourceHandle>((static_cast<unsigned>(type) << 8) | r.index);
  resources.emplace(h, std::move(r));
  if (is_irq) {
    start_irq_thread_locked();
  }
  handle = h;
  return true;
}

void Board::Impl::deactivate_locked(std::unique_lock<std::mutex>& lock, QRXResourceHandle handle,
                                    Resource& resource) {
  // Cleared before the wait below releases the lock, so set_digital_input cannot queue new events
  // for this handle in the meantime.
  resource.active = false;
  if (resource.type != QRXResourceType::Interrupt) {
    return;
  }
  // No handler call for this interrupt may start or still run once
  // deactivation returns: its owner may free the handler's data right after.
  irq_queue.erase(std::remove_if(irq_queue.begin(), irq_queue.end(),
                                 [handle](const InterruptEvent& e) { return e.handle == handle; }),
                  irq_queue.end());
  // Removing events may have emptied the queue, which is a condition that drain_interrupts waits
  // for.
  irq_idle_cv.notify_all();
  // A handler may deactivate its own interrupt. Waiting on the interrupt thread would mean waiting
  // for the handler that is making this call, so it is skipped there and that handler is still
  // running on return.
  if (std::this_thread::get_id() != irq_thread_id) {
    // Releases `mu` while waiting, so the caller must not rely on iterators or references obtained
    // earlier. Only a running handler of this handle holds up the return, not one of another
    // interrupt.
    irq_idle_cv.wait(lock, [this, handle] { return !(irq_busy && irq_busy_handle == handle); });
  }
}

bool Board::Impl::i2c_transfer(Call call, QRXResourceHandle handle, uint8_t address,
                               std::vector<uint8_t> written, uint8_t* rx, uint16_t rx_length,
                               int32_t* errcode) {
  // Holding a shared pointer keeps the device alive if remove_i2c_device is called during the
  // transfer.
  std::shared_ptr<I2CDevice> device;
  {
    // The lock covers only the checks and the lookup. The block must end before the device is
    // called, as the device may use the board itself.
    std::lock_guard<std::mutex> lock(mu);
    if (!enter(call, errcode)) {
      return false;
    }
    if (usable_resource(handle, QRXResourceType::I2C, errcode) == nullptr) {
      return false;
    }
    // Addresses are 7 bits wide, so 0x7F is the highest accepted value.
    if (address > 0x7F) {
      set_error(errcode, QRXERR_I2C_INVALID_ADDRESS);
      return false;
    }
    if (rx == nullptr && rx_length > 0) {
      set_error(errcode, QRXERR_NULL_POINTER);
      return false;
    }
    auto it = i2c_devices.find(address);
    // A missing device is not an early error: the transfer goes on, counts as not acknowledged and
    // still appears in the log.
    if (it != i2c_devices.end()) {
      device = it->second;
    }
  }
  // The device receives a buffer already sized to the requested length and filled with zeros, so
  // bytes it does not write read as 0.
  std::vector<uint8_t> read(rx_length, 0);
  bool ack = device != nullptr && (*device)(written, read);
  std::lock_guard<std::mutex> lock(mu);
  // Logs both acknowledged and failed transfers, stamped with the board time after the device
  // call. Requests refused by the checks above are not logged.
  i2c_log.push_back(I2CTransaction{microseconds(now_us), address, written, rx_length, ack});
  if (!ack) {
    set_error(errcode, QRXERR_I2C_NO_ACK);
    return false;
  }
  if (rx_length > 0) {
    // The device may have resized the buffer. With 4 bytes requested and 2 supplied, only 2 are
    // copied and the rest of `rx` is left alone; surplus bytes are cut off. Without an
    // acknowledgement `rx` stays untouched.
    std::memcpy(rx, read.data(), std::min<size_t>(rx_length, read.size()));
  }
  return true;
}

// ---------------------------------------------------------------- control API

uint32_t Board::channel_capabilities(QRXChannelIndex channel) const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  // An unknown channel reports no capabilities rather than an error.
  return channel < kChannelCount ? impl_->caps[channel] : 0;
}

void Board::set_channel_capabilities(QRXChannelIndex channel, uint32_t capabilities) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  if (channel < kChannelCount) {
    // Affects later activations only, because resources already active are not checked again.
    impl_->caps[channel] = capabilities;
  }
}

// Includes deactivated resources, which stay in the map until they are deallocated.
std::vector<ResourceInfo> Board::resources() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  std::vector<ResourceInfo> out;
  for (const auto& [h, r] : impl_->resources) {
    out.push_back(ResourceInfo{h, r.type, r.channels, r.active, r.config});
  }
  return out;
}

std::optional<ResourceInfo> Board::resource(QRXResourceHandle handle) const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  auto it = impl_->resources.find(handle);
  if (it == impl_->resources.end()) {
    return std::nullopt;
  }
  const auto& r = it->second;
  return ResourceInfo{handle, r.type, r.channels, r.active, r.config};
}

void Board::set_digital_input(QRXChannelIndex channel, bool level) {
  if (channel >= kChannelCount) {
    return;
  }
  Impl& b = *impl_;
  {
    std::lock_guard<std::mutex> lock(b.mu);
    // Must be read before has_input is set, since the old level may come from the pull. On an
    // undriven pull-up input, a first level of low is a falling edge, while a first level of high
    // is no change.
    bool old = b.input_level_locked(channel);
    b.signals[channel].has_input = true;
    b.signals[channel].input_level = level;
    // On a closed board the level is still stored, but no interrupt is queued.
    if (old == level || b.closed) {
      return;
    }
    InterruptEdgeType edge = level ? RISING_EDGE_INTERRUPT : FALLING_EDGE_INTERRUPT;
    for (const auto& [h, r] : b.resources) {
      if (!r.active || r.type != QRXResourceType::Interrupt || r.channels[0] != channel) {
        continue;
      }
      const auto& c = static_cast<const InterruptConfig&>(*r.config);
      // For a single edge, the test asks whether "wants rising" equals "went high". A falling-edge
      // interrupt gives false == level, which holds only when the pin went low.
      bool wanted = c.GetEdge() == InterruptConfig::BOTH ||
                    (c.GetEdge() == InterruptConfig::RISING) == level;
      if (wanted) {
        // The event carries handler, parameter and board time as they are at the edge. It is only
        // queued here, so the handler does not run within this call.
        b.irq_queue.push_back(
            Impl::InterruptEvent{h, channel, edge, c.GetHandler(), c.GetParam(), b.now_us});
      }
    }
  }
  // Notified after the lock is released, so a woken thread does not at once block on it.
  b.irq_cv.notify_all();
}

// Gives the level last left by DIO_Set or DIO_Pulse; an input or an unused channel yields no
// value.
std::optional<bool> Board::digital_output(QRXChannelIndex channel) const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  for (const auto& [h, r] : impl_->resources) {
    (void)h;
    if (r.active && r.type == QRXResourceType::DigitalIO && r.channels[0] == channel &&
        !static_cast<const DIOConfig&>(*r.config).IsInput()) {
      return r.output_level;
    }
  }
  return std::nullopt;
}

std::vector<Pulse> Board::pulses() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->pulses;
}

bool Board::drain_interrupts(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(impl_->mu);
  Impl& b = *impl_;
  // True once the queue is empty and no handler runs, false if the timeout passes first. After a
  // stop, events left in the queue no longer count, but a running handler still does.
  return b.irq_idle_cv.wait_for(lock, timeout, [&b] {
    return (b.irq_queue.empty() || b.irq_stop) && !b.irq_busy;
  });
}

std::thread::id Board::interrupt_thread_id() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->irq_thread_id;
}

std::optional<PwmOutput> Board::pwm_output(QRXChannelIndex channel) const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  for (const auto& [h, r] : impl_->resources) {
    (void)h;
    if (r.active && r.type == QRXResourceType::PWMGenerator && r.channels[0] == channel) {
      const auto& c = static_cast<const PWMGeneratorConfig&>(*r.config);
      // The duty is the raw value and has meaning only against the maximum returned beside it: 64
      // of 255 is about a quarter.
      return PwmOutput{c.GetFrequencyHz(), c.GetMaxDutyCycleValue(), r.duty};
    }
  }
  return std::nullopt;
}

// The values belong to input A of the encoder, the channel that the encoder getters read. Setting
// them on channel B has no effect on those getters.
void Board::set_encoder(QRXChannelIndex channel_a, int count, QRXIO::EncoderDirection direction) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  if (channel_a < kChannelCount) {
    impl_->signals[channel_a].encoder_count = count;
    impl_->signals[channel_a].encoder_direction = direction;
  }
}

void Board::set_capture_counts(QRXChannelIndex channel, uint32_t channel_a_count,
                               uint32_t channel_b_count) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  if (channel < kChannelCount) {
    // Both counts are stored under the one channel of the capture resource; "a" and "b" are not
    // two board channels.
    impl_->signals[channel].capture_a = channel_a_count;
    impl_->signals[channel].capture_b = channel_b_count;
  }
}

void Board::set_capture_count(QRXChannelIndex channel, int count) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  if (channel < kChannelCount) {
    impl_->signals[channel].capture_count = count;
  }
}

void Board::set_analog_voltage(QRXChannelIndex channel, float volts) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  if (channel < kChannelCount) {
    // Kept as given and limited only when read, so a later change of the full scale also changes
    // what this voltage reads as.
    impl_->signals[channel].analog_volts = volts;
  }
}

void Board::set_full_scale_voltage(float volts) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->full_scale_volts = volts;
}

void Board::add_i2c_device(uint8_t address, I2CDevice device) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  // Replaces a device already at this address. A transfer in progress finishes with the old one,
  // which it holds through its own pointer.
  impl_->i2c_devices[address] = std::make_shared<I2CDevice>(std::move(device));
}

void Board::remove_i2c_device(uint8_t address) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->i2c_devices.erase(address);
}

std::vector<I2CTransaction> Board::i2c_transactions() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->i2c_log;
}

}  // namespace sim
}  // namespace qrx

// ---------------------------------------------------------------- QRXIO

QRXChannelIndex QRXIO::GetSoleChannelIndex(QRXChannelCapability capability) {
  Impl& b = *board_->impl_;
  std::lock_guard<std::mutex> lock(b.mu);
  int found = -1;
  for (QRXChannelIndex c = 0; c < Board::kChannelCount; ++c) {
    // All requested bits must be present. The test against 0 is needed because an empty request
    // would otherwise match each channel.
    if (bit(capability) != 0 && (b.caps[c] & bit(capability)) == bit(capability)) {
      // A second match makes the answer ambiguous, so it is treated like no match at all.
      if (found >= 0) {
        return INVALID_CHANNEL_INDEX;
      }
      found = c;
    }
  }
  return found < 0 ? INVALID_CHANNEL_INDEX : static_cast<QRXChannelIndex>(found);
}

bool QRXIO::ChannelSupportsCapability(QRXChannelIndex channel, QRXChannelCapability capability) {
  Impl& b = *board_->impl_;
  std::lock_guard<std::mutex> lock(b.mu);
  // The range check comes first so that `caps` is not read beyond its end.
  return channel < Board::kChannelCount && bit(capability) != 0 &&
         (b.caps[channel] & bit(capability)) == bit(capability);
}

bool QRXIO::ActivateSinglechannelResource(QRXChannelInfo channel, QRXResourceConfig* config,
                                          QRXResourceHandle& handle, int32_t* errcode) {
  Impl& b = *board_->impl_;
  std::lock_guard<std::mutex> lock(b.mu);
  // Tested before activate, so on a closed board the caller sees that error rather than one about
  // its channel or configuration.
  if (!b.enter(Call::ActivateSinglechannelResource, errcode)) {
    return false;
  }
  return b.activate({channel}, config, handle, errcode);
}

bool QRXIO::ActivateDualchannelResource(QRXChannelInfo first, QRXChannelInfo second,
                                        QRXResourceConfig* config, QRXResourceHandle& handle,
                                        int32_t* errcode) {
  Impl& b = *board_->impl_;
  std::lock_guard<std::mutex> lock(b.mu);
  if (!b.enter(Call::ActivateDualchannelResource, errcode)) {
    return false;
  }
  // The order of the two channels is kept, and check_kind depends on it.
  return b.activate({first, second}, config, handle, errcode);
}

bool QRXIO::DeactivateResource(QRXResourceHandle handle, int32_t* errcode) {
  Impl& b = *board_->impl_;
  // A unique_lock is needed because deactivate_locked may have to wait on a condition variable.
  std::unique_lock<std::mutex> lock(b.mu);
  if (!b.enter(Call::DeactivateResource, errcode)) {
    return false;
  }
  auto it = b.resources.find(handle);
  if (it == b.resources.end()) {
    Impl::set_error(errcode, QRXERR_INVALID_HANDLE);
    return false;
  }
  // Deactivating twice is an error. The entry remains, so its handle can still be deallocated.
  if (!it->second.active) {
    Impl::set_error(errcode, QRXERR_RESOURCE_NOT_ACTIVE);
    return false;
  }
  b.deactivate_locked(lock, handle, it->second);
  return true;
}

bool QRXIO::DeallocateResource(QRXResourceHandle handle, int32_t* errcode) {
  Impl& b = *board_->impl_;
  std::unique_lock<std::mutex> lock(b.mu);
  if (!b.enter(Call::DeallocateResource, errcode)) {
    return false;
  }
  auto it = b.resources.find(handle);
  if (it == b.resources.end()) {
    Impl::set_error(errcode, QRXERR_INVALID_HANDLE);
    return false;
  }
  // An active resource is stopped first, with the same wait for a running handler; one already
  // deactivated is simply erased.
  if (it->second.active) {
    b.deactivate_locked(lock, handle, it->second);
  }
  b.resources.erase(handle);  // looked up again: the wait above released the lock
  return true;
}

bool QRXIO::DIO_Set(QRXResourceHandle handle, bool high, int32_t* errcode) {
  Impl& b = *board_->impl_;
  std::lock_guard<std::mutex> lock(b.mu);
  if (!b.enter(Call::DIO_Set, errcode)) {
    return false;
  }
  Impl::Resource* r = b.usable_resource(handle, QRXResourceType::DigitalIO, errcode);
  if (r == nullptr) {
    return false;
  }
  if (static_cast<const DIOConfig&>(*r->config).IsInput()) {
    Impl::set_error(errcode, QRXERR_NOT_AN_OUTPUT);
    return false;
  }
  r->output_level = high;
  return true;
}

bool QRXIO::DIO_Get(QRXResourceHandle handle, bool& high, int32_t* errcode) {
  Impl& b = *board_->impl_;
  std::lock_guard<std::mutex> lock(b.mu);
  if (!b.enter(Call::DIO_Get, errcode)) {
    return false;
  }
  Impl::Resource* r = b.usable_resource(handle, QRXResourceType::DigitalIO, errcode);
  if (r == nullptr) {
    return false;
  }
  // An output reads back its own last level, even if set_digital_input has driven the same
  // channel.
  high = static_cast<const DIOConfig&>(*r->config).IsInput() ? b.input_level_locked(r->channels[0])
                                                              : r->output_level;
  return true;
}

bool QRXIO::DIO_Pulse(QRXResourceHandle handle, bool level, uint32_t length_us, int32_t* errcode) {
  Impl& b = *board_->impl_;
  std::lock_guard<std::mutex> lock(b.mu);
  if (!b.enter(Call::DIO_Pulse, errcode)) {
    return false;
  }
  Impl::Resource* r = b.usable_resource(handle, QRXResourceType::DigitalIO, errcode);
  if (r == nullptr) {
    return false;
  }
  if (static_cast<const DIOConfig&>(*r->config).IsInput()) {
    Impl::set_error(errcode, QRXERR_NOT_AN_OUTPUT);
    return false;
  }
  // A pulse of no length is refused, and the output level stays as it was.
  if (length_us == 0) {
    Impl::set_error(errcode, QRXERR_INVALID_PARAMETER);
    return false;
  }
  // The pulse is recorded, not played: the call neither waits nor moves the board clock. A high
  // pulse leaves the output low straight away.
  b.pulses.push_back(qrx::sim::Pulse{qrx::sim::microseconds(b.now_us), r->channels[0], level,
                                     length_us});
  r->output_level = !level;  // the pin is left at the opposite level
  return true;
}

bool QRXIO::PWMGenerator_SetDutyCycle(QRXResourceHandle handle, uint8_t port, uint16_t duty,
                                      int32_t* errcode) {
  Impl& b = *board_->impl_;
  std::lock_guard<std::mutex> lock(b.mu);
  if (!b.enter(Call::PWMGenerator_SetDutyCycle, errcode)) {
    return false;
  }
  Impl::Resource* r = b.usable_resource(handle, QRXResourceType::PWMGenerator, errcode);
  if (r == nullptr) {
    return false;
  }
  // `port` must be the channel the generator was activated on, not a number within the resource.
  if (port != r->channels[0]) {
    Impl::set_error(errcode, QRXERR_INVALID_PARAMETER);
    return false;
  }
  // The maximum itself is allowed: with the default of 255, 255 is full duty and 256 is refused.
  if (duty > static_cast<const PWMGeneratorConfig&>(*r->config).GetMaxDutyCycleValue()) {
    Impl::set_error(errcode, QRXERR_VALUE_OUT_OF_RANGE);
    return false;
  }
  r->duty = duty;
  return true;
}

bool QRXIO::Encoder_GetCount(QRXResourceHandle handle, int& count, int32_t* errcode) {
  Impl& b = *board_->impl_;
  std::lock_guard<std::mutex> lock(b.mu);
  if (!b.enter(Call::Encoder_GetCount, errcode)) {
    return false;
  }
  Impl::Resource* r = b.usable_resource(handle, QRXResourceType::Encoder, errcode);
  if (r == nullptr) {
    return false;
  }
  // Only the first channel, input A, is read; set_encoder stores the count there.
  count = b.signals[r->channels[0]].encoder_count;
  return true;
}

bool QRXIO::Encoder_GetDirection(QRXResourceHandle handle, EncoderDirection& direction,
                                 int32_t* errcode) {
  Impl& b = *board_->impl_;
  std::lock_guard<std::mutex> lock(b.mu);
  if (!b.enter(Call::Encoder_GetDirection, errcode)) {
    return false;
  }
  Impl::Resource* r = b.usable_resource(handle, QRXResourceType::Encoder, errcode);
  if (r == nullptr) {
    return false;
  }
  direction = b.signals[r->channels[0]].encoder_direction;
  return true;
}

bool QRXIO::InputCapture_GetChannelCounts(QRXResourceHandle handle, uint32_t& channel_a_count,
                                          uint32_t& channel_b_count, int32_t* errcode) {
  Impl& b = *board_->impl_;
  std::lock_guard<std::mutex> lock(b.mu);
  if (!b.enter(Call::InputCapture_GetChannelCounts, errcode)) {
    return false;
  }
  // Both capture types share this getter, so either handle is accepted.
  Impl::Resource* r = b.usable_resource2(handle, QRXResourceType::InputCapture,
                                         QRXResourceType::PWMCapture, errcode);
  if (r == nullptr) {
    return false;
  }
  channel_a_count = b.signals[r->channels[0]].capture_a;
  channel_b_count = b.signals[r->channels[0]].capture_b;
  return true;
}

bool QRXIO::InputCapture_GetCount(QRXResourceHandle handle, int& count, int32_t* errcode) {
  Impl& b = *board_->impl_;
  std::lock_guard<std::mutex> lock(b.mu);
  if (!b.enter(Call::InputCapture_GetCount, errcode)) {
    return false;
  }
  Impl::Resource* r = b.usable_resource2(handle, QRXResourceType::InputCapture,
                                         QRXResourceType::PWMCapture, errcode);
  if (r == nullptr) {
    return false;
  }
  count = b.signals[r->channels[0]].capture_count;
  return true;
}

bool QRXIO::Accumulator_GetAverageVoltage(QRXResourceHandle handle, float& volts,
                                          int32_t* errcode) {
  Impl& b = *board_->impl_;
  std::lock_guard<std::mutex> lock(b.mu);
  if (!b.enter(Call::Accumulator_GetAverageVoltage, errcode)) {
    return false;
  }
  Impl::Resource* r = b.usable_resource(handle, QRXResourceType::Accumulator, errcode);
  if (r == nullptr) {
    return false;
  }
  // Limits the reading to the measurable range: with a full scale of 5.0, 6.2 V reads as 5.0 and
  // -0.3 V as 0.
  volts = std::clamp(b.signals[r->channels[0]].analog_volts, 0.0f, b.full_scale_volts);
  return true;
}

bool QRXIO::Accumulator_GetFullScaleVoltage(float& volts, int32_t* errcode) {
  Impl& b = *board_->impl_;
  std::lock_guard<std::mutex> lock(b.mu);
  if (!b.enter(Call::Accumulator_GetFullScaleVoltage, errcode)) {
    return false;
  }
  // A property of the board, so neither a handle nor an active accumulator is needed.
  volts = b.full_scale_volts;
  return true;
}

bool QRXIO::I2C_Transaction(QRXResourceHandle handle, uint8_t address, uint8_t* tx,
                            uint16_t tx_length, uint8_t* rx, uint16_t rx_length,
                            int32_t* errcode) {
  // Has to come before the vector is built from the pointer. It goes through enter() so that a
  // closed board or an armed fault is still reported first. The lock stays inside this branch
  // because i2c_transfer takes it itself.
  if (tx == nullptr && tx_length > 0) {
    Impl& b = *board_->impl_;
    std::lock_guard<std::mutex> lock(b.mu);
    if (b.enter(Call::I2C_Transaction, errcode)) {
      Impl::set_error(errcode, QRXERR_NULL_POINTER);
    }
    return false;
  }
  // A null `tx` with length 0 forms an empty range, which makes a read-only transaction.
  std::vector<uint8_t> written(tx, tx + tx_length);
  return board_->impl_->i2c_transfer(Call::I2C_Transaction, handle, address, std::move(written),
                                     rx, rx_length, errcode);
}

bool QRXIO::I2C_Write(QRXResourceHandle handle, uint8_t address, uint8_t reg, uint8_t* data,
                      uint16_t length, int32_t* errcode) {
  if (data == nullptr && length > 0) {
    Impl& b = *board_->impl_;
    std::lock_guard<std::mutex> lock(b.mu);
    if (b.enter(Call::I2C_Write, errcode)) {
      Impl::set_error(errcode, QRXERR_NULL_POINTER);
    }
    return false;
  }
  // The register number is sent as the first byte: register 0x10 with data {1, 2} goes out as
  // {0x10, 1, 2}. With length 0, only the register number is sent.
  std::vector<uint8_t> written{reg};
  if (length > 0) {
    written.insert(written.end(), data, data + length);
  }
  return board_->impl_->i2c_transfer(Call::I2C_Write, handle, address, std::move(written),
                                     nullptr, 0, errcode);
}

bool QRXIO::I2C_Read(QRXResourceHandle handle, uint8_t address, uint8_t reg, uint8_t* data,
                     uint16_t length, int32_t* errcode) {
  // Writes the register number and reads `length` bytes in one logged transaction. A null `data`
  // with a nonzero length is refused inside i2c_transfer, so it needs no check here.
  return board_->impl_->i2c_transfer(Call::I2C_Read, handle, address, {reg}, data, length,
                                     errcode);
}
