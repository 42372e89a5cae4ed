// The value of one log parameter in LOG SENSE data.
#include "lto.h"

// Big-endian value of Length bytes, limited to 0xFFFFFFFF.
static ULONG LtoLimitedValue(const UCHAR *Value, ULONG Length) {
  ULONG accumulator = 0;
  for (ULONG i = 0; i < Length; i++) {
    accumulator = (accumulator << 8) | Value[i];
    // A non-zero byte ahead of the last four does not fit in 32 bits.
    if (Length - i > 4 && accumulator != 0) {
      return 0xFFFFFFFF;
    }
  }
  return accumulator;
}

ULONG LtoFindLogParameter(PSCSI_REQUEST_BLOCK Srb, ULONG Key) {
  ScsiLogHeader header;
  if (!ScsiReadLogHeader(LtoData(Srb), Srb->DataTransferLength, &header)) {
    return 0;
  }
  ULONG page = (Key >> 16) & SCSI_PAGE_CODE_MASK;
  if (page != 0 && page != header.page) {
    return 0;
  }
  ULONG code = Key & 0xFFFF;
  ScsiLogParameterIterator parameters(header);
  ScsiLogParameter parameter;
  while (parameters.Next(&parameter)) {
    // A parameter the page or the data cut short ends the search unread.
    if (parameter.cut) {
      return 0;
    }
    if (parameter.code == code) {
      return LtoLimitedValue(parameter.value.data, parameter.length);
    }
  }
  return 0;
}
