// Records, constants and services of the tape class driver and the kernel,
// as the miniclass driver sees them. Layouts are those of x86-64.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "scsi.h"

// These aliases give the Windows kernel type names fixed widths, so the record layouts and the
// size checks below come out the same whatever the host compiler's own integer widths are.
typedef void VOID;
typedef void *PVOID;
typedef uint8_t UCHAR;
typedef UCHAR *PUCHAR;
// BOOLEAN is one byte, so runs of BOOLEAN fields pack with no padding between them: twelve flags
// take exactly twelve bytes, as the device error record below checks.
typedef UCHAR BOOLEAN;
typedef uint16_t USHORT;
// ULONG is pinned to 32 bits. On an LP64 host the native long is 64 bits, which would widen every
// record that uses ULONG.
typedef uint32_t ULONG;
typedef ULONG *PULONG;
typedef int32_t LONG;
typedef uint64_t ULONGLONG;
typedef int64_t LONGLONG;
// NTSTATUS is signed, so the failure codes below, which have the top bit set, are negative once
// cast, while success is zero.
typedef LONG NTSTATUS;
typedef wchar_t WCHAR;

#define TRUE 1
#define FALSE 0

#define STATUS_SUCCESS ((NTSTATUS)0x00000000)
#define STATUS_UNSUCCESSFUL ((NTSTATUS)0xC0000001)
#define STATUS_INSUFFICIENT_RESOURCES ((NTSTATUS)0xC000009A)

// On little-endian x86-64, u splits QuadPart into an unsigned low half and a signed high half. For
// example, QuadPart 0x100000005 reads as LowPart 5 and HighPart 1, and QuadPart -1 reads as
// LowPart 0xFFFFFFFF and HighPart -1.
typedef union _LARGE_INTEGER {
  struct {
    ULONG LowPart;
    LONG HighPart;
  } u;
  LONGLONG QuadPart;
} LARGE_INTEGER, *PLARGE_INTEGER;

typedef struct _UNICODE_STRING {
  USHORT Length;
  USHORT MaximumLength;
  WCHAR *Buffer;
} UNICODE_STRING, *PUNICODE_STRING;

// Opaque to the miniclass driver; passed through unchanged.
typedef struct _DRIVER_OBJECT DRIVER_OBJECT, *PDRIVER_OBJECT;
// This type is only declared, never defined. The miniclass can hold and pass a pointer to it but
// cannot read any field through that pointer.
typedef struct _MODE_CAPABILITIES_PAGE MODE_CAPABILITIES_PAGE, *PMODE_CAPABILITIES_PAGE;

// ---------------------------------------------------------------------------
// Results of a miniclass routine and of a command.

typedef enum _TAPE_STATUS {
  // The values are spelled out because the class driver and the miniclass must agree on each
  // number. Inserting a value in the middle would shift every later one on one side only.
  TAPE_STATUS_SEND_SRB_AND_CALLBACK = 0,
  TAPE_STATUS_CALLBACK = 1,
  TAPE_STATUS_CHECK_TEST_UNIT_READY = 2,
  TAPE_STATUS_SUCCESS = 3,
  TAPE_STATUS_INSUFFICIENT_RESOURCES = 4,
  TAPE_STATUS_NOT_IMPLEMENTED = 5,
  TAPE_STATUS_INVALID_DEVICE_REQUEST = 6,
  TAPE_STATUS_INVALID_PARAMETER = 7,
  TAPE_STATUS_MEDIA_CHANGED = 8,
  TAPE_STATUS_BUS_RESET = 9,
  TAPE_STATUS_SETMARK_DETECTED = 10,
  TAPE_STATUS_FILEMARK_DETECTED = 11,
  TAPE_STATUS_BEGINNING_OF_MEDIA = 12,
  TAPE_STATUS_END_OF_MEDIA = 13,
  TAPE_STATUS_BUFFER_OVERFLOW = 14,
  TAPE_STATUS_NO_DATA_DETECTED = 15,
  TAPE_STATUS_EOM_OVERFLOW = 16,
  TAPE_STATUS_NO_MEDIA = 17,
  TAPE_STATUS_IO_DEVICE_ERROR = 18,
  TAPE_STATUS_UNRECOGNIZED_MEDIA = 19,
  TAPE_STATUS_DEVICE_NOT_READY = 20,
  TAPE_STATUS_MEDIA_WRITE_PROTECTED = 21,
  TAPE_STATUS_DEVICE_DATA_ERROR = 22,
  TAPE_STATUS_NO_SUCH_DEVICE = 23,
  TAPE_STATUS_INVALID_BLOCK_LENGTH = 24,
  TAPE_STATUS_IO_TIMEOUT = 25,
  TAPE_STATUS_DEVICE_NOT_CONNECTED = 26,
  TAPE_STATUS_DATA_OVERRUN = 27,
  TAPE_STATUS_DEVICE_BUSY = 28,
  TAPE_STATUS_REQUIRES_CLEANING = 29,
  TAPE_STATUS_CLEANER_CARTRIDGE_INSTALLED = 30,
} TAPE_STATUS,
    *PTAPE_STATUS;

