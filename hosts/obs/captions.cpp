/*
 * Gathers the captions of the OBS filters into one list of locale keys and English texts. Part of
 * it is a fixed table; the rest is derived from the three effect kinds by walking their sliders,
 * switches, matte sources, fits and panels, so a field added there brings its caption along.
 * CaptionKey and PanelKey build the derived keys, and a lookup must build its key the same way to
 * find the entry.
 */
#include "hosts/obs/captions.h"

namespace obs_host {

// The %s and %d marks are filled in when a message is shown, so translations must keep their
// number and order: MatchDone takes one text, then six numbers.
const std::pair<const char*, const char*> kFixedCaptions[] = {
    {"KeyName", "Corvaline Key"},
    {"GrainName", "Veltrane"},
    {"ScreenName", "Tessamar"},
    {"BackingColor", "Backing Color"},
    {"PickBacking", "Pick Backing Color from Frame"},
    {"SampleGroup", "Sample Rectangle (0 x 0: the whole frame)"},
    {"SampleX", "Sample X"},
    {"SampleY", "Sample Y"},
    {"SampleWidth", "Sample Width"},
    {"SampleHeight", "Sample Height"},
    {"ResetPanel", "Reset %s"},
    {"PanelReset", "%s: every slider back to its factory value"},
    {"SwitchesGroup", "Switches and Mattes"},
    {"ControlFileGroup", "Control File"},
    {"ImportFile", "Control file to import"},
    {"Import", "Import Control File"},
    {"ExportFile", "Control file to export"},
    {"Export", "Export Control File"},
    {"BackgroundSource", "Background Source"},
    {"NoBackground", "(none: the key over transparent black)"},
    {"PlateFile", "Clean Plate (picture file)"},
    {"CapturePlate", "Capture clean plate"},
    {"MatteNone", "None"},
    {"MatteFgImage", "FG Image"},
    {"MatteBgImage", "BG Image"},
    {"Status", "Ready"},
    {"ImportDone", "Imported %s"},
    {"ImportFailed", "Cannot import %s: %s"},
    {"ExportDone", "Exported %s"},
    {"ExportFailed", "Cannot export %s: %s"},
    {"NoFrame", "No frame to sample: the source shows no picture"},
    {"MatchGroup", "FG to BG / BG to FG (samples from the Background Source)"},
    {"NoBackgroundSample", "FG to BG and BG to FG need a Background Source that shows a picture"},
    {"MatchDone", "%s on the samples FG %d, %d, %d and BG %d, %d, %d"},
    {"MatchUnchanged", "%s on the samples FG %d, %d, %d and BG %d, %d, %d: nothing changed"},
    {"Picked", "Backing colour %d, %d, %d"},
    {"FitDone", "%s on the sample %d, %d, %d"},
    {"FitUnchanged", "%s on the sample %d, %d, %d: nothing changed"},
    {"PlateCaptured", "Clean plate captured: %s"},
    {"PlateFailed", "Cannot save the clean plate %s: %s"},
};
// Computed here, where the array's size is known; the header declares the array without a bound.
const size_t kFixedCaptionCount = sizeof kFixedCaptions / sizeof kFixedCaptions[0];

std::string CaptionKey(const EffectKind& kind, const std::string& name) {
  return std::string(kind.recordKind) + "." + name;
}

// The index is the position in kind.panels, so Tessamar's first panel is "Tessamar.panel0". Moving
// or inserting a panel leaves existing translations attached to the wrong panels.
std::string PanelKey(const EffectKind& kind, size_t panel) { return CaptionKey(kind, "panel" + std::to_string(panel)); }

std::vector<std::pair<std::string, std::string>> AllCaptions() {
  std::vector<std::pair<std::string, std::string>> all;
  for (size_t i = 0; i < kFixedCaptionCount; ++i) all.emplace_back(kFixedCaptions[i].first, kFixedCaptions[i].second);
  // Sliders, switches, matte sources and fits of one kind share a prefix, so their names must
  // differ within the kind; "fit_black_matte" occurs in all three and is kept apart by the prefix.
  for (const EffectKind* kind : {&KeyKind(), &GrainKind(), &ScreenKind()}) {
    const cv::SliderTable table = kind->sliders();
    for (int i = 0; i < table.count; ++i)
      all.emplace_back(CaptionKey(*kind, table.rows[i].field), kind->caption(table.rows[i]));
    for (const SwitchField& s : kind->switches) all.emplace_back(CaptionKey(*kind, s.field), s.caption);
    for (const SwitchField& s : kind->matteSources) all.emplace_back(CaptionKey(*kind, s.field), s.caption);
    for (const SampleFit& f : kind->fits) all.emplace_back(CaptionKey(*kind, f.name), f.caption);
    for (size_t i = 0; i < kind->panels.size(); ++i) all.emplace_back(PanelKey(*kind, i), kind->panels[i].name);
  }
  // Match buttons belong to the key filter alone, so they are added once, outside the loop.
  for (const MatchButton& b : kMatchButtons) all.emplace_back(CaptionKey(KeyKind(), b.name), b.caption);
  return all;
}

}  // namespace obs_host
