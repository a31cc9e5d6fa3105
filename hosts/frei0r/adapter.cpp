#include "hosts/frei0r/adapter.h"

#include <OpenImageIO/imageio.h>
#include <frei0r.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

#include "framework/frame.h"
#include "framework/numeric.h"
#include "framework/record_file.h"

namespace frei0r_host {

namespace {

constexpr double kPositionsPerUnit = 100.0;  // a double 0..1 spans the slider's 0..100
constexpr long kMaxTypedPosition = 999;      // the number boxes take typed positions up to 999
constexpr int kMatteSourceEntries = 3;       // "None", "FG Image", "BG Image"
constexpr double kColorScale = 255.0;
constexpr long kMaxChannel = 255;

long RoundedClamped(double v, long low, long high) {
  const long r = std::lround(v);
  return r < low ? low : (r > high ? high : r);
}

std::vector<uint8_t> FactoryRecord(const Service& service) {
  std::vector<uint8_t> record(service.recordSize, 0);
  service.setDefaults(record.data());
  return record;
}

}  // namespace

Instance::Instance(const Service& service, int32_t width, int32_t height)
    : service_(service), width_(width), height_(height), values_(service.params.size()) {
  base_ = FactoryRecord(service);
  if (service.blankBackground) blank_.assign(cv::FrameBytes(width, height), 0);
}

int32_t Instance::zoneCount() const {
  const unsigned processors = std::thread::hardware_concurrency();
  const int32_t zones = processors > 0 ? static_cast<int32_t>(processors) : 1;
  return zones < height_ ? zones : (height_ > 0 ? height_ : 1);
}

void Instance::Warn(const std::string& message) const {
  std::fprintf(stderr, "frei0r.%s: %s\n", service_.id.c_str(), message.c_str());
}

void Instance::LoadControlFile(const std::string& path) {
  if (path == controlFile_) return;
  controlFile_ = path;
  base_ = FactoryRecord(service_);
  if (path.empty()) return;
  // Bounded read: a device or an endless stream named here is refused too.
  std::vector<uint8_t> bytes;
  std::string error;
  if (!cv::ReadRecordFile(path, service_.recordSize, service_.recordKind.c_str(), bytes, error)) {
    Warn(path + ": " + error + "; rendering with the factory record");
    return;
  }
  base_ = std::move(bytes);
}

// The plate as RGBA rows top-down, the layout of the host's frames. Grey
// images give grey colour, images without alpha an opaque fourth byte.
void Instance::LoadPlate(const std::string& path) {
  if (path == plateFile_) return;
  plateFile_ = path;
  plate_.clear();
  if (path.empty()) return;
  auto input = OIIO::ImageInput::open(path);
  if (!input) {
    Warn(path + ": cannot read the clean plate (" + OIIO::geterror() + "); the shot passes unchanged");
    return;
  }
  const OIIO::ImageSpec& spec = input->spec();
  if (spec.width != width_ || spec.height != height_ || spec.nchannels < 1) {
    Warn(path + ": the clean plate is " + std::to_string(spec.width) + "x" + std::to_string(spec.height) +
         ", the frames are " + std::to_string(width_) + "x" + std::to_string(height_) +
         " (stripes of MLT's threads=0 are smaller than the frame); the shot passes unchanged");
    return;
  }
  const int channels = spec.nchannels;
  std::vector<uint8_t> pixels(static_cast<size_t>(width_) * height_ * channels);
  if (!input->read_image(0, 0, 0, channels, OIIO::TypeDesc::UINT8, pixels.data())) {
    Warn(path + ": cannot read the clean plate (" + input->geterror() + "); the shot passes unchanged");
    return;
  }
  plate_.resize(cv::FrameBytes(width_, height_));
  const size_t count = static_cast<size_t>(width_) * height_;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* p = pixels.data() + i * channels;
    uint8_t* q = plate_.data() + i * cv::kBytesPerPixel;
    const bool grey = channels < 3;
    q[0] = p[0];
    q[1] = grey ? p[0] : p[1];
    q[2] = grey ? p[0] : p[2];
    q[3] = channels == 2 ? p[1] : (channels >= 4 ? p[3] : 255);
  }
}

void Instance::SetParam(const void* value, int index) {
  if (!value || index < 0 || index >= static_cast<int>(service_.params.size())) return;
  const Param& param = service_.params[index];
  switch (param.kind) {
    case ParamKind::kControlFile:
    case ParamKind::kPlateFile: {
      const char* text = *static_cast<const char* const*>(value);
      const std::string path = text ? text : "";
      if (param.kind == ParamKind::kControlFile)
        LoadControlFile(path);
      else
        LoadPlate(path);
      return;
    }
    case ParamKind::kBackingColor: {
      const auto* color = static_cast<const f0r_param_color_t*>(value);
      const float channels[3] = {color->r, color->g, color->b};
      int rgb[3];
      for (int c = 0; c < 3; ++c) {
        if (!std::isfinite(channels[c])) {
          for (auto& b : backing_) b.reset();
          return;
        }
        rgb[c] = static_cast<int>(RoundedClamped(channels[c] * kColorScale, 0, kMaxChannel));
      }
      // Black, which keys nothing, stands for "not given".
      const bool given = rgb[0] != 0 || rgb[1] != 0 || rgb[2] != 0;
      for (int c = 0; c < 3; ++c) backing_[c] = given ? std::optional<int>(rgb[c]) : std::nullopt;
      return;
    }
    case ParamKind::kSlider:
    case ParamKind::kSwitch:
    case ParamKind::kMatteSource: {
      const double v = *static_cast<const double*>(value);
      // A negative value stands for "not given"; so does a value that is not
      // a number (a broken keyframe).
      values_[index] = std::isfinite(v) && v >= 0 ? std::optional<double>(v) : std::nullopt;
      return;
    }
  }
}

