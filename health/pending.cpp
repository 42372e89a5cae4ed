// Placeholder routine until health reporting lands.
#include "lto.h"

LTO_PROCESS_COMMAND(LtoWmiOperations) {
  (void)MinitapeExtension;
  (void)CommandExtension;
  (void)CommandParameters;
  (void)Srb;
  (void)CallNumber;
  (void)StatusOfLastCommand;
  (void)RetryFlags;
  return TAPE_STATUS_NOT_IMPLEMENTED;
}
