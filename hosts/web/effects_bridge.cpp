/*
 * Describes three effects as EffectDesc tables of data and plain function pointers, so that
 * callers can drive any of them without knowing its record type. EffectOfKind builds the tables
 * once; the public functions at the end look up a view, panel or row in the table and call through
 * its pointers. A record travels as raw bytes and is cast to the effect's own struct only inside
 * that effect's routines, so a record must always be passed with the descriptor it was made for.
 * Previews size their outputs first, then hand raw pixel pointers to a job that runs over zones.
 */
#include "hosts/web/effects_bridge.h"

#include <cstring>
#include <memory>
#include <stdexcept>

#include "effects/corvaline/composite.h"
#include "tools/render/pipelines.h"
#include "effects/corvaline/record.h"
#include "effects/corvaline/sliders.h"
#include "effects/corvaline/tables.h"
#include "effects/tessamar/correct.h"
#include "effects/tessamar/parameters.h"
#include "effects/tessamar/record.h"
#include "effects/veltrane/filter.h"
#include "effects/veltrane/parameters.h"
#include "effects/veltrane/record.h"
#include "framework/frame.h"
#include "framework/zones.h"

namespace web {
namespace {

// Views the bytes as the effect's struct in place, so writes land in the caller's record. The
// vector must hold at least a whole Record and must not be resized while the reference is in use.
template <class Record>
Record& As(std::vector<uint8_t>& bytes) {
  return *reinterpret_cast<Record*>(bytes.data());
}

// Rows count + start of a run of consecutive sliders.
std::vector<int> Rows(int first, int count) {
  std::vector<int> rows;
  for (int i = 0; i < count; ++i) rows.push_back(first + i);
  return rows;
}

// Corvaline's slider constants start at kFirstSlider while panels list table rows from 0, so the
// constant equal to kFirstSlider gives row 0 and the next one row 1.
int CorvalineRow(int slider) { return slider - corvaline::kFirstSlider; }

const std::vector<const char*> kMatteSources = {"None", "FG Image", "BG Image"};

// Images, counted over the inputs then the outputs.
enum CorvalineImage { kCvFg, kCvBg, kCvComposite, kCvMatte };
// Veltrane has one input, so image 1 is out[0], 2 is out[1] and 3 is out[2]; the order must agree
// with the buffers set in RenderGrain.
enum VeltraneImage { kVtFg, kVtFiltered, kVtMatte, kVtArea };
// With two inputs the outputs begin at 2: kTmCorrected is out[0] and kTmCoverage is out[1], as
// RenderCorrect fills them.
enum TessamarImage { kTmFg, kTmRef, kTmCorrected, kTmCoverage };

// The engine state is built afresh for each run and points straight into the record's bytes, so
// the record has to stay in place until RunZones returns. `plugin` is handed on untyped, and
// `prepare` must cast it back to the type the caller passed.
void RunPasses(cv::PreparePasses prepare, void* plugin, std::vector<uint8_t>& record, int zones) {
  cv::EngineState state;
  state.zoneCount = zones;
  state.controls = record.data();
  cv::RunZones(state, prepare, plugin, cv::ZoneHostCalls{}, cv::NativeZonePlatform());
}

// Fits a typed pass function to the untyped callback RunPasses takes. Passes is a template
// argument because a plain function pointer has no room to carry it; Job must be the type RunJob
// was given.
template <class Job, int (*Passes)(const Job&, cv::ZonePass*)>
int PreparePrepared(void* plugin, cv::EngineState&, cv::ZonePass* passes) {
  return Passes(*static_cast<const Job*>(plugin), passes);
}

// A prepared job (Veltrane's, Tessamar's) run over the zones.
template <class Job, int (*Passes)(const Job&, cv::ZonePass*)>
void RunJob(const Job& job, std::vector<uint8_t>& record, int zones) {
  // The const is dropped only to pass through void*; PreparePrepared puts it back before the job
  // is used.
  RunPasses(PreparePrepared<Job, Passes>, const_cast<Job*>(&job), record, zones);
}

using cv::MakeOpaque;
using cv::SamplesOf;

using effects::Pipelines;

// The three preview renders, at either depth.
template <class I>
void RenderCompositor(std::vector<uint8_t>& record, const std::vector<I>& in, std::vector<I>& out, int zones) {
  // The run holds bare pixel pointers and takes its size from in[0] alone, so the background and
  // both outputs must already have that size.
  auto run = std::make_unique<typename Pipelines<I>::CompositorRun>();
  run->images.foreground = SamplesOf(in[0]).data();
  run->images.background = SamplesOf(in[1]).data();
  run->images.output = SamplesOf(out[0]).data();
  run->images.matte = SamplesOf(out[1]).data();
  run->images.width = in[0].width;
  run->images.height = in[0].height;
  run->mode = corvaline::CompositeMode::kPreview;
  RunPasses(Pipelines<I>::kPrepareCompositor, run.get(), record, zones);
  // Done after the zones have finished, since the passes write into the same pixels.
  MakeOpaque(out[0]);
  MakeOpaque(out[1]);
}

// Unlike the compositor, the job is made up front from the typed record, and the same record is
// then given to the engine as its controls. The job is a temporary that lives until RunJob
// returns, which covers the whole run.
template <class I>
void RenderGrain(std::vector<uint8_t>& record, const std::vector<I>& in, std::vector<I>& out, int zones) {
  using P = Pipelines<I>;
  typename P::GrainBuffers buffers;
  buffers.source = SamplesOf(in[0]).data();
  buffers.filtered = SamplesOf(out[0]).data();
  buffers.matte = SamplesOf(out[1]).data();
  buffers.filterArea = SamplesOf(out[2]).data();
  RunJob<typename P::GrainJob, veltrane::GrainPasses>(
      P::MakeGrainJob(As<veltrane::CntrlRecord>(record), veltrane::GrainMode::kPreview, buffers, in[0].width,
                      in[0].height),
      record, zones);
  for (I& image : out) MakeOpaque(image);
}

// Same course as RenderGrain, with a second input for the reference picture; in[0] alone gives the
// size, so in[1] must match it.
template <class I>
void RenderCorrect(std::vector<uint8_t>& record, const std::vector<I>& in, std::vector<I>& out, int zones) {
  using P = Pipelines<I>;
  typename P::CorrectBuffers buffers;
  buffers.foreground = SamplesOf(in[0]).data();
  buffers.reference = SamplesOf(in[1]).data();
  buffers.output = SamplesOf(out[0]).data();
  buffers.coverage = SamplesOf(out[1]).data();
  RunJob<typename P::CorrectJob, tessamar::CorrectPasses>(
      P::MakeCorrectJob(As<tessamar::CntrlRecord>(record), tessamar::CorrectMode::kPreview, buffers, in[0].width,
                        in[0].height),
      record, zones);
  MakeOpaque(out[1]);  // the corrected foreground keeps its fourth byte
}

// An effect's record routines on the record's bytes.
template <class Record, void (*Defaults)(Record&)>
void DefaultsOn(std::vector<uint8_t>& record) {
  // The routine is a template argument, so each instantiation is an ordinary function that fits
  // the setDefaults pointer while the cast to the record type stays in here.
  Defaults(As<Record>(record));
}
template <class Record, void (*Backing)(Record&, int32_t, int32_t, int32_t)>
void BackingOn(std::vector<uint8_t>& record, int red, int green, int blue) {
  Backing(As<Record>(record), red, green, blue);
}

// The panels every effect has the same way.
PanelDesc BlackMattePanel(std::vector<int> rows) {
  return {"Black Matte", std::move(rows), {Button::kBackingColor, Button::kBlackMatte, Button::kIgnorePoints}, {}};
}
// The fifth value sets `preferences`; the panel has no rows, buttons or switches of its own.
PanelDesc PreferencesPanel() { return {"Preferences", {}, {}, {}, true}; }

// Fills Corvaline's descriptor. Several fields refer to each other by position or by text: panels
// to switches by index, views to images by index, and the fit to panels by name, so a change to
// one list needs a look at the others.
EffectDesc MakeCorvaline() {
  using corvaline::CntrlRecord;
  namespace s = corvaline::slider;
  EffectDesc e;
  e.kind = "corvaline";
  e.caption = "CORVALINE Image Compositing 2.0.3  -  Multiprocessing support";
  e.extension = "orv";
  e.sliders = corvaline::CompositorSliderTable();
  // The panels below name these by position: External Matte takes 0 to 6 and BG Test takes 7.
  // Inserting an entry shifts those numbers.
  e.switches = {
      {"fgMatteSource", "FG Matte:", offsetof(CntrlRecord, fgMatteSource), kMatteSources},
      {"fgMatteInvert", "FG Invert", offsetof(CntrlRecord, fgMatteInvert), {}},
      {"bgMatteSource", "BG Matte:", offsetof(CntrlRecord, bgMatteSource), kMatteSources},
      {"bgMatteInvert", "BG Invert", offsetof(CntrlRecord, bgMatteInvert), {}},
      {"matteOutEnable", "Matte Out Enable", offsetof(CntrlRecord, matteOutEnable), {}},
      {"matteOutInvert", "Matte Out Invert", offsetof(CntrlRecord, matteOutInvert), {}},
      {"matteOnly", "Matte Only", offsetof(CntrlRecord, matteOnly), {}},
      {"bgTestEnable", "Test Enabled", offsetof(CntrlRecord, bgTestEnable), {}},
  };
  const std::vector<Button> match = {Button::kFgToBg, Button::kIgnorePoints};
  const std::vector<Button> matchBg = {Button::kBgToFg, Button::kIgnorePoints};
  // The FG and BG Level, Gamma and Black names are also keys: the fit compares them with kTargets,
  // and a name changed only here would make its match button do nothing.
  e.panels = {
      BlackMattePanel(Rows(CorvalineRow(s::matteDensity), 5)),
      {"White Matte", Rows(CorvalineRow(s::cleanUp), 5), {Button::kWhiteMatte, Button::kIgnorePoints}, {}},
      {"Screen", Rows(CorvalineRow(s::screenRed), 3), {}, {}},
      {"Flare", Rows(CorvalineRow(s::whiteBalance), 5), {}, {}},
      {"FG Level", Rows(CorvalineRow(s::fgLevel), 3), match, {}},
      {"FG Gamma", Rows(CorvalineRow(s::fgGamma), 3), match, {}},
      {"FG Black", Rows(CorvalineRow(s::fgBlack), 3), match, {}},
      {"FG Saturation", Rows(CorvalineRow(s::fgSaturation), 3), {}, {}},
      {"BG Level", Rows(CorvalineRow(s::bgLevel), 3), matchBg, {}},
      {"BG Gamma", Rows(CorvalineRow(s::bgGamma), 3), matchBg, {}},
      {"BG Black", Rows(CorvalineRow(s::bgBlack), 3), matchBg, {}},
      {"BG Saturation", Rows(CorvalineRow(s::bgSaturation), 3), {}, {}},
      {"BG Test", Rows(CorvalineRow(s::bgTestColor), 3), {}, {7}},
      {"External Matte", {}, {}, {0, 1, 2, 3, 4, 5, 6}},
      PreferencesPanel(),
  };
  e.inputCount = 2;
  e.outputCount = 2;
  e.views = {"Foreground", "Background", "Matte", "Composite"};
  // Runs parallel to `views`: view 2, Matte, shows image 3 (out[1]), and view 3, Composite, shows
  // image 2 (out[0]).
  e.viewImage = {kCvFg, kCvBg, kCvMatte, kCvComposite};
  e.renderedView = 3;
  e.matteImage = kCvMatte;
  e.sampleButtons = {Button::kBackingColor, Button::kBlackMatte, Button::kIgnorePoints,
                     Button::kWhiteMatte,   Button::kFgToBg,     Button::kBgToFg};
  // Black Matte, White Matte and the two match buttons are left out, so a sample alone does not
  // enable them before a backing colour is known.
  e.anySampleButtons = {Button::kBackingColor, Button::kIgnorePoints};
  e.backingView = 3;
  e.setDefaults = DefaultsOn<corvaline::CntrlRecord, corvaline::SetCompositorDefaults>;
  e.applyBacking = BackingOn<corvaline::CntrlRecord, corvaline::ApplyBackingColor>;
  e.render = RenderCompositor<cv::Image>;
  e.renderDeep = RenderCompositor<cv::DeepImage>;
  // The lambda captures nothing, which lets it convert to the plain function pointer in
  // EffectDesc. False means that no fit applied or that the fit itself reported no change.
  e.fit = [](Button button, const std::string& panel, std::vector<uint8_t>& record, const int (&fg)[3],
             const int (&bg)[3], FitState& fits) {
    auto& controls = As<CntrlRecord>(record);
    // The fits read the tables of the record as it is, as after the preview
    // render before the press (which also rewrites matteNormalizer).
    auto tables = std::make_unique<corvaline::CompositorTables>();
    corvaline::BuildCompositorTables(controls, *tables);
    const corvaline::ColorSample f{{fg[0], fg[1], fg[2]}}, b{{bg[0], bg[1], bg[2]}};
    // Black and White Matte use only the foreground sample and work whichever panel is shown; the
    // background sample matters to the colour match alone.
    if (button == Button::kBlackMatte) return corvaline::FitBlackMatte(controls, *tables, f, fits);
    if (button == Button::kWhiteMatte) return corvaline::FitWhiteMatte(controls, *tables, f);
    if (button != Button::kFgToBg && button != Button::kBgToFg) return false;
    // The panel shown decides the side and the kind, not the button.
    static const struct {
      const char* panel;
      corvaline::MatchSide side;
      corvaline::MatchPanel kind;
    } kTargets[] = {
        {"FG Level", corvaline::MatchSide::kForeground, corvaline::MatchPanel::kLevel},
        {"FG Gamma", corvaline::MatchSide::kForeground, corvaline::MatchPanel::kGamma},
        {"FG Black", corvaline::MatchSide::kForeground, corvaline::MatchPanel::kBlack},
        {"BG Level", corvaline::MatchSide::kBackground, corvaline::MatchPanel::kLevel},
        {"BG Gamma", corvaline::MatchSide::kBackground, corvaline::MatchPanel::kGamma},
        {"BG Black", corvaline::MatchSide::kBackground, corvaline::MatchPanel::kBlack},
    };
    // With FG Gamma shown, either match button gives kForeground and kGamma. The comparison is by
    // text, since `panel` is a std::string.
    for (const auto& t : kTargets)
      if (panel == t.panel) return corvaline::MatchColors(controls, *tables, t.side, t.kind, f, b, fits);
    return false;
  };
  // Picks the input to sample, never an output: a click on the matte reads the foreground at that
  // point. Only the Composite view has to look at pixels to decide.
  e.dropper = [](int shown, const std::vector<const cv::Image*>& images, int32_t x, int32_t y) -> DropperChoice {
    // Where the matte's red byte is below 100, a Composite click is foreground.
    constexpr int kForegroundMatteBelow = 100;
    if (shown == kCvFg || shown == kCvMatte) return {kCvFg, true};
    if (shown == kCvBg) return {kCvBg, false};
    // Reached for the Composite view, so `images` must hold a valid matte at index 3 and (x, y)
    // must lie inside it; at() checks the index but not the pointer.
    const cv::Image& matte = *images.at(kCvMatte);
    // The row is mirrored: in a matte 1080 high, y = 0 reads row 1079. A red byte of 99 picks the
    // foreground, 100 the background.
    if (matte.Red(x, matte.height - 1 - y) < kForegroundMatteBelow) return {kCvFg, true};
    return {kCvBg, false};
  };
  e.resetReference = corvaline::ResetFitReference;
  return e;
}

// Fills Veltrane's descriptor. Its slider constants serve as table rows directly, without the
// shift Corvaline needs, and `switches` stays empty because no panel here lists one.
EffectDesc MakeVeltrane() {
  EffectDesc e;
  e.kind = "veltrane";
  e.caption = "CORVALINE  Veltrane 2.0.3  -  Multprocessing support";
  e.extension = "vtr";
  e.sliders = veltrane::GrainSliderTable();
  e.panels = {
      BlackMattePanel({veltrane::slider::matteDensity, veltrane::slider::blackGloss}),
      {"Filter Area",
       {veltrane::slider::masterOffset, veltrane::slider::redOffset, veltrane::slider::greenOffset,
        veltrane::slider::blueOffset},
       {Button::kScreenValues, Button::kIgnorePoints}, {}},
      PreferencesPanel(),
  };
  e.inputCount = 1;
  e.outputCount = 3;
  e.views = {"Foreground", "Matte", "Filter Area", "Filtered Foreground"};
  // The filtered picture is the render's first output but the last view, so view 1 maps to image
  // 2, view 2 to image 3 and view 3 to image 1.
  e.viewImage = {kVtFg, kVtMatte, kVtArea, kVtFiltered};
  e.renderedView = 3;
  e.matteImage = kVtMatte;
  e.sampleButtons = {Button::kBackingColor, Button::kBlackMatte, Button::kIgnorePoints, Button::kScreenValues};
  e.anySampleButtons = {Button::kBackingColor, Button::kIgnorePoints, Button::kScreenValues};
  // View 1 is the matte, whereas the other two effects go to their rendered picture, view 3.
  e.backingView = 1;
  e.setDefaults = DefaultsOn<veltrane::CntrlRecord, veltrane::SetGrainDefaults>;
  e.applyBacking = BackingOn<veltrane::CntrlRecord, veltrane::ApplyBackingColor>;
  e.render = RenderGrain<cv::Image>;
  e.renderDeep = RenderGrain<cv::DeepImage>;
  // Works from the record and the foreground sample alone; the panel name and the background
  // sample are part of the shared signature and go unused.
  e.fit = [](Button button, const std::string&, std::vector<uint8_t>& record, const int (&fg)[3], const int (&)[3],
             FitState& fits) {
    auto& controls = As<veltrane::CntrlRecord>(record);
    if (button == Button::kBlackMatte) return veltrane::FitBlackMatte(controls, fg[0], fg[1], fg[2], fits);
    if (button == Button::kScreenValues) return veltrane::FitScreenValues(controls, fg[0], fg[1], fg[2]);
    return false;
  };
  // The filtered foreground is refused with image -1; the flag beside it then carries no meaning.
  e.dropper = [](int shown, const std::vector<const cv::Image*>&, int32_t, int32_t) -> DropperChoice {
    if (shown == kVtFg || shown == kVtMatte || shown == kVtArea) return {kVtFg, true};
    return {-1, true};
  };
  e.resetReference = [](FitState& fits, const cv::SliderRow& row) { cv::ResetMatteReference(fits, row); };
  return e;
}

// Fills Tessamar's descriptor. It takes two inputs like Corvaline, but its dropper samples only
// the foreground and Black Matte is its one fit.
EffectDesc MakeTessamar() {
  EffectDesc e;
  e.kind = "tessamar";
  e.caption = "CORVALINE  Tessamar 2.0.3  -  Multiprocessing support";
  e.extension = "tmr";
  e.sliders = tessamar::ScreenSliderTable();
  e.panels = {
      BlackMattePanel({tessamar::slider::matteDensity, tessamar::slider::blackGloss}),
      PreferencesPanel(),
  };
  e.inputCount = 2;
  e.outputCount = 2;
  e.views = {"Foreground", "Tessamar", "Matte", "Corrected Foreground"};
  e.viewImage = {kTmFg, kTmRef, kTmCoverage, kTmCorrected};
  e.renderedView = 3;
  e.matteImage = kTmCoverage;
  e.sampleButtons = {Button::kBackingColor, Button::kBlackMatte, Button::kIgnorePoints};
  e.anySampleButtons = {Button::kBackingColor, Button::kIgnorePoints};
  e.backingView = 3;
  e.setDefaults = DefaultsOn<tessamar::CntrlRecord, tessamar::SetScreenDefaults>;
  e.applyBacking = BackingOn<tessamar::CntrlRecord, tessamar::ApplyBackingColor>;
  e.render = RenderCorrect<cv::Image>;
  e.renderDeep = RenderCorrect<cv::DeepImage>;
  e.fit = [](Button button, const std::string&, std::vector<uint8_t>& record, const int (&fg)[3], const int (&)[3],
             FitState& fits) {
    // The other sample button it lists besides Black Matte and Backing Color is Ignore Data
    // Points, which changes no record, so false is the answer for it.
    if (button != Button::kBlackMatte) return false;
    return tessamar::FitBlackMatte(As<tessamar::CntrlRecord>(record), fg[0], fg[1], fg[2], fits);
  };
  // Both the reference view and the corrected result are refused; a click on the matte samples the
  // foreground beneath it.
  e.dropper = [](int shown, const std::vector<const cv::Image*>&, int32_t, int32_t) -> DropperChoice {
    if (shown == kTmFg || shown == kTmCoverage) return {kTmFg, true};
    return {-1, true};
  };
  e.resetReference = [](FitState& fits, const cv::SliderRow& row) { cv::ResetMatteReference(fits, row); };
  return e;
}

// Compares the text, as `kind` is a C string and == would compare addresses.
bool Is(const EffectDesc& e, const char* kind) { return std::strcmp(e.kind, kind) == 0; }

}  // namespace

// The switch has no default, so compilers that warn about unhandled enumerators can point out a
// new Button here; the empty string covers values outside the enum.
const char* ButtonId(Button b) {
  switch (b) {
    case Button::kBackingColor: return "backing";
    case Button::kBlackMatte: return "blackMatte";
    case Button::kIgnorePoints: return "ignore";
    case Button::kWhiteMatte: return "whiteMatte";
    case Button::kFgToBg: return "fgToBg";
    case Button::kBgToFg: return "bgToFg";
    case Button::kScreenValues: return "screenValues";
  }
  return "";
}

const char* ButtonCaption(Button b) {
  switch (b) {
    case Button::kBackingColor: return "Backing Color";
    case Button::kBlackMatte: return "Black Matte";
    case Button::kIgnorePoints: return "Ignore Data Points";
    case Button::kWhiteMatte: return "White Matte";
    case Button::kFgToBg: return "FG to BG";
    case Button::kBgToFg: return "BG to FG";
    case Button::kScreenValues: return "Screen Values";
  }
  return "";
}

// The two match buttons share one text because the panel shown, not the button, decides what they
// do.
const char* ButtonHelp(Button b) {
  switch (b) {
    case Button::kBackingColor:
      return "the sample becomes the backing colour; every other setting returns to the user preferences";
    case Button::kBlackMatte: return "Matte Density and Black Gloss from a sample of a dark edge of the subject";
    case Button::kIgnorePoints: return "forgets the held samples; nothing else changes";
    case Button::kWhiteMatte: return "Clean Up (and Clean Up Balance 50) from a sample of the backing";
    case Button::kFgToBg:
    case Button::kBgToFg:
      return "matches the foreground and background samples on the panel shown (Level, Gamma or Black)";
    case Button::kScreenValues: return "raises the four offsets so that the sampled backing falls inside the filter area";
  }
  return "";
}

// The descriptors are built on the first call, all three together whatever `kind` asks for, and
// C++ makes that initialisation thread-safe. The references stay valid until the program shuts
// down, so callers may keep them.
const EffectDesc& EffectOfKind(const std::string& kind) {
  static const EffectDesc corvalineDesc = MakeCorvaline();
  static const EffectDesc veltraneDesc = MakeVeltrane();
  static const EffectDesc tessamarDesc = MakeTessamar();
  if (kind == "corvaline") return corvalineDesc;
  if (kind == "veltrane") return veltraneDesc;
  if (kind == "tessamar") return tessamarDesc;
  throw std::invalid_argument("unknown record kind '" + kind + "'");
}

// Zeroed before the defaults are applied, so any byte the effect's routine does not set is 0 and
// two factory records compare equal there.
std::vector<uint8_t> FactoryRecord(const EffectDesc& e) {
  std::vector<uint8_t> record(e.sliders.recordSize, 0);
  e.setDefaults(record);
  return record;
}

namespace {
// Common part of both depths: sizes the outputs, copies the record and calls the render. `render`
// is passed apart from `e` because the pointer's type depends on the image type.
template <class I>
void RenderPreviewOf(void (*render)(std::vector<uint8_t>&, const std::vector<I>&, std::vector<I>&, int),
                     const EffectDesc& e, const std::vector<uint8_t>& controls, const std::vector<I>& in,
                     std::vector<I>& out, int zones) {
  // at() throws std::out_of_range when there are no inputs. The first input sets the size for all
  // outputs.
  const int32_t w = in.at(0).width, h = in.at(0).height;
  out.resize(size_t(e.outputCount));
  // Images already of the right size keep their memory and are cleared, so repeated previews into
  // the same vector leave nothing of the last frame behind.
  for (I& image : out) {
    if (image.width != w || image.height != h) image = I(w, h);
    else std::fill(SamplesOf(image).begin(), SamplesOf(image).end(), 0);
  }
  // The render gets the copy, so fields it rewrites do not reach the caller's record.
  std::vector<uint8_t> record = controls;
  render(record, in, out, zones);
}
}  // namespace

void RenderPreview(const EffectDesc& e, const std::vector<uint8_t>& controls, const std::vector<cv::Image>& in,
                   std::vector<cv::Image>& out, int zones) {
  RenderPreviewOf(e.render, e, controls, in, out, zones);
}

void RenderPreview(const EffectDesc& e, const std::vector<uint8_t>& controls, const std::vector<cv::DeepImage>& in,
                   std::vector<cv::DeepImage>& out, int zones) {
  RenderPreviewOf(e.renderDeep, e, controls, in, out, zones);
}

// Turns the view into an image index before asking the effect: Corvaline's view 2 becomes image 3,
// the matte, and the answer is image 0 as a foreground sample. A view outside the list is refused
// like one that may not be sampled.
DropperChoice DropperRule(const EffectDesc& e, int view, const std::vector<const cv::Image*>& images, int32_t x,
                          int32_t y) {
  if (view < 0 || view >= int(e.views.size())) return {-1, true};
  return e.dropper(e.viewImage[size_t(view)], images, x, y);
}

void ApplyBacking(const EffectDesc& e, std::vector<uint8_t>& record, int red, int green, int blue) {
  e.applyBacking(record, red, green, blue);
}

// The panel index becomes its name, which the effect's fit compares. An index out of range gives
// an empty name, which matches no target, so the colour match returns false while Black and White
// Matte still run.
bool RunFit(const EffectDesc& e, Button button, int panel, std::vector<uint8_t>& record, const int (&fg)[3],
            const int (&bg)[3], FitState& fits) {
  const std::string name = panel >= 0 && panel < int(e.panels.size()) ? e.panels[size_t(panel)].name : "";
  return e.fit(button, name, record, fg, bg, fits);
}

// Changes both the record and the fit state, so that a later fit does not go on from a reference
// belonging to the value just replaced. A row outside the table is ignored.
void ClickTitle(const EffectDesc& e, std::vector<uint8_t>& record, int row, FitState& fits) {
  if (row < 0 || row >= e.sliders.count) return;
  const cv::SliderRow& r = e.sliders.rows[row];
  cv::ClickSliderLabel(record.data(), r);
  e.resetReference(fits, r);
}

// `row` is used as an index directly, so callers must pass one from the slider table.
std::string RowTitle(const EffectDesc& e, const std::vector<uint8_t>& record, int row) {
  const cv::SliderRow& r = e.sliders.rows[row];
  // Has to come before the cast, since the other effects' records have a different layout. When
  // ScreenColorLabels gives null, both density rows keep the label from the table.
  if (Is(e, "corvaline")) {
    const int16_t screen = reinterpret_cast<const corvaline::CntrlRecord*>(record.data())->screenColor;
    const char* const* texts = corvaline::ScreenColorLabels(screen);
    if (texts && r.labelId == corvaline::kRelabelledControls[0]) return texts[0];
    if (texts && r.labelId == corvaline::kRelabelledControls[1]) return texts[1];
  }
  return r.label;
}

}  // namespace web
