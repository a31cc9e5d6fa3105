// What the native and the Wine tests share about the plug-ins' records: the
// factory record, a record's bytes, a record from bytes, and the bit pattern
// of a stored float.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "effects/corvaline/record.h"
#include "effects/veltrane/record.h"
#include "effects/tessamar/record.h"

namespace test_support {

inline void SetFactoryDefaults(corvaline::CntrlRecord& record) { corvaline::SetCompositorDefaults(record); }
inline void SetFactoryDefaults(veltrane::CntrlRecord& record) { veltrane::SetGrainDefaults(record); }
inline void SetFactoryDefaults(tessamar::CntrlRecord& record) { tessamar::SetScreenDefaults(record); }

// A record whose every byte is `fill`, then the factory defaults written (the
// bytes they leave keep `fill`).
template <class Record>
Record FactoryRecord(uint8_t fill = 0) {
  Record record;
  std::memset(&record, fill, sizeof record);
  SetFactoryDefaults(record);
  return record;
}

template <class Record>
std::vector<uint8_t> BytesOf(const Record& record) {
  const auto* p = reinterpret_cast<const uint8_t*>(&record);
  return std::vector<uint8_t>(p, p + sizeof record);
}

template <class Record>
bool SameBytes(const Record& a, const Record& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// The record that `bytes` begin; bytes beyond them are zero.
template <class Record>
Record RecordFromBytes(const std::vector<uint8_t>& bytes) {
  Record record;
  std::memset(&record, 0, sizeof record);
  std::memcpy(&record, bytes.data(), std::min(bytes.size(), sizeof record));
  return record;
}

inline uint32_t FloatBits(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

}  // namespace test_support
