// The LTO miniclass driver's own records, constants, tables and routines.
#pragma once

#include "scsi.h"
#include "tape_facts.h"
#include "tape_platform.h"

// ---------------------------------------------------------------------------
// Registration values.

#define LTO_MINITAPE_EXTENSION_SIZE 128
#define LTO_COMMAND_EXTENSION_SIZE 8
#define LTO_DEFAULT_TIMEOUT 4200
#define LTO_MEDIA_TYPES_SUPPORTED 2
#define LTO_INIT_DATA_SIZE 184
#define LTO_EXTENDED_RECORD_VERSION 0x500

// ---------------------------------------------------------------------------
// Per-device state.

#define LTO_FLAG_READPOS_LONG 0x100
#define LTO_FLAG_READPOS_TCLP 0x200

#define LTO_TAPEALERT_UNPROBED (-1)
#define LTO_TAPEALERT_ABSENT 0
#define LTO_TAPEALERT_PRESENT 2

typedef struct _LTO_MINITAPE_EXTENSION {
  ULONG DriveFlags;
  UCHAR BusType;
  LONG TapeAlertState;
} LTO_MINITAPE_EXTENSION, *PLTO_MINITAPE_EXTENSION;

static_assert(sizeof(LTO_MINITAPE_EXTENSION) <= LTO_MINITAPE_EXTENSION_SIZE,
              "device extension fits the registered size");

// Per-request state of a position request.
#define LTO_READPOS_UNCHOSEN 0x100

typedef struct _LTO_COMMAND_EXTENSION {
  ULONG ReadPositionForm;
  ULONG Unused;
} LTO_COMMAND_EXTENSION, *PLTO_COMMAND_EXTENSION;

static_assert(sizeof(LTO_COMMAND_EXTENSION) == LTO_COMMAND_EXTENSION_SIZE,
              "command extension is the registered size");

// ---------------------------------------------------------------------------
// Constant tables.

// Rows of a constant table.
#define LTO_ROWS(Table) (sizeof(Table) / sizeof((Table)[0]))

typedef struct _LTO_DRIVE_ENTRY {
  const char *InquiryId;  // vendor identification and first 7 bytes of product
  ULONG DriveType;
  ULONG DriveFlags;
} LTO_DRIVE_ENTRY;

extern const LTO_DRIVE_ENTRY LtoDriveTable[];

extern const STORAGE_MEDIA_TYPE LtoMediaTypes[LTO_MEDIA_TYPES_SUPPORTED];

// ---------------------------------------------------------------------------
// Buffers of the driver's own commands.

#define LTO_CDB_CLEARED 12
#define LTO_MODE_PAGE_BUFFER 20
#define LTO_MODE_HEADER_BUFFER MODE_HEADER_WITH_DESCRIPTOR_LENGTH

// ---------------------------------------------------------------------------
// Command block and byte helpers, shared by every routine.

inline PUCHAR LtoData(PSCSI_REQUEST_BLOCK Srb) { return (PUCHAR)Srb->DataBuffer; }

// Sets the command length, clears the command block and puts the operation
// code in byte 0.
VOID LtoStartCdb(PSCSI_REQUEST_BLOCK Srb, UCHAR CdbLength, UCHAR OperationCode);

// A command without data.
VOID LtoStartCdbNoData(PSCSI_REQUEST_BLOCK Srb, UCHAR CdbLength, UCHAR OperationCode);

// Builds a request's one command from its parameters, or ends the request.
typedef TAPE_STATUS (*LTO_BUILD_COMMAND)(PVOID CommandParameters, PSCSI_REQUEST_BLOCK Srb);

// The conversation of a routine of one command: Build makes it at call 0,
// and the request succeeds once it has passed (a failure ends the request
// inside the class driver).
TAPE_STATUS LtoOneCommand(LTO_BUILD_COMMAND Build, PVOID CommandParameters, PSCSI_REQUEST_BLOCK Srb,
                          ULONG CallNumber);

// MODE SENSE(6) of Page into a fresh buffer of BufferSize bytes; Byte1 holds
// DBD or 0. Returns TAPE_STATUS_SEND_SRB_AND_CALLBACK, or
// TAPE_STATUS_INSUFFICIENT_RESOURCES when no buffer could be had.
TAPE_STATUS LtoBuildModeSense(PSCSI_REQUEST_BLOCK Srb, UCHAR Byte1, UCHAR Page, ULONG BufferSize);

// LOG SENSE(10) of cumulative values of Page into a fresh buffer.
TAPE_STATUS LtoBuildLogSense(PSCSI_REQUEST_BLOCK Srb, UCHAR Page, ULONG BufferSize);

// ---------------------------------------------------------------------------
// Registration and binding.

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath);

BOOLEAN LtoVerifyInquiry(PINQUIRYDATA InquiryData, PMODE_CAPABILITIES_PAGE ModeCapabilitiesPage);
VOID LtoExtensionInit(PVOID MinitapeExtension, PINQUIRYDATA InquiryData,
                      PMODE_CAPABILITIES_PAGE ModeCapabilitiesPage);
