// The image loader on the built ltotape.sys: where it maps the image, what
// it relocates and protects, and which altered images it refuses. On the
// image under test when there is one (each compiler's image), else on the
// mingw-w64 image.
#include "host/image_loader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "host/pe_format.h"
#include "lto.h"
#include "tests/driver_under_test.h"

namespace {

using tape::DriverImage;
using Bytes = std::vector<uint8_t>;

#ifdef LTO_IMAGE_FILE
// Set by the build to the image's path; without it the path is empty and every image test skips
// unless ImagePathUnderTest supplies one.
constexpr const char *kBuiltImage = LTO_IMAGE_FILE;
#else
constexpr const char *kBuiltImage = "";
#endif

// A path from ImagePathUnderTest wins over the built one; an empty result from both means there is
// no image.
std::string ImagePath() {
  const std::string underTest = tape::testing::ImagePathUnderTest();
  return underTest.empty() ? kBuiltImage : underTest;
}

// Expands to a bare if statement and GTEST_SKIP returns from the test body, so it must stand alone
// as the first statement of a test.
#define SKIP_WITHOUT_IMAGE() \
  if (ImagePath().empty()) GTEST_SKIP() << "the kernel image is not built (LTO_IMAGE=OFF)"

// Reads the whole file into memory; a file that cannot be opened yields an empty vector, which the
// test that alters images asserts against.
Bytes ReadImageFile() {
  std::ifstream in(ImagePath(), std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// EXPECT rather than ASSERT so the helper can still return a value; callers ASSERT on the null
// pointer themselves.
std::shared_ptr<const DriverImage> LoadImage() {
  std::string error;
  auto image = DriverImage::Load(ImagePath(), &error);
  EXPECT_NE(image, nullptr) << error;
  return image;
}

// The image file's headers and sections, open to change in place.
class ImageFile {
 public:
  // Reads the offset of the NT headers from the DOS header's new-header field; every later
  // accessor indexes from it, so the bytes must hold at least that header.
  explicit ImageFile(Bytes bytes) : bytes_(std::move(bytes)) {
    std::memcpy(&ntOffset_, bytes_.data() + tape::pe::kDosNewHeaderOffset, sizeof(ntOffset_));
  }
  tape::pe::NtHeaders *Nt() {
    return reinterpret_cast<tape::pe::NtHeaders *>(bytes_.data() + ntOffset_);
  }
  // The section table starts right after the optional header, whose size is read from the file
  // header rather than taken from the struct. With no match it records a failure and returns the
  // first entry, so the alteration still lands somewhere and the test goes on.
  tape::pe::SectionHeader *Section(const char *name) {
    auto *table = reinterpret_cast<tape::pe::SectionHeader *>(
        bytes_.data() + ntOffset_ + offsetof(tape::pe::NtHeaders, Optional) +
        Nt()->File.SizeOfOptionalHeader);
    for (int i = 0; i < Nt()->File.NumberOfSections; i++) {
      // Bounded by the name field's size because a section name that fills the field has no
      // terminator.
      if (std::strncmp(table[i].Name, name, sizeof(table[i].Name)) == 0) return &table[i];
    }
    ADD_FAILURE() << "no section " << name;
    return table;
  }
  // Gives the import named Old the name New (no longer than Old).
  void RenameImport(const std::string &old, const std::string &renamed) {
    // Matching the trailing NUL keeps a longer name that merely begins with Old from being taken;
    // only the first occurrence in the file is renamed.
    const std::string needle = old + '\0';
    auto at = std::search(bytes_.begin(), bytes_.end(), needle.begin(), needle.end());
    ASSERT_NE(at, bytes_.end()) << old;
    // The old name's bytes are cleared before the new one is written, so a shorter name still ends
    // in NUL.
    std::fill_n(at, old.size(), 0);
    std::copy(renamed.begin(), renamed.end(), at);
  }
  void FixChecksum() {
    // ChecksumOffset tells ImageChecksum where the stored checksum lies in the bytes.
    Nt()->Optional.CheckSum = tape::pe::ImageChecksum(bytes_, tape::pe::ChecksumOffset(ntOffset_));
  }
  Bytes &bytes() { return bytes_; }

 private:
  Bytes bytes_;
  uint32_t ntOffset_ = 0;
};

TEST(DriverImage, LoadsAwayFromItsPreferredBaseWithItsTablesRelocated) {
  SKIP_WITHOUT_IMAGE();
  auto image = LoadImage();
  ASSERT_NE(image, nullptr);
  // The image is linked for this base but must be placed elsewhere, which is what gives the
  // relocation check below its meaning.
  EXPECT_EQ(image->PreferredBase(), 0x140000000u);
  EXPECT_NE(image->Base(), image->PreferredBase());
  EXPECT_TRUE(image->Contains(reinterpret_cast<void *>(image->EntryPoint())));

  // The drive table's identifiers are absolute addresses: right only once
  // relocated to where the image lies.
  const auto symbols = tape::testing::ReadImageSymbols(ImagePath());
  ASSERT_TRUE(symbols.count("LtoDriveTable"));
  // The symbol's address comes from the image file; At turns it into a pointer into the loaded
  // copy.
  const auto *table = static_cast<const LTO_DRIVE_ENTRY *>(image->At(symbols.at("LtoDriveTable")));
  // InquiryId is a pointer stored in the image; it lands inside the mapped range only if the base
  // relocation was applied, and then its string and flags must equal the first row of the table
  // built into the test.
  ASSERT_TRUE(image->Contains(table->InquiryId));
  EXPECT_STREQ(table->InquiryId, LtoDriveTable[0].InquiryId);
  EXPECT_EQ(table->DriveFlags, LtoDriveTable[0].DriveFlags);
}

TEST(DriverImage, NoPageOfTheImageIsBothWritableAndExecutable) {
  SKIP_WITHOUT_IMAGE();
  auto image = LoadImage();
  ASSERT_NE(image, nullptr);
  std::ifstream maps("/proc/self/maps");
  std::string line;
  bool executable = false;
  while (std::getline(maps, line)) {
    uintptr_t start = 0, end = 0;
    char dash = 0;
    std::string permissions;
    std::istringstream fields(line);
    // Each line begins "start-end perms" with hex addresses; the dash is read into a char to split
    // the two.
    fields >> std::hex >> start >> dash >> end >> permissions;
    // Only mappings that overlap [Base, Base + Size) are checked.
    if (end <= image->Base() || start >= image->Base() + image->Size()) continue;
    SCOPED_TRACE(line);
    // In the permission field index 1 is write and index 2 is execute.
    EXPECT_FALSE(permissions[1] == 'w' && permissions[2] == 'x');
    executable = executable || permissions[2] == 'x';
  }
  // At least one mapping must be executable, so an image mapped without execute rights anywhere
  // does not pass by finding nothing.
  EXPECT_TRUE(executable) << "the code is mapped executable";
}

TEST(DriverImage, RegisteredRoutinesLieInTheImage) {
  SKIP_WITHOUT_IMAGE();
  tape::LoadOptions options;
  options.image = LoadImage();
  ASSERT_NE(options.image, nullptr);
  // The driver is loaded from the mapped image, so the routines it registers must be ones the
  // image supplied.
  tape::Registration registration = tape::LoadDriver(options);
  ASSERT_TRUE(registration.called);
  EXPECT_EQ(registration.Convention(), tape::CallingConvention::Windows);
  const TAPE_INIT_DATA_EX &data = registration.data;
  for (const void *routine : {reinterpret_cast<const void *>(data.ExtensionInit),
                              reinterpret_cast<const void *>(data.TapeError),
                              reinterpret_cast<const void *>(data.GetPosition),
                              reinterpret_cast<const void *>(data.TapeWMIOperations)}) {
    // Each registered routine must point into the mapped image, not into host code.
    EXPECT_TRUE(options.image->Contains(routine));
  }
}

TEST(DriverImage, RefusesAnImageTheCheckRefuses) {
  SKIP_WITHOUT_IMAGE();
  using tape::pe::kSectionWrite;
  const struct {
    const char *name;
    std::function<void(ImageFile &)> alter;
    const char *error;
  } kCases[] = {
      // clang-format off
      {"machine", [](ImageFile &f) { f.Nt()->File.Machine = 0x014C; }, "machine is 0x14c"},
      {"subsystem", [](ImageFile &f) { f.Nt()->Optional.Subsystem = 3; }, "subsystem is 3"},
      {"DLL", [](ImageFile &f) { f.Nt()->File.Characteristics |= tape::pe::kFileDll; }, "marked as a DLL"},
      {"symbols", [](ImageFile &f) { f.Nt()->File.PointerToSymbolTable = 0x400; }, "COFF symbol table"},
      {"NX", [](ImageFile &f) { f.Nt()->Optional.DllCharacteristics &= static_cast<uint16_t>(~tape::pe::kDllNxCompat); }, "lacks NX_COMPAT"},
      {"dynamic base", [](ImageFile &f) { f.Nt()->Optional.DllCharacteristics &= static_cast<uint16_t>(~tape::pe::kDllDynamicBase); }, "lacks DYNAMIC_BASE"},
      {"alignment", [](ImageFile &f) { f.Nt()->Optional.SectionAlignment = 0x200; }, "section alignment 0x200"},
      {"writable code", [](ImageFile &f) { f.Section(".text")->Characteristics |= kSectionWrite; }, "section .text is both writable and executable"},
      {"writable tables", [](ImageFile &f) { f.Section(".rdata")->Characteristics |= kSectionWrite; }, "section .rdata is writable"},
      {"entry point", [](ImageFile &f) { f.Nt()->Optional.AddressOfEntryPoint = f.Section(".rdata")->VirtualAddress; }, "is not in an executable section"},
      {"runtime import", [](ImageFile &f) { f.RenameImport("TapeClassZeroMemory", "memset"); }, "imports from TAPE.SYS beyond the platform services: memset"},
      {"stack probe", [](ImageFile &f) { f.RenameImport("PsGetVersion", "__chkstk"); }, "imports from ntoskrnl.exe beyond the platform services: __chkstk"},
      {"relocations", [](ImageFile &f) { f.Nt()->Optional.Directories[tape::pe::kRelocationDirectory] = {}; }, "no base relocations"},
      {"unwind data", [](ImageFile &f) { f.Nt()->Optional.Directories[tape::pe::kExceptionDirectory] = {}; }, "no unwind data"},
      {"exports", [](ImageFile &f) { f.Nt()->Optional.Directories[tape::pe::kExportDirectory] = {0x1000, 40}; }, "has a export directory"},
      {"not an image", [](ImageFile &f) { f.bytes()[0] = 'X'; }, "no MZ header"},
      {"cut short", [](ImageFile &f) { f.bytes().resize(0x1000); }, "lies outside the image or the file"},
      // clang-format on
  };
  // The good bytes are read once; each case alters a fresh copy, so alterations never pile up.
  const Bytes good = ReadImageFile();
  ASSERT_FALSE(good.empty());
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    ImageFile file(good);
    c.alter(file);
    // The checksum is recomputed after each alteration so the case fails on the check it targets
    // rather than on a stale checksum; the error is matched as a substring only.
    file.FixChecksum();
    std::string error;
    EXPECT_EQ(DriverImage::FromBytes(file.bytes(), &error), nullptr);
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
}

TEST(DriverImage, RefusesAWrongChecksumAndAMissingFile) {
  SKIP_WITHOUT_IMAGE();
  ImageFile file(ReadImageFile());
  // Flipping the low bit without recomputing makes the checksum the only thing wrong with the
  // image.
  file.Nt()->Optional.CheckSum ^= 1;
  std::string error;
  EXPECT_EQ(DriverImage::FromBytes(file.bytes(), &error), nullptr);
  EXPECT_NE(error.find("checksum"), std::string::npos) << error;

  EXPECT_EQ(DriverImage::Load("/nonexistent/ltotape.sys", &error), nullptr);
  // The message is the path, then the system's reason for the failed read in parentheses.
  EXPECT_EQ(error, "/nonexistent/ltotape.sys: cannot be read (No such file or directory)");
}

}  // namespace

namespace {

// What is not a regular file of an image's size is refused before a byte is
// read: a device never ends, a pipe never begins.
TEST(DriverImageFile, RefusesWhatIsNotARegularFileOfAnImagesSize) {
  char dir[] = "/tmp/ltotape-image-XXXXXX";
  // mkdtemp replaces the XXXXXX in place, so dir then holds the directory actually created.
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string fifo = std::string(dir) + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string huge = std::string(dir) + "/huge.sys";
  const int fd = open(huge.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  // (64 << 20) + 1 = 67108865 bytes made by setting the size alone; the loader must refuse it from
  // its size without reading it.
  ASSERT_EQ(ftruncate(fd, (off_t{64} << 20) + 1), 0);  // sparse: nothing is written
  close(fd);
  const struct {
    std::string path;
    const char *error;
  } cases[] = {
      {"/dev/zero", "is not a regular file"},
      {fifo, "is not a regular file"},
      {dir, "is a directory"},
      {huge, "is larger than any driver image"},
  };
  for (const auto &c : cases) {
    std::string error;
    EXPECT_EQ(DriverImage::Load(c.path, &error), nullptr) << c.path;
    // rfind with position 0 returns 0 only when the error starts with the path, ': ' and the
    // reason.
    EXPECT_EQ(error.rfind(c.path + ": " + c.error, 0), 0u) << error;
  }
  // Cleanup runs only if no ASSERT above ended the test early.
  unlink(fifo.c_str());
  unlink(huge.c_str());
  rmdir(dir);
}

}  // namespace
