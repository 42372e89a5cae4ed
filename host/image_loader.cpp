/*
 * Loads a PE32+ x86-64 native driver image from a file or a byte span into an anonymous mapping,
 * relocates it away from its preferred base, binds its imports to the host's own platform services
 * and gives each section its page protection. DriverImage::FromBytes drives a Loader through a
 * fixed chain: ReadHeaders, Map, CheckDirectories, Relocate, BindImports, Protect. Each step that
 * finds the image wrong writes one message into the caller's error string and returns false, which
 * ends the chain. The Loader shares the parsed headers, the section table and, once Map has run,
 * the mapped base and size, against which Inside, ReadMapped and ReadString bound every later
 * read.
 */
#include "host/image_loader.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "host/pe_format.h"
#include "host/routine_call.h"

namespace tape {

namespace {

// The host's platform services, entered with the calling convention the
// image's code uses.
NTSTATUS LTO_WINDOWS_ABI WindowsTapeClassInitialize(PVOID argument1, PVOID argument2,
                                                    PTAPE_INIT_DATA_EX initData) {
  // Each wrapper only changes the calling convention: it forwards its arguments unchanged to the
  // host function of the same name, so code in the image can call it.
  return TapeClassInitialize(argument1, argument2, initData);
}
BOOLEAN LTO_WINDOWS_ABI WindowsTapeClassAllocateSrbBuffer(PSCSI_REQUEST_BLOCK srb, ULONG size) {
  return TapeClassAllocateSrbBuffer(srb, size);
}
VOID LTO_WINDOWS_ABI WindowsTapeClassZeroMemory(PVOID buffer, ULONG size) {
  TapeClassZeroMemory(buffer, size);
}
ULONG LTO_WINDOWS_ABI WindowsTapeClassCompareMemory(PVOID source1, PVOID source2, ULONG length) {
  return TapeClassCompareMemory(source1, source2, length);
}
BOOLEAN LTO_WINDOWS_ABI WindowsPsGetVersion(PULONG major, PULONG minor, PULONG build,
                                            PUNICODE_STRING csdVersion) {
  return PsGetVersion(major, minor, build, csdVersion);
}

// One import the loader accepts. Its entry is the address written into the image's import address
// table slot; the name must match exactly.
struct Service {
  std::string_view module;  // compared without regard to case, as Windows does
  std::string_view name;
  void *entry;
};

// The whole set of imports the image may have. BindSlot refuses any import not listed, and
// BindImports fails unless each of these five was bound at least once, so an image must import all
// of them and nothing else.
const Service kServices[] = {
    {"ntoskrnl.exe", "PsGetVersion", reinterpret_cast<void *>(&WindowsPsGetVersion)},
    {"TAPE.SYS", "TapeClassInitialize", reinterpret_cast<void *>(&WindowsTapeClassInitialize)},
    {"TAPE.SYS", "TapeClassAllocateSrbBuffer",
     reinterpret_cast<void *>(&WindowsTapeClassAllocateSrbBuffer)},
    {"TAPE.SYS", "TapeClassZeroMemory", reinterpret_cast<void *>(&WindowsTapeClassZeroMemory)},
    {"TAPE.SYS", "TapeClassCompareMemory",
     reinterpret_cast<void *>(&WindowsTapeClassCompareMemory)},
};

// Sections are mapped and protected page by page, so kPage must equal the host's page size, which
// Map checks. kMaxImageSize caps both SizeOfImage and the size of the file that is read.
constexpr uint32_t kPage = 0x1000;
constexpr uint32_t kFileAlignment = 0x200;
constexpr uint32_t kMaxImageSize = 64u << 20;  // far beyond any driver

// The four-iterator std::equal also requires equal lengths: "TAPE.SYS" matches "tape.sys" but not
// "tape.sys2".
bool SameModule(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

// Lowercase hex with no padding. The do-while emits at least one digit, so 0 gives "0x0" and
// 0x8664 gives "0x8664".
std::string HexNumber(uint64_t value) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  do {
    text.insert(text.begin(), kDigits[value & 0xF]);
    value >>= 4;
  } while (value != 0);
  return "0x" + text;
}

// A section name fills a fixed field padded with NULs and need not be terminated; strnlen stops at
// the field's end, so a name that fills the field is read whole.
std::string SectionName(const pe::SectionHeader &section) {
  return std::string(section.Name, strnlen(section.Name, sizeof(section.Name)));
}

uint32_t SectionSpan(const pe::SectionHeader &section) {
  return section.VirtualSize != 0 ? section.VirtualSize : section.SizeOfRawData;
}

// Written as a subtraction so that VirtualAddress + span cannot overflow. With VirtualAddress
// 0x1000 and span 0x200, rva 0x11FF is held and 0x1200 is not.
bool SectionHolds(const pe::SectionHeader &section, uint32_t rva) {
  return rva >= section.VirtualAddress && rva - section.VirtualAddress < SectionSpan(section);
}

// Reads the headers and maps the image; every step that finds the image
// wrong sets the error and returns false.
class Loader {
 public:
  // File must outlive the Loader. Error holds only the message of the failing step.
  Loader(std::span<const uint8_t> file, std::string *error) : file_(file), error_(error) {}

