// What each record field is, for the page's Help and the command line's
// `record fields` / `record show --positions`: the dialog panel that shows
// it and the caption of its check box or list (from the effect's panels, the
// one place that names them) and a line on its meaning.
#pragma once

#include <string>

#include "hosts/web/effects_bridge.h"

namespace web {

struct FieldPlace {
  std::string panel;    // "" where no control of the dialog shows the field
  std::string caption;  // a check box's or list's caption; "" for a slider (its title is the slider table's)
};

// FIELD as the record names it ("fgLevel.r"); a three-float group is found by its base name too.
FieldPlace PlaceOfField(const EffectDesc& effect, const std::string& field);

// A line on what the field does, or "" for a field the table does not know.
std::string FieldMeaning(const EffectDesc& effect, const std::string& field);

}  // namespace web