// RetryFlags: the low bits are a retry count; RETURN_ERRORS hands a failed
// command's status back to the routine instead of ending the request.
#define RETURN_ERRORS 0x00020000
// The mask covers only the low 16 bits and RETURN_ERRORS lies above it, so both fit in one word.
// For example, RETURN_ERRORS | 3 keeps a retry count of 3 under the mask and still carries the
// flag.
#define RETRY_COUNT_MASK 0x0000FFFF

// ---------------------------------------------------------------------------
// SCSI request block.

#define SRB_FLAGS_DATA_IN 0x00000040
// The two direction flags are separate bits of SrbFlags.
#define SRB_FLAGS_DATA_OUT 0x00000080

// The fields follow natural x86-64 alignment, so padding appears before each pointer. CdbLength
// says how many of the 16 Cdb bytes are meaningful, DataTransferLength how many bytes of
// DataBuffer, and SenseInfoBufferLength how many bytes of SenseInfoBuffer.
typedef struct _SCSI_REQUEST_BLOCK {
  USHORT Length;
  UCHAR Function;
  UCHAR SrbStatus;
  UCHAR ScsiStatus;
  UCHAR PathId;
  UCHAR TargetId;
  UCHAR Lun;
  UCHAR QueueTag;
  UCHAR QueueAction;
  UCHAR CdbLength;
  UCHAR SenseInfoBufferLength;
  ULONG SrbFlags;
  ULONG DataTransferLength;
  ULONG TimeOutValue;
  PVOID DataBuffer;
  PVOID SenseInfoBuffer;
  struct _SCSI_REQUEST_BLOCK *NextSrb;
  PVOID OriginalRequest;
  PVOID SrbExtension;
  ULONG QueueSortKey;
  UCHAR Cdb[16];
} SCSI_REQUEST_BLOCK, *PSCSI_REQUEST_BLOCK;

// Cdb is 16 bytes, so this check holds today. It fails if the array is shrunk below the 12 bytes
// that a 12-byte command block needs.
static_assert(offsetof(SCSI_REQUEST_BLOCK, Cdb) + 12 <= sizeof(SCSI_REQUEST_BLOCK),
              "the command block holds at least 12 bytes");

// ---------------------------------------------------------------------------
// Standard inquiry data.

typedef struct _INQUIRYDATA {
  UCHAR DeviceType;          // bits 0-4 device type, 5-7 qualifier
  UCHAR DeviceTypeModifier;  // bit 7 removable medium
  UCHAR Versions;
  UCHAR ResponseDataFormat;
  UCHAR AdditionalLength;
  UCHAR Reserved;
  UCHAR Flags6;  // bit 4 multi-port
  UCHAR Flags7;
  // Per the SCSI standard, the identification fields are ASCII padded with spaces and carry no
  // terminating NUL. Compare them over their fixed length, not as C strings.
  UCHAR VendorId[8];
  UCHAR ProductId[16];
  UCHAR ProductRevisionLevel[4];
  UCHAR VendorSpecific[20];
  UCHAR Reserved3[40];
} INQUIRYDATA, *PINQUIRYDATA;

