/*
 * Translates the numeric result codes of the board calls into short English messages for logs and
 * other output, through one switch without any state.
 */
#include "qrxpi_hal/QRXErrors.h"

// Takes a plain int, so a value received through an `errcode` pointer can be passed directly. The
// result points to a string literal, which lives as long as the program: callers must not free or
// modify it, and may keep the pointer.
const char* GetQRXErrorString(int code) {
  switch (code) {
    case QRXERR_OK: return "No error";
    case QRXERR_BOARD_NOT_OPEN: return "Board not open";
    case QRXERR_INVALID_PARAMETER: return "Invalid parameter";
    case QRXERR_NULL_POINTER: return "Null pointer";
    case QRXERR_INVALID_CHANNEL: return "Invalid channel index";
    case QRXERR_CAPABILITY_NOT_SUPPORTED: return "Channel does not support this capability";
    case QRXERR_CHANNEL_IN_USE: return "Channel already in use by another resource";
    case QRXERR_CONFIG_MISMATCH: return "Resource configuration does not match the channel capability";
    case QRXERR_NO_FREE_RESOURCE: return "No free resource of this type";
    case QRXERR_INVALID_HANDLE: return "Invalid resource handle";
    case QRXERR_WRONG_RESOURCE_TYPE: return "Operation not supported by this resource type";
    case QRXERR_RESOURCE_NOT_ACTIVE: return "Resource not active";
    case QRXERR_NOT_AN_OUTPUT: return "Digital resource is not an output";
    case QRXERR_VALUE_OUT_OF_RANGE: return "Value out of range";
    case QRXERR_CAN_INVALID_ID: return "Invalid CAN message id";
    case QRXERR_CAN_INVALID_LENGTH: return "Invalid CAN data length";
    case QRXERR_CAN_MODE: return "CAN controller mode does not allow transmitting";
    case QRXERR_CAN_INVALID_STREAM: return "Invalid CAN receive stream handle";
    case QRXERR_CAN_BLACKBOARD_DISABLED: return "CAN receive stream blackboard not enabled";
    case QRXERR_CAN_NO_BLACKBOARD_ENTRY: return "No CAN message received with this id";
    case QRXERR_CAN_NO_FREE_STREAM: return "No free CAN receive stream";
    case QRXERR_CAN_NO_FREE_PERIODIC: return "No free periodic CAN transmit slot";
    case QRXERR_I2C_NO_ACK: return "I2C device did not acknowledge";
    case QRXERR_I2C_INVALID_ADDRESS: return "Invalid I2C address";
    // Codes without a case get this generic text, so the result is not null for any input. A newly
    // added error code reads as unknown until it gets its own case above.
    default: return "Unknown QRX error";
  }
}
