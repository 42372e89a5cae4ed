/*
 * Turns the text of command-line options into numbers, versions, LTO generations, sizes and a
 * drive profile, throwing UsageError with the option's name and the text as typed on anything it
 * cannot take. Three number forms coexist: plain decimal (ParseUlong, ParseOffset), counts with 0x
 * or 0 prefixes and 1024-based k, M, G suffixes (ParseMtCount, ParseMtMotion), and byte sizes with
 * 1000-based K, M, G, T units (ParseSize). Given answers flag and value lookups, and SingleValue
 * turns repeated values into one. ProfileOptions::Build starts from a drive kind's profile and
 * overrides only what was given.
 */
#include "tools/arguments.h"

#include <fmt/format.h>

#include <cctype>
#include <charconv>
#include <limits>
#include <utility>

#include "host/transports/iscsi_transport.h"
#include "sim/generation.h"

namespace ltoctl {

namespace {

// Empty text fails, and so does any sign, space or base prefix.
bool AllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// A lone "-" fails, since nothing is left once the sign is removed.
bool LooksLikeNumber(std::string_view text) {
  if (!text.empty() && text.front() == '-') text.remove_prefix(1);
  return AllDigits(text);
}

}  // namespace

// A word of '-' and a digit is a negative number, in any form a count
// takes (-0x2, -1k), never an option.
bool StartsAsNumber(std::string_view text) {
  // Only the first character after an optional '-' is checked, so "-1k" and "-0x2" count as
  // numbers and a bare "-" does not.
  if (!text.empty() && text.front() == '-') text.remove_prefix(1);
  return !text.empty() && text.front() >= '0' && text.front() <= '9';
}

// The one value of an option that may be repeated only alike.
std::optional<std::string> SingleValue(const std::string &option,
                                       const std::vector<std::string> &values) {
  // No value means the option was not given.
  if (values.empty()) return std::nullopt;
  // Repeats are accepted only when each equals the first, so "a a a" yields "a".
  for (const std::string &value : values) {
    if (value != values.front()) {
      // A device's password is not repeated, even in a usage error.
      throw UsageError{fmt::format("{} given twice with different values ('{}', '{}')", option,
                                   tape::ShownIscsiUrl(values.front()),
                                   tape::ShownIscsiUrl(value))};
    }
  }
  return values.front();
}

tape::SystemVersion ParseSystemVersion(const std::string &value) {
  // Without a dot the minor is 0: "10" gives {10, 0}; "10.1.2" fails, since "1.2" is not all
  // digits.
  const size_t dot = value.find('.');
  const std::string texts[2] = {value.substr(0, dot),
                                dot == std::string::npos ? "0" : value.substr(dot + 1)};
  ULONG parts[2] = {};
  for (int i = 0; i < 2; i++) {
    // Starting at 256 makes empty or non-digit text land above 255 and throw; an overflowing
    // from_chars leaves the value unchanged, so that throws too.
    uint64_t part = 256;
    if (AllDigits(texts[i])) {
      std::from_chars(texts[i].data(), texts[i].data() + texts[i].size(), part);
    }
    if (part > 255) {
      throw UsageError{fmt::format(
          "--system-version wants MAJOR.MINOR with numbers from 0 to 255, not '{}'", value)};
    }
    parts[i] = static_cast<ULONG>(part);
  }
  return {parts[0], parts[1]};
}

bool Given::Flag(const std::string &option) const {
  auto found = flags.find(option);
  // A flag counted zero times reads as absent.
  return found != flags.end() && found->second > 0;
}

std::optional<std::string> Given::Value(const std::string &option) const {
  auto found = values.find(option);
  if (found == values.end()) return std::nullopt;
  return SingleValue(option, found->second);
}

ULONG ParseUlong(const std::string &text, const std::string &what) {
  // The digits check comes first, so "-1" is reported as not a number rather than out of range.
  if (!AllDigits(text))
    throw UsageError{fmt::format("{} '{}' is not a decimal number", what, text)};
  uint64_t wide = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), wide);
  if (ec != std::errc() || wide > std::numeric_limits<ULONG>::max()) {
    throw UsageError{fmt::format("{} {} does not fit: it is from 0 to {}", what, text,
                                 std::numeric_limits<ULONG>::max())};
  }
  return static_cast<ULONG>(wide);
}

namespace {

// Text is the count as typed, for the messages; Digits what is read of it.
uint64_t ParseMtNumber(const std::string &text, std::string_view digits, const std::string &what,
                       uint64_t most) {
  int base = 10;
  // "0x1f" reads as hex 31 and "017" as octal 15; "0" alone stays decimal, and "0x" alone reads
  // "0" with "x" left over, which then fails.
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    base = 16;
    digits.remove_prefix(2);
  } else if (digits.size() > 1 && digits[0] == '0') {
    base = 8;
  }
  uint64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
  const std::string_view rest(end, static_cast<size_t>(digits.data() + digits.size() - end));
  constexpr std::pair<char, uint64_t> kSuffixes[] = {
      {'k', 1ULL << 10}, {'M', 1ULL << 20}, {'G', 1ULL << 30}};
  uint64_t unit = 1;
  for (const auto &[letter, size] : kSuffixes) {
    // The suffix must be the single remaining character and is case-sensitive: "1k" is 1024, while
    // "1K" and "1kb" fail.
    if (rest.size() == 1 && rest[0] == letter) unit = size;
  }
  // An unread start means no digits at all, as with empty text or a leading letter.
  if (end == digits.data() || ec == std::errc::invalid_argument || (!rest.empty() && unit == 1)) {
    throw UsageError{fmt::format(
        "{} '{}' is not a count (decimal, 0x hexadecimal or 0 octal, with k, M or G for units of "
        "1024, 1024^2, 1024^3)",
        what, text)};
  }
  // Dividing before multiplying avoids overflow: for a ULONG count, "4G" fails since 4 >
  // 4294967295 / 2^30 = 3, while "3G" gives 3221225472.
  if (ec == std::errc::result_out_of_range || value > most / unit) {
    throw UsageError{fmt::format("{} {} does not fit: it is from 0 to {}", what, text, most)};
  }
  return value * unit;
}

}  // namespace

