// Placeholder routines until tape motion lands.
#include "lto.h"

// Expands to a whole LTO_PROCESS_COMMAND routine that casts each of its parameters to void so none
// is reported unused, builds no command, and answers every call number with
// TAPE_STATUS_NOT_IMPLEMENTED.
#define LTO_PENDING(Name)               \
  LTO_PROCESS_COMMAND(Name) {           \
    (void)MinitapeExtension;            \
    (void)CommandExtension;             \
    (void)CommandParameters;            \
    (void)Srb;                          \
    (void)CallNumber;                   \
    (void)StatusOfLastCommand;          \
    (void)RetryFlags;                   \
    return TAPE_STATUS_NOT_IMPLEMENTED; \
  }

// Each line defines one routine by that name; none of them touches the SRB or sends anything to
// the drive.
LTO_PENDING(LtoCreatePartition)
LTO_PENDING(LtoErase)
LTO_PENDING(LtoGetPosition)
LTO_PENDING(LtoGetStatus)
LTO_PENDING(LtoPrepare)
LTO_PENDING(LtoSetPosition)
LTO_PENDING(LtoWriteMarks)

VOID LtoTapeError(PVOID MinitapeExtension, PSCSI_REQUEST_BLOCK Srb, PTAPE_STATUS TapeStatus) {
  (void)MinitapeExtension;
  (void)Srb;
  (void)TapeStatus;
}
