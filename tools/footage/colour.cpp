// Colour-space conversions of footage read and written at 16 bits, through
// OpenColorIO: the config $OCIO names, or where none is set a small config
// of our own (OpenColorIO 2.1 has no built-in configs) with "raw",
// "lin_rec709" (scene-linear, Rec.709 primaries, the reference) and "sRGB"
// (Rec.709 primaries with the sRGB curve). The pipelines key display-referred
// values: the keying space is "sRGB" (with $OCIO: its color_picking role, else
// a space named sRGB).
#include <Imath/half.h>
#include <OpenColorIO/OpenColorIO.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <new>

#include "tools/footage/internal.h"

namespace OCIO = OCIO_NAMESPACE;

namespace footage::detail {
namespace {

constexpr const char kSceneLinear[] = "lin_rec709";
constexpr const char kDisplay[] = "sRGB";

OCIO::ConstConfigRcPtr OwnConfig() {
  OCIO::ConfigRcPtr config = OCIO::Config::CreateRaw()->createEditableCopy();
  auto linear = OCIO::ColorSpace::Create();
  linear->setName(kSceneLinear);
  linear->setFamily("Linear");
  linear->setDescription("scene-linear, Rec.709 primaries (the reference space)");
  config->addColorSpace(linear);
  auto srgb = OCIO::ColorSpace::Create();
  srgb->setName(kDisplay);
  srgb->setDescription("Rec.709 primaries, sRGB curve");
  auto curve = OCIO::ExponentWithLinearTransform::Create();
  curve->setGamma({2.4, 2.4, 2.4, 1.0});
  curve->setOffset({0.055, 0.055, 0.055, 0.0});
  curve->setNegativeStyle(OCIO::NEGATIVE_LINEAR);
  srgb->setTransform(curve, OCIO::COLORSPACE_DIR_TO_REFERENCE);
  config->addColorSpace(srgb);
  config->setRole(OCIO::ROLE_SCENE_LINEAR, kSceneLinear);
  config->setRole(OCIO::ROLE_COLOR_PICKING, kDisplay);
  config->setRole(OCIO::ROLE_DEFAULT, kDisplay);
  return config;
}

struct Configs {
  OCIO::ConstConfigRcPtr config;
  std::string source;  // "$OCIO (path)" or "the built-in config", for messages
  std::string keying;  // the keying space
  std::string sceneLinear;
};

const Configs& Active() {
  static std::once_flag once;
  static Configs c;
  static std::string error;
  std::call_once(once, [] {
    const char* env = std::getenv("OCIO");
    try {
      if (env && *env) {
        c.config = OCIO::Config::CreateFromEnv();
        c.source = std::string("$OCIO (") + env + ")";
        if (c.config->getColorSpace(OCIO::ROLE_COLOR_PICKING)) c.keying = OCIO::ROLE_COLOR_PICKING;
        else if (c.config->getColorSpace(kDisplay)) c.keying = kDisplay;
        c.sceneLinear = c.config->getColorSpace(OCIO::ROLE_SCENE_LINEAR) ? OCIO::ROLE_SCENE_LINEAR : "";
      } else {
        c.config = OwnConfig();
        c.source = "the built-in config";
        c.keying = kDisplay;
        c.sceneLinear = kSceneLinear;
      }
    } catch (const OCIO::Exception& e) {
      error = std::string("cannot read the colour config ") + (env ? env : "") + ": " + e.what();
    }
  });
  if (!error.empty()) throw Error(error);
  return c;
}

}  // namespace

// The tables, each filled on first use (a frame may never need some).
struct ColourConversion::Lazy {
  std::once_flag halfOnce, readOnce, writeOnce;
  Tables half, read, write;
};

ColourConversion::ColourConversion(const std::string& from, const std::string& to, const std::string& where)
    : lazy_(std::make_unique<Lazy>()) {
  const Configs& c = Active();
  if (c.keying.empty())
    throw Error(where + ": " + c.source + " has no color_picking role and no sRGB space to key in");
  const std::string source = from.empty() ? c.keying : from, target = to.empty() ? c.keying : to;
  for (const std::string& name : {source, target})
    if (!c.config->getColorSpace(name.c_str()))
      throw Error(where + ": no colour space '" + name + "' in " + c.source);
  try {
    OCIO::ConstCPUProcessorRcPtr cpu = c.config->getProcessor(source.c_str(), target.c_str())->getDefaultCPUProcessor();
    const char* off = std::getenv("CORVALINE_COLOUR_TABLES");
    tabulated_ = !cpu->hasChannelCrosstalk() && !(off && std::string(off) == "0");
    processor_ = cpu;
  } catch (const OCIO::Exception& e) {
    throw Error(where + ": cannot convert " + source + " to " + target + ": " + e.what());
  }
}

ColourConversion::~ColourConversion() = default;

void ColourConversion::Apply(float* samples, int width, int height, int channels) const {
  OCIO::PackedImageDesc image(samples, width, height, channels);
  std::static_pointer_cast<const OCIO::CPUProcessor>(processor_)->apply(image);
}

namespace {

constexpr int kEntries = 65536;

// Fills `tables` from every input `input(i)` (i = 0..65535) in each channel:
// the converted floats, their 16-bit entries and (`keepFloats`) the floats
// and their half bits, rounded to nearest even as the EXR writers round the
// floats they write as half.
template <class Input>
void Fill(const ColourConversion& conversion, ColourConversion::Tables& tables, bool keepFloats, Input input,
          const std::string& where) {
  try {
    std::vector<float> rgba(size_t(kEntries) * 4);
    for (int i = 0; i < kEntries; ++i)
      for (int c = 0; c < 4; ++c) rgba[size_t(i) * 4 + size_t(c)] = input(i);
    conversion.Apply(rgba.data(), kEntries, 1, 4);
    for (int c = 0; c < 4; ++c) {
      tables.words[c].resize(kEntries);
      for (int i = 0; i < kEntries; ++i) tables.words[c][size_t(i)] = DeepEntry(rgba[size_t(i) * 4 + size_t(c)]);
      if (!keepFloats) continue;
      tables.floats[c].resize(kEntries);
      for (int i = 0; i < kEntries; ++i) tables.floats[c][size_t(i)] = rgba[size_t(i) * 4 + size_t(c)];
      tables.halves[c].resize(kEntries);
      for (int i = 0; i < kEntries; ++i) tables.halves[c][size_t(i)] = Imath::half(tables.floats[c][size_t(i)]).bits();
    }
  } catch (const std::bad_alloc&) {
    throw Error((where.empty() ? "" : where + ": ") + "out of memory for the colour conversion's tables");
  }
}

}  // namespace

const ColourConversion::Tables& ColourConversion::HalfIn(const std::string& where) const {
  std::call_once(lazy_->halfOnce, [&] {
    Fill(*this, lazy_->half, false, [](int i) {
      Imath::half h;
      h.setBits(uint16_t(i));
      return float(h);
    }, where);
  });
  return lazy_->half;
}

const ColourConversion::Tables& ColourConversion::WordIn(bool reading, const std::string& where) const {
  if (reading) {
    std::call_once(lazy_->readOnce, [&] {
      Fill(*this, lazy_->read, false, [](int i) { return float(i) * (1.0f / 65535.0f); }, where);
    });
    return lazy_->read;
  }
  std::call_once(lazy_->writeOnce, [&] {
    Fill(*this, lazy_->write, true, [](int i) { return float(i) / 65535.0f; }, where);
  });
  return lazy_->write;
}

// Conversions are kept for the run, one per pair of spaces, so that their
// tables are filled once and not for every frame.
std::shared_ptr<const ColourConversion> OpenColourConversion(const std::string& from, const std::string& to,
                                                             const std::string& where) {
  static std::mutex mutex;
  static std::map<std::string, std::shared_ptr<const ColourConversion>> kept;
  const char* tables = std::getenv("CORVALINE_COLOUR_TABLES");
  std::lock_guard<std::mutex> lock(mutex);
  try {
    const std::string key = from + '\n' + to + '\n' + (tables ? tables : "");
    auto& conversion = kept[key];
    if (!conversion) conversion = std::make_shared<const ColourConversion>(from, to, where);
    return conversion;
  } catch (const std::bad_alloc&) {
    throw Error(where + ": out of memory for the colour conversion");
  }
}

std::string SceneLinearSpace(const std::string& where) {
  const Configs& c = Active();
  if (c.sceneLinear.empty()) throw Error(where + ": " + c.source + " has no scene_linear role");
  return c.sceneLinear;
}

}  // namespace footage::detail
