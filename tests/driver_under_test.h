// The driver the tests run: the one linked into the test program, or the
// kernel image ltotape.sys when LTO_TEST_DRIVER names it. CTest runs every
// driver test both ways; a test reaches the driver only through these
// helpers, never by calling or comparing the linked-in functions directly.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <type_traits>

#include "host/class_driver.h"
#include "host/routine_call.h"

namespace tape::testing {

// The loaded image, or null when the tests run the linked-in driver.
const std::shared_ptr<const DriverImage> &ImageUnderTest();
// Its file, or empty; ltoctl is given it with --driver.
std::string ImagePathUnderTest();

// LoadDriver on the driver under test.
Registration LoadDriverUnderTest(LoadOptions options = {});

// The "RVA NAME" list the image's build writes next to ImagePath.
std::map<std::string, uint32_t> ReadImageSymbols(const std::string &imagePath);

// Where the image keeps the function or table called Name; the tests and
// the image agree on names, not on addresses.
const void *ImageSymbol(const char *name);

// A function of the driver under test, called the way its code expects.
template <typename R, typename... A>
struct DriverFunction {
  R (*address)(A...);  // the native type, whatever it points to
  CallingConvention convention;

  R operator()(std::type_identity_t<A>... args) const {
    return CallRoutine(convention, address, args...);
  }
};

template <typename R, typename... A>
DriverFunction<R, A...> FunctionUnderTest(R (*native)(A...), const char *name) {
  if (!ImageUnderTest()) return {native, CallingConvention::Native};
  return {reinterpret_cast<R (*)(A...)>(const_cast<void *>(ImageSymbol(name))),
          CallingConvention::Windows};
}

template <typename T>
const T &TableUnderTest(const T &native, const char *name) {
  if (!ImageUnderTest()) return native;
  return *static_cast<const T *>(ImageSymbol(name));
}

}  // namespace tape::testing

// LTO_UNDER_TEST(LtoFindLogParameter)(srb, key) calls the driver under
// test's LtoFindLogParameter; LTO_UNDER_TEST(LtoGetPosition).address is
// what its registration names.
#define LTO_UNDER_TEST(Name) ::tape::testing::FunctionUnderTest(&Name, #Name)
#define LTO_TABLE_UNDER_TEST(Name) ::tape::testing::TableUnderTest(Name, #Name)
