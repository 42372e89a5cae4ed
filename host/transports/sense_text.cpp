/*
 * Asks the SCSI library for the words of an ASC/ASCQ pair and drops its "Additional sense: "
 * prefix when present.
 */
#include "host/transports/sense_text.h"

#include <array>
#include <string>

extern "C" {
#include <scsi/sg_lib.h>
}

namespace tape {

std::string AdditionalSenseText(uint8_t asc, uint8_t ascq) {
  std::array<char, 128> text{};
  sg_get_asc_ascq_str(asc, ascq, static_cast<int>(text.size()), text.data());
  std::string words = text.data();
  const std::string prefix = "Additional sense: ";
  if (words.rfind(prefix, 0) == 0) words.erase(0, prefix.size());
  return words;
}

}  // namespace tape