// The size adds up as 8 header bytes + 8 vendor + 16 product + 4 revision + 20 vendor-specific +
// 40 reserved = 96. The field offsets follow from the same sums.
static_assert(sizeof(INQUIRYDATA) == 96, "inquiry data layout");
static_assert(offsetof(INQUIRYDATA, VendorId) == 8, "vendor identification at byte 8");
static_assert(offsetof(INQUIRYDATA, ProductId) == 16, "product identification at byte 16");

// ---------------------------------------------------------------------------
// Registration.

typedef BOOLEAN (*PTAPE_VERIFY_INQUIRY_ROUTINE)(PINQUIRYDATA InquiryData,
                                                PMODE_CAPABILITIES_PAGE ModeCapabilitiesPage);
typedef VOID (*PTAPE_EXTENSION_INIT_ROUTINE)(PVOID MinitapeExtension, PINQUIRYDATA InquiryData,
                                             PMODE_CAPABILITIES_PAGE ModeCapabilitiesPage);
typedef VOID (*PTAPE_ERROR_ROUTINE)(PVOID MinitapeExtension, PSCSI_REQUEST_BLOCK Srb,
                                    PTAPE_STATUS TapeStatus);
// Every request routine shares this signature. CallNumber and StatusOfLastCommand tell the routine
// which step of its request it is on and how the previous command ended. RetryFlags is written
// through the pointer to set the retry count and RETURN_ERRORS for the next command.
typedef TAPE_STATUS (*PTAPE_PROCESS_COMMAND_ROUTINE)(
    PVOID MinitapeExtension, PVOID CommandExtension, PVOID CommandParameters,
    PSCSI_REQUEST_BLOCK Srb, ULONG CallNumber, TAPE_STATUS StatusOfLastCommand, PULONG RetryFlags);

// InitDataSize comes first, ahead of the fields the legacy record shares. The byte offsets are:
// InitDataSize 0, VerifyInquiry 8, MinitapeExtensionSize 20, TapeError 40, CreatePartition 56,
// then twelve 8-byte routine pointers ending at 152, TapeGetMediaTypes 152, MediaTypesSupported
// 160, TapeWMIOperations 168, and Reserved 176–184.
typedef struct _TAPE_INIT_DATA_EX {
  ULONG InitDataSize;
  PTAPE_VERIFY_INQUIRY_ROUTINE VerifyInquiry;
  // This one-byte field is followed by three bytes of padding, which put MinitapeExtensionSize at
  // an offset that is a multiple of four.
  BOOLEAN QueryModeCapabilitiesPage;
  ULONG MinitapeExtensionSize;
  PTAPE_EXTENSION_INIT_ROUTINE ExtensionInit;
  ULONG DefaultTimeOutValue;
  PTAPE_ERROR_ROUTINE TapeError;
  ULONG CommandExtensionSize;
  PTAPE_PROCESS_COMMAND_ROUTINE CreatePartition;
  PTAPE_PROCESS_COMMAND_ROUTINE Erase;
  PTAPE_PROCESS_COMMAND_ROUTINE GetDriveParameters;
  PTAPE_PROCESS_COMMAND_ROUTINE GetMediaParameters;
  PTAPE_PROCESS_COMMAND_ROUTINE GetPosition;
  PTAPE_PROCESS_COMMAND_ROUTINE GetStatus;
  PTAPE_PROCESS_COMMAND_ROUTINE Prepare;
  PTAPE_PROCESS_COMMAND_ROUTINE SetDriveParameters;
  PTAPE_PROCESS_COMMAND_ROUTINE SetMediaParameters;
  PTAPE_PROCESS_COMMAND_ROUTINE SetPosition;
  PTAPE_PROCESS_COMMAND_ROUTINE WriteMarks;
  PTAPE_PROCESS_COMMAND_ROUTINE PreProcessReadWrite;
  PTAPE_PROCESS_COMMAND_ROUTINE TapeGetMediaTypes;
  ULONG MediaTypesSupported;
  PTAPE_PROCESS_COMMAND_ROUTINE TapeWMIOperations;
  ULONG Reserved[2];
} TAPE_INIT_DATA_EX, *PTAPE_INIT_DATA_EX;

