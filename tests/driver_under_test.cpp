/*
 * Chooses the driver the tests run from the LTO_TEST_DRIVER environment variable. When the
 * variable is set, the named image is loaded once on first use and kept for the rest of the
 * process, and LoadDriverUnderTest passes it to LoadDriver. When it is unset, the image is null.
 * ImageSymbol turns a name into an address inside the loaded image, using a ".sym" list read once
 * from beside the image file. A failure to load the image, open its list or find a symbol aborts
 * the whole run.
 */
#include "tests/driver_under_test.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "host/image_loader.h"

namespace tape::testing {

namespace {

constexpr const char *kDriverVariable = "LTO_TEST_DRIVER";

// A test run on the wrong driver would pass for the wrong reason: a driver
// that cannot be had ends the run.
[[noreturn]] void Abandon(const std::string &why) {
  std::fprintf(stderr, "%s: %s\n", kDriverVariable, why.c_str());
  std::abort();
}

}  // namespace

std::string ImagePathUnderTest() {
  const char *path = std::getenv(kDriverVariable);
  return path != nullptr ? path : "";
}

const std::shared_ptr<const DriverImage> &ImageUnderTest() {
  // The static's initializer runs only on the first call, so the image is loaded at most once. An
  // unset variable gives a null pointer instead of an abort.
  static const std::shared_ptr<const DriverImage> image = [] {
    const std::string path = ImagePathUnderTest();
    if (path.empty()) return std::shared_ptr<const DriverImage>();
    std::string error;
    auto loaded = DriverImage::Load(path, &error);
    if (!loaded) Abandon(error);
    return loaded;
  }();
  return image;
}

Registration LoadDriverUnderTest(LoadOptions options) {
  options.image = ImageUnderTest();
  return LoadDriver(options);
}

std::map<std::string, uint32_t> ReadImageSymbols(const std::string &imagePath) {
  std::string path = imagePath;
  const size_t dot = path.rfind('.');
  // The list takes the image's path with its last extension replaced, so "drv/ltotape.sys" gives
  // "drv/ltotape.sym". A path with no dot just gets ".sym" appended.
  path = (dot == std::string::npos ? path : path.substr(0, dot)) + ".sym";
  std::ifstream in(path);
  if (!in) Abandon("no symbol list " + path + " next to the image");
  std::map<std::string, uint32_t> symbols;
  std::string rva;
  std::string name;
  while (in >> rva >> name) symbols[name] = static_cast<uint32_t>(std::stoul(rva, nullptr, 16));
  return symbols;
}

const void *ImageSymbol(const char *name) {
  // Read on the first call and kept for the rest of the run, like the image itself.
  static const std::map<std::string, uint32_t> symbols = ReadImageSymbols(ImagePathUnderTest());
  const auto found = symbols.find(name);
  if (found == symbols.end()) Abandon(std::string("the image has no symbol ") + name);
  return ImageUnderTest()->At(found->second);
}

}  // namespace tape::testing
