// Requests of every kind with the records they are run on, for the tests
// and benchmarks that run many requests in turn.
#pragma once

#include <cstddef>

#include "host/class_driver.h"
#include "tape_platform.h"

namespace tape::testing {

// Every request's record, set up anew before each run.
struct RequestRecords {
  // Each request has its own field, so one row's setting up leaves the others' records as they
  // were. setUp returns a pointer into this struct, so it must outlive the Run that uses it.
  TAPE_GET_POSITION position;
  TAPE_SET_POSITION setPosition;
  TAPE_PREPARE prepare;
  TAPE_ERASE erase;
  TAPE_WRITE_MARKS marks;
  TAPE_GET_DRIVE_PARAMETERS drive;
  TAPE_SET_DRIVE_PARAMETERS setDrive;
  TAPE_GET_MEDIA_PARAMETERS media;
  TAPE_SET_MEDIA_PARAMETERS setMedia;
  // Both members sit in one object, so the single pointer MediaTypes returns covers the header and
  // the room for a second entry.
  struct {
    GET_MEDIA_TYPES types;
    DEVICE_MEDIA_INFO second;  // room for the driver's two entries
  } mediaTypes;
  WMI_TAPE_PROBLEM_WARNING warning;
  // Health rows point this record at warning, so the two must stay in the same RequestRecords for
  // the pointer to hold.
  TAPE_WMI_OPERATIONS health;
};

// One run of a request. A Request may appear in several rows with different setUp, as GetPosition
// does for logical and absolute positions, and WmiOperations does for its three methods.
struct RequestRow {
  const char *name;
  Request request;
  void *(*setUp)(RequestRecords &);  // the parameters to run it with
  // True for rows that alter the tape or the drive's settings (locate, rewind, lock, marks, erase,
  // partition, set parameters). False for queries.
  bool changesTheDrive;
};

// Each row's setting up: its record filled in as the request needs it.
inline void *NoRecord(RequestRecords &) { return nullptr; }

// Only the position type is chosen; the braces zero the remaining fields before each run.
inline void *Position(RequestRecords &r, ULONG type) {
  r.position = {type, 0, {}};
  return &r.position;
}
inline void *LogicalPosition(RequestRecords &r) { return Position(r, TAPE_LOGICAL_POSITION); }
inline void *AbsolutePosition(RequestRecords &r) { return Position(r, TAPE_ABSOLUTE_POSITION); }

// Offset is set after the brace initialisation, through QuadPart. Locate asks for logical block
// 10, Rewind passes 0.
inline void *SetPosition(RequestRecords &r, ULONG method, LONGLONG offset) {
  r.setPosition = {method, 0, {}, FALSE};
  r.setPosition.Offset.QuadPart = offset;
  return &r.setPosition;
}
inline void *Locate(RequestRecords &r) { return SetPosition(r, TAPE_LOGICAL_BLOCK, 10); }
inline void *Rewind(RequestRecords &r) { return SetPosition(r, TAPE_REWIND, 0); }

inline void *Lock(RequestRecords &r) {
  r.prepare = {TAPE_LOCK, FALSE};
  return &r.prepare;
}

inline void *Filemark(RequestRecords &r) {
  r.marks = {TAPE_FILEMARKS, 1, FALSE};
  return &r.marks;
}

inline void *ShortErase(RequestRecords &r) {
  r.erase = {TAPE_ERASE_SHORT, FALSE};
  return &r.erase;
}

inline void *DriveRecord(RequestRecords &r) {
  r.drive = {};
  return &r.drive;
}

inline void *Compression(RequestRecords &r) {
  r.setDrive = {};
  r.setDrive.Compression = TRUE;
  return &r.setDrive;
}

inline void *MediaRecord(RequestRecords &r) {
  r.media = {};
  return &r.media;
}

inline void *VariableBlocks(RequestRecords &r) {
  // {0} zeroes the whole record, so the block size is 0, which the tape API takes as
  // variable-length blocks.
  r.setMedia = {0};
  return &r.setMedia;
}

inline void *MediaTypes(RequestRecords &r) {
  r.mediaTypes = {};
  return &r.mediaTypes;
}

inline void *HealthQuery(RequestRecords &r, ULONG method) {
  r.warning = {};
  // The health record carries the method, the buffer's size and a pointer to warning, so any
  // answer lands in r.warning.
  r.health = {method, sizeof(r.warning), &r.warning};
  return &r.health;
}
inline void *DriveProblem(RequestRecords &r) {
  return HealthQuery(r, TAPE_CHECK_FOR_DRIVE_PROBLEM);
}
inline void *IoErrors(RequestRecords &r) { return HealthQuery(r, TAPE_QUERY_IO_ERROR_DATA); }
inline void *DeviceErrors(RequestRecords &r) {
  return HealthQuery(r, TAPE_QUERY_DEVICE_ERROR_DATA);
}

// clang-format off
inline constexpr RequestRow kRequestRows[] = {
    {"status",              Request::GetStatus,          NoRecord,         false},
    {"logical position",    Request::GetPosition,        LogicalPosition,  false},
    {"absolute position",   Request::GetPosition,        AbsolutePosition, false},
    {"locate",              Request::SetPosition,        Locate,           true},
    {"rewind",              Request::SetPosition,        Rewind,           true},
    {"lock",                Request::Prepare,            Lock,             true},
    {"write filemark",      Request::WriteMarks,         Filemark,         true},
    {"short erase",         Request::Erase,              ShortErase,       true},
    {"create partition",    Request::CreatePartition,    NoRecord,         true},
    {"drive parameters",    Request::GetDriveParameters, DriveRecord,      false},
    {"set compression",     Request::SetDriveParameters, Compression,      true},
    {"media parameters",    Request::GetMediaParameters, MediaRecord,      false},
    {"set block size",      Request::SetMediaParameters, VariableBlocks,   true},
    {"media types",         Request::GetMediaTypes,      MediaTypes,       false},
    {"drive problem check", Request::WmiOperations,      DriveProblem,     false},
    {"error counters",      Request::WmiOperations,      IoErrors,         false},
    {"TapeAlert flags",     Request::WmiOperations,      DeviceErrors,     false},
};
// clang-format on
inline constexpr size_t kRequestRowCount = std::size(kRequestRows);

// Runs Row's request on Device.
inline RequestResult RunRow(Device &device, const RequestRow &row, RequestRecords &records) {
  // setUp runs before Run on every call, so each run gets a freshly filled record; NoRecord rows
  // pass nullptr.
  return device.Run(row.request, row.setUp(records));
}

}  // namespace tape::testing