// The legacy record: the extended one from VerifyInquiry through
// PreProcessReadWrite.
typedef struct _TAPE_INIT_DATA {
  // The field order must match the extended record field for field. The checks after this record
  // fail if either record is reordered without the other.
  PTAPE_VERIFY_INQUIRY_ROUTINE VerifyInquiry;
  BOOLEAN QueryModeCapabilitiesPage;
  ULONG MinitapeExtensionSize;
  PTAPE_EXTENSION_INIT_ROUTINE ExtensionInit;
  ULONG DefaultTimeOutValue;
  PTAPE_ERROR_ROUTINE TapeError;
  ULONG CommandExtensionSize;
  PTAPE_PROCESS_COMMAND_ROUTINE CreatePartition;
  PTAPE_PROCESS_COMMAND_ROUTINE Erase;
  PTAPE_PROCESS_COMMAND_ROUTINE GetDriveParameters;
  PTAPE_PROCESS_COMMAND_ROUTINE GetMediaParameters;
  PTAPE_PROCESS_COMMAND_ROUTINE GetPosition;
  PTAPE_PROCESS_COMMAND_ROUTINE GetStatus;
  PTAPE_PROCESS_COMMAND_ROUTINE Prepare;
  PTAPE_PROCESS_COMMAND_ROUTINE SetDriveParameters;
  PTAPE_PROCESS_COMMAND_ROUTINE SetMediaParameters;
  PTAPE_PROCESS_COMMAND_ROUTINE SetPosition;
  PTAPE_PROCESS_COMMAND_ROUTINE WriteMarks;
  PTAPE_PROCESS_COMMAND_ROUTINE PreProcessReadWrite;
} TAPE_INIT_DATA, *PTAPE_INIT_DATA;

// Per the offsets listed at the extended record, the last field, Reserved[2], ends at byte 184,
// which is already a multiple of 8, so there is no tail padding.
static_assert(sizeof(TAPE_INIT_DATA_EX) == 184, "extended registration record is 184 bytes");
// The 4-byte InitDataSize plus 4 bytes of padding place the first pointer at byte 8. Every legacy
// offset is therefore an extended offset minus 8.
static_assert(offsetof(TAPE_INIT_DATA_EX, VerifyInquiry) == 8, "legacy view starts at byte 8");
static_assert(offsetof(TAPE_INIT_DATA_EX, PreProcessReadWrite) -
                      offsetof(TAPE_INIT_DATA_EX, VerifyInquiry) ==
                  offsetof(TAPE_INIT_DATA, PreProcessReadWrite),
              "legacy view lines up with the extended record");
static_assert(offsetof(TAPE_INIT_DATA_EX, MinitapeExtensionSize) -
                      offsetof(TAPE_INIT_DATA_EX, VerifyInquiry) ==
                  offsetof(TAPE_INIT_DATA, MinitapeExtensionSize),
              "legacy view lines up with the extended record");
// TapeGetMediaTypes sits at 152, and 152 − 8 = 144, which is exactly where the legacy record's
// last pointer, PreProcessReadWrite, ends.
static_assert(sizeof(TAPE_INIT_DATA) == offsetof(TAPE_INIT_DATA_EX, TapeGetMediaTypes) -
                                            offsetof(TAPE_INIT_DATA_EX, VerifyInquiry),
              "legacy view ends after PreProcessReadWrite");

// ---------------------------------------------------------------------------
// Tape requests.

#define TAPE_LOAD 0
// These are the values of TAPE_PREPARE.Operation, numbered 0 to 5.
#define TAPE_UNLOAD 1
#define TAPE_TENSION 2
#define TAPE_LOCK 3
#define TAPE_UNLOCK 4
#define TAPE_FORMAT 5