void Instance::GetParam(void* value, int index) const {
  if (!value || index < 0 || index >= static_cast<int>(service_.params.size())) return;
  const Param& param = service_.params[index];
  const std::vector<uint8_t> record = FrameRecord();
  switch (param.kind) {
    case ParamKind::kControlFile:
      *static_cast<const char**>(value) = controlFile_.c_str();
      return;
    case ParamKind::kPlateFile:
      *static_cast<const char**>(value) = plateFile_.c_str();
      return;
    case ParamKind::kBackingColor: {
      const cv::RecordFieldTable fields = service_.fields();
      auto channel = [&](const char* name) {
        const cv::RecordField* field = cv::FindField(fields, name);
        return field ? cv::ReadInt16Field(record.data(), field->offset) / kColorScale : 0.0;
      };
      auto* color = static_cast<f0r_param_color_t*>(value);
      color->r = static_cast<float>(channel("backingRed"));
      color->g = static_cast<float>(channel("backingGreen"));
      color->b = static_cast<float>(channel("backingBlue"));
      return;
    }
    case ParamKind::kSlider: {
      const SliderParam& slider = service_.sliders[param.slider];
      *static_cast<double*>(value) = slider.position(record.data(), slider.index) / kPositionsPerUnit;
      return;
    }
    case ParamKind::kSwitch: {
      int16_t v;
      std::memcpy(&v, record.data() + param.offset, sizeof v);
      *static_cast<double*>(value) = v != 0 ? 1.0 : 0.0;
      return;
    }
    case ParamKind::kMatteSource: {
      int16_t v;
      std::memcpy(&v, record.data() + param.offset, sizeof v);
      *static_cast<double*>(value) = v >= 0 && v < kMatteSourceEntries ? v / double(kMatteSourceEntries - 1) : 0.0;
      return;
    }
  }
}

std::vector<uint8_t> Instance::FrameRecord() const {
  std::vector<uint8_t> record = base_;
  if (service_.adjustBase) service_.adjustBase(record.data());
  if (backing_[0] && backing_[1] && backing_[2])
    service_.applyBacking(record.data(), *backing_[0], *backing_[1], *backing_[2]);
  for (size_t i = 0; i < service_.params.size(); ++i) {
    if (!values_[i]) continue;
    const Param& param = service_.params[i];
    const double v = *values_[i];
    int16_t field = 0;
    switch (param.kind) {
      case ParamKind::kSlider: {
        const SliderParam& slider = service_.sliders[param.slider];
        slider.apply(record.data(), slider.index,
                     static_cast<int32_t>(RoundedClamped(v * kPositionsPerUnit, 0, kMaxTypedPosition)));
        continue;
      }
      case ParamKind::kSwitch:
        field = v >= 0.5 ? 1 : 0;
        break;
      case ParamKind::kMatteSource:
        field = static_cast<int16_t>(RoundedClamped(v * (kMatteSourceEntries - 1), 0, kMatteSourceEntries - 1));
        break;
      default:
        continue;
    }
    std::memcpy(record.data() + param.offset, &field, sizeof field);
  }
  return record;
}

void Instance::Update(const uint8_t* in1, const uint8_t* in2, uint8_t* out) const {
  if (!in1 || !out || width_ <= 0 || height_ <= 0) return;
  // Frames beyond the pipelines' 32767-pixel geometry, or a transition
  // without its upper track: the shot (or the only input) passes unchanged.
  const bool mixer = service_.type == F0R_PLUGIN_TYPE_MIXER2;
  if (!cv::FrameSizeSupported(width_, height_) || (mixer && !in2)) {
    std::memcpy(out, mixer && in2 ? in2 : in1, cv::FrameBytes(width_, height_));
    return;
  }
  // Several updates of one instance at the same time: the host cuts frames
  // into stripes. Pipelines that read other rows then see stripe edges as
  // frame edges; say so once (nothing else can tell a stripe from a frame).
  struct InFlight {
    std::atomic<int>& count;
    int before;
    explicit InFlight(std::atomic<int>& c) : count(c), before(c.fetch_add(1)) {}
    ~InFlight() { count.fetch_sub(1); }
  } inFlight(updatesInFlight_);
  const int concurrent = inFlight.before;
  if (concurrent > 0 && service_.readsNeighbourRows && !stripesReported_.exchange(true))
    Warn(
        "one instance is updated from several threads at once: the host cuts the frames into stripes (MLT's "
        "threads=0), and the rows next to each stripe edge are filtered as if they were frame edges; remove "
        "threads=0 from this filter");
  std::vector<uint8_t> record = FrameRecord();
  service_.render(*this, record.data(), Frames{in1, in2, out, width_, height_});
}

}  // namespace frei0r_host
