// Named fields of a control record, for tools that show and edit record files,
// and the pieces from which each plug-in makes its record out of one field
// list.
//
// Each plug-in's record header defines its fields once, in layout order, as a
// list macro whose entries all start with (type, name, offset, ...):
//   FIELD(type, name, offset, factory)         a field the factory defaults write
//   DERIVED(type, name, offset)                a field the defaults leave as it is
//   SLIDER(type, name, offset, factory, ...)   a float with a slider (the rest
//                                              is the slider's, see slider_table.h)
//   GROUP(type, name, offset, factory, ...)    type[3], red, green, blue, each
//                                              with a slider
// and passes these consumers for the kinds to get the struct members, the
// offset checks, the field table and the factory defaults. A three-float
// group is listed in the field table as "group.r", "group.g", "group.b".
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace cv {

enum class FieldType : uint8_t { kFloat32, kInt16 };

// Inline: an explicit specialisation is a variable of its own, defined in
// every file that includes this header.
template <class T>
inline constexpr FieldType kFieldTypeOf = FieldType::kInt16;
template <>
inline constexpr FieldType kFieldTypeOf<float> = FieldType::kFloat32;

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

// The table of a record's field list.
template <size_t N>
constexpr RecordFieldTable FieldTableOf(const RecordField (&fields)[N], size_t recordBytes) {
  return {fields, static_cast<int>(N), static_cast<uint32_t>(recordBytes)};
}

inline const RecordField* FindField(const RecordFieldTable& table, const char* name) {
  for (int i = 0; i < table.count; ++i)
    if (std::strcmp(table.fields[i].name, name) == 0) return &table.fields[i];
  return nullptr;
}

// Consumers of a field list. CV_CHECK_OFFSET, CV_FIELD_ENTRY and
// CV_GROUP_ENTRIES name the record `CntrlRecord` of the namespace they are
// expanded in; CV_SET_FACTORY and CV_SET_GROUP_FACTORY write into `record`.
// (Every consumer keeps a non-empty `...`: the first of its arguments is
// taken with CV_FIRST.)
#define CV_FIRST(first, ...) first
#define CV_NOTHING(...)
#define CV_MEMBER(type, name, ...) type name;
#define CV_GROUP_MEMBER(type, name, ...) type name[3];
#define CV_CHECK_OFFSET(type, name, ...) \
  static_assert(offsetof(CntrlRecord, name) == (CV_FIRST(__VA_ARGS__, 0)), "CntrlRecord layout: " #name);
#define CV_FIELD_ENTRY(type, name, ...) {#name, offsetof(CntrlRecord, name), ::cv::kFieldTypeOf<type>},
#define CV_GROUP_ENTRIES(type, name, ...)                                                   \
  {#name ".r", offsetof(CntrlRecord, name) + 0 * sizeof(type), ::cv::kFieldTypeOf<type>}, \
  {#name ".g", offsetof(CntrlRecord, name) + 1 * sizeof(type), ::cv::kFieldTypeOf<type>}, \
  {#name ".b", offsetof(CntrlRecord, name) + 2 * sizeof(type), ::cv::kFieldTypeOf<type>},
#define CV_SET_FACTORY(type, name, offset, ...) record.name = (CV_FIRST(__VA_ARGS__, 0));
#define CV_SET_GROUP_FACTORY(type, name, offset, ...) \
  for (type& channel : record.name) channel = (CV_FIRST(__VA_ARGS__, 0));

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
