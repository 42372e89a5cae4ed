// The media types the drive takes, with the mounted one marked.
#include "lto.h"

const STORAGE_MEDIA_TYPE LtoMediaTypes[LTO_MEDIA_TYPES_SUPPORTED] = {
    LTO_Ultrium,
    CLEANER_CARTRIDGE,
};

// The mode header's medium type byte of each media type, in table order.
static const UCHAR LtoMediumTypeCodes[LTO_MEDIA_TYPES_SUPPORTED] = {0x00, 0x01};

static VOID LtoListMediaTypes(PGET_MEDIA_TYPES MediaTypes) {
  MediaTypes->DeviceType = FILE_DEVICE_TAPE;
  MediaTypes->MediaInfoCount = LTO_MEDIA_TYPES_SUPPORTED;
  for (ULONG i = 0; i < MediaTypes->MediaInfoCount; i++) {
    PDEVICE_MEDIA_INFO entry = &MediaTypes->MediaInfo[i];
    TapeClassZeroMemory(entry, sizeof(DEVICE_MEDIA_INFO));
    entry->DeviceSpecific.TapeInfo.MediaType = LtoMediaTypes[i];
    if (LtoMediaTypes[i] != 0) {
      entry->DeviceSpecific.TapeInfo.MediaCharacteristics = MEDIA_READ_WRITE;
    }
  }
}

// Unit attentions (a medium change, a reset) are tested past; a ready drive
// goes on to MODE SENSE; anything else ends with nothing marked.
static TAPE_STATUS LtoWaitForReady(TAPE_STATUS Status, PULONG RetryFlags) {
  switch (Status) {
    case TAPE_STATUS_SUCCESS:
    case TAPE_STATUS_CALLBACK:
      return TAPE_STATUS_CALLBACK;
    case TAPE_STATUS_MEDIA_CHANGED:
    case TAPE_STATUS_BUS_RESET:
      *RetryFlags = RETURN_ERRORS;
      return TAPE_STATUS_CHECK_TEST_UNIT_READY;
    default:
      return TAPE_STATUS_SUCCESS;
  }
}

// The media type of a mode header medium type byte; FALSE for a medium
// the driver does not know.
static BOOLEAN LtoMediaTypeOf(UCHAR MediumType, STORAGE_MEDIA_TYPE *Type) {
  for (ULONG i = 0; i < LTO_MEDIA_TYPES_SUPPORTED; i++) {
    if (LtoMediumTypeCodes[i] == MediumType) {
      *Type = LtoMediaTypes[i];
      return TRUE;
    }
  }
  return FALSE;
}

static VOID LtoMarkMounted(PLTO_MINITAPE_EXTENSION Extension, PGET_MEDIA_TYPES MediaTypes,
                           PSCSI_REQUEST_BLOCK Srb) {
  // Nothing is marked from an answer cut short of the block descriptor.
  ScsiModeHeader header;
  if (!LtoReadModeHeader(Srb, &header)) {
    return;
  }
  STORAGE_MEDIA_TYPE mounted;
  if (!LtoMediaTypeOf(header.mediumType, &mounted)) {
    return;
  }
  for (ULONG i = 0; i < MediaTypes->MediaInfoCount; i++) {
    PDEVICE_MEDIA_INFO entry = &MediaTypes->MediaInfo[i];
    if (entry->DeviceSpecific.TapeInfo.MediaType != mounted) {
      continue;
    }
    entry->DeviceSpecific.TapeInfo.MediaCharacteristics |= MEDIA_CURRENTLY_MOUNTED;
    if (header.writeProtected) {
      entry->DeviceSpecific.TapeInfo.MediaCharacteristics |= MEDIA_WRITE_PROTECTED;
    }
    entry->DeviceSpecific.TapeInfo.BusSpecificData.ScsiInformation.MediumType = header.mediumType;
    entry->DeviceSpecific.TapeInfo.BusSpecificData.ScsiInformation.DensityCode = header.densityCode;
    entry->DeviceSpecific.TapeInfo.CurrentBlockSize = header.blockLength;
    entry->DeviceSpecific.TapeInfo.BusType = (STORAGE_BUS_TYPE)Extension->BusType;
  }
}

typedef enum _LTO_MEDIA_TYPES_STEP : ULONG {
  LTO_MEDIA_TYPES_LIST,          // list the types, TEST UNIT READY
  LTO_MEDIA_TYPES_RETEST_1,      // TEST UNIT READY again after a unit attention,
  LTO_MEDIA_TYPES_RETEST_2,      // up to three times
  LTO_MEDIA_TYPES_RETEST_3,      //
  LTO_MEDIA_TYPES_SENSE_HEADER,  // MODE SENSE of the header and block descriptor
  LTO_MEDIA_TYPES_MARK,          // mark the mounted type
} LTO_MEDIA_TYPES_STEP;

LTO_PROCESS_COMMAND(LtoGetMediaTypes) {
  PGET_MEDIA_TYPES mediaTypes = (PGET_MEDIA_TYPES)CommandParameters;

  switch ((LTO_MEDIA_TYPES_STEP)CallNumber) {
    case LTO_MEDIA_TYPES_LIST:
      LtoListMediaTypes(mediaTypes);
      *RetryFlags = RETURN_ERRORS;
      return TAPE_STATUS_CHECK_TEST_UNIT_READY;
    case LTO_MEDIA_TYPES_RETEST_1:
    case LTO_MEDIA_TYPES_RETEST_2:
    case LTO_MEDIA_TYPES_RETEST_3:
      return LtoWaitForReady(StatusOfLastCommand, RetryFlags);
    case LTO_MEDIA_TYPES_SENSE_HEADER:
      // Still a unit attention after the fourth test: nothing is marked.
      if (StatusOfLastCommand != TAPE_STATUS_SUCCESS &&
          StatusOfLastCommand != TAPE_STATUS_CALLBACK) {
        return TAPE_STATUS_SUCCESS;
      }
      return LtoSenseModeHeader(Srb, RetryFlags);
    case LTO_MEDIA_TYPES_MARK:
      // An overrun is not trusted here: nothing is marked.
      if (StatusOfLastCommand == TAPE_STATUS_SUCCESS) {
        LtoMarkMounted((PLTO_MINITAPE_EXTENSION)MinitapeExtension, mediaTypes, Srb);
      }
      return TAPE_STATUS_SUCCESS;
    default:
      return TAPE_STATUS_SUCCESS;
  }
}
