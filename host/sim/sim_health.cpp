// Placeholder until health logs land.
#include "sim_drive.h"

namespace tape::sim {

bool SimDrive::InformationalExceptionsPage(std::vector<uint8_t> *) { return false; }
bool SimDrive::ErrorCounterLogPage(bool, std::vector<uint8_t> *) { return false; }
bool SimDrive::TapeAlertLogPage(std::vector<uint8_t> *) { return false; }

}  // namespace tape::sim
