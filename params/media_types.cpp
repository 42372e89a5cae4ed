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
// goes on to MODE SENSE at call 4; anything else ends with nothing marked.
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
  if (!LtoModeHeaderHoldsDescriptor(Srb)) {
    return;
  }
  PUCHAR data = LtoData(Srb);
  STORAGE_MEDIA_TYPE mounted;
  if (!LtoMediaTypeOf(data[MODE_HEADER_MEDIUM_TYPE], &mounted)) {
    return;
  }
  ULONG blockLength =
      (ULONG)ScsiGetBigEndian(data + MODE_DESCRIPTOR_BLOCK_LENGTH, MODE_BLOCK_LENGTH_BYTES);
  for (ULONG i = 0; i < MediaTypes->MediaInfoCount; i++) {
    PDEVICE_MEDIA_INFO entry = &MediaTypes->MediaInfo[i];
    if (entry->DeviceSpecific.TapeInfo.MediaType != mounted) {
      continue;
    }
    entry->DeviceSpecific.TapeInfo.MediaCharacteristics |= MEDIA_CURRENTLY_MOUNTED;
    if (data[MODE_HEADER_DEVICE_SPECIFIC] & MODE_WRITE_PROTECT) {
      entry->DeviceSpecific.TapeInfo.MediaCharacteristics |= MEDIA_WRITE_PROTECTED;
    }
    entry->DeviceSpecific.TapeInfo.BusSpecificData.ScsiInformation.MediumType =
        data[MODE_HEADER_MEDIUM_TYPE];
    entry->DeviceSpecific.TapeInfo.BusSpecificData.ScsiInformation.DensityCode =
        data[MODE_DESCRIPTOR_DENSITY];
    entry->DeviceSpecific.TapeInfo.CurrentBlockSize = blockLength;
    entry->DeviceSpecific.TapeInfo.BusType = (STORAGE_BUS_TYPE)Extension->BusType;
  }
}

LTO_PROCESS_COMMAND(LtoGetMediaTypes) {
  (void)CommandExtension;
  PGET_MEDIA_TYPES mediaTypes = (PGET_MEDIA_TYPES)CommandParameters;

  switch (CallNumber) {
    case 0:
      LtoListMediaTypes(mediaTypes);
      *RetryFlags = RETURN_ERRORS;
      return TAPE_STATUS_CHECK_TEST_UNIT_READY;
    case 1:
    case 2:
    case 3:
      return LtoWaitForReady(StatusOfLastCommand, RetryFlags);
    case 4:
      // Still a unit attention after the fourth test: nothing is marked.
      if (StatusOfLastCommand != TAPE_STATUS_SUCCESS &&
          StatusOfLastCommand != TAPE_STATUS_CALLBACK) {
        return TAPE_STATUS_SUCCESS;
      }
      return LtoSenseModeHeader(Srb, RetryFlags);
    case 5:
      // An overrun is not trusted here: nothing is marked.
      if (StatusOfLastCommand == TAPE_STATUS_SUCCESS) {
        LtoMarkMounted((PLTO_MINITAPE_EXTENSION)MinitapeExtension, mediaTypes, Srb);
      }
      return TAPE_STATUS_SUCCESS;
    default:
      return TAPE_STATUS_SUCCESS;
  }
}
