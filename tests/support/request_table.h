// Requests of every kind with the records they are run on, for the tests
// and benchmarks that run many requests in turn.
#pragma once

#include <cstddef>

#include "class_driver.h"
#include "tape_platform.h"

namespace tape::testing {

// Every request's record, set up anew before each run.
struct RequestRecords {
  TAPE_GET_POSITION position;
  TAPE_SET_POSITION setPosition;
  TAPE_PREPARE prepare;
  TAPE_ERASE erase;
  TAPE_WRITE_MARKS marks;
  TAPE_GET_DRIVE_PARAMETERS drive;
  TAPE_SET_DRIVE_PARAMETERS setDrive;
  TAPE_GET_MEDIA_PARAMETERS media;
  TAPE_SET_MEDIA_PARAMETERS setMedia;
  struct {
    GET_MEDIA_TYPES types;
    DEVICE_MEDIA_INFO second;  // room for the driver's two entries
  } mediaTypes;
  WMI_TAPE_PROBLEM_WARNING warning;
  TAPE_WMI_OPERATIONS health;
};

struct RequestRow {
  const char *name;
  Request request;
  void *(*setUp)(RequestRecords &);  // the parameters to run it with
  bool changesTheDrive;
};

inline void *HealthQuery(RequestRecords &r, ULONG method) {
  r.warning = {};
  r.health = {method, sizeof(r.warning), &r.warning};
  return &r.health;
}

inline constexpr RequestRow kRequestRows[] = {
    {"status", Request::GetStatus, [](RequestRecords &) -> void * { return nullptr; }, false},
    {"logical position", Request::GetPosition,
     [](RequestRecords &r) -> void * {
       r.position = {TAPE_LOGICAL_POSITION, 0, {}};
       return &r.position;
     },
     false},
    {"absolute position", Request::GetPosition,
     [](RequestRecords &r) -> void * {
       r.position = {TAPE_ABSOLUTE_POSITION, 0, {}};
       return &r.position;
     },
     false},
    {"locate", Request::SetPosition,
     [](RequestRecords &r) -> void * {
       r.setPosition = {TAPE_LOGICAL_BLOCK, 0, {}, FALSE};
       r.setPosition.Offset.QuadPart = 10;
       return &r.setPosition;
     },
     true},
    {"rewind", Request::SetPosition,
     [](RequestRecords &r) -> void * {
       r.setPosition = {TAPE_REWIND, 0, {}, FALSE};
       return &r.setPosition;
     },
     true},
    {"lock", Request::Prepare,
     [](RequestRecords &r) -> void * {
       r.prepare = {TAPE_LOCK, FALSE};
       return &r.prepare;
     },
     true},
    {"write filemark", Request::WriteMarks,
     [](RequestRecords &r) -> void * {
       r.marks = {TAPE_FILEMARKS, 1, FALSE};
       return &r.marks;
     },
     true},
    {"short erase", Request::Erase,
     [](RequestRecords &r) -> void * {
       r.erase = {TAPE_ERASE_SHORT, FALSE};
       return &r.erase;
     },
     true},
    {"create partition", Request::CreatePartition,
     [](RequestRecords &) -> void * { return nullptr; }, true},
    {"drive parameters", Request::GetDriveParameters,
     [](RequestRecords &r) -> void * {
       r.drive = {};
       return &r.drive;
     },
     false},
    {"set compression", Request::SetDriveParameters,
     [](RequestRecords &r) -> void * {
       r.setDrive = {};
       r.setDrive.Compression = TRUE;
       return &r.setDrive;
     },
     true},
    {"media parameters", Request::GetMediaParameters,
     [](RequestRecords &r) -> void * {
       r.media = {};
       return &r.media;
     },
     false},
    {"set block size", Request::SetMediaParameters,
     [](RequestRecords &r) -> void * {
       r.setMedia = {0};
       return &r.setMedia;
     },
     true},
    {"media types", Request::GetMediaTypes,
     [](RequestRecords &r) -> void * {
       r.mediaTypes = {};
       return &r.mediaTypes;
     },
     false},
    {"drive problem check", Request::WmiOperations,
     [](RequestRecords &r) { return HealthQuery(r, TAPE_CHECK_FOR_DRIVE_PROBLEM); }, false},
    {"error counters", Request::WmiOperations,
     [](RequestRecords &r) { return HealthQuery(r, TAPE_QUERY_IO_ERROR_DATA); }, false},
    {"TapeAlert flags", Request::WmiOperations,
     [](RequestRecords &r) { return HealthQuery(r, TAPE_QUERY_DEVICE_ERROR_DATA); }, false},
};
inline constexpr size_t kRequestRowCount = std::size(kRequestRows);

// Runs Row's request on Device.
inline RequestResult RunRow(Device &device, const RequestRow &row, RequestRecords &records) {
  return device.Run(row.request, row.setUp(records));
}

}  // namespace tape::testing
