// What each record field is, for `record fields` and `record show
// --positions`: the dialog's caption and panel, and a line on its meaning
// (hosts/web/field_help.h, which the setup page's Help shows too); slider
// positions through the plug-ins' own slider tables.
#include <cstdio>
#include <string>

#include "effects/corvaline/sliders.h"
#include "hosts/web/effects_bridge.h"
#include "hosts/web/field_help.h"
#include "tools/corvaline/cli.h"

namespace cli {

cv::SliderTable SliderTableOf(const RecordKind& kind) { return web::EffectOfKind(kind.name).sliders; }

const cv::SliderRow* SliderRowOf(const RecordKind& kind, const std::string& field) {
  const cv::SliderTable table = SliderTableOf(kind);
  for (int i = 0; i < table.count; ++i)
    if (field == table.rows[i].field) return &table.rows[i];
  return nullptr;
}

FieldDescription DescribeField(const RecordKind& kind, const std::string& field) {
  const web::EffectDesc& effect = web::EffectOfKind(kind.name);
  const web::FieldPlace place = web::PlaceOfField(effect, field);
  FieldDescription d;
  d.panel = place.panel;
  d.caption = place.caption;
  d.meaning = web::FieldMeaning(effect, field);
  if (const cv::SliderRow* row = SliderRowOf(kind, field)) {
    // A title that is only a channel ("Red": a group member, a Screen
    // offset) is read under the panel that names it.
    const std::string label = row->label;
    const bool channel = label == "Red" || label == "Green" || label == "Blue";
    d.caption = channel ? d.panel + " " + label : label;
  }
  return d;
}

namespace {

// The caption a record shows: Corvaline's two density titles follow the
// backing's dominant channel, as the dialog relabels them on a pick.
std::string CaptionFor(const RecordKind& kind, const std::vector<uint8_t>& record, const std::string& field,
                       const FieldDescription& d) {
  if (std::string(kind.name) != "corvaline" || (field != "density1" && field != "density2")) return d.caption;
  const auto& r = *reinterpret_cast<const corvaline::CntrlRecord*>(record.data());
  const char* const* labels = corvaline::ScreenColorLabels(r.screenColor);
  return labels ? labels[field == "density1" ? 0 : 1] : d.caption;
}

}  // namespace

std::string ShowFields(const RecordKind& kind) {
  const cv::RecordFieldTable table = kind.fields();
  std::string out;
  for (int i = 0; i < table.count; ++i) {
    const cv::RecordField& f = table.fields[i];
    const FieldDescription d = DescribeField(kind, f.name);
    const cv::SliderRow* row = SliderRowOf(kind, f.name);
    out += std::string(f.name) + ": ";
    if (!d.caption.empty()) out += "\"" + d.caption + "\"";
    if (!d.panel.empty()) out += (d.caption.empty() ? "" : " ") + std::string("on the \"") + d.panel + "\" panel";
    if (!d.caption.empty() || !d.panel.empty()) out += ", ";
    out += d.meaning.empty() ? std::string(f.type == cv::FieldType::kFloat32 ? "a float" : "an integer") : d.meaning;
    if (row) {
      char range[96];
      std::snprintf(range, sizeof range, "; slider 0 to 100 stores %.9g to %.9g (FIELD@P)", double(cv::SliderValueAt(*row, 0)),
                    double(cv::SliderValueAt(*row, 100)));
      out += range;
    }
    out += "\n";
  }
  return out;
}

std::string ShowPositions(const RecordKind& kind, const std::vector<uint8_t>& record) {
  const cv::RecordFieldTable table = kind.fields();
  std::string out;
  char line[320];
  for (int i = 0; i < table.count; ++i) {
    const cv::RecordField& f = table.fields[i];
    const FieldDescription d = DescribeField(kind, f.name);
    const std::string caption = CaptionFor(kind, record, f.name, d);
    const cv::SliderRow* row = SliderRowOf(kind, f.name);
    const std::string value = FieldValueText(f, record.data());
    std::string position = row ? "@" + std::to_string(cv::SliderPosition(record.data(), *row)) : "-";
    std::snprintf(line, sizeof line, "%-18s %-12s %-5s %-44s %s\n", f.name, value.c_str(), position.c_str(),
                  caption.empty() ? "-" : ("\"" + caption + "\"").c_str(),
                  d.panel.empty() ? "-" : ("\"" + d.panel + "\"").c_str());
    out += line;
  }
  return out;
}

}  // namespace cli