typedef struct _TAPE_PREPARE {
  ULONG Operation;
  BOOLEAN Immediate;
} TAPE_PREPARE, *PTAPE_PREPARE;

#define TAPE_ERASE_SHORT 0
#define TAPE_ERASE_LONG 1

// Type takes TAPE_ERASE_SHORT or TAPE_ERASE_LONG.
typedef struct _TAPE_ERASE {
  ULONG Type;
  BOOLEAN Immediate;
} TAPE_ERASE, *PTAPE_ERASE;

#define TAPE_SETMARKS 0
#define TAPE_FILEMARKS 1
#define TAPE_SHORT_FILEMARKS 2
#define TAPE_LONG_FILEMARKS 3

// Type takes one of the four mark kinds defined just above. Count says how many marks of that kind
// are wanted.
typedef struct _TAPE_WRITE_MARKS {
  ULONG Type;
  ULONG Count;
  BOOLEAN Immediate;
} TAPE_WRITE_MARKS, *PTAPE_WRITE_MARKS;

#define TAPE_ABSOLUTE_POSITION 0
#define TAPE_LOGICAL_POSITION 1
#define TAPE_PSEUDO_LOGICAL_POSITION 2

// Type takes one of the three position kinds above. Two 4-byte fields put Offset at byte 8, its
// natural alignment, giving 16 bytes with no padding.
typedef struct _TAPE_GET_POSITION {
  ULONG Type;
  ULONG Partition;
  LARGE_INTEGER Offset;
} TAPE_GET_POSITION, *PTAPE_GET_POSITION;

static_assert(sizeof(TAPE_GET_POSITION) == 16, "position record is 16 bytes");

#define TAPE_REWIND 0
#define TAPE_ABSOLUTE_BLOCK 1
#define TAPE_LOGICAL_BLOCK 2
#define TAPE_PSEUDO_LOGICAL_BLOCK 3
#define TAPE_SPACE_END_OF_DATA 4
#define TAPE_SPACE_RELATIVE_BLOCKS 5
#define TAPE_SPACE_FILEMARKS 6
#define TAPE_SPACE_SEQUENTIAL_FMKS 7
#define TAPE_SPACE_SETMARKS 8
#define TAPE_SPACE_SEQUENTIAL_SMKS 9

// Method takes TAPE_REWIND through TAPE_SPACE_SEQUENTIAL_SMKS. Offset is a signed 64-bit value, so
// it can carry a negative count. The trailing BOOLEAN is padded out to 8, making the record 24
// bytes.
typedef struct _TAPE_SET_POSITION {
  ULONG Method;
  ULONG Partition;
  LARGE_INTEGER Offset;
  BOOLEAN Immediate;
} TAPE_SET_POSITION, *PTAPE_SET_POSITION;

// The four one-byte flags fill the first four bytes, then seven ULONGs follow: 4 + 7 × 4 = 32
// bytes, as checked below.
typedef struct _TAPE_GET_DRIVE_PARAMETERS {
  BOOLEAN ECC;
  BOOLEAN Compression;
  BOOLEAN DataPadding;
  BOOLEAN ReportSetmarks;
  ULONG DefaultBlockSize;
  ULONG MaximumBlockSize;
  ULONG MinimumBlockSize;
  ULONG MaximumPartitionCount;
  ULONG FeaturesLow;
  ULONG FeaturesHigh;
  ULONG EOTWarningZoneSize;
} TAPE_GET_DRIVE_PARAMETERS, *PTAPE_GET_DRIVE_PARAMETERS;

static_assert(sizeof(TAPE_GET_DRIVE_PARAMETERS) == 32, "drive parameters record is 32 bytes");

typedef struct _TAPE_SET_DRIVE_PARAMETERS {
  BOOLEAN ECC;
  BOOLEAN Compression;
  BOOLEAN DataPadding;
  BOOLEAN ReportSetmarks;
  ULONG EOTWarningZoneSize;
} TAPE_SET_DRIVE_PARAMETERS, *PTAPE_SET_DRIVE_PARAMETERS;

