// Basic I/O of the board: channels, resources and their configurations,
// digital pins, interrupts, PWM generators, encoders, captures, analog
// accumulators and the I2C bus.
#pragma once

#include <cstdint>

namespace qrx {
namespace sim {
class Board;
}  // namespace sim
}  // namespace qrx

using QRXChannelIndex = uint8_t;
// High byte: QRXResourceType; low byte: index among resources of that type.
using QRXResourceHandle = uint16_t;

// What a channel can do; one bit per capability.
enum class QRXChannelCapability : uint32_t {
  None = 0,
  DigitalInput = 1,
  DigitalOutput = 2,
  PWMGeneratorOutput = 4,
  PWMCaptureInput = 16,
  InputCaptureInput = 32,
  EncoderAInput = 64,
  EncoderBInput = 128,
  AccumulatorInput = 256,
  InterruptInput = 1024,
  I2C_SDA = 0x20000,
  I2C_SCL = 0x40000,
};

enum class QRXResourceType : uint8_t {
  None = 0,
  DigitalIO = 1,
  PWMGenerator = 2,
  PWMCapture = 3,
  Encoder = 4,
  Accumulator = 5,
  Interrupt = 6,
  InputCapture = 7,
  I2C = 8,
};

// One channel together with the capability a resource is to use on it.
struct QRXChannelInfo {
  QRXChannelInfo() = default;
  QRXChannelInfo(QRXChannelIndex channel, QRXChannelCapability capability)
      : index(channel), capabilities(capability) {}
  QRXChannelIndex index = 255;
  QRXChannelCapability capabilities = QRXChannelCapability::None;
};

// Base of every resource configuration.
class QRXResourceConfig {
 public:
  virtual ~QRXResourceConfig() = default;
  virtual QRXResourceType GetResourceType() const = 0;

 protected:
  QRXResourceConfig() = default;
  QRXResourceConfig(const QRXResourceConfig&) = default;
  QRXResourceConfig& operator=(const QRXResourceConfig&) = default;
};

class DIOConfig : public QRXResourceConfig {
 public:
  enum OutputMode { PUSHPULL = 0, OPENDRAIN = 1 };
  enum InputMode { PULLUP = 0, PULLDOWN = 1, HIGHIMPEDANCE = 2 };

  DIOConfig();                          // input with pull-up
  explicit DIOConfig(OutputMode mode);  // output
  void SetInputMode(InputMode mode);    // makes the configuration an input one

  bool IsInput() const { return input_; }
  InputMode GetInputMode() const { return input_mode_; }
  OutputMode GetOutputMode() const { return output_mode_; }
  QRXResourceType GetResourceType() const override { return QRXResourceType::DigitalIO; }

 private:
  bool input_;
  InputMode input_mode_;
  OutputMode output_mode_;
};

enum InterruptEdgeType {
  RISING_EDGE_INTERRUPT = 0,
  FALLING_EDGE_INTERRUPT = 1,
};

// Runs on the HAL's interrupt thread. timestamp is the board clock in microseconds.
using QRX_IO_InterruptHandler = void (*)(uint32_t channel_index, InterruptEdgeType edge,
                                         void* param, uint64_t timestamp);

class InterruptConfig : public QRXResourceConfig {
 public:
  enum InterruptEdge { RISING = 0, FALLING = 1, BOTH = 2 };

  // realtime: run the handler thread at raised priority.
  InterruptConfig(InterruptEdge edge, QRX_IO_InterruptHandler handler, void* param,
                  bool realtime);

  InterruptEdge GetEdge() const { return edge_; }
  QRX_IO_InterruptHandler GetHandler() const { return handler_; }
  void* GetParam() const { return param_; }
  bool GetRealtime() const { return realtime_; }
  QRXResourceType GetResourceType() const override { return QRXResourceType::Interrupt; }

 private:
  InterruptEdge edge_;
  QRX_IO_InterruptHandler handler_;
  void* param_;
  bool realtime_;
};

class PWMGeneratorConfig : public QRXResourceConfig {
 public:
  explicit PWMGeneratorConfig(uint32_t frequency_hz);  // full scale 255 until changed
  void SetMaxDutyCycleValue(uint16_t max_duty);

  uint32_t GetFrequencyHz() const { return frequency_hz_; }
  uint16_t GetMaxDutyCycleValue() const { return max_duty_; }
  QRXResourceType GetResourceType() const override { return QRXResourceType::PWMGenerator; }

 private:
  uint32_t frequency_hz_;
  uint16_t max_duty_;
};

class EncoderConfig : public QRXResourceConfig {
 public:
  enum EncoderEdge { EDGE_X1 = 0, EDGE_X2 = 1, EDGE_X4 = 2 };

  explicit EncoderConfig(EncoderEdge edge);

  EncoderEdge GetEncoderEdge() const { return edge_; }
  QRXResourceType GetResourceType() const override { return QRXResourceType::Encoder; }