VOID LtoTapeError(PVOID MinitapeExtension, PSCSI_REQUEST_BLOCK Srb, PTAPE_STATUS TapeStatus);

// ---------------------------------------------------------------------------
// Process-command routines.

// Every routine takes the same seven parameters; few use them all.
#define LTO_PROCESS_COMMAND(Name)                                                          \
  TAPE_STATUS Name(                                                                        \
      [[maybe_unused]] PVOID MinitapeExtension, [[maybe_unused]] PVOID CommandExtension,   \
      [[maybe_unused]] PVOID CommandParameters, [[maybe_unused]] PSCSI_REQUEST_BLOCK Srb,  \
      [[maybe_unused]] ULONG CallNumber, [[maybe_unused]] TAPE_STATUS StatusOfLastCommand, \
      [[maybe_unused]] PULONG RetryFlags)

LTO_PROCESS_COMMAND(LtoCreatePartition);
LTO_PROCESS_COMMAND(LtoErase);
LTO_PROCESS_COMMAND(LtoGetDriveParameters);
LTO_PROCESS_COMMAND(LtoGetMediaParameters);
LTO_PROCESS_COMMAND(LtoGetPosition);
LTO_PROCESS_COMMAND(LtoGetStatus);
LTO_PROCESS_COMMAND(LtoPrepare);
LTO_PROCESS_COMMAND(LtoSetDriveParameters);
LTO_PROCESS_COMMAND(LtoSetMediaParameters);
LTO_PROCESS_COMMAND(LtoSetPosition);
LTO_PROCESS_COMMAND(LtoWriteMarks);
LTO_PROCESS_COMMAND(LtoGetMediaTypes);
LTO_PROCESS_COMMAND(LtoWmiOperations);

// ---------------------------------------------------------------------------
// Shared readers of drive data.

ULONG LtoModePageOffset(PSCSI_REQUEST_BLOCK Srb);
PUCHAR LtoSenseToSelect(PVOID MinitapeExtension, PSCSI_REQUEST_BLOCK Srb);
// TRUE when the first Length bytes of the first mode page lie within both
// what the drive returned and the BufferSize-byte buffer.
BOOLEAN LtoModePageHolds(PSCSI_REQUEST_BLOCK Srb, ULONG BufferSize, ULONG Length);
// MODE SENSE(6) of Page without block descriptors into a 20-byte buffer,
// with the command's failure handed back.
TAPE_STATUS LtoSenseModePage(PSCSI_REQUEST_BLOCK Srb, UCHAR Page, PULONG RetryFlags);
// MODE SENSE(6) of the header and block descriptor into a 12-byte buffer,
// with the command's failure handed back.
TAPE_STATUS LtoSenseModeHeader(PSCSI_REQUEST_BLOCK Srb, PULONG RetryFlags);
// MODE SELECT(6) of the data buffer as it stands, in page format or not.
VOID LtoBuildModeSelect(PSCSI_REQUEST_BLOCK Srb, UCHAR PageFormat);

// Reads what a MODE SENSE(6) of the header and block descriptor tells of
// the mounted medium from a 12-byte buffer. FALSE, with nothing read, when
// what the drive returned does not hold the header and a whole block
// descriptor, as its descriptor length byte says.
BOOLEAN LtoReadModeHeader(PSCSI_REQUEST_BLOCK Srb, ScsiModeHeader *Header);

ULONG LtoFindLogParameter(PSCSI_REQUEST_BLOCK Srb, ULONG Key);

// ---------------------------------------------------------------------------
// Health report sequences: the step is the call number less one.

#define LTO_HEALTH_REPORT(Name)                                                                \
  TAPE_STATUS Name([[maybe_unused]] PVOID MinitapeExtension,                                   \
                   [[maybe_unused]] PVOID CommandExtension, PWMI_TAPE_PROBLEM_WARNING Warning, \
                   [[maybe_unused]] PSCSI_REQUEST_BLOCK Srb, [[maybe_unused]] ULONG Step,      \
                   [[maybe_unused]] TAPE_STATUS StatusOfLastCommand,                           \
                   [[maybe_unused]] PULONG RetryFlags)

// Steps of the TapeAlert report, which the device error report shares.
typedef enum _LTO_TAPE_ALERT_STEP : ULONG {
  LTO_TAPE_ALERT_SENSE,   // LOG SENSE of the TapeAlert page
  LTO_TAPE_ALERT_REPORT,  // the flags set and the problem they name
} LTO_TAPE_ALERT_STEP;

LTO_HEALTH_REPORT(LtoReportIoErrors);
LTO_HEALTH_REPORT(LtoReportDeviceErrors);
LTO_HEALTH_REPORT(LtoReportTapeAlerts);

VOID LtoParseErrorCounterPage(PWMI_TAPE_PROBLEM_IO_ERROR TapeData, PSCSI_REQUEST_BLOCK Srb,
                              BOOLEAN ReadHalf);
