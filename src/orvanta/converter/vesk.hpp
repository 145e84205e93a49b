// The Vesk converter module behind the USB-to-SPI bridge: binary frames of a
// two-byte command code (little-endian) and payload bytes; query codes carry
// as many zero bytes as reply bytes are wanted. Frequencies are whole kHz on
// the wire, little-endian and unsigned.
#pragma once

#include <vector>

#include "orvanta/converter/ud_converter.hpp"

namespace orvanta {

#define ORVANTA_INTREF_TYPE_MEMBERS(X) X(INTERNAL, 0) X(INTERNAL_OUT_10M, 1) X(INTERNAL_OUT_100M, 2)
ORVANTA_ENUM(IntRefType, ORVANTA_INTREF_TYPE_MEMBERS)
#define ORVANTA_EXTREF_TYPE_MEMBERS(X) X(EXTERNAL, 0)
ORVANTA_ENUM(ExtRefType, ORVANTA_EXTREF_TYPE_MEMBERS)

}  // namespace orvanta

namespace orvanta::converter {

class Vesk : public UDConverter {
public:
    Vesk(std::string sn, std::string address, std::int64_t devtype, std::shared_ptr<comm::DevConnection> connection)
        : UDConverter(std::move(sn), std::move(address), devtype, std::move(connection), DevInterface::USB) {}
    explicit Vesk(RestoreTag t) : UDConverter(t) {}

    std::string typeName() const override { return "Vesk"; }

    // A frame: the code in two bytes, then the payload. ValueError for a code
    // past 0xFFFF or a byte past 255.
    static Value genCMD(std::int64_t header, const std::vector<std::int64_t>& payload);
    RetType sendCMDBytes(std::int64_t header, const std::vector<std::int64_t>& payload);

    void initDevCmd() override;
    void onConstructed() override;

    // Behind the bridge a module that does not answer shows as a frame
    // without its acknowledgement (ERROR_SEND_CMD); the module's own refusal
    // comes back as ERROR.
    bool unanswered(const RetType& reply) const override {
        return reply.code == RetCode::ERROR_SEND_CMD || UDConverter::unanswered(reply);
    }

    RetType queryFWVer() override;
    RetType queryHWVer() override;
    RetType querySN() override;
    RetType queryDevType();

    RetType getUDFreqLimit() override;
    RetType getUDFreqRange() override;
    RetType getUDFreq() override;
    RetType sendUDFreqCmd(const Value& freqUd, const Value& freqRf, const Value& freqIf, bool forceSend) override;
    Value convertUDState(const Value& state) override;
    RetType getRefConfigList() override;
    Value convertToRefEnum(UD_REF source, const Value& refFreq) override;
    RetType setRefConfig(UD_REF source, std::int64_t typeIdx) override;

private:
    RetType storeBounds(std::string_view key, bool limit, std::string_view logText);
};

}  // namespace orvanta::converter
