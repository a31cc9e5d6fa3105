// The frei0r entry points of one service; compiled once per .so with
// CORVALINE_FREI0R_SERVICE naming the service (the .so's base name).
//
// Ownership: the host owns the frames; an instance owns its record base, its
// parameters and the clean plate. Calls of one instance may overlap only in
// MLT's stripe mode, and then only f0r_update/f0r_update2 (see adapter.h).
// No exception leaves these functions; an update that throws passes its
// input through (see Instance::PassAfterFailure) rather than leaving the
// host's output buffer as it was.
// frei0r.h is a C header without linkage blocks.
extern "C" {
#include <frei0r.h>
}

#include <exception>
#include <new>

#include "corvaline_version.h"
#include "hosts/frei0r/adapter.h"

#ifndef CORVALINE_FREI0R_SERVICE
#error "CORVALINE_FREI0R_SERVICE names the service this library exports"
#endif

namespace {

const frei0r_host::Service& ThisService() {
  static const frei0r_host::Service& service = *frei0r_host::ServiceNamed(CORVALINE_FREI0R_SERVICE);
  return service;
}

frei0r_host::Instance* AsInstance(f0r_instance_t instance) { return static_cast<frei0r_host::Instance*>(instance); }

// frei0r holds a plug-in version as two integers: the project's major
// version, and its minor and patch as MINOR * 100 + PATCH (2.0.3 is 2 and 3),
// so that a later release always compares greater.
static_assert(CORVALINE_VERSION_PATCH < 100, "the patch number fits below the minor version's hundreds");
constexpr int kMajorVersion = CORVALINE_VERSION_MAJOR;
constexpr int kMinorVersion = CORVALINE_VERSION_MINOR * 100 + CORVALINE_VERSION_PATCH;

}  // namespace

extern "C" {

int f0r_init() { return 1; }

void f0r_deinit() {}

void f0r_get_plugin_info(f0r_plugin_info_t* info) {
  const frei0r_host::Service& s = ThisService();
  info->name = s.name.c_str();
  info->author = "CORVALINE";
  info->plugin_type = s.type;
  info->color_model = F0R_COLOR_MODEL_RGBA8888;
  info->frei0r_version = FREI0R_MAJOR_VERSION;
  info->major_version = kMajorVersion;
  info->minor_version = kMinorVersion;
  info->num_params = static_cast<int>(s.params.size());
  info->explanation = s.explanation.c_str();
}

void f0r_get_param_info(f0r_param_info_t* info, int index) {
  const frei0r_host::Service& s = ThisService();
  if (index < 0 || index >= static_cast<int>(s.params.size())) return;
  const frei0r_host::Param& p = s.params[index];
  info->name = p.name.c_str();
  info->explanation = p.explanation.c_str();
  switch (p.kind) {
    case frei0r_host::ParamKind::kControlFile:
    case frei0r_host::ParamKind::kPlateFile:
    case frei0r_host::ParamKind::kControlRecord:
      info->type = F0R_PARAM_STRING;
      break;
    case frei0r_host::ParamKind::kBackingColor:
      info->type = F0R_PARAM_COLOR;
      break;
    case frei0r_host::ParamKind::kSwitch:
      info->type = F0R_PARAM_BOOL;
      break;
    case frei0r_host::ParamKind::kSlider:
    case frei0r_host::ParamKind::kMatteSource:
      info->type = F0R_PARAM_DOUBLE;
      break;
  }
}

f0r_instance_t f0r_construct(unsigned int width, unsigned int height) {
  try {
    return new frei0r_host::Instance(ThisService(), static_cast<int32_t>(width), static_cast<int32_t>(height));
  } catch (...) {
    return nullptr;
  }
}

void f0r_destruct(f0r_instance_t instance) { delete AsInstance(instance); }

void f0r_set_param_value(f0r_instance_t instance, f0r_param_t param, int index) {
  if (!instance) return;
  try {
    AsInstance(instance)->SetParam(param, index);
  } catch (...) {
  }
}

void f0r_get_param_value(f0r_instance_t instance, f0r_param_t param, int index) {
  if (!instance) return;
  try {
    AsInstance(instance)->GetParam(param, index);
  } catch (...) {
  }
}

}  // extern "C"

namespace {

// One update; an exception passes the input through and is said once.
void Update(f0r_instance_t instance, const uint32_t* in1, const uint32_t* in2, uint32_t* out) {
  if (!instance) return;
  const auto* first = reinterpret_cast<const uint8_t*>(in1);
  const auto* second = reinterpret_cast<const uint8_t*>(in2);
  auto* output = reinterpret_cast<uint8_t*>(out);
  try {
    AsInstance(instance)->Update(first, second, output);
  } catch (const std::exception& e) {
    AsInstance(instance)->PassAfterFailure(first, second, output, e.what());
  } catch (...) {
    AsInstance(instance)->PassAfterFailure(first, second, output, nullptr);
  }
}

}  // namespace

extern "C" {

void f0r_update(f0r_instance_t instance, double, const uint32_t* inframe, uint32_t* outframe) {
  Update(instance, inframe, nullptr, outframe);
}

void f0r_update2(f0r_instance_t instance, double, const uint32_t* inframe1, const uint32_t* inframe2, const uint32_t*,
                 uint32_t* outframe) {
  Update(instance, inframe1, inframe2, outframe);
}

}  // extern "C"
