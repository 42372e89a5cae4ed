// Load-time registration with the tape class driver.
#include "lto.h"

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath) {
  ULONG major = 0;
  ULONG minor = 0;
  PsGetVersion(&major, &minor, nullptr, nullptr);
  // Packs the major version above the minor, so 6.1 gives 0x601, which is compared with
  // LTO_EXTENDED_RECORD_VERSION below.
  ULONG version = (major << 8) | minor;

  TAPE_INIT_DATA_EX record;
  // InitDataSize is set from this constant, so the record's real layout must have exactly that
  // size.
  static_assert(sizeof(record) == LTO_INIT_DATA_SIZE, "registration record size");
  TapeClassZeroMemory(&record, LTO_INIT_DATA_SIZE);

  record.InitDataSize = LTO_INIT_DATA_SIZE;
  if (version < LTO_EXTENDED_RECORD_VERSION) {
    // Later systems check the inquiry data themselves.
    record.VerifyInquiry = LtoVerifyInquiry;
  }
  // With this false the class driver fetches no capabilities page, which is why the inquiry and
  // extension callbacks leave that argument unused.
  record.QueryModeCapabilitiesPage = FALSE;
  record.MinitapeExtensionSize = LTO_MINITAPE_EXTENSION_SIZE;
  record.ExtensionInit = LtoExtensionInit;
  record.DefaultTimeOutValue = LTO_DEFAULT_TIMEOUT;
  record.TapeError = LtoTapeError;
  record.CommandExtensionSize = LTO_COMMAND_EXTENSION_SIZE;
  record.CreatePartition = LtoCreatePartition;
  record.Erase = LtoErase;
  record.GetDriveParameters = LtoGetDriveParameters;
  record.GetMediaParameters = LtoGetMediaParameters;
  record.GetPosition = LtoGetPosition;
  record.GetStatus = LtoGetStatus;
  record.Prepare = LtoPrepare;
  record.SetDriveParameters = LtoSetDriveParameters;
  record.SetMediaParameters = LtoSetMediaParameters;
  record.SetPosition = LtoSetPosition;
  record.WriteMarks = LtoWriteMarks;
  // No hook is registered to run before each read or write.
  record.PreProcessReadWrite = nullptr;
  record.TapeGetMediaTypes = LtoGetMediaTypes;
  record.MediaTypesSupported = LTO_MEDIA_TYPES_SUPPORTED;
  record.TapeWMIOperations = LtoWmiOperations;

  // Before the extended record existed, the class driver read the record
  // that starts at VerifyInquiry.
  PTAPE_INIT_DATA_EX view = &record;
  // On older systems the pointer passed starts at VerifyInquiry, so every field laid out before
  // it, InitDataSize among them, is not part of what the class driver reads.
  if (version < LTO_EXTENDED_RECORD_VERSION) {
    view = (PTAPE_INIT_DATA_EX)&record.VerifyInquiry;
  }
  // The class driver's status is returned unchanged as the load result.
  return TapeClassInitialize(DriverObject, RegistryPath, view);
}
