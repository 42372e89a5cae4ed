// The shared table of tape facts: the invariants its readers rely on (flags
// found by number, densities and generations found both ways, parameters
// found by code), and the simulated drive and the tool reading the same rows.
#include "tape_facts.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "sim/generation.h"

namespace {

TEST(TapeFacts, TapeAlertFlagsAreFoundByNumberAndReportedWithinTheRecord) {
  std::set<std::string> names;
  unsigned reported = 0;
  for (size_t i = 0; i < TAPE_ALERT_FLAG_COUNT; i++) {
    const TapeAlertFact &flag = kTapeAlertFacts[i];
    SCOPED_TRACE(flag.name);
    // Readers index the table by number less one.
    EXPECT_EQ(flag.number, i + 1);
    EXPECT_TRUE(names.insert(flag.name).second) << "a name given twice";
    EXPECT_NE(std::string(flag.action), "");
    if (flag.reportField == TAPE_ALERT_NOT_REPORTED) {
      EXPECT_EQ(flag.problemType, TapeDriveProblemNone);
      continue;
    }
    reported++;
    EXPECT_LT(flag.reportField, sizeof(WMI_TAPE_PROBLEM_DEVICE_ERROR));
    EXPECT_NE(flag.problemType, TapeDriveProblemNone);
  }
  // The flags the device error record has a field for.
  EXPECT_EQ(reported, 18u);
  EXPECT_EQ(kTapeAlertFacts[TAPE_ALERT_CLEAN_NOW - 1].problemType, TapeDriveCleanDriveNow);
  EXPECT_EQ(kTapeAlertFacts[TAPE_ALERT_UNSUPPORTED_FORMAT - 1].reportField,
            offsetof(WMI_TAPE_PROBLEM_DEVICE_ERROR, UnsupportedFormat));
}

TEST(TapeFacts, GenerationsAreFoundByDensityAndByNumber) {
  std::set<uint8_t> densities;
  for (const TapeGeneration &generation : kTapeGenerations) {
    SCOPED_TRACE(generation.name);
    EXPECT_TRUE(densities.insert(generation.density).second) << "a density code given twice";
    EXPECT_EQ(TapeGenerationOfDensity(generation.density), &generation);
    // A generation's own format comes first: type M is an LTO-7 cartridge
    // in another format.
    EXPECT_EQ(TapeGenerationOfNumber(generation.number)->number, generation.number);
  }
  EXPECT_EQ(TapeGenerationOfNumber(7)->density, 0x5C);
  EXPECT_STREQ(TapeGenerationOfDensity(0x5D)->name, "LTO-7 type M");
  EXPECT_EQ(TapeGenerationOfDensity(0x00), nullptr);
  EXPECT_EQ(TapeGenerationOfNumber(10), nullptr);
  // The simulated drive knows the generations from its oldest cartridge on,
  // as the table gives them.
  for (unsigned number = 1; number <= 10; number++) {
    const tape::sim::Generation *known = tape::sim::FindGeneration(number);
    if (number < tape::sim::kOldestCartridge || number > tape::sim::kNewestGeneration) {
      EXPECT_EQ(known, nullptr) << number;
    } else {
      EXPECT_EQ(known, TapeGenerationOfNumber(number)) << number;
    }
  }
}

TEST(TapeFacts, LogPagesListTheirParametersOnceInOrderOfCode) {
  std::set<uint8_t> pages;
  for (const TapeLogPage &page : kTapeLogPages) {
    SCOPED_TRACE(page.key);
    EXPECT_TRUE(pages.insert(page.code).second) << "a page given twice";
    EXPECT_EQ(page.parameters == nullptr, page.shape != TapeLogShape::Parameters);
    for (size_t i = 1; i < page.parameterCount; i++) {
      EXPECT_LT(page.parameters[i - 1].code, page.parameters[i].code);
    }
  }
}

}  // namespace
