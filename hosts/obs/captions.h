// Every caption the OBS filters show, by its locale key: the module looks
// them up in data/locale/en-US.ini (generated from this list at build time),
// so a translation is a copy of that file.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "hosts/obs/effect_kinds.h"

namespace obs_host {

// Keys of the captions that do not come from a record (buttons, groups,
// messages), with their English text.
extern const std::pair<const char*, const char*> kFixedCaptions[];
extern const size_t kFixedCaptionCount;

// The locale key of a record-derived caption: "<kind>.<field>" for sliders,
// check boxes and matte sources, "<kind>.<fit>" for fit buttons.
std::string CaptionKey(const EffectKind& kind, const std::string& name);

// The locale key of a slider panel's name: "<kind>.panel<index>".
std::string PanelKey(const EffectKind& kind, size_t panel);

// Every key and English text, the fixed ones first, then each kind's.
std::vector<std::pair<std::string, std::string>> AllCaptions();

}  // namespace obs_host
