// The frei0r host layer: the three plug-ins as frei0r effects for MLT (melt,
// Kdenlive, Shotcut) and ffmpeg's frei0r filter, on the same cores as the
// Windows plug-ins and the `corvaline` renderer.
//
// A service is one frei0r plug-in (.so): its parameters, its control-record
// kind and its render routine. An instance keeps one record base (a control
// record carried in the project as text, else a control file the user
// names, else the factory record; the factory record, with a marker on the
// frames, when the one named cannot be read) and the parameters the host
// set explicitly; before every frame it builds the frame's record as
//   base -> backing colour -> sliders, switches and matte sources
// so explicit parameters override the control file's fields, in the order
// the `corvaline` renderer applies --controls, --backing and --set. A
// parameter at its "not given" value leaves the field as the base has it:
// a negative double or bool, a black backing colour (which keys nothing), a
// double that is not a number (a broken keyframe). Editors that always set
// every parameter (Kdenlive) use these values as their defaults, so that a
// control file applies until the user moves a control.
//
// Frames: MLT and ffmpeg hand RGBA frames, rows top-down. The cores read and
// write that order directly (cv::ChannelOrder::kRgba); none of the three
// pipelines depends on the row direction, so no frame is converted or copied.
//
// Threads: the host calls an instance from one thread at a time, except that
// MLT's stripe mode (threads=0 on the service) calls update on one instance
// from several threads at once, each with a band of rows. Update therefore
// only reads the instance (its record base and parameters are written by
// set_param_value, which MLT calls before it starts the stripes); each call
// builds its own record, tables and jobs. Inside one call the adapter splits
// the frame into zones and runs them on all processors, as the Windows
// plug-ins do. No state is shared between instances.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "framework/record_fields.h"
#include "hosts/frei0r/sliders.h"

namespace frei0r_host {

enum class ParamKind : uint8_t {
  kControlFile,   // string: path of a control file (.orv, .vtr, .tmr)
  kBackingColor,  // colour: the backing colour, through the plug-in's dominant-channel rule
  kSlider,        // double 0..1: slider position 0..100 (x 100, rounded), through the plug-in's setter
  kSwitch,        // bool: an int16 switch field, 0 or 1
  kMatteSource,   // double 0, 0.5, 1: the entries "None", "FG Image", "BG Image"
  kPlateFile,     // string: an image file holding the clean plate
  kControlRecord, // string: a control file's bytes as hexadecimal text, carried in the project
};

struct Param {
  std::string name;         // frei0r parameter name: the record field's name where there is one
  std::string label;        // the dialog's caption of the control
  std::string explanation;  // frei0r explanation
  ParamKind kind;
  std::string panel;    // the dialog's panel that shows the control; empty: above the panels (files, colour)
  int slider = -1;      // kSlider: entry of Service::sliders
  uint16_t offset = 0;  // kSwitch, kMatteSource: byte offset of the int16 field
};

// One frame or one stripe of rows, RGBA, rows packed at width x 4 bytes.
struct Frames {
  const uint8_t* in1;  // filter input; mixer: the lower track (background / clean plate)
  const uint8_t* in2;  // mixer: the upper track (the shot); null for filters
  uint8_t* out;
  int32_t width;
  int32_t height;
};

class Instance;

struct Service {
  std::string id;    // base name of the .so file: MLT's service "frei0r.<id>"
  std::string name;  // frei0r plug-in name
  std::string explanation;
  int type;                // F0R_PLUGIN_TYPE_FILTER or F0R_PLUGIN_TYPE_MIXER2
  std::string recordKind;  // "Corvaline", "Veltrane", "Tessamar"
  std::string extension;   // of its control files: "orv", "vtr", "tmr"
  uint32_t recordSize;
  void (*setDefaults)(uint8_t* record);
  cv::RecordFieldTable (*fields)();
  void (*applyBacking)(uint8_t* record, int red, int green, int blue);
  // Service defaults laid over the record base (a control file's or the
  // factory record) before the explicit parameters; may be null.
  void (*adjustBase)(uint8_t* record);
  void (*render)(const Instance& instance, uint8_t* record, const Frames& frames);
  // True when a row's result depends on other rows (Veltrane's 5 x 5 boxes):
  // MLT's stripes then change the result near the stripe edges.
  bool readsNeighbourRows;
  // True when the render needs a zero frame of the instance's size (the key
  // filter's background).
  bool blankBackground;
  std::vector<SliderParam> sliders;
  std::vector<Param> params;
};

// The five services by id, or null.
const Service* ServiceNamed(const std::string& id);
const std::vector<const Service*>& AllServices();

class Instance {
 public:
  Instance(const Service& service, int32_t width, int32_t height);

  void SetParam(const void* value, int index);
  void GetParam(void* value, int index) const;
  void Update(const uint8_t* in1, const uint8_t* in2, uint8_t* out) const;
  // After an update failed (an exception): the shot (or the only input)
  // passes unchanged, and the first failure of the instance is said on
  // stderr. Never throws.
  void PassAfterFailure(const uint8_t* in1, const uint8_t* in2, uint8_t* out, const char* what) const noexcept;

  const Service& service() const { return service_; }
  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  // The frame's record: base, backing colour, then the explicit parameters.
  std::vector<uint8_t> FrameRecord() const;
  // True when the record base named (a control file or a control record)
  // could not be read: the frames render the factory record and carry a
  // marker, so the failure shows in the picture as well as on stderr.
  bool baseUnreadable() const;
  // The clean plate (RGBA, top-down, the instance's size), or null.
  const uint8_t* plate() const { return plate_.empty() ? nullptr : plate_.data(); }
  // A zero frame of the instance's size (the key filter's background).
  const uint8_t* blank() const { return blank_.data(); }
  // Zones of one update: one per processor, at most one per row.
  int32_t zoneCount() const;

 private:
  void LoadControlFile(const std::string& path);
  void LoadControlRecord(const std::string& text);
  void LoadPlate(const std::string& path);
  void Warn(const std::string& message) const;
  const std::vector<uint8_t>& Base() const;

  // A record base from one source (the control file or the control record):
  // its text, the record it gave, and whether it failed.
  struct BaseSource {
    std::string text;
    std::vector<uint8_t> record;
    bool failed = false;
  };

  const Service& service_;
  int32_t width_;
  int32_t height_;
  std::vector<uint8_t> factory_;
  BaseSource controlFile_;
  BaseSource controlRecord_;
  std::string plateFile_;
  std::vector<uint8_t> plate_;
  std::vector<uint8_t> blank_;
  std::vector<std::optional<double>> values_;  // explicit doubles and bools, by parameter index
  std::optional<int> backing_[3];
  mutable std::atomic<int> updatesInFlight_{0};
  mutable std::atomic<bool> stripesReported_{false};
  mutable std::atomic<bool> failureReported_{false};
};

}  // namespace frei0r_host