  // The short-circuit order matters: CheckKind reads the nt_ that LocateHeaders fills, and
  // ReadSections checks sections with Inside, which needs the imageSize_ that CheckLayout sets.
  bool ReadHeaders() { return LocateHeaders() && CheckKind() && CheckLayout() && ReadSections(); }
  // These must run in the order FromBytes calls them: image_ is null until Map, and BindImports
  // writes the import slots while Map's read-write mapping still allows it, before Protect.
  bool Map(void **base, size_t *size);
  bool CheckDirectories();
  bool Relocate();
  bool BindImports();
  bool Protect();

  const pe::NtHeaders &Headers() const { return nt_; }

 private:
  // The steps of ReadHeaders, in order.
  bool LocateHeaders();
  bool CheckKind();
  bool CheckLayout();
  bool ReadSections();
  // The steps of BindImports.
  bool BindModule(const pe::ImportDescriptor &descriptor, std::set<const Service *> *bound);
  bool BindSlot(const pe::ImportDescriptor &descriptor, const std::string &module, uint64_t at,
                uint64_t thunk, std::set<const Service *> *bound);
  bool ReadString(uint64_t rva, std::string *out) const;

  // Fail always returns false, so each check can end with return Fail(...).
  bool Fail(std::string message) {
    *error_ = std::move(message);
    return false;
  }
  const pe::DataDirectory &Directory(pe::Directory which) const {
    return nt_.Optional.Directories[which];
  }
  // Whether [Rva, Rva + Length) lies inside the mapped image.
  bool Inside(uint64_t rva, uint64_t length) const {
    // Testing length against imageSize_ - rva, after rva <= imageSize_, avoids overflowing rva +
    // length. With a size of 0x3000, rva 0x2FF8 with length 8 is inside and with length 9 is not.
    return rva <= imageSize_ && length <= imageSize_ - rva;
  }
  template <typename T>
  bool ReadMapped(uint64_t rva, T *out) const {
    // memcpy reads fields at any alignment. On false, out is left untouched.
    if (!Inside(rva, sizeof(T))) return false;
    std::memcpy(out, image_ + rva, sizeof(T));
    return true;
  }
  // Returns the first section whose span holds rva. Rvas in the headers' page belong to no section
  // and give null.
  const pe::SectionHeader *SectionAt(uint32_t rva) const {
    for (const pe::SectionHeader &section : sections_) {
      if (SectionHolds(section, rva)) return &section;
    }
    return nullptr;
  }

