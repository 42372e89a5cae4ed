// Which drives the driver recognises and how it sets up a device.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "lto.h"
#include "tests/fixture.h"

namespace tape::testing {
namespace {

using sim::DriveKind;
using sim::Profile;
using sim::SimDrive;

// Inquiry data with the given 8-byte vendor and 16-byte product fields.
INQUIRYDATA MakeInquiry(const std::string &vendor, const std::string &product, UCHAR byte6 = 0) {
  // Zero-initialising leaves every field not set below at zero, so a vendor or product string
  // shorter than its field ends in NUL bytes rather than blanks; a 7-byte vendor string leaves a
  // NUL in its eighth byte.
  INQUIRYDATA inquiry{};
  // At most the field width is copied and no terminator is added, so longer strings are cut at 8
  // or 16 bytes.
  std::memcpy(inquiry.VendorId, vendor.data(), std::min<size_t>(vendor.size(), 8));
  std::memcpy(inquiry.ProductId, product.data(), std::min<size_t>(product.size(), 16));
  inquiry.Flags6 = byte6;
  return inquiry;
}

// One row of the match table: the inquiry strings, whether LtoVerifyInquiry accepts them, and the
// DriveFlags LtoExtensionInit must store, which is 0 for a drive that does not match.
struct MatchCase {
  const char *vendor;
  const char *product;
  bool supported;
  ULONG flags;
};

TEST(DriveMatch, RowsAndNearMisses) {
  const MatchCase cases[] = {
      {"MORVALE ", "ULTRIUM-HH8     ", true, 0x300},
      {"MORVALE ", "ULTRIUM", true, 0x300},  // the rest of the product is not compared
      {"MORVALE ", "ULTRIUMxxxxxxxxx", true, 0x300},
      {"TOLBRINK", "ULTRIUM 6-SCSI  ", true, 0x200},
      {"ZELDRAN ", "ULTRIUM-TD5     ", true, 0x200},
      {"morvale ", "ULTRIUM-HH8     ", false, 0},  // case counts
      {"MORVALE ", "ULTRIU          ", false, 0},  // 7th product byte differs
      {"MORVALE ", "Ultrium-HH8     ", false, 0},
      {"MORVALE", "ULTRIUM-HH8     ", false, 0},  // NUL where the blank belongs
      {"TOLBRIN ", "ULTRIUM 6-SCSI  ", false, 0},
      {"ZELDRAN ", " ULTRIUM        ", false, 0},
      {"OTHERCO ", "LTO DRIVE       ", false, 0},
      {"", "", false, 0},
  };
  for (const MatchCase &c : cases) {
    SCOPED_TRACE(std::string(c.vendor) + "|" + c.product);
    INQUIRYDATA inquiry = MakeInquiry(c.vendor, c.product);
    // Verification and extension setup are checked on the same inquiry, so an accepted row must
    // also yield its flags and a refused one zero flags; the second argument is null in each call.
    EXPECT_EQ(LTO_UNDER_TEST(LtoVerifyInquiry)(&inquiry, nullptr), c.supported ? TRUE : FALSE);
    // alignas(8) lets the byte buffer be viewed as the extension struct; it is not initialised
    // here, so the flags checked come from LtoExtensionInit alone.
    alignas(8) uint8_t bytes[LTO_MINITAPE_EXTENSION_SIZE];
    LTO_UNDER_TEST(LtoExtensionInit)(bytes, &inquiry, nullptr);
    auto *extension = reinterpret_cast<LTO_MINITAPE_EXTENSION *>(bytes);
    EXPECT_EQ(extension->DriveFlags, c.flags);
    EXPECT_EQ(extension->TapeAlertState, LTO_TAPEALERT_UNPROBED);
  }
}

TEST(ExtensionInit, SetsOnlyItsFieldsAndClearsTheRest) {
  // Only bit 0x10 of byte 6 matters for the bus: 0xEF has every other bit set and still gives
  // SCSI, while 0x10 alone or 0xFF gives fibre.
  const struct {
    UCHAR byte6;
    UCHAR bus;
  } cases[] = {
      {0x00, BusTypeScsi}, {0x10, BusTypeFibre}, {0xEF, BusTypeScsi}, {0xFF, BusTypeFibre}};
  for (auto c : cases) {
    INQUIRYDATA inquiry = MakeInquiry("TOLBRINK", "ULTRIUM 6-SCSI  ", c.byte6);
    alignas(8) uint8_t extension[LTO_MINITAPE_EXTENSION_SIZE];
    // Filling with 0xCC first makes any byte the init routine leaves unwritten show up as non-zero
    // in the scan below.
    std::memset(extension, 0xCC, sizeof(extension));
    LTO_UNDER_TEST(LtoExtensionInit)(extension, &inquiry, nullptr);
    auto *fields = reinterpret_cast<LTO_MINITAPE_EXTENSION *>(extension);
    EXPECT_EQ(fields->DriveFlags, 0x200u);
    EXPECT_EQ(fields->BusType, c.bus);
    EXPECT_EQ(fields->TapeAlertState, -1);
    for (size_t i = 0; i < sizeof(extension); i++) {
      // Bytes 0 to 3 are taken as DriveFlags; together with BusType's byte and TapeAlertState's
      // four bytes these are the only bytes allowed to be non-zero, so any other field or padding
      // left at 0xCC fails.
      bool field = i < 4 || i == offsetof(LTO_MINITAPE_EXTENSION, BusType) ||
                   (i >= offsetof(LTO_MINITAPE_EXTENSION, TapeAlertState) &&
                    i < offsetof(LTO_MINITAPE_EXTENSION, TapeAlertState) + 4);
      if (!field) {
        EXPECT_EQ(extension[i], 0) << "byte " << i;
      }
    }
  }
}

// The holder keeps the bound device alive; the returned raw pointer is null when binding is
// refused.
Device *BindOn(SimDrive &drive, ULONG major, BindStatus *status, std::unique_ptr<Device> *holder) {
  LoadOptions options;
  options.version = {major, 0};
  *holder = Device::Bind(LoadDriverUnderTest(options), drive, status);
  return holder->get();
}

TEST(Binding, UnknownDriveIsRefusedOnlyWhereTheInquiryCheckIsRegistered) {
  SimDrive unknown(Profile::For(DriveKind::Unknown));
  std::unique_ptr<Device> device;
  BindStatus status;
  EXPECT_EQ(BindOn(unknown, 4, &status, &device), nullptr);
  EXPECT_EQ(status, BindStatus::Refused);

  // On major 6 the same unknown drive binds, and its extension still gets zero flags and the
  // unprobed tape-alert state, in 128 bytes.
  ASSERT_NE(BindOn(unknown, 6, &status, &device), nullptr);
  EXPECT_EQ(status, BindStatus::Bound);
  auto *extension = static_cast<LTO_MINITAPE_EXTENSION *>(device->Extension());
  EXPECT_EQ(extension->DriveFlags, 0u);
  EXPECT_EQ(extension->TapeAlertState, LTO_TAPEALERT_UNPROBED);
  EXPECT_EQ(device->ExtensionBytes().size(), 128u);
}

TEST(Binding, EachSimulatedDriveKindGetsItsRow) {
  const struct {
    DriveKind kind;
    ULONG flags;
  } cases[] = {
      {DriveKind::Morvale, 0x300}, {DriveKind::Tolbrink, 0x200}, {DriveKind::Zeldran, 0x200}};
  for (auto c : cases) {
    // Each kind is bound under majors 4 and 10 and must get the same flags under both.
    for (ULONG major : {4u, 10u}) {
      HostedDrive hosted(Profile::For(c.kind), {major, 0});
      ASSERT_NE(hosted.device, nullptr);
      EXPECT_EQ(hosted.Extension().DriveFlags, c.flags);
    }
  }
}

TEST(Binding, MultiPortDriveIsOnFibre) {
  // A default profile with only multiPort set, so that setting alone must move BusType to fibre.
  Profile profile;
  profile.multiPort = true;
  HostedDrive hosted(profile);
  EXPECT_EQ(hosted.Extension().BusType, BusTypeFibre);
}

}  // namespace
}  // namespace tape::testing
