// The value of one log parameter in LOG SENSE data.
#include "lto.h"

#define LOG_HEADER_LENGTH 4
#define LOG_PARAMETER_HEADER_LENGTH 4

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
  ULONG returned = Srb->DataTransferLength;
  if (returned < LOG_HEADER_LENGTH) {
    return 0;
  }
  const UCHAR *data = LtoData(Srb);
  ULONG page = (Key >> 16) & 0x3F;
  if (page != 0 && page != (ULONG)(data[0] & 0x3F)) {
    return 0;
  }
  ULONG bound = returned - LOG_HEADER_LENGTH;
  ULONG pageLength = (ULONG)ScsiGetBigEndian(&data[2], 2);
  if (pageLength < bound) {
    bound = pageLength;
  }

  ULONG code = Key & 0xFFFF;
  const UCHAR *parameter = data + LOG_HEADER_LENGTH;
  ULONG remaining = bound;
  while (remaining >= LOG_PARAMETER_HEADER_LENGTH) {
    ULONG length = parameter[3];
    ULONG size = LOG_PARAMETER_HEADER_LENGTH + length;
    if (size > remaining) {
      return 0;
    }
    remaining -= size;
    if (ScsiGetBigEndian(parameter, 2) == code) {
      return LtoLimitedValue(parameter + LOG_PARAMETER_HEADER_LENGTH, length);
    }
    parameter += size;
  }
  return 0;
}