  std::span<const uint8_t> file_;
  std::string *error_;
  // Where the PE headers start in the file. ReadSections finds the section table from it, and
  // CheckLayout finds the checksum field from it.
  size_t ntOffset_ = 0;
  pe::NtHeaders nt_{};
  std::vector<pe::SectionHeader> sections_;
  uint8_t *image_ = nullptr;
  // Zero until CheckLayout sets it, so Inside refuses every range before then.
  uint32_t imageSize_ = 0;
};

// The DOS header's pointer to the PE headers, and the headers read.
bool Loader::LocateHeaders() {
  uint16_t dosMagic = 0;
  uint32_t newHeader = 0;
  // The file must at least reach past the DOS header's pointer to the PE headers.
  if (file_.size() < pe::kDosNewHeaderOffset + sizeof(newHeader)) {
    return Fail("too short to be an image");
  }
  std::memcpy(&dosMagic, file_.data(), sizeof(dosMagic));
  std::memcpy(&newHeader, file_.data() + pe::kDosNewHeaderOffset, sizeof(newHeader));
  if (dosMagic != pe::kDosMagic) return Fail("no MZ header: not an image");
  // The pointer must be a multiple of 8 and leave room in the file for the whole 64-bit NtHeaders.
  // newHeader > size is tested first so that size - newHeader cannot wrap.
  if (newHeader % 8 != 0 || newHeader > file_.size() ||
      file_.size() - newHeader < sizeof(pe::NtHeaders)) {
    return Fail("the PE header lies outside the file");
  }
  ntOffset_ = newHeader;
  std::memcpy(&nt_, file_.data() + ntOffset_, sizeof(nt_));
  return true;
}

// A native x86-64 executable image that can be relocated.
bool Loader::CheckKind() {
  const pe::FileHeader &file = nt_.File;
  const pe::OptionalHeader64 &optional = nt_.Optional;
  if (nt_.Signature != pe::kSignature) return Fail("no PE signature: not an image");
  if (file.Machine != pe::kMachineAmd64) {
    return Fail("machine is " + HexNumber(file.Machine) + ", not x86-64 (0x8664)");
  }
  if (file.SizeOfOptionalHeader < sizeof(pe::OptionalHeader64) ||
      optional.Magic != pe::kMagicPe32Plus) {
    return Fail("not a PE32+ image");
  }
  // Directory() indexes the fixed directory array, so the header must declare at least
  // kDirectoryCount entries.
  if (optional.NumberOfRvaAndSizes < pe::kDirectoryCount) {
    return Fail("the optional header has " + std::to_string(optional.NumberOfRvaAndSizes) +
                " data directories, not 16");
  }
  if (!(file.Characteristics & pe::kFileExecutable)) {
    return Fail("not marked as an executable image");
  }
  if (file.Characteristics & pe::kFileDll) return Fail("marked as a DLL");
  if (file.Characteristics & pe::kFileRelocsStripped) {
    return Fail("marked as having its relocations stripped");
  }
  if (file.PointerToSymbolTable != 0 || file.NumberOfSymbols != 0) {
    return Fail("carries a COFF symbol table");
  }
  if (optional.Subsystem != pe::kSubsystemNative) {
    return Fail("subsystem is " + std::to_string(optional.Subsystem) + ", not native (1)");
  }
  return true;
}

// Alignments, protections asked for, the checksum and the size.
bool Loader::CheckLayout() {
  const pe::OptionalHeader64 &optional = nt_.Optional;
  // A section alignment equal to the page size starts each section on its own page, which Protect
  // needs to give each section its own protection.
  if (optional.SectionAlignment != kPage) {
    return Fail("section alignment " + HexNumber(optional.SectionAlignment) + ", not 0x1000");
  }
  if (optional.FileAlignment != kFileAlignment) {
    return Fail("file alignment " + HexNumber(optional.FileAlignment) + ", not 0x200");
  }
  if (!(optional.DllCharacteristics & pe::kDllDynamicBase)) {
    return Fail("DllCharacteristics lacks DYNAMIC_BASE");
  }
  if (!(optional.DllCharacteristics & pe::kDllNxCompat)) {
    return Fail("DllCharacteristics lacks NX_COMPAT");
  }
  // The checksum is recomputed over the whole file by pe::ImageChecksum, which is given the
  // checksum field's offset, and must equal the stored value.
  const uint32_t checksum = pe::ImageChecksum(file_, pe::ChecksumOffset(ntOffset_));
  if (optional.CheckSum != checksum) {
    return Fail("checksum " + HexNumber(optional.CheckSum) + ", the image sums to " +
                HexNumber(checksum));
  }
  // For example, 0x5000 is accepted and 0x5800 is refused.
  if (optional.SizeOfImage == 0 || optional.SizeOfImage > kMaxImageSize ||
      optional.SizeOfImage % kPage != 0) {
    return Fail("image size " + HexNumber(optional.SizeOfImage) +
                " is not a whole number of pages");
  }
  imageSize_ = optional.SizeOfImage;
  // Map copies SizeOfHeaders bytes from the file into the first page, and sections start at kPage
  // or later, so the headers must fit in both.
  if (optional.SizeOfHeaders > file_.size() || optional.SizeOfHeaders > kPage) {
    return Fail("the headers do not fit their page");
  }
  return true;
}

// The section table: sections in order, inside the image and the file,
// none both writable and executable.
bool Loader::ReadSections() {
  const pe::FileHeader &file = nt_.File;
  const pe::OptionalHeader64 &optional = nt_.Optional;
  // The table follows the optional header by its declared size, which may exceed the struct.
  // Keeping it inside SizeOfHeaders, already bounded by the file, keeps the memcpy within the
  // file.
  const size_t table = ntOffset_ + offsetof(pe::NtHeaders, Optional) + file.SizeOfOptionalHeader;
  const size_t tableSize = size_t{file.NumberOfSections} * sizeof(pe::SectionHeader);
  if (file.NumberOfSections == 0 || table + tableSize > optional.SizeOfHeaders) {
    return Fail("the section table lies outside the headers");
  }
  sections_.resize(file.NumberOfSections);
  std::memcpy(sections_.data(), file_.data() + table, tableSize);
  // End is where the previous section stopped; each section must start page-aligned at or after
  // it, so sections rise and never overlap. For example, a span of 0x1234 at 0x1000 sets end to
  // 0x2234, so the next section must start at 0x3000 or later.
  uint32_t end = kPage;  // the headers' page
  for (const pe::SectionHeader &section : sections_) {
    const std::string name = SectionName(section);
    const uint32_t span = SectionSpan(section);
    // SizeOfRawData > file size is tested first so that the subtraction on the next line cannot
    // wrap.
    if (section.VirtualAddress % kPage != 0 || section.VirtualAddress < end ||
        !Inside(section.VirtualAddress, span) || section.SizeOfRawData > file_.size() ||
        section.PointerToRawData > file_.size() - section.SizeOfRawData ||
        section.PointerToRawData % kFileAlignment != 0) {
      return Fail("section " + name + " lies outside the image or the file, or overlaps another");
    }
    end = section.VirtualAddress + span;
    const uint32_t flags = section.Characteristics;
    if ((flags & pe::kSectionWrite) && (flags & (pe::kSectionExecute | pe::kSectionCode))) {
      return Fail("section " + name + " is both writable and executable");
    }
  }
  return true;
}

bool Loader::Map(void **base, size_t *size) {
  if (sysconf(_SC_PAGESIZE) != kPage) return Fail("the host's page size is not 0x1000");
  // A private anonymous mapping starts zero-filled, so whatever part of a section lies beyond its
  // raw data reads as zero.
  void *mapping =
      mmap(nullptr, imageSize_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) return Fail("cannot map " + HexNumber(imageSize_) + " bytes");
  // Relocating at the preferred base would add a delta of zero. Holding the first mapping while
  // the second is made keeps the kernel from returning the same address.
  if (reinterpret_cast<uintptr_t>(mapping) == nt_.Optional.ImageBase) {
    // The relocations are what is under test: never run at the preferred
    // base. The first mapping stays in place while the second is made.
    void *other =
        mmap(nullptr, imageSize_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    munmap(mapping, imageSize_);
    if (other == MAP_FAILED) return Fail("cannot map " + HexNumber(imageSize_) + " bytes");
    mapping = other;
  }
  *base = mapping;
  *size = imageSize_;
  image_ = static_cast<uint8_t *>(mapping);
  std::memcpy(image_, file_.data(), nt_.Optional.SizeOfHeaders);
  for (const pe::SectionHeader &section : sections_) {
    // Raw data past the virtual size is file padding and is not copied; the span past the raw data
    // keeps the mapping's zeros.
    const uint32_t length = std::min(section.SizeOfRawData, SectionSpan(section));
    std::memcpy(image_ + section.VirtualAddress, file_.data() + section.PointerToRawData, length);
  }
  return true;
}

bool Loader::CheckDirectories() {
  const uint32_t entry = nt_.Optional.AddressOfEntryPoint;
  // The entry must lie in a section with the execute flag.
  const pe::SectionHeader *code = SectionAt(entry);
  if (code == nullptr || !(code->Characteristics & pe::kSectionExecute)) {
    return Fail("entry point " + HexNumber(entry) + " is not in an executable section");
  }
  static const std::pair<pe::Directory, const char *> kRefused[] = {
      {pe::kExportDirectory, "export"},
      {pe::kTlsDirectory, "tls"},
      {pe::kDelayImportDirectory, "delay import"},
      {pe::kBoundImportDirectory, "bound import"},
      {pe::kComDescriptorDirectory, "com descriptor"},
  };
  for (const auto &[which, name] : kRefused) {
    if (Directory(which).Size != 0) return Fail(std::string("has a ") + name + " directory");
  }
  const pe::DataDirectory &unwind = Directory(pe::kExceptionDirectory);
  // The exception directory must be present and lie wholly inside the image.
  if (unwind.Size == 0 || !Inside(unwind.VirtualAddress, unwind.Size)) {
    return Fail("no unwind data (.pdata)");
  }
  // The import address table is the one place the loader writes. A linker
  // that keeps it in .rdata (as MSVC's does) leaves it read-only there, with
  // the constant tables; only a section of import data alone may be
  // writable.
  const pe::SectionHeader *imports = SectionAt(Directory(pe::kImportDirectory).VirtualAddress);
  const pe::SectionHeader *addresses = SectionAt(Directory(pe::kImportAddressTable).VirtualAddress);
  // Only a section named .idata may be writable, and only when it holds the import directory or
  // the import address table.
  for (const pe::SectionHeader &section : sections_) {
    const bool importData =
        (&section == imports || &section == addresses) && SectionName(section) == ".idata";
    if ((section.Characteristics & pe::kSectionWrite) && !importData) {
      return Fail("section " + SectionName(section) +
                  " is writable: the driver keeps no writable data");
    }
  }
  return true;
}

bool Loader::Relocate() {
  const pe::DataDirectory &directory = Directory(pe::kRelocationDirectory);
  if (directory.Size == 0) {
    return Fail("no base relocations: the image could load only at its preferred base");
  }
  if (!Inside(directory.VirtualAddress, directory.Size)) {
    return Fail("the base relocations lie outside the image");
  }
  // Unsigned wraparound makes this work whichever base is higher: with ImageBase 0x140000000 and
  // the mapping at 0x7f0000000000, a pointer of 0x140001000 becomes 0x7f0000001000.
  const uint64_t delta = reinterpret_cast<uintptr_t>(image_) - nt_.Optional.ImageBase;
  uint32_t offset = 0;
  while (offset < directory.Size) {
    pe::RelocationBlock block{};
    // A block must hold its own header, contain whole 2-byte entries and end within the directory.
    // Offset grows by at least the header's size on each pass, so the loop ends.
    if (directory.Size - offset < sizeof(block) ||
        !ReadMapped(directory.VirtualAddress + offset, &block) || block.BlockSize < sizeof(block) ||
        block.BlockSize % 2 != 0 || block.BlockSize > directory.Size - offset) {
      return Fail("a base relocation block is malformed");
    }
    for (uint32_t at = sizeof(block); at < block.BlockSize; at += 2) {
      uint16_t item = 0;
      ReadMapped(directory.VirtualAddress + offset + at, &item);
      // The top 4 bits give the type and the low 12 bits an offset into the block's page: item
      // 0x3010 gives type 3 and target PageRva + 0x10.
      const uint16_t type = item >> 12;
      const uint64_t target = uint64_t{block.PageRva} + (item & 0xFFF);
      // Absolute entries are padding and are skipped. Any type other than a 64-bit address fixup
      // fails the load.
      if (type == pe::kRelocationAbsolute) continue;
      if (type != pe::kRelocationDir64) {
        return Fail("relocation of type " + std::to_string(type) + " at " + HexNumber(target));
      }
      uint64_t value = 0;
      if (!ReadMapped(target, &value))
        return Fail("relocation at " + HexNumber(target) + " outside the image");
      value += delta;
      std::memcpy(image_ + target, &value, sizeof(value));
    }
    offset += block.BlockSize;
  }
  return true;
}

// A NUL-terminated string of the mapped image; false when the image ends
// first.
bool Loader::ReadString(uint64_t rva, std::string *out) const {
  // Out is cleared first. When the image ends before a NUL, out keeps the partial text and the
  // call returns false.
  out->clear();
  for (; Inside(rva, 1); rva++) {
    const char c = static_cast<char>(image_[rva]);
    if (c == '\0') return true;
    out->push_back(c);
  }
  return false;
}

bool Loader::BindImports() {
  const pe::DataDirectory &directory = Directory(pe::kImportDirectory);
  // A set, so a service imported twice is counted once in the completeness check below.
  std::set<const Service *> bound;
  // Descriptors are read until one has both Name and FirstThunk zero. Every read is bounded by
  // ReadMapped, so a table with no terminator fails at the image's end.
  for (uint32_t index = 0;; index++) {
    pe::ImportDescriptor descriptor{};
    if (!ReadMapped(uint64_t{directory.VirtualAddress} + uint64_t{index} * sizeof(descriptor),
                    &descriptor)) {
      return Fail("the import table lies outside the image");
    }
    if (descriptor.Name == 0 && descriptor.FirstThunk == 0) break;
    if (!BindModule(descriptor, &bound)) return false;
  }
  for (const Service &service : kServices) {
    if (!bound.count(&service)) {
      return Fail("does not import " + std::string(service.name) + " from " +
                  std::string(service.module));
    }
  }
  return true;
}

// Every import of one module's descriptor, up to its null thunk.
bool Loader::BindModule(const pe::ImportDescriptor &descriptor, std::set<const Service *> *bound) {
  std::string module;
  if (!ReadString(descriptor.Name, &module)) return Fail("an imported module's name is cut off");
  // Names come from the lookup table when there is one, else from the address table itself, which
  // holds the same thunks before binding. The resolved address is always written into the
  // FirstThunk slots, so both tables are bounds-checked.
  const uint32_t lookup =
      descriptor.OriginalFirstThunk != 0 ? descriptor.OriginalFirstThunk : descriptor.FirstThunk;
  for (uint32_t slot = 0;; slot++) {
    uint64_t thunk = 0;
    const uint64_t at = uint64_t{slot} * sizeof(thunk);
    if (!ReadMapped(lookup + at, &thunk) || !Inside(descriptor.FirstThunk + at, sizeof(thunk))) {
      return Fail("the imports from " + module + " lie outside the image");
    }
    // A zero thunk ends this module's list.
    if (thunk == 0) return true;
    if (!BindSlot(descriptor, module, at, thunk, bound)) return false;
  }
}

// One import, by name, bound to the platform service of that name.
bool Loader::BindSlot(const pe::ImportDescriptor &descriptor, const std::string &module,
                      uint64_t at, uint64_t thunk, std::set<const Service *> *bound) {
  // Services are matched only by name, so an ordinal import cannot be bound.
  if (thunk & pe::kImportByOrdinal) {
    return Fail(module + ": import by ordinal " + std::to_string(thunk & 0xFFFF));
  }
  std::string name;
  // The thunk is the rva of a hint/name entry: the 2-byte hint is skipped and the name follows it.
  if (!ReadString(thunk + sizeof(uint16_t), &name)) {
    return Fail("an import's name from " + module + " is cut off");
  }
  const auto service = std::find_if(std::begin(kServices), std::end(kServices), [&](auto &s) {
    return SameModule(s.module, module) && s.name == name;
  });
  if (service == std::end(kServices)) {
    return Fail("imports from " + module + " beyond the platform services: " + name);
  }
  const uint64_t address = reinterpret_cast<uintptr_t>(service->entry);
  // This write lands while Map's mapping is still read-write, so an address table kept in a
  // read-only .rdata can be filled and then made read-only by Protect.
  std::memcpy(image_ + descriptor.FirstThunk + at, &address, sizeof(address));
  bound->insert(&*service);
  return true;
}

bool Loader::Protect() {
  // The headers and any page no section claims are read-only.
  if (mprotect(image_, imageSize_, PROT_READ) != 0) return Fail("cannot protect the image");
  for (const pe::SectionHeader &section : sections_) {
    const uint32_t flags = section.Characteristics;
    int protection = PROT_READ;
    if (flags & pe::kSectionWrite) protection |= PROT_WRITE;
    if (flags & pe::kSectionExecute) protection |= PROT_EXEC;
    // A section's span is rounded up to whole pages, so 0x1234 becomes 0x2000. The next line clips
    // it to the image's end.
    const uint32_t length = (SectionSpan(section) + kPage - 1) / kPage * kPage;
    if (mprotect(image_ + section.VirtualAddress,
                 std::min(length, imageSize_ - section.VirtualAddress), protection) != 0) {
      return Fail("cannot protect section " + SectionName(section));
    }
  }
  return true;
}

// Only a regular file no larger than the largest image is read: a device
// or a pipe would never end (or never begin), and is refused before a byte
// is read. The open does not wait for a pipe's writer.
bool ReadImageFile(const std::string &path, std::vector<uint8_t> *file, std::string *error) {
  // O_NONBLOCK makes opening a FIFO with no writer return at once. The size is checked before
  // anything is allocated or read.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *error = std::string("cannot be read (") + std::strerror(errno) + ")";
    return false;
  }
  struct stat info {};
  bool ok = fstat(fd, &info) == 0;
  if (!ok) {
    *error = std::string("cannot be read (") + std::strerror(errno) + ")";
  } else if (!S_ISREG(info.st_mode)) {
    *error = S_ISDIR(info.st_mode) ? "is a directory, not a driver image"
                                   : "is not a regular file, so not a driver image";
    ok = false;
  } else if (info.st_size > off_t{kMaxImageSize}) {
    *error = "is larger than any driver image (" + std::to_string(info.st_size) + " bytes; " +
             std::to_string(kMaxImageSize) + " at most)";
    ok = false;
  }
  if (ok) {
    file->resize(static_cast<size_t>(info.st_size));
    size_t got = 0;
    while (got < file->size()) {
      const ssize_t n = read(fd, file->data() + got, file->size() - got);
      // A read cut short by a signal is retried; end of file or an error ends the loop with the
      // bytes read so far.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    // A file that shrank while it was read is read as far as it went.
    file->resize(got);
  }
  (void)close(fd);
  return ok;
}

}  // namespace

// Both failure paths prefix the path to the message, as "path: reason".
std::shared_ptr<const DriverImage> DriverImage::Load(const std::string &path, std::string *error) {
  std::vector<uint8_t> file;
  if (!ReadImageFile(path, &file, error)) {
    *error = path + ": " + *error;
    return nullptr;
  }
  auto image = FromBytes(file, error);
  if (!image) *error = path + ": " + *error;
  return image;
}

// File need only live during the call: Map copies what it needs into the mapping. On any failing
// step the new DriverImage is dropped, and its destructor unmaps whatever Map made. The preferred
// base and the entry are recorded only after every step has passed.
std::shared_ptr<const DriverImage> DriverImage::FromBytes(std::span<const uint8_t> file,
                                                          std::string *error) {
  std::shared_ptr<DriverImage> image(new DriverImage());
  Loader loader(file, error);
  if (!loader.ReadHeaders() || !loader.Map(&image->base_, &image->size_) ||
      !loader.CheckDirectories() || !loader.Relocate() || !loader.BindImports() ||
      !loader.Protect()) {
    return nullptr;
  }
  image->preferredBase_ = loader.Headers().Optional.ImageBase;
  image->entry_ = loader.Headers().Optional.AddressOfEntryPoint;
  return image;
}

DriverImage::~DriverImage() {
  if (base_ != nullptr) munmap(base_, size_);
}

// At gives null for an rva past the image. CheckDirectories has placed the entry in an executable
// section.
DriverImage::Entry DriverImage::EntryPoint() const { return reinterpret_cast<Entry>(At(entry_)); }

void *DriverImage::At(uint32_t rva) const {
  // Only the start is checked: any rva below the size gives a pointer, whatever length the caller
  // then reads.
  return rva < size_ ? static_cast<uint8_t *>(base_) + rva : nullptr;
}

bool DriverImage::Contains(const void *address) const {
  const auto at = reinterpret_cast<uintptr_t>(address);
  // at >= Base() is tested before the subtraction, so it cannot wrap; the address one past the end
  // is outside.
  return at >= Base() && at - Base() < size_;
}

}  // namespace tape