 private:
  EncoderEdge edge_;
};

class InputCaptureConfig : public QRXResourceConfig {
 public:
  enum CaptureChannel { CHANNEL_A = 0, CHANNEL_B = 1 };
  enum SlaveMode { SLAVEMODE_DISABLED = 0, SLAVEMODE_RESET = 1, SLAVEMODE_GATED = 2,
                   SLAVEMODE_TRIGGER = 3 };
  enum SlaveModeTriggerSource { TRIGGER_INTERNAL = 0, TRIGGER_EDGE_DETECTOR = 1,
                                TRIGGER_FILTERED_INPUT_A = 2, TRIGGER_FILTERED_INPUT_B = 3 };
  enum CaptureChannelSource { CAPTURE_SIGNAL_OWN = 0, CAPTURE_SIGNAL_OTHER = 1,
                              CAPTURE_SIGNAL_INPUT_A = 2 };
  enum CaptureChannelActiveEdge { ACTIVE_RISING = 0, ACTIVE_FALLING = 1, ACTIVE_BOTH = 2 };
  enum CaptureChannelPrescaler { PRESCALER_1 = 0, PRESCALER_2 = 1, PRESCALER_4 = 2,
                                 PRESCALER_8 = 3 };
  enum StallAction { ACTION_NONE = 0, ACTION_CLEAR = 1 };

  InputCaptureConfig();

  void SetSlaveMode(SlaveMode mode);
  void SetSlaveModeTriggerSource(SlaveModeTriggerSource source);
  void SetCaptureChannelSource(CaptureChannel channel, CaptureChannelSource source);
  void SetCaptureChannelActiveEdge(CaptureChannel channel, CaptureChannelActiveEdge edge);
  void SetCaptureChannelPrescaler(CaptureChannel channel, CaptureChannelPrescaler prescaler);
  // filter_number as given by GetClosestCaptureCaptureFilterNumSamples.
  void SetCaptureChannelFilter(CaptureChannel channel, uint8_t filter_number);
  void SetStallAction(StallAction action);

  // The filter number whose sample count (1, 2, 4, 8, 16, 32 for filter
  // numbers 0 to 5) is closest to num_samples; ties go to the smaller count.
  static uint8_t GetClosestCaptureCaptureFilterNumSamples(uint8_t num_samples);

  SlaveMode GetSlaveMode() const { return slave_mode_; }
  SlaveModeTriggerSource GetSlaveModeTriggerSource() const { return trigger_source_; }
  CaptureChannelSource GetCaptureChannelSource(CaptureChannel c) const { return source_[c]; }
  CaptureChannelActiveEdge GetCaptureChannelActiveEdge(CaptureChannel c) const { return edge_[c]; }
  CaptureChannelPrescaler GetCaptureChannelPrescaler(CaptureChannel c) const { return prescaler_[c]; }
  uint8_t GetCaptureChannelFilter(CaptureChannel c) const { return filter_[c]; }
  StallAction GetStallAction() const { return stall_action_; }
  QRXResourceType GetResourceType() const override { return QRXResourceType::InputCapture; }

 private:
  SlaveMode slave_mode_;
  SlaveModeTriggerSource trigger_source_;
  CaptureChannelSource source_[2];
  CaptureChannelActiveEdge edge_[2];
  CaptureChannelPrescaler prescaler_[2];
  uint8_t filter_[2];
  StallAction stall_action_;
};

class PWMCaptureConfig : public QRXResourceConfig {
 public:
  enum CaptureEdge { CAPTURE_EDGE_RISING = 0, CAPTURE_EDGE_FALLING = 1 };
  enum StallTimeout { STALL_TIMEOUT_NONE = 0, STALL_TIMEOUT_10MS = 1, STALL_TIMEOUT_100MS = 2,
                      STALL_TIMEOUT_1000MS = 3 };
  enum VirtualCounterMode { VIRTUAL_COUNTER_DISABLED = 0, VIRTUAL_COUNTER_DUTY_CYCLE_ENCODER = 1 };
  enum VirtualCounterSource { VIRTUAL_COUNTER_SOURCE_PERIOD = 0,
                              VIRTUAL_COUNTER_SOURCE_DUTY_CYCLE = 1 };

  PWMCaptureConfig(CaptureEdge edge, StallTimeout timeout);

  void SetVirtualCounterMode(VirtualCounterMode mode);
  void SetVirtualCounterSource(VirtualCounterSource source);
  void SetVirtualCounterDutyCycleEncoderLowTicks(uint16_t ticks);
  void SetVirtualCounterDutyCycleEncoderHighTicks(uint16_t ticks);