// The fields take 8 + 8 + 4 + 4 + 1 = 25 bytes. The 8-byte alignment of LARGE_INTEGER rounds the
// record up to 32.
typedef struct _TAPE_GET_MEDIA_PARAMETERS {
  LARGE_INTEGER Capacity;
  LARGE_INTEGER Remaining;
  ULONG BlockSize;
  ULONG PartitionCount;
  BOOLEAN WriteProtected;
} TAPE_GET_MEDIA_PARAMETERS, *PTAPE_GET_MEDIA_PARAMETERS;

static_assert(sizeof(TAPE_GET_MEDIA_PARAMETERS) == 32, "media parameters record is 32 bytes");

typedef struct _TAPE_SET_MEDIA_PARAMETERS {
  ULONG BlockSize;
} TAPE_SET_MEDIA_PARAMETERS, *PTAPE_SET_MEDIA_PARAMETERS;

// Feature bits of TAPE_GET_DRIVE_PARAMETERS.
#define TAPE_DRIVE_ERASE_SHORT 0x00000010
#define TAPE_DRIVE_ERASE_LONG 0x00000020
#define TAPE_DRIVE_ERASE_IMMEDIATE 0x00000080
#define TAPE_DRIVE_TAPE_CAPACITY 0x00000100
#define TAPE_DRIVE_TAPE_REMAINING 0x00000200
#define TAPE_DRIVE_FIXED_BLOCK 0x00000400
#define TAPE_DRIVE_VARIABLE_BLOCK 0x00000800
#define TAPE_DRIVE_WRITE_PROTECT 0x00001000
#define TAPE_DRIVE_COMPRESSION 0x00020000
#define TAPE_DRIVE_GET_LOGICAL_BLK 0x00200000
#define TAPE_DRIVE_EJECT_MEDIA 0x01000000
#define TAPE_DRIVE_CLEAN_REQUESTS 0x02000000

// Every FeaturesHigh bit below carries this top bit as a tag. Only the tag tells them apart from
// FeaturesLow bits with the same low part: for example, TAPE_DRIVE_WRITE_FILEMARKS 0x82000000 and
// TAPE_DRIVE_CLEAN_REQUESTS 0x02000000 share bit 0x02000000.
#define TAPE_DRIVE_HIGH_FEATURES 0x80000000
#define TAPE_DRIVE_LOAD_UNLOAD 0x80000001
#define TAPE_DRIVE_TENSION 0x80000002
#define TAPE_DRIVE_LOCK_UNLOCK 0x80000004
#define TAPE_DRIVE_REWIND_IMMEDIATE 0x80000008
#define TAPE_DRIVE_SET_BLOCK_SIZE 0x80000010
#define TAPE_DRIVE_LOAD_UNLD_IMMED 0x80000020
#define TAPE_DRIVE_TENSION_IMMED 0x80000040
#define TAPE_DRIVE_SET_COMPRESSION 0x80000200
#define TAPE_DRIVE_LOGICAL_BLK 0x80004000
#define TAPE_DRIVE_LOG_BLK_IMMED 0x80008000
#define TAPE_DRIVE_END_OF_DATA 0x80010000
#define TAPE_DRIVE_RELATIVE_BLKS 0x80020000
#define TAPE_DRIVE_FILEMARKS 0x80040000
#define TAPE_DRIVE_REVERSE_POSITION 0x80400000
#define TAPE_DRIVE_WRITE_FILEMARKS 0x82000000
#define TAPE_DRIVE_WRITE_MARK_IMMED 0x90000000

// ---------------------------------------------------------------------------
// Media types.

#define FILE_DEVICE_TAPE 0x0000001F

// Only the two media types this code names are listed. The layout of the media info entries that
// hold this enum is checked below.
typedef enum _STORAGE_MEDIA_TYPE {
  CLEANER_CARTRIDGE = 0x32,
  LTO_Ultrium = 0x56,
} STORAGE_MEDIA_TYPE;

