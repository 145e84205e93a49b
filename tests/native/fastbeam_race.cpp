// Fast-beam records shared between a thread that reads and edits them
// without the interpreter (the sync's plan, the import's set calls, a
// record's map for a web-mode device) and threads that assign their fields
// the way Python's property setters do, or replace records in the keeper.
// Built with the thread sanitizer from the record, keeper and sync sources,
// so that every access to a record's fields is seen; any report fails it.
// Every record stays writable, so each round's plan is made whole.
// Usage: fastbeam_race <rounds>   (prints the number of plans made)
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <thread>

#include "orvanta/fastbeam/keeper.hpp"
#include "orvanta/fastbeam/records.hpp"
#include "orvanta/ostra/fastbeam_sync.hpp"
#include "orvanta/public/enums.hpp"

using namespace orvanta;
namespace fb = orvanta::fastbeam;

namespace {

Value pair(fb::AnglePair::Kind kind, double a, double b) { return Value(fb::AnglePair::make(kind, Value(a), Value(b))); }

// A text of its own allocation: a field holding one owns memory that an
// assignment frees.
Value text(int i) { return Value(std::string(40, static_cast<char>('a' + i % 26))); }

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 20;
    auto keeper = std::make_shared<fb::OstraBeamTableKeeper>();
    const Value::List modes = fb::OstraBeamTableKeeper::modeList();
    const auto toThetaPhi = [](double az, double el) { return std::pair{az < 0 ? -az : az, el < 0 ? 180.0 : 0.0}; };
    std::atomic<bool> done{false};
    std::atomic<long> plans{0};

    // The operation side: plans, web-mode maps and the import's set calls.
    std::thread syncer([&] {
        for (int r = 0; r < rounds; ++r) {
            auto planned = ostra::planFastBeamSync(*keeper, modes, 0, toThetaPhi);
            if (std::holds_alternative<ostra::SyncPlan>(planned)) ++plans;
            for (std::int64_t id = 0; id < 8; ++id) {
                // A phase beam left without the pair of its mode has no map:
                // the refusal is the record's answer, not a fault.
                try {
                    keeper->serializeFBS(id);
                } catch (const std::exception&) {
                }
                keeper->serializeTDBS(Value(RFMode::TX), id);
                fb::RecordArgs a;
                a.kwargs = {{Value("freq"), Value(27000000.0 + static_cast<double>(r))},
                            {Value("az_el_deg"), pair(fb::AnglePair::Kind::AzEl, -10, 5)}};
                keeper->setFBSBeamPattern(id, a);
                fb::RecordArgs g;
                g.kwargs = {{Value("enable"), Value(r % 2 == 0)}, {Value("com_gain_db"), Value(std::int64_t{2})}};
                keeper->setTDBSBeamPattern(Value(RFMode::RX), id, g);
            }
        }
        done = true;
    });

    // The script side: property assignments on the records the keeper hands
    // out, and records put in place of others. One thread, as the script's
    // threads take turns holding the interpreter.
    std::thread writer([&] {
        int i = 0;
        while (!done) {
            for (std::int64_t id = 0; id < 8 && !done; ++id, ++i) {
                auto fbs = keeper->getFBSBeamPattern(id).data.objectAs<fb::FbsPattern>();
                fbs->setFreq(Value(26000000.0 + i));
                fbs->setThetaPhiDeg(pair(fb::AnglePair::Kind::ThetaPhi, i % 60, i % 360));
                fbs->setAzElDeg(pair(fb::AnglePair::Kind::AzEl, i % 2 ? -1 : 1, 2));
                // A mode that is no member is read as azimuth and elevation.
                fbs->setMode(i % 3 ? fb::ModeField{fb::BeamMode::THETA_PHI, {}} : fb::ModeField{std::nullopt, text(i)});
                fbs->setConfigId(i % 4 ? Value(id) : text(i));
                (void)fbs->freq();
                (void)fbs->thetaPhiDeg();
                auto tdbs = keeper->getTDBSBeamPattern(Value(RFMode::TX), id).data.objectAs<fb::TdbsPattern>();
                tdbs->setComGainDb(Value(static_cast<double>(i % 5)));
                tdbs->setEleGainDb(Value(std::int64_t{i % 5}));
                tdbs->setEnable(Value(i % 2 == 0));
                (void)tdbs->enable();
                if (i % 7 == 0) keeper->putFBS(id + 8, fb::FbsPattern::create(Value(id + 8)));
            }
        }
    });
    syncer.join();
    writer.join();
    std::printf("%ld\n", plans.load());
    return 0;
}