  CaptureEdge GetCaptureEdge() const { return edge_; }
  StallTimeout GetStallTimeout() const { return timeout_; }
  VirtualCounterMode GetVirtualCounterMode() const { return vc_mode_; }
  VirtualCounterSource GetVirtualCounterSource() const { return vc_source_; }
  uint16_t GetVirtualCounterDutyCycleEncoderLowTicks() const { return low_ticks_; }
  uint16_t GetVirtualCounterDutyCycleEncoderHighTicks() const { return high_ticks_; }
  QRXResourceType GetResourceType() const override { return QRXResourceType::PWMCapture; }

 private:
  CaptureEdge edge_;
  StallTimeout timeout_;
  VirtualCounterMode vc_mode_;
  VirtualCounterSource vc_source_;
  uint16_t low_ticks_;
  uint16_t high_ticks_;
};

class AccumulatorConfig : public QRXResourceConfig {
 public:
  AccumulatorConfig();  // 0 average bits
  void SetNumAverageBits(uint8_t bits);  // 0..12

  uint8_t GetNumAverageBits() const { return average_bits_; }
  QRXResourceType GetResourceType() const override { return QRXResourceType::Accumulator; }

 private:
  uint8_t average_bits_;
};

class I2CConfig : public QRXResourceConfig {
 public:
  I2CConfig() = default;
  QRXResourceType GetResourceType() const override { return QRXResourceType::I2C; }
};

class QRXIO {
 public:
  enum EncoderDirection { EncoderForward = 0, EncoderReverse = 1 };

  static constexpr QRXChannelIndex INVALID_CHANNEL_INDEX = 255;

  QRXIO(const QRXIO&) = delete;
  QRXIO& operator=(const QRXIO&) = delete;

  // The one channel that has the capability; INVALID_CHANNEL_INDEX when none or several do.
  QRXChannelIndex GetSoleChannelIndex(QRXChannelCapability capability);
  bool ChannelSupportsCapability(QRXChannelIndex channel, QRXChannelCapability capability);

  // Allocates and activates a resource. channel.capabilities names the one
  // capability the resource uses on that channel; it must match the
  // configuration's kind. The handle is written only on success.
  bool ActivateSinglechannelResource(QRXChannelInfo channel, QRXResourceConfig* config,
                                     QRXResourceHandle& handle, int32_t* errcode);
  bool ActivateDualchannelResource(QRXChannelInfo first, QRXChannelInfo second,
                                   QRXResourceConfig* config, QRXResourceHandle& handle,
                                   int32_t* errcode);
  // Deactivation frees the resource's channels; the handle stays allocated
  // (and unusable) until deallocated. Deallocation also deactivates.
  bool DeactivateResource(QRXResourceHandle handle, int32_t* errcode);
  bool DeallocateResource(QRXResourceHandle handle, int32_t* errcode);

  bool DIO_Set(QRXResourceHandle handle, bool high, int32_t* errcode);
  // Inputs read the pin; outputs read back the driven level.
  bool DIO_Get(QRXResourceHandle handle, bool& high, int32_t* errcode);
  // One pulse of the given level, length in microseconds (1 or more).
  bool DIO_Pulse(QRXResourceHandle handle, bool level, uint32_t length_us, int32_t* errcode);

  // port is the channel the generator drives; duty 0..the configured maximum.
  bool PWMGenerator_SetDutyCycle(QRXResourceHandle handle, uint8_t port, uint16_t duty,
                                 int32_t* errcode);

  bool Encoder_GetCount(QRXResourceHandle handle, int& count, int32_t* errcode);
  bool Encoder_GetDirection(QRXResourceHandle handle, EncoderDirection& direction,
                            int32_t* errcode);

  // Input-capture and PWM-capture resources.
  bool InputCapture_GetChannelCounts(QRXResourceHandle handle, uint32_t& channel_a_count,
                                     uint32_t& channel_b_count, int32_t* errcode);
  bool InputCapture_GetCount(QRXResourceHandle handle, int& count, int32_t* errcode);

  bool Accumulator_GetAverageVoltage(QRXResourceHandle handle, float& volts, int32_t* errcode);
  bool Accumulator_GetFullScaleVoltage(float& volts, int32_t* errcode);

  // One combined transaction: write tx_length bytes, then read rx_length bytes.
  bool I2C_Transaction(QRXResourceHandle handle, uint8_t address, uint8_t* tx,
                       uint16_t tx_length, uint8_t* rx, uint16_t rx_length, int32_t* errcode);
  // Writes [reg, data...].
  bool I2C_Write(QRXResourceHandle handle, uint8_t address, uint8_t reg, uint8_t* data,
                 uint16_t length, int32_t* errcode);
  // Writes [reg], then reads length bytes.
  bool I2C_Read(QRXResourceHandle handle, uint8_t address, uint8_t reg, uint8_t* data,
                uint16_t length, int32_t* errcode);

 private:
  friend class QRXPi;
  explicit QRXIO(qrx::sim::Board* board) : board_(board) {}
  qrx::sim::Board* board_;
};
