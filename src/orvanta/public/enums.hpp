// The public enumerations of orvanta.VYXPublic. Numbers that instruments or
// stored files carry are fixed here once; simulators take them from the built
// package, never from a copy.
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

#define ORVANTA_DEVINTERFACE_MEMBERS(X) X(LAN, 1) X(COMPORT, 2) X(USB, 4)
ORVANTA_FLAG_ENUM(DevInterface, ORVANTA_DEVINTERFACE_MEMBERS)

// The single polarisations print as the words that key result maps.
#define ORVANTA_POLARIZATION_MEMBERS(X) X(HORIZON, 1, "horizon") X(VERTICAL, 2, "vertical") X(DUAL, 3, nullptr)
ORVANTA_FLAG_ENUM_TEXT(POLARIZATION, ORVANTA_POLARIZATION_MEMBERS)

#define ORVANTA_VESKSTATE_MEMBERS(X) X(SYSTEM, 1) X(PLO_LOCK, 2) X(REF_LOCK, 4) X(ALL, 7)
ORVANTA_FLAG_ENUM(VeskState, ORVANTA_VESKSTATE_MEMBERS)

#define ORVANTA_UD_SN_TYPE_MEMBERS(X) X(HOLLIN_UNIT, 1) X(VESK_UNIT, 2) X(ALL, 3)
ORVANTA_FLAG_ENUM(UD_SN_TYPE, ORVANTA_UD_SN_TYPE_MEMBERS)

#define ORVANTA_RFMODE_MEMBERS(X) X(TX, 0) X(RX, 1)
ORVANTA_ENUM(RFMode, ORVANTA_RFMODE_MEMBERS)

#define ORVANTA_CELLRFMODE_MEMBERS(X) X(TX, 0) X(RX, 1) X(STANDBY, -1)
ORVANTA_ENUM(CellRFMode, ORVANTA_CELLRFMODE_MEMBERS)

#define ORVANTA_POLARIZATION_TYPE_MEMBERS(X) \
    X(POL_1, 0) X(POL_2, 1) X(POL_H, 2) X(POL_V, 3) X(POL_RC, 4) X(POL_LC, 5)
ORVANTA_ENUM(POLARIZATION_TYPE, ORVANTA_POLARIZATION_TYPE_MEMBERS)

#define ORVANTA_POLAR_SYNTHESIS_MEMBERS(X) \
    X(FORWARD, 0) X(BACKWARD, 180) X(RIGHT_HAND_CIRCULAR, 90) X(LEFT_HAND_CIRCULAR, 270)
ORVANTA_ENUM(POLAR_SYNTHESIS, ORVANTA_POLAR_SYNTHESIS_MEMBERS)

#define ORVANTA_UDSTATE_MEMBERS(X)                                                         \
    X(PLO_LOCK, 0) X(CH1, 1) X(CH2, 2) X(OUT_10M, 3) X(OUT_100M, 4) X(SOURCE_100M, 5)     \
    X(LED_100M, 6) X(PWR_5V, 7) X(PWR_9V, 8) X(NO_SET, 9)
ORVANTA_ENUM(UDState, ORVANTA_UDSTATE_MEMBERS)

#define ORVANTA_BEAMTYPE_MEMBERS(X) X(BEAM, 0) X(CHANNEL, 1)
ORVANTA_ENUM(BeamType, ORVANTA_BEAMTYPE_MEMBERS)

// Converter firmware reports an unlocked PLO as 17, which its status transform
// turns into -1.
#define ORVANTA_UD_PLO_MEMBERS(X) X(LOCK, 0) X(UNLOCK, -1)
ORVANTA_ENUM(UD_PLO, ORVANTA_UD_PLO_MEMBERS)

#define ORVANTA_UD_REF_MEMBERS(X) X(INTERNAL, 0) X(EXTERNAL, 1)
ORVANTA_ENUM(UD_REF, ORVANTA_UD_REF_MEMBERS)

#define ORVANTA_UD_LO_CONFIG_MEMBERS(X) \
    X(LO_CFG_INTERNAL, 0) X(LO_CFG_INTERNAL_OUT, 1) X(LO_CFG_EXTERNAL_IN, 2)
ORVANTA_ENUM(UD_LO_CONFIG, ORVANTA_UD_LO_CONFIG_MEMBERS)

#define ORVANTA_IPMODE_MEMBERS(X) X(DHCP, 0) X(STATIC, 1)
ORVANTA_ENUM(IPMode, ORVANTA_IPMODE_MEMBERS)

// Converter firmware flags a faulty system with bit 0x10, which its status
// transform turns into -1: that status must read back, not fail.
#define ORVANTA_VESK_SYS_MEMBERS(X) X(NORMAL, 0) X(ERROR, -1)
ORVANTA_ENUM(VESK_SYS, ORVANTA_VESK_SYS_MEMBERS)

#define ORVANTA_SCANFILTER_MEMBERS(X) X(ALL, 0) X(NONE, 1) X(NORMAL, 2) X(DFU, 3)
ORVANTA_ENUM(ScanFilter, ORVANTA_SCANFILTER_MEMBERS)

#define ORVANTA_UDFREQ_MEMBERS(X) X(UDFreq, 0) X(RFFreq, 1) X(IFFreq, 2)
ORVANTA_ENUM(UDFreq, ORVANTA_UDFREQ_MEMBERS)

#define ORVANTA_DUT_SYSTEM_STATE_MEMBERS(X) X(NORMAL, 0) X(SYS_ERROR, 1)
ORVANTA_ENUM(DUT_SYSTEM_STATE, ORVANTA_DUT_SYSTEM_STATE_MEMBERS)

#define ORVANTA_FBSMODE_MEMBERS(X) X(FULL_GAIN_PHASE, 0)
ORVANTA_ENUM(FBSMode, ORVANTA_FBSMODE_MEMBERS)

}  // namespace orvanta
