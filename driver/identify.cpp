// Which drives the driver knows, and the per-device extension.
#include "lto.h"

// Each row holds an identifier, a drive type and flags; a drive is accepted only when its type is
// nonzero, and rows are tried in order, so an identifier that is a prefix of a later one would
// shadow it.
const LTO_DRIVE_ENTRY LtoDriveTable[] = {
    {"MORVALE ULTRIUM", 1, LTO_FLAG_READPOS_TCLP | LTO_FLAG_READPOS_LONG},
    {"TOLBRINKULTRIUM", 1, LTO_FLAG_READPOS_TCLP},
    {"ZELDRAN ULTRIUM", 1, LTO_FLAG_READPOS_TCLP},
};

static ULONG LtoStringLength(const char *String) {
  ULONG length = 0;
  // Counts up to the terminator, which each table identifier must have.
  while (String[length] != '\0') {
    length++;
  }
  return length;
}

// The first row whose identifier equals inquiry bytes 8 onwards, or null.
static const LTO_DRIVE_ENTRY *LtoMatchDrive(PINQUIRYDATA InquiryData) {
  PUCHAR id = (PUCHAR)InquiryData + INQUIRY_VENDOR_ID;
  for (ULONG row = 0; row < LTO_ROWS(LtoDriveTable); row++) {
    const LTO_DRIVE_ENTRY *entry = &LtoDriveTable[row];
    ULONG length = LtoStringLength(entry->InquiryId);
    // A row matches when the count of equal leading bytes reaches the identifier's length; inquiry
    // bytes past the identifier are not compared.
    if (TapeClassCompareMemory(id, (PVOID)entry->InquiryId, length) == length) {
      return entry;
    }
  }
  return nullptr;
}

BOOLEAN LtoVerifyInquiry(PINQUIRYDATA InquiryData,
                         [[maybe_unused]] PMODE_CAPABILITIES_PAGE ModeCapabilitiesPage) {
  const LTO_DRIVE_ENTRY *entry = LtoMatchDrive(InquiryData);
  return (entry != nullptr && entry->DriveType != 0) ? TRUE : FALSE;
}

VOID LtoExtensionInit(PVOID MinitapeExtension, PINQUIRYDATA InquiryData,
                      [[maybe_unused]] PMODE_CAPABILITIES_PAGE ModeCapabilitiesPage) {
  PLTO_MINITAPE_EXTENSION extension = (PLTO_MINITAPE_EXTENSION)MinitapeExtension;
  // Zeroing first leaves every field not set here at zero, and TapeAlert is marked as not yet
  // probed.
  TapeClassZeroMemory(extension, LTO_MINITAPE_EXTENSION_SIZE);
  extension->TapeAlertState = LTO_TAPEALERT_UNPROBED;
  const LTO_DRIVE_ENTRY *entry = LtoMatchDrive(InquiryData);
  // A drive with no row still gets an extension, just with no drive flags; this can happen on
  // systems where no VerifyInquiry was registered.
  if (entry != nullptr) {
    extension->DriveFlags |= entry->DriveFlags;
  }
  extension->BusType = BusTypeScsi;
  // The bus type starts as SCSI and becomes fibre only when the inquiry's multi-port bit is set.
  if (((PUCHAR)InquiryData)[INQUIRY_FLAGS_BYTE] & INQUIRY_MULTI_PORT) {
    extension->BusType = BusTypeFibre;
  }
}
