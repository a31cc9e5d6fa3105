// Colour-space conversions of footage read and written at 16 bits, through
// OpenColorIO: the config $OCIO names, or where none is set a small config
// of our own (OpenColorIO 2.1 has no built-in configs) with "raw",
// "lin_rec709" (scene-linear, Rec.709 primaries, the reference) and "sRGB"
// (Rec.709 primaries with the sRGB curve). The pipelines key display-referred
// values: the keying space is "sRGB" (with $OCIO: its color_picking role, else
// a space named sRGB).
#include <OpenColorIO/OpenColorIO.h>

#include <cstdlib>
#include <mutex>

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

ColourConversion::ColourConversion(const std::string& from, const std::string& to, const std::string& where) {
  const Configs& c = Active();
  if (c.keying.empty())
    throw Error(where + ": " + c.source + " has no color_picking role and no sRGB space to key in");
  const std::string source = from.empty() ? c.keying : from, target = to.empty() ? c.keying : to;
  for (const std::string& name : {source, target})
    if (!c.config->getColorSpace(name.c_str()))
      throw Error(where + ": no colour space '" + name + "' in " + c.source);
  try {
    processor_ = c.config->getProcessor(source.c_str(), target.c_str())->getDefaultCPUProcessor();
  } catch (const OCIO::Exception& e) {
    throw Error(where + ": cannot convert " + source + " to " + target + ": " + e.what());
  }
}

void ColourConversion::Apply(float* samples, int width, int height, int channels) const {
  OCIO::PackedImageDesc image(samples, width, height, channels);
  std::static_pointer_cast<const OCIO::CPUProcessor>(processor_)->apply(image);
}

std::shared_ptr<const ColourConversion> OpenColourConversion(const std::string& from, const std::string& to,
                                                             const std::string& where) {
  return std::make_shared<const ColourConversion>(from, to, where);
}

std::string SceneLinearSpace(const std::string& where) {
  const Configs& c = Active();
  if (c.sceneLinear.empty()) throw Error(where + ": " + c.source + " has no scene_linear role");
  return c.sceneLinear;
}

}  // namespace footage::detail