ULONG ParseMtCount(const std::string &text, const std::string &what) {
  return static_cast<ULONG>(ParseMtNumber(text, text, what, std::numeric_limits<ULONG>::max()));
}

int64_t ParseMtMotion(const std::string &text, const std::string &what) {
  constexpr auto kMost = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  // Only one leading '-' is removed; "--1" leaves "-1", which the unsigned parse cannot read, so
  // it fails.
  const bool backwards = text.rfind('-', 0) == 0;
  // Capping at the int64 maximum lets the negation never overflow: "-0x10" gives -16.
  const auto count = static_cast<int64_t>(
      ParseMtNumber(text, std::string_view(text).substr(backwards ? 1 : 0), what, kMost));
  return backwards ? -count : count;
}

int64_t ParseOffset(const std::string &text, const std::string &what) {
  if (!LooksLikeNumber(text)) {
    throw UsageError{fmt::format("{} '{}' is not a decimal number", what, text)};
  }
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The digits check has already passed, so this failure is a value outside int64.
  if (ec != std::errc() || end != text.data() + text.size()) {
    throw UsageError{fmt::format("{} {} does not fit: it is from {} to {}", what, text,
                                 std::numeric_limits<int64_t>::min(),
                                 std::numeric_limits<int64_t>::max())};
  }
  return value;
}

uint8_t ParseGeneration(const std::string &text, const std::string &what, unsigned oldest) {
  std::string digits = text;
  // The hyphenated prefixes are tried before the bare ones, so "LTO-8" loses all four characters,
  // and only the first match is removed.
  for (const char *prefix : {"LTO-", "lto-", "LTO", "lto"}) {
    if (digits.rfind(prefix, 0) == 0) {
      digits.erase(0, std::string_view(prefix).size());
      break;
    }
  }
  unsigned number = 0;
  // Anything other than one digit leaves 0, which the range check rejects whenever oldest is above
  // 0.
  if (digits.size() == 1 && AllDigits(digits)) number = static_cast<unsigned>(digits[0] - '0');
  if (number < oldest || number > tape::sim::kNewestGeneration) {
    throw UsageError{
        fmt::format("{} wants an LTO generation from {} to {} (as 8 or LTO-8), not '{}'", what,
                    oldest, tape::sim::kNewestGeneration, text)};
  }
  return static_cast<uint8_t>(number);
}

bool ParseOnOff(const std::string &text, const std::string &what) {
  // The accepted words are exact and case-sensitive.
  if (text == "on" || text == "yes" || text == "1") return true;
  if (text == "off" || text == "no" || text == "0") return false;
  throw UsageError{fmt::format("{} wants on or off, not '{}'", what, text)};
}

tape::sim::Profile ProfileOptions::Build() const {
  tape::sim::Profile profile =
      tape::sim::Profile::For(kind.value_or(tape::sim::DriveKind::Morvale));
  if (longForms) profile.longForms = *longForms;
  if (tapeAlert) profile.tapeAlert = *tapeAlert;
  if (compressionCapable) profile.compressionCapable = *compressionCapable;
  if (multiPort) profile.multiPort = *multiPort;
  if (generation) profile.generation = *generation;
  // Without a cartridge option a data cartridge is loaded; None unloads it, but the kind is still
  // set to Data.
  const Cartridge loaded = cartridge.value_or(Cartridge::Data);
  profile.cartridgeLoaded = loaded != Cartridge::None;
  profile.cartridgeKind = loaded == Cartridge::Cleaning ? tape::sim::Medium::Cleaning
                          : loaded == Cartridge::Worm   ? tape::sim::Medium::Worm
                                                        : tape::sim::Medium::Data;
  profile.writeProtected = writeProtected;
  return profile;
}

uint64_t ParseSize(const std::string &text, const std::string &what) {
  // Units here are powers of 1000, unlike the 1024-based suffixes of counts.
  constexpr std::pair<char, uint64_t> kUnits[] = {
      {'K', 1000}, {'M', 1000000}, {'G', 1000000000}, {'T', 1000000000000}};
  std::string digits = text;
  uint64_t unit = 1;
  if (!digits.empty()) {
    // The unit letter is case-insensitive, so "5k" and "5K" both give 5000.
    const char last = static_cast<char>(std::toupper(static_cast<unsigned char>(digits.back())));
    for (const auto &[letter, value] : kUnits) {
      if (last == letter) {
        unit = value;
        digits.pop_back();
      }
    }
  }
  uint64_t number = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  // A bare unit such as "K" leaves empty digits and fails here.
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() ||
      digits.front() == '-' || digits.front() == '+') {
    throw UsageError{fmt::format(
        "{} '{}' is not a size: a decimal number of bytes, K, M, G or T after it", what, text)};
  }
  // Checked by division before the product is formed, so a number such as "18446744073709552K" is
  // refused rather than wrapped.
  if (number > std::numeric_limits<uint64_t>::max() / unit) {
    throw UsageError{fmt::format("{} {} is too large", what, text)};
  }
  return number * unit;
}

}  // namespace ltoctl
