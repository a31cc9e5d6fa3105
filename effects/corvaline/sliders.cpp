/*
 * Turns control numbers into rows of one slider table and lets the shared slider code act on the
 * record through those rows. The table is expanded at compile time from the record's field list,
 * and static asserts tie its order to slider numbers and float offsets. Setting, reading and label
 * clicks can therefore find a row by subtraction, while FindSliderRow uses the shared lookup
 * because it also takes number boxes. Nothing here keeps state between calls. Label texts and
 * captions come from separate constant tables, picked by backing colour and by field name.
 */
#include "effects/corvaline/sliders.h"

#include <cstring>

#include "framework/numeric.h"

namespace corvaline {

namespace {

using cv::kSliderCentre;
using cv::Nudge;

// The family's forms, as the field list names them: the shared ones and the
// compositor's own.
using cv::kDensityForm;
using cv::kGlossForm;
using cv::kOffsetForm;
using cv::kPlainForm;
// Each form pairs a setter {origin, step, base}, v = (p - origin) x step + base, with its inverse
// {base, 1/step, origin, nudge}; change both together. The 0.1 nudge keeps a product that rounds
// just under a whole position from truncating to the one below.
constexpr cv::SliderForm kPercentForm{{0, 0.01f, 0.0f}, {0.0f, 100.0f, 0.0f, Nudge::kTenth}};
// Position 60 stores (60 - 50) x 0.005 + 1 = 1.05, read back as trunc(0.05 x 200 + 50 + 0.1) = 60.
constexpr cv::SliderForm kLevelBalanceForm{{kSliderCentre, 0.005f, 1.0f}, {1.0f, 200.0f, 50.0f, Nudge::kTenth}};
constexpr cv::SliderForm kShadowNoiseForm{{0, 0.001f, 0.9f}, {0.9f, 1000.0f, 0.0f, Nudge::kTenth}};
constexpr cv::SliderForm kWhiteBalanceForm{{0, 0.008f, 0.6f}, {0.6f, 125.0f, 0.0f, Nudge::kTenth}};
// No nudge is needed: 4 and 0.25 are powers of two, so whole positions survive the round trip
// exactly (60 stores 40, and 40 x 0.25 + 50 = 60).
constexpr cv::SliderForm kGammaForm{{kSliderCentre, 4.0f, 0.0f}, {0.0f, 0.25f, 50.0f, Nudge::kNone}};
constexpr cv::SliderForm kLevelForm{{0, 0.0125f, 0.0f}, {0.0f, 80.0f, 0.0f, Nudge::kTenth}};
constexpr cv::SliderForm kTestColorForm{{0, 2.55f, 0.0f}, {0.0f, 100.0f / 255.0f, 0.0f, Nudge::kTenth}};

// The three rows of a group: its own channel of the reference, if any.
#define CORVALINE_GROUP_ROW(name, offset, factory, slider, title, suffix, channel, form, reference)              \
  {(slider), (slider) - kSliderToNumberBox, (slider) + kSliderToTitle, title, #name "." suffix,                  \
   (offset) + (channel) * sizeof(float), (form).setter, (form).converter, (factory), ReferenceReset::reference, \
   ReferenceReset::reference == ReferenceReset::kNone ? kAllReferenceChannels : int8_t(channel),               \
   cv::ReferenceStartValue(ReferenceReset::reference)},
// A group takes three consecutive slider numbers and three consecutive floats, both in red, green,
// blue order.
#define CORVALINE_GROUP_ROWS(type, name, offset, factory, slider, form, reference)                              \
  CORVALINE_GROUP_ROW(name, offset, factory, slider, "Red", "r", kRedChannel, form, reference)                  \
  CORVALINE_GROUP_ROW(name, offset, factory, (slider) + 1, "Green", "g", kGreenChannel, form, reference)        \
  CORVALINE_GROUP_ROW(name, offset, factory, (slider) + 2, "Blue", "b", kBlueChannel, form, reference)

}  // namespace

constexpr SliderRow kCompositorSliders[kSliderCount] = {
    CORVALINE_RECORD_FIELDS(CV_NOTHING, CV_NOTHING, CV_SLIDER_ROW, CORVALINE_GROUP_ROWS)};

namespace {

#undef CORVALINE_GROUP_ROWS
#undef CORVALINE_GROUP_ROW

// Row i is slider 146 + i and edits the i-th float from offset 8: the table
// and the record layout keep the same order.
constexpr bool RowsInRecordOrder() {
  // Row 3, for example, must be slider 149 at offset 8 + 3 x 4 = 20. A field list entry out of
  // order stops the build instead of making a slider edit its neighbour's float.
  for (int i = 0; i < kSliderCount; ++i) {
    if (kCompositorSliders[i].sliderId != kFirstSlider + i) return false;
    if (kCompositorSliders[i].offset != offsetof(CntrlRecord, matteDensity) + i * sizeof(float)) return false;
  }
  return true;
}
static_assert(RowsInRecordOrder(), "slider table out of step with the record");
// With 45 sliders the floats end at 8 + 45 x 4 = 188, where fgMatteSource has to begin.
static_assert(offsetof(CntrlRecord, matteDensity) + kSliderCount * sizeof(float) == offsetof(CntrlRecord, fgMatteSource),
              "every float from offset 8 has a slider");

// Entries pair up with kRelabelledControls by index: two density labels, then the two end labels
// of each of five sliders. The density names follow the density1 and density2 channels of
// kScreenRoles.
const char* const kRedScreenLabels[kRelabelledControlCount] = {
    "Blue Density", "Green Density", " \nRed", " \nCyan",  " \nRed",  " \nCyan",
    " \nRed",       " \nCyan",       " \nGreen", " \nRed", " \nBlue", " \nMagenta"};
const char* const kGreenScreenLabels[kRelabelledControlCount] = {
    "Red Density", "Blue Density", " \nGreen", " \nMagenta", " \nGreen", " \nMagenta",
    " \nGreen",    " \nMagenta",   " \nBlue",  " \nGreen",   " \nRed",   " \nYellow"};
const char* const kBlueScreenLabels[kRelabelledControlCount] = {
    "Red Density", "Green Density", " \nBlue", " \nYellow", " \nBlue", " \nYellow",
    " \nBlue",     " \nYellow",     " \nGreen", " \nBlue",  " \nRed",  " \nMagenta"};

}  // namespace

const SliderRow* FindSliderRow(int control) { return cv::FindSliderRow(CompositorSliderTable(), control); }

// Only slider numbers work here; a number box or label control falls outside the index range. The
// result is p in either case, so it does not tell whether anything was stored.
int16_t ApplySliderPosition(CntrlRecord& record, int slider, int16_t p) {
  const int index = slider - kFirstSlider;
  if (index >= 0 && index < kSliderCount) cv::ApplySliderPosition(record, kCompositorSliders[index], p);
  return p;
}

int32_t SliderPositionFor(const CntrlRecord& record, int slider) {
  const int index = slider - kFirstSlider;
  // 0 is also a genuine position, so the result alone cannot reveal a wrong control number.
  if (index < 0 || index >= kSliderCount) return 0;
  return cv::SliderPosition(record, kCompositorSliders[index]);
}

const SliderRow* ApplyLabelClick(CntrlRecord& record, int label) {
  const int index = label - kFirstLabel;
  if (index < 0 || index >= kSliderCount) return nullptr;
  cv::ClickSliderLabel(record, kCompositorSliders[index]);
  // Points into the constant table, so the row stays valid and the caller must not free it.
  return &kCompositorSliders[index];
}

// Takes the raw record value, which may name no screen colour; test for null before indexing the
// 12 texts.
const char* const* ScreenColorLabels(int16_t screenColor) {
  switch (screenColor) {
    case kRedScreen: return kRedScreenLabels;
    case kGreenScreen: return kGreenScreenLabels;
    case kBlueScreen: return kBlueScreenLabels;
    default: return nullptr;
  }
}

namespace {

struct CaptionEntry {
  const char* field;  // field, or group before the ".r"/".g"/".b"
  const char* caption;
};
constexpr CaptionEntry kCaptions[] = {
    {"matteDensity", "Matte Density"},
    {"blackGloss", "Black Gloss"},
    {"blackGloss2", "Black Gloss 2"},
    {"density1", "Red Density (Blue on a red backing)"},
    {"density2", "Green Density (Blue on a green backing)"},
    {"cleanUp", "Clean Up"},
    {"cleanUpBalance", "Clean Up Balance"},
    {"bgLevelBalance", "BG Level Balance"},
    {"shadowNoise", "Shadow Noise"},
    {"sizing", "Sizing"},
    {"screenRed", "Screen Red"},
    {"screenGreen", "Screen Green"},
    {"screenBlue", "Screen Blue"},
    {"whiteBalance", "White Balance"},
    {"grayBalance", "Gray Balance"},
    {"blackBalance", "Black Balance"},
    {"gate13", "Gate 1/3"},
    {"gate2", "Gate 2"},
    {"fgLevel", "FG Level"},
    {"fgGamma", "FG Gamma"},
    {"fgBlack", "FG Black"},
    {"fgSaturation", "FG Saturation"},
    {"bgLevel", "BG Level"},
    {"bgGamma", "BG Gamma"},
    {"bgBlack", "BG Black"},
    {"bgSaturation", "BG Saturation"},
    {"bgTestColor", "BG Test"},
};

}  // namespace

std::string SliderCaption(const std::string& field) {
  const size_t dot = field.find('.');
  // Without a dot, npos as the length keeps the whole name.
  const std::string base = field.substr(0, dot);
  for (const CaptionEntry& t : kCaptions) {
    // The whole base must match, so "blackGloss2" does not stop at "blackGloss".
    if (base != t.field) continue;
    if (dot == std::string::npos) return t.caption;
    const char channel = field[dot + 1];
    // "fgLevel.r" gives "FG Level" + " Red".
    return std::string(t.caption) + (channel == 'r' ? " Red" : channel == 'g' ? " Green" : " Blue");
  }
  return field;
}

}  // namespace corvaline
