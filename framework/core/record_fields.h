// Named fields of a control record, for tools that show and edit record files.
// Each plug-in's record header provides a table of these; a three-float group
// is listed as three entries named "group.r", "group.g", "group.b".
#pragma once

#include <cstdint>
#include <cstring>

namespace cv {

enum class FieldType : uint8_t { kFloat32, kInt16 };

struct RecordField {
  const char* name;
  uint16_t offset;
  FieldType type;
};

struct RecordFieldTable {
  const RecordField* fields;
  int count;
  uint32_t recordSize;
};

inline const RecordField* FindField(const RecordFieldTable& table, const char* name) {
  for (int i = 0; i < table.count; ++i)
    if (std::strcmp(table.fields[i].name, name) == 0) return &table.fields[i];
  return nullptr;
}

// Little-endian field access on the record's bytes (both targets are little-endian).
inline float ReadFloatField(const uint8_t* record, uint16_t offset) {
  float v;
  std::memcpy(&v, record + offset, sizeof v);
  return v;
}
inline void WriteFloatField(uint8_t* record, uint16_t offset, float v) { std::memcpy(record + offset, &v, sizeof v); }
inline int16_t ReadInt16Field(const uint8_t* record, uint16_t offset) {
  int16_t v;
  std::memcpy(&v, record + offset, sizeof v);
  return v;
}
inline void WriteInt16Field(uint8_t* record, uint16_t offset, int16_t v) { std::memcpy(record + offset, &v, sizeof v); }

}  // namespace cv
