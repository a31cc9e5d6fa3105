/*
 * Answers two separate questions about a record field given by name. Where the dialog shows it
 * comes from the effect's description: the name is turned into a slider and a switch index, and
 * the panels are searched for these. What it means comes from the constant tables here, searched
 * by the name without its channel suffix, the effect's own table before the shared ones. An
 * unknown field gives empty strings, not an error.
 */
#include "hosts/web/field_help.h"

#include <cstring>

namespace web {
namespace {

// Both pointers go to string literals, so a text found in a table stays valid for the whole run.
struct Meaning {
  const char* field;  // a field, or a three-float group ("fgLevel" for fgLevel.r, .g, .b)
  const char* text;
};

// Names here carry no suffix, because a lookup cuts the field at its dot first: an entry written
// "fgLevel.r" would never be found.
constexpr Meaning kCorvaline[] = {
    {"leadingValue", "written by the factory defaults and carried by copies; never read"},
    {"matteNormalizer", "derived before every frame from the backing colour and shadowNoise; never set"},
    {"matteDensity", "weight of the non-dominant channels in the matte"},
    {"blackGloss", "constant subtracted from the matte"},
    {"blackGloss2", "darkening of the dominant channel before the matte"},
    {"density1", "density of the first non-dominant channel (red, blue on a red backing)"},
    {"density2", "density of the second non-dominant channel (green, or blue on a green backing)"},
    {"cleanUp", "Clean Up strength: how far the backing is driven to full transparency"},
    {"cleanUpBalance", "split of Clean Up between foreground and background"},
    {"bgLevelBalance", "gain of the matte that lets the background through"},
    {"shadowNoise", "factor on the backing's matte value"},
    {"sizing", "strength of matte growth at edges"},
    {"screenRed", "offset of the subtracted backing red"},
    {"screenGreen", "offset of the subtracted backing green"},
    {"screenBlue", "offset of the subtracted backing blue"},
    {"whiteBalance", "white balance of the flare (spill) limit curve"},
    {"grayBalance", "bend of the flare limit curve"},
    {"blackBalance", "lift of the flare limit curve"},
    {"gate13", "gate of the flare limit on the first and third channels"},
    {"gate2", "gate of the flare limit on the second channel (a backing pick may set it)"},
    {"fgLevel", "gain of the foreground's channel"},
    {"fgGamma", "gamma of the foreground's channel"},
    {"fgBlack", "black level of the foreground's channel"},
    {"fgSaturation", "saturation of the foreground's channel"},
    {"bgLevel", "gain of the background's channel"},
    {"bgGamma", "gamma of the background's channel"},
    {"bgBlack", "black level of the background's channel"},
    {"bgSaturation", "saturation of the background's channel"},
    {"bgTestColor", "test background colour's channel, 0 to 255"},
    {"fgMatteSource", "external matte on the foreground: 0 None, 1 FG Image, 2 BG Image (their fourth byte)"},
    {"fgMatteInvert", "invert the foreground's external matte (0 or 1)"},
    {"bgMatteSource", "external matte on the background: 0 None, 1 FG Image, 2 BG Image"},
    {"bgMatteInvert", "invert the background's external matte (0 or 1)"},
    {"matteOutEnable", "write the matte into the output's fourth byte (0 or 1)"},
    {"matteOutInvert", "invert the matte written out (0 or 1)"},
    {"matteOnly", "output the matte instead of the picture (0 or 1)"},
    {"bgTestEnable", "replace the background by bgTestColor (0 or 1)"},
};

// The two Black Matte sliders of Veltrane and Tessamar.
constexpr Meaning kBlackMatte[] = {
    {"leadingValue", "written by the factory defaults; never read"},
    {"matteDensity", "weight of the larger non-dominant channel in the matte"},
    {"blackGloss", "constant subtracted in the matte"},
};

// Holds just what kBlackMatte and kBacking lack; FieldMeaning goes on to those when a name is
// missing here.
constexpr Meaning kVeltrane[] = {
    {"masterOffset", "threshold added to every channel's residual test"},
    {"redOffset", "extra threshold for the red residual"},
    {"greenOffset", "extra threshold for the green residual"},
    {"blueOffset", "extra threshold for the blue residual"},
};

// The backing colour of every record.
constexpr Meaning kBacking[] = {
    {"backingRed", "red of the picked backing colour (set with --backing)"},
    {"backingGreen", "green of the picked backing colour (set with --backing)"},
    {"backingBlue", "blue of the picked backing colour (set with --backing)"},
    {"screenColor", "dominant channel of the backing colour: 0 red, 1 green, 2 blue (set with --backing)"},
};

// Compares whole names in table order and gives nullptr for no match, so that the caller can try
// another table.
template <size_t N>
const char* Find(const Meaning (&table)[N], const std::string& base) {
  for (const Meaning& m : table)
    if (base == m.field) return m.text;
  return nullptr;
}

// Without a dot, find gives npos and substr keeps the whole name: "fgLevel.r" becomes "fgLevel",
// "sizing" stays.
std::string Base(const std::string& field) { return field.substr(0, field.find('.')); }

}  // namespace

FieldPlace PlaceOfField(const EffectDesc& e, const std::string& field) {
  // -1 means not found; it matches nothing below as long as the panels list no negative index.
  int row = -1;
  for (int i = 0; i < e.sliders.count; ++i)
    if (field == e.sliders.rows[i].field) row = i;
  // Slider rows are compared with the full name, suffix included, but switch ids with the base
  // name alone.
  int sw = -1;
  for (size_t i = 0; i < e.switches.size(); ++i)
    if (Base(field) == e.switches[i].id) sw = int(i);
  // The first panel that lists the index wins, and within a panel its sliders are tried before its
  // switches.
  for (const PanelDesc& p : e.panels) {
    for (int r : p.sliders)
      if (r == row) return {p.name, ""};
    for (int s : p.switches)
      if (s == sw) return {p.name, e.switches[size_t(s)].label};
  }
  return {};
}

std::string FieldMeaning(const EffectDesc& e, const std::string& field) {
  const std::string base = Base(field);
  const char* own = std::strcmp(e.kind, "corvaline") == 0 ? Find(kCorvaline, base)
                    : std::strcmp(e.kind, "veltrane") == 0 ? Find(kVeltrane, base)
                                                           : nullptr;
  // For veltrane, "matteDensity" is not in kVeltrane and is found here. Corvaline skips this
  // table, having its own texts for these names.
  if (!own && std::strcmp(e.kind, "corvaline") != 0) own = Find(kBlackMatte, base);
  if (!own) own = Find(kBacking, base);
  // A std::string must not be built from a null pointer, so no match becomes an empty text.
  return own ? own : "";
}

}  // namespace web
