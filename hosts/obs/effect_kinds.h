// The three effects as the OBS filters see them, apart from OBS itself: each
// one's record kind and control-file extension, its sliders (through the one
// slider mechanism), check boxes, matte sources and sample-driven fits, and
// its render routine on the effect's core.
//
// A filter holds the whole control record as its truth; the host's
// properties show the record (slider positions, switches, the backing
// colour) and a changed property goes through the plug-in's own setter, so a
// value means in OBS what it means in the dialog and in a control file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/black_matte_fit.h"
#include "framework/record_fields.h"
#include "framework/slider_table.h"

namespace obs_host {

// One int16 field shown as a check box or as a list ("None", "FG Image",
// "BG Image").
struct SwitchField {
  const char* field;
  const char* caption;
  uint16_t offset;
};

// A sample-driven fit: the sample is the truncated average colour (R, G, B)
// of a rectangle of the current frame. Returns false when nothing changed.
struct SampleFit {
  const char* name;     // property name of its button
  const char* caption;  // the dialog's caption of the button
  bool (*fit)(std::vector<uint8_t>& record, const int (&rgb)[3], cv::FitReferences& references);
};

// The pictures of one frame: RGBA, rows packed at width x 4 bytes, all of
// one size. `second` is the background (Corvaline Key; null: transparent
// black) or the clean plate (Tessamar; null: the frame passes unchanged).
struct FramePictures {
  const uint8_t* input;
  const uint8_t* second;
  uint8_t* output;
  int32_t width;
  int32_t height;
};

// A panel of the dialog's sliders: its name and its rows, `count` rows of
// the slider table from `first`. The filters show each as a group with a
// button that resets its rows as the dialog's title clicks do.
struct SliderPanel {
  const char* name;
  int first;
  int count;
};

struct EffectKind {
  const char* id;          // OBS source id
  const char* name;        // filter name shown by OBS
  const char* recordKind;  // "Corvaline", "Veltrane", "Tessamar"
  const char* extension;   // of its control files
  uint32_t recordSize;
  cv::RecordFieldTable (*fields)();
  cv::SliderTable (*sliders)();
  std::string (*caption)(const cv::SliderRow& row);
  void (*applyBacking)(std::vector<uint8_t>& record, int red, int green, int blue);
  std::vector<SwitchField> switches;
  std::vector<SwitchField> matteSources;
  std::vector<SampleFit> fits;
  std::vector<SliderPanel> panels;  // every slider in one panel, in table order
  // Runs the core on the frame with `zones` zones on the native zone pool.
  // `record` is the frame's own copy (the preparation rewrites derived fields).
  void (*render)(std::vector<uint8_t>& record, const FramePictures& pictures, int32_t zones);
  // The record a new filter starts from.
  std::vector<uint8_t> (*defaults)();
};

// "FG to BG" / "BG to FG" of Corvaline Key on one panel kind, with a
// foreground sample from the shot and a background sample from the
// background source. The six colour references are kept between presses
// (one set per filter) and start again after a backing-colour pick.
struct MatchReferences;
std::shared_ptr<MatchReferences> NewMatchReferences();
void ResetMatchReferences(MatchReferences& references);
enum class MatchSideKind { kForeground, kBackground };  // FG to BG adjusts the foreground
enum class MatchPanelKind { kLevel, kGamma, kBlack };
struct MatchButton {
  const char* name;     // property name of its button
  const char* caption;
  MatchSideKind side;
  MatchPanelKind panel;
};
extern const MatchButton kMatchButtons[6];
bool MatchPress(std::vector<uint8_t>& record, const MatchButton& button, const int (&fg)[3], const int (&bg)[3],
                MatchReferences& references);

// A title click on the row: its field gets the row's title-click (factory)
// value, and the retained reference sample the row names starts again (the
// Black Matte samples in `references`, Corvaline Key's colour references in
// `match`).
void ResetSliderRow(const EffectKind& kind, std::vector<uint8_t>& record, const cv::SliderRow& row,
                    cv::FitReferences& references, MatchReferences& match);

constexpr int kMatteSourceCount = 3;     // "None", "FG Image", "BG Image"
constexpr int32_t kMaxTypedPosition = 999;  // the number boxes take positions up to 999

const EffectKind& KeyKind();
const EffectKind& GrainKind();
const EffectKind& ScreenKind();

// The backing colour fields of a record (all three records end with them).
void BackingOf(const EffectKind& kind, const std::vector<uint8_t>& record, int (&rgb)[3]);

// The truncated average R, G, B of a rectangle of an RGBA frame (rows
// top-down at `stride` bytes); the rectangle is clipped to the frame, and an
// empty one (width or height 0 or less, or nothing left after clipping) is
// the whole frame.
void AverageRect(const uint8_t* pixels, int32_t width, int32_t height, size_t stride, int32_t x, int32_t y,
                 int32_t w, int32_t h, int (&rgb)[3]);

// Lowercase hexadecimal of the record's bytes, and back; false when the text
// is not exactly `size` bytes of hexadecimal.
std::string RecordToHex(const std::vector<uint8_t>& record);
bool RecordFromHex(const std::string& text, size_t size, std::vector<uint8_t>& record);

// Writes a control file through a temporary in the same folder, renamed into
// place when complete; on failure `error` says why and the target is as it was.
bool WriteControlFile(const std::string& path, const std::vector<uint8_t>& record, std::string& error);

}  // namespace obs_host