typedef enum _STORAGE_BUS_TYPE {
  BusTypeUnknown = 0,
  BusTypeScsi = 1,
  BusTypeAtapi = 2,
  BusTypeAta = 3,
  BusType1394 = 4,
  BusTypeSsa = 5,
  BusTypeFibre = 6,
} STORAGE_BUS_TYPE;

// These are separate bits of MediaCharacteristics and can be combined, for example
// MEDIA_READ_WRITE | MEDIA_CURRENTLY_MOUNTED.
#define MEDIA_READ_WRITE 0x00000008
#define MEDIA_WRITE_PROTECTED 0x00000100
#define MEDIA_CURRENTLY_MOUNTED 0x80000000

// The union is as large as its larger member. DiskInfo takes 8 + 6 × 4 = 32 bytes, while TapeInfo
// needs fewer, so every entry occupies 32 bytes even when only TapeInfo is filled.
typedef struct _DEVICE_MEDIA_INFO {
  union {
    struct {
      LARGE_INTEGER Cylinders;
      STORAGE_MEDIA_TYPE MediaType;
      ULONG TracksPerCylinder;
      ULONG SectorsPerTrack;
      ULONG BytesPerSector;
      ULONG NumberMediaSides;
      ULONG MediaCharacteristics;
    } DiskInfo;
    struct {
      STORAGE_MEDIA_TYPE MediaType;
      ULONG MediaCharacteristics;
      ULONG CurrentBlockSize;
      STORAGE_BUS_TYPE BusType;
      union {
        struct {
          UCHAR MediumType;
          UCHAR DensityCode;
        } ScsiInformation;
      } BusSpecificData;
    } TapeInfo;
  } DeviceSpecific;
} DEVICE_MEDIA_INFO, *PDEVICE_MEDIA_INFO;

static_assert(sizeof(DEVICE_MEDIA_INFO) == 32, "media info entry is 32 bytes");

// MediaInfo is declared with one entry, but entry i lies at byte 8 + 32 × i. A record whose
// MediaInfoCount is 2 therefore ends at byte 72.
typedef struct _GET_MEDIA_TYPES {
  ULONG DeviceType;
  ULONG MediaInfoCount;
  DEVICE_MEDIA_INFO MediaInfo[1];
} GET_MEDIA_TYPES, *PGET_MEDIA_TYPES;

static_assert(offsetof(GET_MEDIA_TYPES, MediaInfo) == 8, "media info entries follow the counts");

// ---------------------------------------------------------------------------
// Health queries.

#define TAPE_CHECK_FOR_DRIVE_PROBLEM 2
// These are the values of TAPE_WMI_OPERATIONS.Method.
#define TAPE_QUERY_IO_ERROR_DATA 3
#define TAPE_QUERY_DEVICE_ERROR_DATA 4

// DataBuffer points at DataBufferSize bytes. The pointer is 8-aligned and sits at byte 8, after
// the two ULONGs.
typedef struct _TAPE_WMI_OPERATIONS {
  ULONG Method;
  ULONG DataBufferSize;
  PVOID DataBuffer;
} TAPE_WMI_OPERATIONS, *PTAPE_WMI_OPERATIONS;

// Only None is given a value. The rest count up from it, so TapeDriveSnappedTape is 13.
typedef enum _TAPE_DRIVE_PROBLEM_TYPE {
  TapeDriveProblemNone = 0,
  TapeDriveReadWriteWarning,
  TapeDriveReadWriteError,
  TapeDriveReadWarning,
  TapeDriveWriteWarning,
  TapeDriveReadError,
  TapeDriveWriteError,
  TapeDriveHardwareError,
  TapeDriveUnsupportedMedia,
  TapeDriveScsiConnectionError,
  TapeDriveTimetoClean,
  TapeDriveCleanDriveNow,
  TapeDriveMediaLifeExpired,
  TapeDriveSnappedTape,
} TAPE_DRIVE_PROBLEM_TYPE;

