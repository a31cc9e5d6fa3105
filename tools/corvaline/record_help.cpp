// What each record field is, for `record fields` and `record show
// --positions`: the dialog's caption and panel, and a line on its meaning;
// slider positions through the plug-ins' own slider tables.
#include <cstdio>
#include <string>

#include "effects/corvaline/sliders.h"
#include "effects/tessamar/parameters.h"
#include "effects/veltrane/parameters.h"
#include "tools/corvaline/cli.h"

namespace cli {
namespace {

struct FieldHelp {
  const char* field;    // a field, or a three-float group ("fgLevel" for fgLevel.r, .g, .b)
  const char* panel;    // the dialog panel that shows it; "" where no control does
  const char* caption;  // the control's caption; "" for a slider (its title from the slider table)
  const char* meaning;
};

constexpr FieldHelp kCorvalineHelp[] = {
    {"leadingValue", "", "", "written by the factory defaults and carried by copies; never read"},
    {"matteNormalizer", "", "", "derived before every frame from the backing colour and shadowNoise; never set"},
    {"matteDensity", "Black Matte", "", "weight of the non-dominant channels in the matte"},
    {"blackGloss", "Black Matte", "", "constant subtracted from the matte"},
    {"blackGloss2", "Black Matte", "", "darkening of the dominant channel before the matte"},
    {"density1", "Black Matte", "", "density of the first non-dominant channel (red, blue on a red backing)"},
    {"density2", "Black Matte", "", "density of the second non-dominant channel (green, or blue on a green backing)"},
    {"cleanUp", "White Matte", "", "Clean Up strength: how far the backing is driven to full transparency"},
    {"cleanUpBalance", "White Matte", "", "split of Clean Up between foreground and background"},
    {"bgLevelBalance", "White Matte", "", "gain of the matte that lets the background through"},
    {"shadowNoise", "White Matte", "", "factor on the backing's matte value"},
    {"sizing", "White Matte", "", "strength of matte growth at edges"},
    {"screenRed", "Screen", "", "offset of the subtracted backing red"},
    {"screenGreen", "Screen", "", "offset of the subtracted backing green"},
    {"screenBlue", "Screen", "", "offset of the subtracted backing blue"},
    {"whiteBalance", "Flare", "", "white balance of the flare (spill) limit curve"},
    {"grayBalance", "Flare", "", "bend of the flare limit curve"},
    {"blackBalance", "Flare", "", "lift of the flare limit curve"},
    {"gate13", "Flare", "", "gate of the flare limit on the first and third channels"},
    {"gate2", "Flare", "", "gate of the flare limit on the second channel (a backing pick may set it)"},
    {"fgLevel", "FG Level", "", "gain of the foreground's channel"},
    {"fgGamma", "FG Gamma", "", "gamma of the foreground's channel"},
    {"fgBlack", "FG Black", "", "black level of the foreground's channel"},
    {"fgSaturation", "FG Saturation", "", "saturation of the foreground's channel"},
    {"bgLevel", "BG Level", "", "gain of the background's channel"},
    {"bgGamma", "BG Gamma", "", "gamma of the background's channel"},
    {"bgBlack", "BG Black", "", "black level of the background's channel"},
    {"bgSaturation", "BG Saturation", "", "saturation of the background's channel"},
    {"bgTestColor", "BG Test", "", "test background colour's channel, 0 to 255"},
    {"fgMatteSource", "External Matte", "FG Matte:", "external matte on the foreground: 0 None, 1 FG Image, 2 BG Image (their fourth byte)"},
    {"fgMatteInvert", "External Matte", "FG Invert", "invert the foreground's external matte (0 or 1)"},
    {"bgMatteSource", "External Matte", "BG Matte:", "external matte on the background: 0 None, 1 FG Image, 2 BG Image"},
    {"bgMatteInvert", "External Matte", "BG Invert", "invert the background's external matte (0 or 1)"},
    {"matteOutEnable", "External Matte", "Matte Out Enable", "write the matte into the output's fourth byte (0 or 1)"},
    {"matteOutInvert", "External Matte", "Matte Out Invert", "invert the matte written out (0 or 1)"},
    {"matteOnly", "External Matte", "Matte Only", "output the matte instead of the picture (0 or 1)"},
    {"bgTestEnable", "BG Test", "Test Enabled", "replace the background by bgTestColor (0 or 1)"},
};

// The two Black Matte sliders of Veltrane and Tessamar.
constexpr FieldHelp kBlackMatteHelp[] = {
    {"leadingValue", "", "", "written by the factory defaults; never read"},
    {"matteDensity", "Black Matte", "", "weight of the larger non-dominant channel in the matte"},
    {"blackGloss", "Black Matte", "", "constant subtracted in the matte"},
};

constexpr FieldHelp kVeltraneHelp[] = {
    {"masterOffset", "Filter Area", "", "threshold added to every channel's residual test"},
    {"redOffset", "Filter Area", "", "extra threshold for the red residual"},
    {"greenOffset", "Filter Area", "", "extra threshold for the green residual"},
    {"blueOffset", "Filter Area", "", "extra threshold for the blue residual"},
};

// The backing colour of every record.
constexpr FieldHelp kBackingHelp[] = {
    {"backingRed", "", "", "red of the picked backing colour (set with --backing)"},
    {"backingGreen", "", "", "green of the picked backing colour (set with --backing)"},
    {"backingBlue", "", "", "blue of the picked backing colour (set with --backing)"},
    {"screenColor", "", "", "dominant channel of the backing colour: 0 red, 1 green, 2 blue (set with --backing)"},
};

template <size_t N>
const FieldHelp* Find(const FieldHelp (&table)[N], const std::string& base) {
  for (const FieldHelp& h : table)
    if (base == h.field) return &h;
  return nullptr;
}

const FieldHelp* HelpOf(const RecordKind& kind, const std::string& field) {
  const std::string base = field.substr(0, field.find('.'));
  const std::string name = kind.name;
  const FieldHelp* own = name == "corvaline" ? Find(kCorvalineHelp, base)
                         : name == "veltrane" ? Find(kVeltraneHelp, base)
                                              : nullptr;
  if (!own && name != "corvaline") own = Find(kBlackMatteHelp, base);
  return own ? own : Find(kBackingHelp, base);
}

}  // namespace

cv::SliderTable SliderTableOf(const RecordKind& kind) {
  const std::string name = kind.name;
  if (name == "corvaline") return corvaline::CompositorSliderTable();
  if (name == "veltrane") return veltrane::GrainSliderTable();
  return tessamar::ScreenSliderTable();
}

const cv::SliderRow* SliderRowOf(const RecordKind& kind, const std::string& field) {
  const cv::SliderTable table = SliderTableOf(kind);
  for (int i = 0; i < table.count; ++i)
    if (field == table.rows[i].field) return &table.rows[i];
  return nullptr;
}

FieldDescription DescribeField(const RecordKind& kind, const std::string& field) {
  FieldDescription d;
  const cv::SliderRow* row = SliderRowOf(kind, field);
  const FieldHelp* help = HelpOf(kind, field);
  if (help) {
    d.panel = help->panel;
    d.meaning = help->meaning;
    d.caption = help->caption;
  }
  if (row) {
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
