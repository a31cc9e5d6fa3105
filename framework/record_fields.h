// Named fields of a control record, for tools that show and edit record files,
// and the pieces from which each plug-in makes its record out of one field
// list.
//
// Each plug-in's record header defines its fields once, in layout order, as a
// list macro LIST(FIELD, DERIVED, SLIDER, GROUP) whose entries all start with
// (type, name, offset, ...):
//   FIELD(type, name, offset, factory)         a field the factory defaults write
//   DERIVED(type, name, offset)                a field the defaults leave as it is
//                                              and record-to-record copies skip
//   SLIDER(type, name, offset, factory, ...)   a float with a slider (the rest
//                                              is the slider's, see slider_table.h)
//   GROUP(type, name, offset, factory, ...)    type[3], red, green, blue, each
//                                              with a slider
// From that list come the struct members (CV_RECORD_MEMBERS), the layout
// checks (CV_CHECK_RECORD_LAYOUT) and the field table (CV_RECORD_FIELD_TABLE),
// whose entries carry the factory values: the factory defaults
// (SetFactoryValues) and record-to-record copies (CopyCarriedFields) work on
// that table. A three-float group is listed in the field table as
// "group.r", "group.g", "group.b".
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
  bool derived;    // not written by the factory defaults, not carried by record copies
  double factory;  // the factory value (exact for every float and int16)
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

// Consumers of a field list. CV_CHECK_OFFSET and the table entries name the
// record `CntrlRecord` of the namespace they are expanded in. (Every consumer
// keeps a non-empty `...`: the first of its arguments is taken with CV_FIRST.)
#define CV_FIRST(first, ...) first
#define CV_NOTHING(...)
#define CV_MEMBER(type, name, ...) type name;
#define CV_GROUP_MEMBER(type, name, ...) type name[3];
#define CV_CHECK_OFFSET(type, name, ...) \
  static_assert(offsetof(CntrlRecord, name) == (CV_FIRST(__VA_ARGS__, 0)), "CntrlRecord layout: " #name);
#define CV_FIELD_ENTRY(type, name, offset, ...) \
  {#name, offsetof(CntrlRecord, name), ::cv::kFieldTypeOf<type>, false, static_cast<double>(CV_FIRST(__VA_ARGS__, 0))},
#define CV_DERIVED_ENTRY(type, name, ...) {#name, offsetof(CntrlRecord, name), ::cv::kFieldTypeOf<type>, true, 0.0},
#define CV_GROUP_ENTRY(type, name, suffix, channel, ...)                                                   \
  {#name suffix, offsetof(CntrlRecord, name) + (channel) * sizeof(type), ::cv::kFieldTypeOf<type>, false, \
   static_cast<double>(CV_FIRST(__VA_ARGS__, 0))},
#define CV_GROUP_ENTRIES(type, name, offset, ...) \
  CV_GROUP_ENTRY(type, name, ".r", 0, __VA_ARGS__)  \
  CV_GROUP_ENTRY(type, name, ".g", 1, __VA_ARGS__)  \
  CV_GROUP_ENTRY(type, name, ".b", 2, __VA_ARGS__)

// The members of a record struct, in layout order (the reserved tail follows).
#define CV_RECORD_MEMBERS(LIST) LIST(CV_MEMBER, CV_MEMBER, CV_MEMBER, CV_GROUP_MEMBER)
// Every field at its offset, the reserved tail at `reservedOffset`, `size` bytes in all.
#define CV_CHECK_RECORD_LAYOUT(LIST, reservedOffset, size)                                    \
  LIST(CV_CHECK_OFFSET, CV_CHECK_OFFSET, CV_CHECK_OFFSET, CV_CHECK_OFFSET)                    \
  static_assert(offsetof(CntrlRecord, reserved) == (reservedOffset), "CntrlRecord layout");   \
  static_assert(sizeof(CntrlRecord) == (size), "CntrlRecord layout");
// The initialiser of a record's RecordField array.
#define CV_RECORD_FIELD_TABLE(LIST) {LIST(CV_FIELD_ENTRY, CV_DERIVED_ENTRY, CV_FIELD_ENTRY, CV_GROUP_ENTRIES)}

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

// Writes the factory value of every field of the table that is not derived;
// derived fields and bytes outside the table keep their values.
inline void SetFactoryValues(const RecordFieldTable& table, void* record) {
  auto* bytes = static_cast<uint8_t*>(record);
  for (int i = 0; i < table.count; ++i) {
    const RecordField& f = table.fields[i];
    if (f.derived) continue;
    if (f.type == FieldType::kFloat32)
      WriteFloatField(bytes, f.offset, static_cast<float>(f.factory));
    else
      WriteInt16Field(bytes, f.offset, static_cast<int16_t>(f.factory));
  }
}

// Copies every field of the table that is not derived, bit for bit (NaN
// payloads included); derived fields and bytes outside the table keep their
// values.
inline void CopyCarriedFields(const RecordFieldTable& table, const void* from, void* to) {
  if (from == to) return;
  for (int i = 0; i < table.count; ++i) {
    const RecordField& f = table.fields[i];
    if (f.derived) continue;
    std::memcpy(static_cast<uint8_t*>(to) + f.offset, static_cast<const uint8_t*>(from) + f.offset,
                f.type == FieldType::kFloat32 ? sizeof(float) : sizeof(int16_t));
  }
}

}  // namespace cv
