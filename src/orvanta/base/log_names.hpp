// The names of the package's loggers, one per role. The logging set-up
// (VYXLogging) configures the parents listed in kParents; every logger of
// the core is one of them or a child ("Dev.<sn>", "BeamMgr.Ostra").
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace orvanta::log::names {

inline constexpr const char* kService = "OrvantaService";
// The service's logger in web mode: its records carry the client id as `user`.
inline constexpr const char* kServiceJson = "OrvantaServiceJson";
inline constexpr const char* kComm = "Comm";
inline constexpr const char* kCaliTable = "CaliTbl";
inline constexpr const char* kAAKitTable = "AAKitTbl";
inline constexpr const char* kUDDeltaTable = "UDDeltaTbl";
inline constexpr const char* kBeamTable = "BeamTbl";
inline constexpr const char* kTableDB = "TblDB";
inline constexpr const char* kBeamManager = "BeamMgr";
// The Ostra's fast-beam table, a child of kBeamManager.
inline constexpr const char* kBeamManagerOstra = "BeamMgr.Ostra";
inline constexpr const char* kFpga = "FPGA";
inline constexpr const char* kDevice = "Dev";

// Every parent but the web-mode one, which gets a format of its own.
inline constexpr std::array<const char*, 10> kParents = {kService,   kComm,         kCaliTable, kAAKitTable,
                                                          kUDDeltaTable, kBeamTable, kTableDB,   kBeamManager,
                                                          kFpga,      kDevice};

// The logger of one device.
inline std::string device(std::string_view sn) { return std::string(kDevice) + "." + std::string(sn); }

}  // namespace orvanta::log::names
