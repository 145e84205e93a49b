// The result codes every operation answers with. Python sees them in
// orvanta.VYXPublic with the other public enumerations; they are defined here
// so that the result type in base/ needs nothing outside base/.
#pragma once

#include "orvanta/base/enum_info.hpp"

namespace orvanta {

// Result codes. They cross the wire (JSON replies, converter status fields):
// OK is 0, every code fits in three decimal digits, none is 254 or 255.
#define ORVANTA_RETCODE_MEMBERS(X)   \
    X(OK, 0)                         \
    X(WARNING, 1)                    \
    X(ERROR, 2)                      \
    X(ERROR_BF_AAKIT, 10)            \
    X(ERROR_BF_BEAM, 11)             \
    X(ERROR_BF_BEAM_FILE, 12)        \
    X(ERROR_BF_CALI_INCOMPLTE, 13)   \
    X(ERROR_BF_CALI_PARSE, 14)       \
    X(ERROR_BF_CALI_PATH, 15)        \
    X(ERROR_BF_GAIN, 16)             \
    X(ERROR_BF_NO_AAKIT, 17)         \
    X(ERROR_BF_PHASE, 18)            \
    X(ERROR_BF_RFMODE, 19)           \
    X(ERROR_BF_STATE, 20)            \
    X(ERROR_BF_TC, 21)               \
    X(ERROR_CMD, 30)                 \
    X(ERROR_CMD_PARAM, 31)           \
    X(ERROR_COMM_INIT, 32)           \
    X(ERROR_COMM_NOT_INIT, 33)       \
    X(ERROR_COMPORT, 34)             \
    X(ERROR_DB_FEEDBACK, 40)         \
    X(ERROR_DB_SERVER, 41)           \
    X(ERROR_DEV_NOT_INIT, 42)        \
    X(ERROR_DISCONNECT, 43)          \
    X(ERROR_EXPORT_LOG, 44)          \
    X(ERROR_FREQ_EQUATION, 50)       \
    X(ERROR_FREQ_RANGE, 51)          \
    X(ERROR_FW_NOT_SUPPORT, 52)      \
    X(ERROR_GET_SN, 53)              \
    X(ERROR_INIT_OBJECT, 54)         \
    X(ERROR_INVALID_PARAMETER, 55)   \
    X(ERROR_METHOD_NOT_FOUND, 56)    \
    X(ERROR_METHOD_NOT_SUPPORT, 57)  \
    X(ERROR_NOT_SUPPORT, 58)         \
    X(ERROR_PD_CALI, 60)             \
    X(ERROR_PD_SOURCE, 61)           \
    X(ERROR_PLO_CRC, 62)             \
    X(ERROR_PLO_UNLOCK, 63)          \
    X(ERROR_REF_CHANGE, 64)          \
    X(ERROR_RIS_MODULE, 65)          \
    X(ERROR_SCAN, 70)                \
    X(ERROR_SEND_CMD, 71)            \
    X(ERROR_SEND_CMD_TIMEOUT, 72)    \
    X(ERROR_SOCKET, 73)              \
    X(ERROR_UD_FREQ, 80)             \
    X(ERROR_UD_STATE, 81)            \
    X(ERROR_USB, 82)                 \
    X(WARNING_BF_PDET_HIGH, 90)      \
    X(WARNING_BF_PDET_LOW, 91)       \
    X(WARNING_BF_PDET_UNKNOWN, 92)   \
    X(WARNING_HARMONIC, 93)
ORVANTA_ENUM(RetCode, ORVANTA_RETCODE_MEMBERS)

}  // namespace orvanta
