// Reading mode pages, and turning a completed MODE SENSE(6) into a MODE
// SELECT(6) of the same data.
#include "lto.h"

// Header bytes rewritten for MODE SELECT(6): mode data length and medium
// type are reserved there, and the device-specific byte asks for buffered
// mode without write protection.
typedef struct _LTO_HEADER_STORE {
  ULONG Byte;
  UCHAR Value;
} LTO_HEADER_STORE;

static const LTO_HEADER_STORE LtoSelectHeader[] = {
    {0, 0x00},
    {MODE_HEADER_MEDIUM_TYPE, 0x00},
    {MODE_HEADER_DEVICE_SPECIFIC, MODE_BUFFERED_MODE},
};

ULONG LtoModePageOffset(PSCSI_REQUEST_BLOCK Srb) {
  ULONG returned = Srb->DataTransferLength;
  if (returned < MODE_HEADER_LENGTH) {
    return 0;
  }
  ULONG pages = MODE_HEADER_LENGTH + LtoData(Srb)[MODE_HEADER_DESCRIPTOR_LENGTH];
  // Block descriptors cut short by the end of the data hold no page.
  return returned >= pages ? pages : MODE_HEADER_LENGTH;
}

BOOLEAN LtoModePageHolds(PSCSI_REQUEST_BLOCK Srb, ULONG BufferSize, ULONG Length) {
  ULONG returned = Srb->DataTransferLength;
  if (returned > BufferSize) {
    returned = BufferSize;
  }
  ULONG offset = LtoModePageOffset(Srb);
  return (offset <= returned && Length <= returned - offset) ? TRUE : FALSE;
}

// The page format bit of the MODE SELECT(6) that follows the command still
// in the request block.
static UCHAR LtoSelectPageFormat(const UCHAR *Cdb) {
  switch (Cdb[0]) {
    case SCSIOP_MODE_SELECT:
      return (UCHAR)(Cdb[1] & MODE_SELECT_PF);
    case SCSIOP_MODE_SENSE:
      // Page 0 is the header and block descriptors alone, in no page format.
      return (Cdb[2] & SCSI_PAGE_CODE_MASK) != 0 ? MODE_SELECT_PF : 0;
    default:
      return MODE_SELECT_PF;
  }
}

PUCHAR LtoSenseToSelect([[maybe_unused]] PVOID MinitapeExtension, PSCSI_REQUEST_BLOCK Srb) {
  ULONG returned = Srb->DataTransferLength;
  PUCHAR data = LtoData(Srb);
  UCHAR pageFormat = LtoSelectPageFormat(Srb->Cdb);

  for (ULONG i = 0; i < LTO_ROWS(LtoSelectHeader); i++) {
    if (returned > LtoSelectHeader[i].Byte) {
      data[LtoSelectHeader[i].Byte] = LtoSelectHeader[i].Value;
    }
  }
  // Byte 3 is within the data whenever byte 4 is.
  if (returned > MODE_DESCRIPTOR_DENSITY && data[MODE_HEADER_DESCRIPTOR_LENGTH] != 0) {
    data[MODE_DESCRIPTOR_DENSITY] = MODE_DENSITY_UNCHANGED;
  }

  LtoBuildModeSelect(Srb, pageFormat);
  return data + LtoModePageOffset(Srb);
}

VOID LtoBuildModeSelect(PSCSI_REQUEST_BLOCK Srb, UCHAR PageFormat) {
  Srb->SrbFlags |= SRB_FLAGS_DATA_OUT;
  LtoStartCdb(Srb, CDB6GENERIC_LENGTH, SCSIOP_MODE_SELECT);
  ScsiModeSelect6 select;
  select.pageFormat = PageFormat != 0;
  select.parameterListLength = (uint8_t)(Srb->DataTransferLength & 0xFF);
  ScsiBuildModeSelect6(Srb->Cdb, select);
}

BOOLEAN LtoReadModeHeader(PSCSI_REQUEST_BLOCK Srb, ScsiModeHeader *Header) {
  return ScsiReadModeHeader(LtoData(Srb), Srb->DataTransferLength, Header) ? TRUE : FALSE;
}

TAPE_STATUS LtoSenseModePage(PSCSI_REQUEST_BLOCK Srb, UCHAR Page, PULONG RetryFlags) {
  *RetryFlags = RETURN_ERRORS;
  return LtoBuildModeSense(Srb, MODE_SENSE_DBD, Page, LTO_MODE_PAGE_BUFFER);
}

TAPE_STATUS LtoSenseModeHeader(PSCSI_REQUEST_BLOCK Srb, PULONG RetryFlags) {
  *RetryFlags = RETURN_ERRORS;
  return LtoBuildModeSense(Srb, 0, 0, LTO_MODE_HEADER_BUFFER);
}
