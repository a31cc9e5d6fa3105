// The five frei0r services: Corvaline as a transition (mixer2) and as a key
// filter, Veltrane as a filter, Tessamar as a transition and as a filter with
// the clean plate from an image file. Each one's parameters and its render
// routine on the plug-in's core.
#include <frei0r.h>

#include <memory>

#include "effects/corvaline/composite.h"
#include "effects/corvaline/record.h"
#include "framework/zones.h"
#include "hosts/frei0r/adapter.h"
#include "effects/veltrane/filter.h"
#include "effects/veltrane/parameters.h"
#include "effects/veltrane/record.h"
#include "effects/tessamar/correct.h"
#include "effects/tessamar/parameters.h"
#include "effects/tessamar/record.h"

namespace frei0r_host {

namespace {

constexpr cv::ChannelOrder kHostOrder = cv::ChannelOrder::kRgba;

// ---- Corvaline ---------------------------------------------------------------

void CompositorDefaults(uint8_t* record) {
  // The adapter passes records as plain bytes, so each wrapper of this kind casts to its own
  // plug-in's type. The buffer must hold a whole CntrlRecord of that plug-in; no size is checked
  // here.
  corvaline::SetCompositorDefaults(*reinterpret_cast<corvaline::CntrlRecord*>(record));
}
void CompositorBacking(uint8_t* record, int red, int green, int blue) {
  corvaline::ApplyBackingColor(*reinterpret_cast<corvaline::CntrlRecord*>(record), red, green, blue);
}

// Shared by the transition and the key filter, which differ only in the pictures they pass. All
// three pictures are taken to be f.width by f.height.
void Composite(const uint8_t* foreground, const uint8_t* background, uint8_t* record, const Frames& f,
               int32_t zoneCount) {
  // Freed when this function returns, so the zones must have finished with the run by the time
  // RunZonesNatively comes back.
  auto run = std::make_unique<corvaline::CompositorRun>();
  run->images.foreground = foreground;
  run->images.background = background;
  run->images.output = f.out;
  run->images.width = f.width;
  run->images.height = f.height;
  run->images.order = kHostOrder;
  run->mode = corvaline::CompositeMode::kRender;
  cv::RunZonesNatively(corvaline::PrepareCompositorPasses, run.get(), record, zoneCount);
}

// Transition: the shot on the upper track keyed over the lower track.
void RenderCompositeTransition(const Instance& instance, uint8_t* record, const Frames& f) {
  // The inputs are crossed over: Composite takes the foreground first, and the upper track is in2.
  // The other way round, the lower track would be keyed over the shot.
  Composite(f.in2, f.in1, record, f, instance.zoneCount());
}

// Filter: the shot keyed over a zero frame (black, fourth byte 0).
void RenderKey(const Instance& instance, uint8_t* record, const Frames& f) {
  // The instance's blank frame stands in for the second input, so it must cover the same width and
  // height as the shot.
  Composite(f.in1, instance.blank(), record, f, instance.zoneCount());
}

// The key filter writes its matte into the alpha byte as the shot's opacity
// (255 where the shot is solid), the way MLT and editors read alpha, unless
// the parameters say otherwise.
void KeyBase(uint8_t* record) {
  // Only the key service passes this as its adjustBase, so the transition keeps what
  // CompositorDefaults sets in both fields.
  auto& r = *reinterpret_cast<corvaline::CntrlRecord*>(record);
  r.matteOutEnable = 1;
  r.matteOutInvert = 1;
}

// ---- Veltrane ----------------------------------------------------------------

void GrainDefaults(uint8_t* record) { veltrane::SetGrainDefaults(*reinterpret_cast<veltrane::CntrlRecord*>(record)); }
void GrainBacking(uint8_t* record, int red, int green, int blue) {
  veltrane::ApplyBackingColor(*reinterpret_cast<veltrane::CntrlRecord*>(record), red, green, blue);
}

void RenderGrain(const Instance& instance, uint8_t* record, const Frames& f) {
  veltrane::GrainBuffers buffers;
  buffers.source = f.in1;
  buffers.destination = f.out;
  buffers.order = kHostOrder;
  const veltrane::GrainJob job = veltrane::MakeGrainJob(*reinterpret_cast<const veltrane::CntrlRecord*>(record),
                                                        veltrane::GrainMode::kRender, buffers, f.width, f.height);
  // The job lives on this stack frame and is const: the passes may only read it through the cast
  // pointer, and must be done with it before the call returns.
  cv::RunZonesNatively(cv::PreparedJobPasses<veltrane::GrainJob, veltrane::GrainPasses>,
                       const_cast<veltrane::GrainJob*>(&job), record, instance.zoneCount());
}

// ---- Tessamar ----------------------------------------------------------------

void ScreenDefaults(uint8_t* record) { tessamar::SetScreenDefaults(*reinterpret_cast<tessamar::CntrlRecord*>(record)); }
void ScreenBacking(uint8_t* record, int red, int green, int blue) {
  tessamar::ApplyBackingColor(*reinterpret_cast<tessamar::CntrlRecord*>(record), red, green, blue);
}

void Correct(const uint8_t* foreground, const uint8_t* reference, uint8_t* record, const Frames& f, int32_t zoneCount) {
  tessamar::CorrectBuffers buffers;
  buffers.foreground = foreground;
  buffers.reference = reference;  // null: the shot passes unchanged
  buffers.output = f.out;
  buffers.order = kHostOrder;
  // Made from raw buffer pointers, so the pictures behind them have to stay valid until the zones
  // below are done.
  const tessamar::CorrectJob job = tessamar::MakeCorrectJob(*reinterpret_cast<const tessamar::CntrlRecord*>(record),
                                                            tessamar::CorrectMode::kRender, buffers, f.width, f.height);
  cv::RunZonesNatively(cv::PreparedJobPasses<tessamar::CorrectJob, tessamar::CorrectPasses>,
                       const_cast<tessamar::CorrectJob*>(&job), record, zoneCount);
}

// Transition: the shot on the upper track, the clean plate on the lower one.
void RenderCorrectTransition(const Instance& instance, uint8_t* record, const Frames& f) {
  Correct(f.in2, f.in1, record, f, instance.zoneCount());
}

// Filter: the clean plate from the image file.
void RenderCorrectPlate(const Instance& instance, uint8_t* record, const Frames& f) {
  // A null plate goes through as a null reference, and the shot then passes unchanged.
  Correct(f.in1, instance.plate(), record, f, instance.zoneCount());
}

// ---- Parameters --------------------------------------------------------------

uint16_t FieldOffset(cv::RecordFieldTable (*fields)(), const char* name) {
  // A name that is not in the table yields 0, which is also the offset of a field at the start of
  // the record, so callers must spell names exactly as the table does.
  const cv::RecordField* field = cv::FindField(fields(), name);
  return field ? field->offset : 0;
}

// Has to run before the other Add functions: it puts controlFile at index 0 and backingColor at
// index 1, and the plate service later inserts between the two.
void AddCommon(Service& s) {
  s.params.push_back({"controlFile", "Control file",
                      "Control file (." + s.extension + ") saved by the " + s.recordKind +
                          " dialog or `corvaline record`: the settings the other parameters override",
                      ParamKind::kControlFile, ""});
  s.params.push_back({"backingColor", "Backing Color", "Backing colour; its dominant channel decides the screen colour",
                      ParamKind::kBackingColor, ""});
}

// Last, so that every other parameter keeps its index (ffmpeg's
// filter_params and MLT projects that name parameters by index).
void AddControlRecord(Service& s) {
  s.params.push_back({"controlRecord", "Control record",
                      "The bytes of a control file (." + s.extension +
                          ") as hexadecimal text, carried in the project in place of the file; wins over controlFile",
                      ParamKind::kControlRecord, ""});
}

void AddSliders(Service& s) {
  for (size_t i = 0; i < s.sliders.size(); ++i) {
    const SliderParam& slider = s.sliders[i];
    Param p{slider.field, slider.label,
            slider.label + ": the dialog's slider position 0..100 as 0..1 (above 1: typed positions up to 999)",
            ParamKind::kSlider, slider.panel};
    // Index into s.sliders, not into s.params: with the two common parameters in front, slider 0
    // is parameter 2. Inserting a parameter later changes the second number but not the first.
    p.slider = static_cast<int>(i);
    s.params.push_back(p);
  }
}

void AddSwitch(Service& s, const char* field, const char* label, const char* panel) {
  Param p{field, label, std::string(label) + " (check box)", ParamKind::kSwitch, panel};
  // Found by name in s.fields, so the service's field table must be set before any switch is
  // added.
  p.offset = FieldOffset(s.fields, field);
  s.params.push_back(p);
}

void AddMatteSource(Service& s, const char* field, const char* label) {
  // The label brings its own colon: "FG Matte:" gives "FG Matte: 0 None, 0.5 FG Image, 1 BG
  // Image".
  Param p{field, label, std::string(label) + " 0 None, 0.5 FG Image, 1 BG Image", ParamKind::kMatteSource,
          "External Matte"};
  p.offset = FieldOffset(s.fields, field);
  s.params.push_back(p);
}

Service CompositorService(const char* id, const char* name, int type, const char* explanation,
                          void (*render)(const Instance&, uint8_t*, const Frames&), void (*adjustBase)(uint8_t*)) {
  // The values are positional and must follow the member order of Service. The second flag is true
  // exactly when adjustBase is given, and the parameter list starts empty for the Add calls to
  // fill.
  Service s{id,
            name,
            explanation,
            type,
            "Corvaline",
            "orv",
            corvaline::kRecordBytes,
            CompositorDefaults,
            corvaline::CompositorFieldTable,
            CompositorBacking,
            adjustBase,
            render,
            false,
            adjustBase != nullptr,
            CompositorSliders(),
            {}};
  // The order of these calls fixes the parameter indexes. With n sliders, fgMatteSource is at n +
  // 2, bgTestEnable at n + 9 and controlRecord at n + 10; a parameter added in between shifts
  // those after it.
  AddCommon(s);
  AddSliders(s);
  AddMatteSource(s, "fgMatteSource", "FG Matte:");
  AddSwitch(s, "fgMatteInvert", "FG Invert", "External Matte");
  AddMatteSource(s, "bgMatteSource", "BG Matte:");
  AddSwitch(s, "bgMatteInvert", "BG Invert", "External Matte");
  AddSwitch(s, "matteOutEnable", "Matte Out Enable", "External Matte");
  AddSwitch(s, "matteOutInvert", "Matte Out Invert", "External Matte");
  AddSwitch(s, "matteOnly", "Matte Only", "External Matte");
  AddSwitch(s, "bgTestEnable", "Test Enabled", "BG Test");
  AddControlRecord(s);
  return s;
}

Service GrainService() {
  Service s{"veltrane",
            "Veltrane",
            "Grain reduction in the backing of a blue, green or red screen shot",
            F0R_PLUGIN_TYPE_FILTER,
            "Veltrane",
            "vtr",
            veltrane::kRecordBytes,
            GrainDefaults,
            veltrane::GrainFieldTable,
            GrainBacking,
            nullptr,
            RenderGrain,
            true,
            false,
            GrainSliders(),
            {}};
  AddCommon(s);
  AddSliders(s);
  AddControlRecord(s);
  return s;
}

Service ScreenService(const char* id, int type, const char* explanation,
                      void (*render)(const Instance&, uint8_t*, const Frames&)) {
  Service s{id,
            "Tessamar",
            explanation,
            type,
            "Tessamar",
            "tmr",
            tessamar::kRecordBytes,
            ScreenDefaults,
            tessamar::ScreenFieldTable,
            ScreenBacking,
            nullptr,
            render,
            false,
            false,
            ScreenSliders(),
            {}};
  AddCommon(s);
  AddSliders(s);
  AddControlRecord(s);
  return s;
}

}  // namespace

// The services are function-local statics, built on the first call and kept until the program
// ends, so callers can hold the pointers without owning them.
const std::vector<const Service*>& AllServices() {
  static const Service corvaline = CompositorService(
      "corvaline", "Corvaline", F0R_PLUGIN_TYPE_MIXER2,
      "Blue, green and red screen compositor: the shot (upper track) keyed over the background (lower track)",
      RenderCompositeTransition, nullptr);
  static const Service key = CompositorService(
      "corvaline_key", "Corvaline Key", F0R_PLUGIN_TYPE_FILTER,
      "Blue, green and red screen key: the shot with the backing removed, its opacity in the alpha channel", RenderKey,
      KeyBase);
  static const Service veltrane = GrainService();
  static const Service tessamar =
      ScreenService("tessamar", F0R_PLUGIN_TYPE_MIXER2,
                    "Uneven backing corrector: the shot (upper track) evened out against a clean plate (lower track)",
                    RenderCorrectTransition);
  // Built in a lambda so that the service can still be changed before it becomes const.
  static const Service plate = [] {
    Service s = ScreenService("tessamar_plate", F0R_PLUGIN_TYPE_FILTER,
                              "Uneven backing corrector with the clean plate from an image file", RenderCorrectPlate);
    s.name = "Tessamar Plate";
    // Lands between controlFile and backingColor. With Tessamar's two sliders the indexes run
    // controlFile 0, plateFile 1, backingColor 2, sliders 3 and 4, controlRecord 5.
    s.params.insert(
        s.params.begin() + 1,
        Param{"plateFile", "Clean plate", "Image file of the bare backing, the frames' size", ParamKind::kPlateFile, ""});
    return s;
  }();
  static const std::vector<const Service*> all = {&corvaline, &key, &veltrane, &tessamar, &plate};
  return all;
}

// Exact, case-sensitive match; an unknown id gives null, which the caller has to handle.
const Service* ServiceNamed(const std::string& id) {
  for (const Service* s : AllServices())
    if (s->id == id) return s;
  return nullptr;
}

}  // namespace frei0r_host
