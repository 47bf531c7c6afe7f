// Error codes of the board HAL and their texts.
#pragma once

#include <cstdint>

// Every fallible HAL call returns false and writes one of these codes through
// its trailing int32_t* argument (when that pointer is not null). On success
// the code is left untouched.
enum QRXErrorCode : int32_t {
  QRXERR_OK = 0,
  QRXERR_BOARD_NOT_OPEN = 1,
  QRXERR_INVALID_PARAMETER = 2,
  QRXERR_NULL_POINTER = 3,
  QRXERR_INVALID_CHANNEL = 4,
  QRXERR_CAPABILITY_NOT_SUPPORTED = 5,
  QRXERR_CHANNEL_IN_USE = 6,
  QRXERR_CONFIG_MISMATCH = 7,
  QRXERR_NO_FREE_RESOURCE = 8,
  QRXERR_INVALID_HANDLE = 9,
  QRXERR_WRONG_RESOURCE_TYPE = 10,
  QRXERR_RESOURCE_NOT_ACTIVE = 11,
  QRXERR_NOT_AN_OUTPUT = 12,
  QRXERR_VALUE_OUT_OF_RANGE = 13,
  QRXERR_CAN_INVALID_ID = 20,
  QRXERR_CAN_INVALID_LENGTH = 21,
  QRXERR_CAN_MODE = 22,
  QRXERR_CAN_INVALID_STREAM = 23,
  QRXERR_CAN_BLACKBOARD_DISABLED = 24,
  QRXERR_CAN_NO_BLACKBOARD_ENTRY = 25,
  QRXERR_CAN_NO_FREE_STREAM = 26,
  QRXERR_CAN_NO_FREE_PERIODIC = 27,
  QRXERR_I2C_NO_ACK = 30,
  QRXERR_I2C_INVALID_ADDRESS = 31,
};

// Text of an error code; never null. Unknown codes give "Unknown QRX error".
const char* GetQRXErrorString(int code);
