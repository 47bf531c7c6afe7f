// Resource configurations of the board's I/O.
#include <cstdlib>

#include "qrxpi_hal/QRXIO.h"

// Without arguments the pin is an input with pull-up, which input_level_locked reads as high while
// nothing drives it.
DIOConfig::DIOConfig() : input_(true), input_mode_(PULLUP), output_mode_(PUSHPULL) {}

// Selects an output; the input mode is only a filler until SetInputMode is called.
DIOConfig::DIOConfig(OutputMode mode) : input_(false), input_mode_(PULLUP), output_mode_(mode) {}

// Also turns an output configuration into an input, since it sets the direction flag.
void DIOConfig::SetInputMode(InputMode mode) {
  input_ = true;
  input_mode_ = mode;
}

InterruptConfig::InterruptConfig(InterruptEdge edge, QRX_IO_InterruptHandler handler, void* param,
                                 bool realtime)
    : edge_(edge), handler_(handler), param_(param), realtime_(realtime) {}

// The duty scale defaults to 0..255. The frequency is not checked here but by check_kind at
// activation, which accepts 1 to 100000 Hz.
PWMGeneratorConfig::PWMGeneratorConfig(uint32_t frequency_hz)
    : frequency_hz_(frequency_hz), max_duty_(255) {}

void PWMGeneratorConfig::SetMaxDutyCycleValue(uint16_t max_duty) { max_duty_ = max_duty; }

EncoderConfig::EncoderConfig(EncoderEdge edge) : edge_(edge) {}

InputCaptureConfig::InputCaptureConfig()
    : slave_mode_(SLAVEMODE_DISABLED),
      trigger_source_(TRIGGER_INTERNAL),
      source_{CAPTURE_SIGNAL_OWN, CAPTURE_SIGNAL_OWN},
      edge_{ACTIVE_RISING, ACTIVE_RISING},
      prescaler_{PRESCALER_1, PRESCALER_1},
      filter_{0, 0},
      stall_action_(ACTION_NONE) {}

void InputCaptureConfig::SetSlaveMode(SlaveMode mode) { slave_mode_ = mode; }
void InputCaptureConfig::SetSlaveModeTriggerSource(SlaveModeTriggerSource source) {
  trigger_source_ = source;
}
void InputCaptureConfig::SetCaptureChannelSource(CaptureChannel channel,
                                                 CaptureChannelSource source) {
  // Slot 1 belongs to CHANNEL_B; any other value lands in slot 0. The other per-channel setters
  // index the same way.
  source_[channel == CHANNEL_B ? 1 : 0] = source;
}
void InputCaptureConfig::SetCaptureChannelActiveEdge(CaptureChannel channel,
                                                     CaptureChannelActiveEdge edge) {
  edge_[channel == CHANNEL_B ? 1 : 0] = edge;
}
void InputCaptureConfig::SetCaptureChannelPrescaler(CaptureChannel channel,
                                                    CaptureChannelPrescaler prescaler) {
  prescaler_[channel == CHANNEL_B ? 1 : 0] = prescaler;
}
void InputCaptureConfig::SetCaptureChannelFilter(CaptureChannel channel, uint8_t filter_number) {
  filter_[channel == CHANNEL_B ? 1 : 0] = filter_number;
}
void InputCaptureConfig::SetStallAction(StallAction action) { stall_action_ = action; }

// Returns the position in the table, not a sample count: 8 samples give 3, and 200 gives 5, the
// last entry.
uint8_t InputCaptureConfig::GetClosestCaptureCaptureFilterNumSamples(uint8_t num_samples) {
  static const int kSamples[] = {1, 2, 4, 8, 16, 32};
  uint8_t best = 0;
  for (uint8_t i = 1; i < sizeof kSamples / sizeof kSamples[0]; ++i) {
    // The strict comparison lets the smaller entry win a tie: 6 is two away from both 4 and 8, and
    // the result is 2, the position of 4.
    if (std::abs(kSamples[i] - num_samples) < std::abs(kSamples[best] - num_samples)) {
      best = i;
    }
  }
  return best;
}

PWMCaptureConfig::PWMCaptureConfig(CaptureEdge edge, StallTimeout timeout)
    : edge_(edge),
      timeout_(timeout),
      vc_mode_(VIRTUAL_COUNTER_DISABLED),
      vc_source_(VIRTUAL_COUNTER_SOURCE_PERIOD),
      low_ticks_(0),
      high_ticks_(0) {}

void PWMCaptureConfig::SetVirtualCounterMode(VirtualCounterMode mode) { vc_mode_ = mode; }
void PWMCaptureConfig::SetVirtualCounterSource(VirtualCounterSource source) { vc_source_ = source; }
void PWMCaptureConfig::SetVirtualCounterDutyCycleEncoderLowTicks(uint16_t ticks) {
  low_ticks_ = ticks;
}
void PWMCaptureConfig::SetVirtualCounterDutyCycleEncoderHighTicks(uint16_t ticks) {
  high_ticks_ = ticks;
}

AccumulatorConfig::AccumulatorConfig() : average_bits_(0) {}

// Stored as given; activation refuses more than 12 bits.
void AccumulatorConfig::SetNumAverageBits(uint8_t bits) { average_bits_ = bits; }
