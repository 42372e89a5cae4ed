// One account of the cartridge in the drive: its capacity, where early
// warning comes, what it holds and has moved. Every log page, attribute and
// READ POSITION takes its figures from here, so that none contradicts
// another.
#include <algorithm>

#include "sim/drive.h"

namespace tape::sim {

namespace {

constexpr uint64_t kBytesPerMb = 1000000;

}  // namespace

uint64_t SimDrive::CapacityBytes() const { return state_.cartridge.capacityMb * kBytesPerMb; }

// Early warning comes when 2% of the tape is left, room enough for what the
// drive still holds in its buffer.
uint64_t SimDrive::EarlyWarningBytes() const { return CapacityBytes() - CapacityBytes() / 50; }

CartridgeAccount SimDrive::Account() const {
  CartridgeAccount account;
  const Access access = CartridgeAccessNow();
  account.holdsData = state_.present && !state_.cartridge.Cleaning() && access != Access::TooNew &&
                      access != Access::TooOld;
  if (!account.holdsData) return account;
  const CartridgeMemory &memory = state_.cartridge.memory;
  account.capacity = CapacityBytes();
  account.earlyWarning = EarlyWarningBytes();
  account.recorded = state_.tape.Bytes();
  account.remaining = account.capacity - std::min(account.capacity, account.recorded);
  // Only a threaded tape has a position.
  account.position = state_.loaded ? state_.tape.BytesBefore(state_.position) : 0;
  account.pastEarlyWarning = account.position > account.earlyWarning;
  account.writtenInLife = memory.bytesWritten;
  account.readInLife = memory.bytesRead;
  return account;
}

}  // namespace tape::sim
