// Cases for scripts/check_constants.py --self-test; never compiled. A line
// marked "want: NAME" must be reported as a local copy of NAME, every other
// definition must pass.
#include <cstdint>

#include "media/streams/cir_stream.h"
#include "media/transport/cir_rtp.h"
#include "runtime/osm_time.h"

namespace {

// Local copies of the header constants, in each form a definition takes.
constexpr uint32_t kCtrlX = 0x1001;              // want: CIR_STREAM_CTRL_SET_PARAM
static const uint32_t kCtrlGet = 0x1002u;        // want: CIR_STREAM_CTRL_GET_PARAM
constexpr uint32_t kCirCtrlApply = 4100;         // want: CIR_STREAM_CTRL_APPLY
constexpr int64_t kNsPerMs = 1000000;            // want: OSM_NS_PER_MS
constexpr uint64_t kMs{1'000'000ull};            // want: OSM_NS_PER_MS
const int64_t kSecondNs = 1000000000LL;          // want: OSM_NS_PER_S
constexpr double kNsPerSec = 1e9;                // want: OSM_NS_PER_S
constexpr uint8_t kPtRtpfb = 205;                // want: CIR_RTCP_PT_RTPFB
#define FIXTURE_RTCP_PSFB 206                    // want: CIR_RTCP_PT_PSFB
enum : uint32_t {
  FIXTURE_CTRL_MODIFY = 0x1003,                  // want: CIR_STREAM_CTRL_MODIFY_PARAM
  FIXTURE_CTRL_OTHER = 0x1005,
};

// Names taken from the headers, and equal values that mean something else.
constexpr int64_t kTickMs = 1000000;             // a count that happens to match
constexpr int64_t kStepNs = 5 * OSM_NS_PER_MS;
constexpr int64_t kAliasMs = OSM_NS_PER_MS;
constexpr uint32_t kCtrlSet = CIR_STREAM_CTRL_SET_PARAM;
constexpr int64_t kDumpIntervalNs = 1000000000;  // a period of one second, not the unit
constexpr uint32_t kKeyMaxRetrans = 0x1001;      // a node's key of its own
constexpr int32_t kRate = 1000000;
constexpr uint8_t kUniformIcdf[2] = {205, 0};
constexpr int kConfigId = 205;
// constexpr uint32_t kCtrlCommented = 0x1001;
/* constexpr uint8_t kRtcpInBlock = 205; */

}  // namespace
