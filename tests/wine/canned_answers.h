// The canned drive's answers as a file, for the stand-in class driver under
// Wine: the test writes them from the canned drive it runs the linked-in
// driver on, the stand-in reads them without a heap. Each answer carries the
// class driver's status for it, as the host made it from the drive's status
// and sense, so the stand-in needs no sense mapping of its own.
//
// Layout, little-endian: the magic "LTOWINE1"; the 96 bytes of standard
// inquiry data; the status of a command the table has no answer for; the
// count of answers; then each answer: its command block's length (1 byte)
// and bytes, its status (4 bytes), whether it is a unit attention (1 byte),
// and the length (4 bytes) and bytes of the data it sends back.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tape_platform.h"

namespace tape::testing {

inline constexpr char kCannedMagic[8] = {'L', 'T', 'O', 'W', 'I', 'N', 'E', '1'};

struct CannedAnswer {
  const uint8_t *cdb = nullptr;
  size_t cdbLength = 0;
  TAPE_STATUS status = TAPE_STATUS_SUCCESS;
  bool unitAttention = false;
  const uint8_t *data = nullptr;
  size_t dataLength = 0;
};

// Reads the answers in place: Bytes must outlive it.
class CannedAnswers {
 public:
  // False when Bytes are not a whole table of answers.
  bool Parse(const uint8_t *bytes, size_t length) {
    bytes_ = bytes;
    length_ = length;
    size_t at = 0;
    for (char c : kCannedMagic) {
      if (at >= length || bytes[at++] != static_cast<uint8_t>(c)) return false;
    }
    if (length - at < sizeof(INQUIRYDATA) + 8) return false;
    inquiry_ = bytes + at;
    at += sizeof(INQUIRYDATA);
    missStatus_ = static_cast<TAPE_STATUS>(Word(at));
    count_ = Word(at + 4);
    first_ = at + 8;
    at = first_;
    for (uint32_t i = 0; i < count_; i++) {
      CannedAnswer answer;
      if (!Next(&at, &answer)) return false;
    }
    return at == length;
  }

  const INQUIRYDATA &Inquiry() const { return *reinterpret_cast<const INQUIRYDATA *>(inquiry_); }

  // The answer to the command block Cdb; a command without one is refused
  // with the miss status and no data.
  CannedAnswer Find(const uint8_t *cdb, size_t cdbLength) const {
    size_t at = first_;
    for (uint32_t i = 0; i < count_; i++) {
      CannedAnswer answer;
      Next(&at, &answer);
      if (answer.cdbLength != cdbLength) continue;
      size_t same = 0;
      while (same < cdbLength && answer.cdb[same] == cdb[same]) same++;
      if (same == cdbLength) return answer;
    }
    CannedAnswer miss;
    miss.status = missStatus_;
    return miss;
  }

 private:
  uint32_t Word(size_t at) const {
    return static_cast<uint32_t>(bytes_[at]) | static_cast<uint32_t>(bytes_[at + 1]) << 8 |
           static_cast<uint32_t>(bytes_[at + 2]) << 16 |
           static_cast<uint32_t>(bytes_[at + 3]) << 24;
  }
  // Reads the answer at *At and moves past it; false when it runs past the end.
  bool Next(size_t *at, CannedAnswer *answer) const {
    size_t p = *at;
    if (p >= length_) return false;
    answer->cdbLength = bytes_[p++];
    if (length_ - p < answer->cdbLength + 9) return false;
    answer->cdb = bytes_ + p;
    p += answer->cdbLength;
    answer->status = static_cast<TAPE_STATUS>(Word(p));
    answer->unitAttention = bytes_[p + 4] != 0;
    answer->dataLength = Word(p + 5);
    p += 9;
    if (length_ - p < answer->dataLength) return false;
    answer->data = bytes_ + p;
    *at = p + answer->dataLength;
    return true;
  }

  const uint8_t *bytes_ = nullptr;
  size_t length_ = 0;
  const uint8_t *inquiry_ = nullptr;
  TAPE_STATUS missStatus_ = TAPE_STATUS_SUCCESS;
  uint32_t count_ = 0;
  size_t first_ = 0;
};

}  // namespace tape::testing
