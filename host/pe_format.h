// The parts of the PE32+ image format the image loader reads: headers,
// section table, import descriptors and base relocation blocks, with the
// file's little-endian layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tape::pe {

inline constexpr uint16_t kDosMagic = 0x5A4D;        // "MZ"
// The four-byte field at this offset holds the file offset of NtHeaders (e_lfanew), the value
// ChecksumOffset takes.
inline constexpr size_t kDosNewHeaderOffset = 0x3C;  // e_lfanew
inline constexpr uint32_t kSignature = 0x00004550;   // "PE\0\0"
inline constexpr uint16_t kMachineAmd64 = 0x8664;
inline constexpr uint16_t kMagicPe32Plus = 0x20B;
inline constexpr uint16_t kSubsystemNative = 1;

// FileHeader.Characteristics
inline constexpr uint16_t kFileRelocsStripped = 0x0001;
inline constexpr uint16_t kFileExecutable = 0x0002;
inline constexpr uint16_t kFileDll = 0x2000;

// OptionalHeader.DllCharacteristics
inline constexpr uint16_t kDllDynamicBase = 0x0040;
inline constexpr uint16_t kDllNxCompat = 0x0100;

// SectionHeader.Characteristics
inline constexpr uint32_t kSectionCode = 0x00000020;
inline constexpr uint32_t kSectionExecute = 0x20000000;
inline constexpr uint32_t kSectionWrite = 0x80000000;

// In a relocation block, an entry of this type is padding and changes nothing.
inline constexpr uint16_t kRelocationAbsolute = 0;
// A relocation entry's top four bits give its type and its low twelve bits the offset in the
// block's page; this type adjusts the 64-bit value found there.
inline constexpr uint16_t kRelocationDir64 = 10;
// A 64-bit lookup table entry with its top bit set names an ordinal in its low bits rather than
// the RVA of a name.
inline constexpr uint64_t kImportByOrdinal = 1ull << 63;

// Indices into OptionalHeader64::Directories; only the entries used are named, and kDirectoryCount
// sizes the array.
enum Directory : size_t {
  kExportDirectory = 0,
  kImportDirectory = 1,
  kExceptionDirectory = 3,
  kRelocationDirectory = 5,
  kTlsDirectory = 9,
  kBoundImportDirectory = 11,
  kImportAddressTable = 12,
  kDelayImportDirectory = 13,
  kComDescriptorDirectory = 14,
  kDirectoryCount = 16,
};

struct FileHeader {
  uint16_t Machine;
  uint16_t NumberOfSections;
  uint32_t TimeDateStamp;
  uint32_t PointerToSymbolTable;
  uint32_t NumberOfSymbols;
  uint16_t SizeOfOptionalHeader;
  uint16_t Characteristics;
};
// The static_asserts pin each struct to its on-disk size and offsets, so that one can be laid over
// file bytes directly; natural alignment leaves no padding.
static_assert(sizeof(FileHeader) == 20);

struct DataDirectory {
  uint32_t VirtualAddress;
  uint32_t Size;
};

struct OptionalHeader64 {
  uint16_t Magic;
  uint8_t MajorLinkerVersion;
  uint8_t MinorLinkerVersion;
  uint32_t SizeOfCode;
  uint32_t SizeOfInitializedData;
  uint32_t SizeOfUninitializedData;
  uint32_t AddressOfEntryPoint;
  uint32_t BaseOfCode;
  uint64_t ImageBase;
  uint32_t SectionAlignment;
  uint32_t FileAlignment;
  uint16_t MajorOperatingSystemVersion;
  uint16_t MinorOperatingSystemVersion;
  uint16_t MajorImageVersion;
  uint16_t MinorImageVersion;
  uint16_t MajorSubsystemVersion;
  uint16_t MinorSubsystemVersion;
  uint32_t Win32VersionValue;
  uint32_t SizeOfImage;
  uint32_t SizeOfHeaders;
  uint32_t CheckSum;
  uint16_t Subsystem;
  uint16_t DllCharacteristics;
  uint64_t SizeOfStackReserve;
  uint64_t SizeOfStackCommit;
  uint64_t SizeOfHeapReserve;
  uint64_t SizeOfHeapCommit;
  uint32_t LoaderFlags;
  uint32_t NumberOfRvaAndSizes;
  DataDirectory Directories[kDirectoryCount];
};
static_assert(sizeof(OptionalHeader64) == 240);
static_assert(offsetof(OptionalHeader64, ImageBase) == 24);
static_assert(offsetof(OptionalHeader64, CheckSum) == 64);
static_assert(offsetof(OptionalHeader64, SizeOfStackReserve) == 72);
// 16 directories of 8 bytes from offset 112 give the 240 bytes asserted above.
static_assert(offsetof(OptionalHeader64, Directories) == 112);

// Signature, file header and optional header, at e_lfanew.
struct NtHeaders {
  uint32_t Signature;
  FileHeader File;
  OptionalHeader64 Optional;
};
// 4 bytes of signature, 20 of file header and 240 of optional header make 264.
static_assert(sizeof(NtHeaders) == 264);

struct SectionHeader {
  char Name[8];
  uint32_t VirtualSize;
  uint32_t VirtualAddress;
  uint32_t SizeOfRawData;
  uint32_t PointerToRawData;
  uint32_t PointerToRelocations;
  uint32_t PointerToLinenumbers;
  uint16_t NumberOfRelocations;
  uint16_t NumberOfLinenumbers;
  uint32_t Characteristics;
};
static_assert(sizeof(SectionHeader) == 40);

struct ImportDescriptor {
  uint32_t OriginalFirstThunk;  // lookup table
  uint32_t TimeDateStamp;
  uint32_t ForwarderChain;
  uint32_t Name;
  uint32_t FirstThunk;  // import address table
};
static_assert(sizeof(ImportDescriptor) == 20);

struct RelocationBlock {
  uint32_t PageRva;
  // BlockSize counts the 8-byte header, so entries number (BlockSize - 8) / 2: a BlockSize of 12
  // holds 2.
  uint32_t BlockSize;  // header included; 16-bit entries follow
};

// File offset of the checksum field, given e_lfanew.
inline constexpr size_t ChecksumOffset(size_t ntHeaders) {
  // With e_lfanew 0x80: 128 + 24 + 64 = 216 (0xD8).
  return ntHeaders + offsetof(NtHeaders, Optional) + offsetof(OptionalHeader64, CheckSum);
}

// The image checksum: 16-bit words summed with end-around carry, the
// checksum field itself left out, plus the file's length.
inline uint32_t ImageChecksum(std::span<const uint8_t> file, size_t checksumOffset) {
  uint64_t sum = 0;
  for (size_t i = 0; i < file.size(); i += 2) {
    // Skips the two words at checksumOffset and checksumOffset + 2, so that the stored checksum
    // does not feed its own sum.
    if (i >= checksumOffset && i < checksumOffset + 4) continue;
    uint32_t word = file[i];
    // A file of odd length ends with a word whose high byte is 0.
    if (i + 1 < file.size()) word |= uint32_t{file[i + 1]} << 8;
    sum += word;
    // Folds the carry back after every word, so sum stays within 16 bits: 0xFFFF + 0x0002 =
    // 0x10001 folds to 0x0002.
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  sum = (sum & 0xFFFF) + (sum >> 16);
  // The length is added to the 16-bit sum: a sum of 0x1234 for a 0x400-byte file gives 0x1634.
  return static_cast<uint32_t>(sum + file.size());
}

}  // namespace tape::pe
