// Placeholder routines until drive and media parameters land.
#include "lto.h"

// Expands to a command routine that marks all seven parameters as used and, whatever the call
// number or last status, answers TAPE_STATUS_NOT_IMPLEMENTED without touching the request block.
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

// Each routine below ends its request on its first call.
LTO_PENDING(LtoGetDriveParameters)
LTO_PENDING(LtoGetMediaParameters)
LTO_PENDING(LtoSetDriveParameters)
LTO_PENDING(LtoSetMediaParameters)
LTO_PENDING(LtoGetMediaTypes)
