// Placeholder until mode pages land.
#include "sim_drive.h"

namespace tape::sim {

ScsiResult SimDrive::ModeSense(const ScsiCommand &) { return IllegalOperation(); }
ScsiResult SimDrive::ModeSelect(const ScsiCommand &) { return IllegalOperation(); }
ScsiResult SimDrive::ReadBlockLimits(const ScsiCommand &) { return IllegalOperation(); }
bool SimDrive::CapacityLogPage(std::vector<uint8_t> *) { return false; }

}  // namespace tape::sim
