// Placeholder until mode pages land.
#include "sim_drive.h"

namespace tape::sim {

// Page builders return false and leave the output as it is; the two commands here answer with
// IllegalOperation().
bool SimDrive::DeviceConfigurationPage(std::vector<uint8_t> *) { return false; }
bool SimDrive::DataCompressionPage(std::vector<uint8_t> *) { return false; }
ScsiResult SimDrive::ModeSelect(const ScsiCommand &) { return IllegalOperation(); }
ScsiResult SimDrive::ReadBlockLimits(const ScsiCommand &) { return IllegalOperation(); }
bool SimDrive::CapacityLogPage(std::vector<uint8_t> *) { return false; }

}  // namespace tape::sim
