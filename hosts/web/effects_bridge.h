// What the web setup page needs of each effect, apart from any window: its
// panels (names, slider rows, buttons, switches), its views and the images
// behind them, its preview render, its dropper rule and its sample-driven
// buttons. The sliders are the effect's own slider table; the render, the
// fits and the backing pick are the effect's core routines, called as the
// command-line renderer calls them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "effects/corvaline/fits.h"
#include "framework/black_matte_fit.h"
#include "framework/image.h"
#include "framework/slider_table.h"

namespace web {

enum class Button : uint8_t {
  kBackingColor,
  kBlackMatte,
  kIgnorePoints,
  kWhiteMatte,
  kFgToBg,
  kBgToFg,
  kScreenValues,
};
const char* ButtonId(Button b);       // "backing", "blackMatte", ...
const char* ButtonCaption(Button b);  // the dialog's caption
const char* ButtonHelp(Button b);     // a line on what it does, for the page's Help

// A check box or a list bound to an int16 field of the record.
struct SwitchDesc {
  const char* id;       // the record field's name
  const char* label;    // the dialog's caption
  uint16_t offset;      // of the int16 field
  std::vector<const char*> entries;  // a list's entries; empty for a check box
};

// Which image (counted as for views) a dropper click samples and into which
// set (true: foreground); image -1 when that view may not be sampled.
struct DropperChoice {
  int image;
  bool foreground;
};

struct PanelDesc {
  const char* name;
  std::vector<int> sliders;   // rows of the slider table, in row order
  std::vector<Button> buttons;
  std::vector<int> switches;  // indexes into EffectDesc::switches
  bool preferences = false;   // the panel of Save, Reset and the preview resolution
};

struct EffectDesc {
  const char* kind;     // "corvaline", "veltrane", "tessamar"
  const char* caption;  // the dialog's caption
  const char* extension;
  cv::SliderTable sliders;
  std::vector<PanelDesc> panels;
  std::vector<SwitchDesc> switches;
  int inputCount;  // 1 (Veltrane) or 2
  int outputCount;
  // Views: names in list order and the image each shows, counted over the
  // inputs then the render's outputs.
  std::vector<const char*> views;
  std::vector<int> viewImage;
  int renderedView;  // shown on opening with a known backing
  int matteImage;    // the image whose blue byte is the matte value, for the readout
  std::vector<Button> sampleButtons;     // enabled by a sample once a backing colour is known
  std::vector<Button> anySampleButtons;  // enabled by any sample
  int backingView;   // shown after Backing Color

  // The effect's own routines on a record of its kind (see the functions below).
  void (*setDefaults)(std::vector<uint8_t>& record);
  void (*applyBacking)(std::vector<uint8_t>& record, int red, int green, int blue);
  void (*render)(std::vector<uint8_t>& record, const std::vector<cv::Image>& inputs, std::vector<cv::Image>& outputs,
                 int zones);
  void (*renderDeep)(std::vector<uint8_t>& record, const std::vector<cv::DeepImage>& inputs,
                     std::vector<cv::DeepImage>& outputs, int zones);  // the same at 16 bits
  bool (*fit)(Button button, const std::string& panel, std::vector<uint8_t>& record, const int (&fg)[3],
              const int (&bg)[3], corvaline::CompositorFitReferences& fits);
  // The dropper's choice for a click on the image `shown` (counted as for views).
  DropperChoice (*dropper)(int shown, const std::vector<const cv::Image*>& images, int32_t x, int32_t y);
  void (*resetReference)(corvaline::CompositorFitReferences& fits, const cv::SliderRow& row);
};

const EffectDesc& EffectOfKind(const std::string& kind);  // throws std::invalid_argument

// The factory record of the effect.
std::vector<uint8_t> FactoryRecord(const EffectDesc& effect);

// The setup preview of one frame: `outputs` get outputCount images of the
// inputs' size. The record is copied (preparing a render rewrites derived
// fields); the same calls and switches as `corvaline composite|degrain|correct
// --preview`, so the bytes are the same.
void RenderPreview(const EffectDesc& effect, const std::vector<uint8_t>& record, const std::vector<cv::Image>& inputs,
                   std::vector<cv::Image>& outputs, int zones);
// The same at 16 bits, as `corvaline composite|degrain|correct --preview --depth 16`.
void RenderPreview(const EffectDesc& effect, const std::vector<uint8_t>& record,
                   const std::vector<cv::DeepImage>& inputs, std::vector<cv::DeepImage>& outputs, int zones);

// The dropper's rule for a click at image point (x, y) on view `view`.
DropperChoice DropperRule(const EffectDesc& effect, int view, const std::vector<const cv::Image*>& images, int32_t x,
                          int32_t y);
constexpr const char kDropperRefusedText[] = "Pixel selection must be\nfrom the Foreground or\nthe generated Matte.";

// The retained references of the fits, for every effect (the colour
// references are Corvaline's only; the others use the two Black Matte samples).
using FitState = corvaline::CompositorFitReferences;

// A sample-driven button on the record: true when the record changed. `panel`
// is the panel shown (FG to BG / BG to FG follow it). Backing Color is done by
// the session (it also resets the references and the record).
bool RunFit(const EffectDesc& effect, Button button, int panel, std::vector<uint8_t>& record, const int (&fg)[3],
            const int (&bg)[3], FitState& fits);

// The record part of Backing Color on a record of this effect.
void ApplyBacking(const EffectDesc& effect, std::vector<uint8_t>& record, int red, int green, int blue);

// A title click: the row's factory value, and the reference the row names
// back to its start.
void ClickTitle(const EffectDesc& effect, std::vector<uint8_t>& record, int row, FitState& fits);

// The titles the record's backing colour gives (Corvaline's two density rows
// follow the dominant channel); otherwise the row's own title.
std::string RowTitle(const EffectDesc& effect, const std::vector<uint8_t>& record, int row);

}  // namespace web
