// The driver package's INF against the drives: the hardware ID the platform
// builds from each simulated drive's inquiry data is one the INF installs
// for, exactly when the driver's drive table names the drive.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "host/class_driver.h"
#include "sim/drive.h"
#include "sim/generation.h"

namespace {

using tape::sim::DriveKind;
using tape::sim::Profile;
using tape::sim::SimDrive;

std::string Trim(const std::string &text) {
  const size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// The SCSI hardware IDs of the INF's model lines ("DESCRIPTION = INSTALL,
// ID..."); scripts/check-inf.py holds the rest of the INF to its rules.
std::set<std::string> InfHardwareIds() {
  std::ifstream in(LTO_INF_PATH);
  EXPECT_TRUE(in) << LTO_INF_PATH;
  std::set<std::string> ids;
  for (std::string line; std::getline(in, line);) {
    line = line.substr(0, line.find(';'));
    const size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    std::istringstream fields(line.substr(equals + 1));
    for (std::string field; std::getline(fields, field, ',');) {
      if (Trim(field).rfind("SCSI\\", 0) == 0) ids.insert(Trim(field));
    }
  }
  return ids;
}

// What the platform names a SCSI tape drive by: its device type, then the
// vendor (8 bytes) and product (16 bytes) identification as the drive
// answers them, blanks as '_'.
std::string HardwareId(const INQUIRYDATA &inquiry) {
  std::string id(reinterpret_cast<const char *>(inquiry.VendorId),
                 sizeof(inquiry.VendorId) + sizeof(inquiry.ProductId));
  std::replace(id.begin(), id.end(), ' ', '_');
  return "SCSI\\Sequential" + id;
}

TEST(DriverPackage, TheInfInstallsForEveryDriveOfTheTableAndNoOther) {
  const std::set<std::string> listed = InfHardwareIds();
  ASSERT_FALSE(listed.empty());
  const struct {
    DriveKind kind;
    bool installed;  // the drive table names it
  } kCases[] = {
      {DriveKind::Morvale, true},
      {DriveKind::Tolbrink, true},
      {DriveKind::Zeldran, true},
      {DriveKind::Unknown, false},
  };
  std::set<std::string> answered;
  for (const auto &c : kCases) {
    for (uint8_t generation = tape::sim::kOldestDrive; generation <= tape::sim::kNewestGeneration;
         generation++) {
      Profile profile = Profile::For(c.kind);
      profile.generation = generation;
      SimDrive drive(profile);
      const auto inquiry = tape::ReadInquiry(drive);
      ASSERT_TRUE(inquiry.has_value());
      const std::string id = HardwareId(*inquiry);
      SCOPED_TRACE(id);
      EXPECT_EQ(listed.count(id), c.installed ? 1u : 0u);
      answered.insert(id);
    }
  }
  for (const std::string &id : listed) {
    EXPECT_TRUE(answered.count(id)) << id << " is no simulated drive's";
  }
}

}  // namespace
