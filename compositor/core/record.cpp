/*
 * Fills, copies, describes and edits the compositor's control record. The functions keep no state
 * of their own and work on records owned by the caller. Defaults are written field by field and
 * the field table is spelled out by hand, so a new field has to be entered in both, while copying
 * goes by byte offsets and picks up whatever lies inside the carried range. The backing-colour
 * pick relies on the shared helper to set the dominant channel before it adjusts the gate.
 */
#include "compositor/core/record.h"

#include <cstring>

#include "framework/core/numeric.h"

namespace corvaline {

namespace {

constexpr float kFactoryMatteDensity = 1.0f;
constexpr float kFactoryDensity = 1.0f;
constexpr float kFactoryCleanUpBalance = 50.0f;  // both clean-up halves act fully
constexpr float kFactoryBgLevelBalance = 1.0f;
constexpr float kFactoryShadowNoise = 0.95f;
constexpr float kFactoryWhiteBalance = 1.001f;
constexpr float kFactoryGrayBalance = 0.5f;
constexpr float kFactoryGate13 = 1.0f;
// This is the exact value ApplyBackingColor tests for, so a record with factory settings gets the
// green gate on its first green pick.
constexpr float kFactoryGate2 = 0.0f;
constexpr float kFactoryLevel = 1.0f;       // levels and saturations
constexpr float kFactoryGamma = 1.0f;       // identity after truncation, not the slider's centre
constexpr float kFactoryTestColor = 1.0f;

// Gate 2 given to a green backing picked while the preferences hold exactly 0.
constexpr float kGreenBackingGate2 = 0.5f;

// Carried by record-to-record copies: the leading value, then everything from
// matteDensity up to the reserved tail.
constexpr size_t kLeadingBytes = offsetof(CntrlRecord, matteNormalizer);
// With the present layout the leading part is bytes 0..3 and this range is bytes 8..211. A field
// placed between matteDensity and reserved is therefore copied without further change, and one
// placed before matteDensity is not.
constexpr size_t kCarriedStart = offsetof(CntrlRecord, matteDensity);
constexpr size_t kCarriedEnd = offsetof(CntrlRecord, reserved);

// Taking the array by reference keeps its length in the type, so only a float group of exactly
// kChannelCount values compiles.
void SetGroup(float (&group)[kChannelCount], float value) {
  for (float& v : group) v = value;
}

// The field name supplies both the text and the offset, so the two cannot drift apart: sizing with
// kFloat32 becomes {"sizing", 44, cv::FieldType::kFloat32}. The type is given by hand and must
// match the declaration in the record.
#define CORVALINE_FIELD(name, type) {#name, offsetof(CntrlRecord, name), cv::FieldType::type}
// Expands to three rows, joining the name with a channel suffix; fgGamma gives "fgGamma.r" at 92,
// "fgGamma.g" at 96 and "fgGamma.b" at 100.
#define CORVALINE_GROUP(name)                                                                   \
  {#name ".r", offsetof(CntrlRecord, name) + kRedChannel * sizeof(float), cv::FieldType::kFloat32},   \
  {#name ".g", offsetof(CntrlRecord, name) + kGreenChannel * sizeof(float), cv::FieldType::kFloat32}, \
  {#name ".b", offsetof(CntrlRecord, name) + kBlueChannel * sizeof(float), cv::FieldType::kFloat32}
// The rows follow the record's layout and cover bytes 0..211 without a gap: 47 floats and 12 int16
// values, 59 rows in all. matteNormalizer is listed here although defaults and copies pass over
// it.
constexpr cv::RecordField kFields[] = {
    CORVALINE_FIELD(leadingValue, kFloat32),
    CORVALINE_FIELD(matteNormalizer, kFloat32),
    CORVALINE_FIELD(matteDensity, kFloat32),
    CORVALINE_FIELD(blackGloss, kFloat32),
    CORVALINE_FIELD(blackGloss2, kFloat32),
    CORVALINE_FIELD(density1, kFloat32),
    CORVALINE_FIELD(density2, kFloat32),
    CORVALINE_FIELD(cleanUp, kFloat32),
    CORVALINE_FIELD(cleanUpBalance, kFloat32),
    CORVALINE_FIELD(bgLevelBalance, kFloat32),
    CORVALINE_FIELD(shadowNoise, kFloat32),
    CORVALINE_FIELD(sizing, kFloat32),
    CORVALINE_FIELD(screenRed, kFloat32),
    CORVALINE_FIELD(screenGreen, kFloat32),
    CORVALINE_FIELD(screenBlue, kFloat32),
    CORVALINE_FIELD(whiteBalance, kFloat32),
    CORVALINE_FIELD(grayBalance, kFloat32),
    CORVALINE_FIELD(blackBalance, kFloat32),
    CORVALINE_FIELD(gate13, kFloat32),
    CORVALINE_FIELD(gate2, kFloat32),
    CORVALINE_GROUP(fgLevel),
    CORVALINE_GROUP(fgGamma),
    CORVALINE_GROUP(fgBlack),
    CORVALINE_GROUP(fgSaturation),
    CORVALINE_GROUP(bgLevel),
    CORVALINE_GROUP(bgGamma),
    CORVALINE_GROUP(bgBlack),
    CORVALINE_GROUP(bgSaturation),
    CORVALINE_GROUP(bgTestColor),
    CORVALINE_FIELD(fgMatteSource, kInt16),
    CORVALINE_FIELD(fgMatteInvert, kInt16),
    CORVALINE_FIELD(bgMatteSource, kInt16),
    CORVALINE_FIELD(bgMatteInvert, kInt16),
    CORVALINE_FIELD(matteOutEnable, kInt16),
    CORVALINE_FIELD(matteOutInvert, kInt16),
    CORVALINE_FIELD(matteOnly, kInt16),
    CORVALINE_FIELD(bgTestEnable, kInt16),
    CORVALINE_FIELD(backingRed, kInt16),
    CORVALINE_FIELD(backingGreen, kInt16),
    CORVALINE_FIELD(backingBlue, kInt16),
    CORVALINE_FIELD(screenColor, kInt16),
};
#undef CORVALINE_GROUP
#undef CORVALINE_FIELD

}  // namespace

// A record in fresh memory still has undefined bytes at matteNormalizer and in the reserved tail
// after this call, so the caller has to clear it beforehand if those matter.
void SetCompositorDefaults(CntrlRecord& record) {
  record.leadingValue = cv::kFactoryLeadingValue;
  record.matteDensity = kFactoryMatteDensity;
  record.blackGloss = 0.0f;
  record.blackGloss2 = 0.0f;
  record.density1 = kFactoryDensity;
  record.density2 = kFactoryDensity;
  record.cleanUp = 0.0f;
  record.cleanUpBalance = kFactoryCleanUpBalance;
  record.bgLevelBalance = kFactoryBgLevelBalance;
  record.shadowNoise = kFactoryShadowNoise;
  record.sizing = 0.0f;
  record.screenRed = 0.0f;
  record.screenGreen = 0.0f;
  record.screenBlue = 0.0f;
  record.whiteBalance = kFactoryWhiteBalance;
  record.grayBalance = kFactoryGrayBalance;
  record.blackBalance = 0.0f;
  record.gate13 = kFactoryGate13;
  record.gate2 = kFactoryGate2;
  SetGroup(record.fgLevel, kFactoryLevel);
  SetGroup(record.fgGamma, kFactoryGamma);
  SetGroup(record.fgBlack, 0.0f);
  SetGroup(record.fgSaturation, kFactoryLevel);
  SetGroup(record.bgLevel, kFactoryLevel);
  SetGroup(record.bgGamma, kFactoryGamma);
  SetGroup(record.bgBlack, 0.0f);
  SetGroup(record.bgSaturation, kFactoryLevel);
  SetGroup(record.bgTestColor, kFactoryTestColor);
  record.fgMatteSource = kMatteNone;
  record.fgMatteInvert = 0;
  record.bgMatteSource = kMatteNone;
  record.bgMatteInvert = 0;
  record.matteOutEnable = 0;
  record.matteOutInvert = 0;
  record.matteOnly = 0;
  record.bgTestEnable = 0;
  // The colour and its dominant channel are stored as constants, not derived from each other, so
  // these four values have to agree. Going past ApplyBackingColor also means that gate2 keeps its
  // factory value here.
  record.backingRed = cv::kFactoryBackingRed;
  record.backingGreen = cv::kFactoryBackingGreen;
  record.backingBlue = cv::kFactoryBackingBlue;
  record.screenColor = cv::kFactoryScreenColor;
}

void CopyControlRecord(const CntrlRecord& src, CntrlRecord& dst) {
  // memcpy must not be given overlapping ranges, so copying a record onto itself ends here.
  if (&src == &dst) return;
  // Byte copies keep every value bit for bit (NaN payloads included).
  const auto* from = reinterpret_cast<const uint8_t*>(&src);
  auto* to = reinterpret_cast<uint8_t*>(&dst);
  std::memcpy(to, from, kLeadingBytes);
  // Moves 212 - 8 = 204 bytes and, by starting at 8, leaves the destination's own matteNormalizer
  // in place.
  std::memcpy(to + kCarriedStart, from + kCarriedStart, kCarriedEnd - kCarriedStart);
}

cv::RecordFieldTable CompositorFieldTable() {
  // The rows have static storage, so a pointer to them stays valid for the whole run; the row
  // count follows the array by itself when fields are added.
  return {kFields, static_cast<int>(sizeof kFields / sizeof kFields[0]), static_cast<uint32_t>(kRecordBytes)};
}

void ApplyBackingColor(CntrlRecord& record, int red, int green, int blue) {
  // Has to come first, because the test below reads the screenColor of the new sample, not that of
  // the previous one.
  cv::StoreBackingColor(record, red, green, blue);
  // Only an exact zero is replaced: 0.2 stays 0.2, and NaN compares unequal and stays too. The
  // change is not undone by a later pick, so going from green to blue leaves gate2 at 0.5.
  if (record.screenColor == kGreenScreen && record.gate2 == 0.0f) record.gate2 = kGreenBackingGate2;
}

}  // namespace corvaline
