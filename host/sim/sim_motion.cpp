// Placeholder until tape motion lands.
#include "sim_drive.h"

namespace tape::sim {

// Each motion command is answered with IllegalOperation()'s result, whatever its CDB holds, so
// that a routine moving the tape sees it refused.
ScsiResult SimDrive::LoadUnload(const ScsiCommand &) { return IllegalOperation(); }
ScsiResult SimDrive::PreventAllowRemoval(const ScsiCommand &) { return IllegalOperation(); }
ScsiResult SimDrive::Erase(const ScsiCommand &) { return IllegalOperation(); }
ScsiResult SimDrive::WriteFilemarks(const ScsiCommand &) { return IllegalOperation(); }
ScsiResult SimDrive::Write(const ScsiCommand &) { return IllegalOperation(); }
ScsiResult SimDrive::Rewind(const ScsiCommand &) { return IllegalOperation(); }
ScsiResult SimDrive::Locate(const ScsiCommand &) { return IllegalOperation(); }
ScsiResult SimDrive::Space(const ScsiCommand &) { return IllegalOperation(); }
// ReadPosition is refused the same way, so the driver learns no position.
ScsiResult SimDrive::ReadPosition(const ScsiCommand &) { return IllegalOperation(); }

}  // namespace tape::sim