// There are thirteen 4-byte counters and no padding, totalling 52 bytes.
typedef struct _WMI_TAPE_PROBLEM_IO_ERROR {
  ULONG ReadCorrectedWithoutDelay;
  ULONG ReadCorrectedWithDelay;
  ULONG ReadTotalErrors;
  ULONG ReadTotalCorrectedErrors;
  ULONG ReadTotalUncorrectedErrors;
  ULONG ReadCorrectionAlgorithmProcessed;
  ULONG WriteCorrectedWithoutDelay;
  ULONG WriteCorrectedWithDelay;
  ULONG WriteTotalErrors;
  ULONG WriteTotalCorrectedErrors;
  ULONG WriteTotalUncorrectedErrors;
  ULONG WriteCorrectionAlgorithmProcessed;
  ULONG NonMediumErrors;
} WMI_TAPE_PROBLEM_IO_ERROR, *PWMI_TAPE_PROBLEM_IO_ERROR;

static_assert(sizeof(WMI_TAPE_PROBLEM_IO_ERROR) == 52, "I/O error record is 13 counters");

// All fields are one byte, so the record has no padding: twelve flags in twelve bytes.
typedef struct _WMI_TAPE_PROBLEM_DEVICE_ERROR {
  BOOLEAN ReadWarning;
  BOOLEAN WriteWarning;
  BOOLEAN HardError;
  BOOLEAN ReadFailure;
  BOOLEAN WriteFailure;
  BOOLEAN UnsupportedFormat;
  BOOLEAN TapeSnapped;
  BOOLEAN DriveRequiresCleaning;
  BOOLEAN TimetoCleanDrive;
  BOOLEAN DriveHardwareError;
  BOOLEAN ScsiInterfaceError;
  BOOLEAN MediaLife;
} WMI_TAPE_PROBLEM_DEVICE_ERROR, *PWMI_TAPE_PROBLEM_DEVICE_ERROR;

static_assert(sizeof(WMI_TAPE_PROBLEM_DEVICE_ERROR) == 12, "device error record is 12 flags");

// This is the size of TapeData. It is large enough for the 52-byte I/O error record and the
// 12-byte device error record, as the check below confirms.
#define TAPE_DRIVE_PROBLEM_DATA_SIZE 64

// TapeData is raw bytes that carry one of the two problem records above; DriveProblemType sits
// before it. The record is 4 + 64 = 68 bytes.
typedef struct _WMI_TAPE_PROBLEM_WARNING {
  ULONG DriveProblemType;
  UCHAR TapeData[TAPE_DRIVE_PROBLEM_DATA_SIZE];
} WMI_TAPE_PROBLEM_WARNING, *PWMI_TAPE_PROBLEM_WARNING;

static_assert(sizeof(WMI_TAPE_PROBLEM_IO_ERROR) <= TAPE_DRIVE_PROBLEM_DATA_SIZE &&
                  sizeof(WMI_TAPE_PROBLEM_DEVICE_ERROR) <= TAPE_DRIVE_PROBLEM_DATA_SIZE,
              "both views of TapeData fit");

// ---------------------------------------------------------------------------
// Services of the class driver and the kernel, imported by the miniclass
// driver.

extern "C" {
// The two untyped arguments are forwarded unchanged, along with the registration record. The
// NTSTATUS result reports success as zero.
NTSTATUS TapeClassInitialize(PVOID Argument1, PVOID Argument2, PTAPE_INIT_DATA_EX TapeInitData);
BOOLEAN TapeClassAllocateSrbBuffer(PSCSI_REQUEST_BLOCK Srb, ULONG SrbSize);
VOID TapeClassZeroMemory(PVOID Buffer, ULONG BufferSize);
// The result is an unsigned count, so it cannot give a less-than or greater-than order the way
// memcmp does.
ULONG TapeClassCompareMemory(PVOID Source1, PVOID Source2, ULONG Length);
BOOLEAN PsGetVersion(PULONG MajorVersion, PULONG MinorVersion, PULONG BuildNumber,
                     PUNICODE_STRING CSDVersion);
}
