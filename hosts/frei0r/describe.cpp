// Writes the editor descriptions of the frei0r services from their parameter
// tables, so that names, labels and ranges stay those of the plug-ins:
//   OUT/kdenlive/transitions/frei0r_<id>.xml   mixer2 services
//   OUT/kdenlive/effects/frei0r_<id>.xml       filters
//   OUT/shotcut/qml/filters/<id>/meta.qml, ui.qml   filters (Shotcut adds no two-input transitions)
//
// Every control starts at its "not given" value (-1 for sliders and lists,
// black for the colour, an empty path), so a control file applies in full
// until the user moves a control. No description sets threads=0: MLT's
// stripes would cut Veltrane's 5 x 5 boxes and the clean plate of Tessamar
// Plate.
#include <frei0r.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "hosts/frei0r/adapter.h"

namespace {

using frei0r_host::Param;
using frei0r_host::ParamKind;
using frei0r_host::Service;

std::string Xml(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string Js(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// The factory position of each slider, shown in the descriptions.
std::vector<int32_t> FactoryPositions(const Service& s) {
  std::vector<uint8_t> record(s.recordSize, 0);
  s.setDefaults(record.data());
  std::vector<int32_t> positions;
  for (const auto& slider : s.sliders) positions.push_back(slider.position(record.data(), slider.index));
  return positions;
}

const char kNotGiven[] = "-1 keeps the control file's value (the factory value without one)";

std::string Kdenlive(const Service& s) {
  const bool transition = s.type == F0R_PLUGIN_TYPE_MIXER2;
  const std::vector<int32_t> factory = FactoryPositions(s);
  std::ostringstream x;
  x << "<?xml version=\"1.0\"?>\n<!DOCTYPE kpartgui>\n";
  x << "<" << (transition ? "transition" : "effect") << " LC_NUMERIC=\"C\" tag=\"frei0r." << s.id << "\" id=\"frei0r."
    << s.id << "\">\n";
  x << "    <name>" << Xml(s.name) << "</name>\n";
  x << "    <description>" << Xml(s.explanation) << "</description>\n";
  x << "    <author>CORVALINE</author>\n";
  for (const Param& p : s.params) {
    switch (p.kind) {
      case ParamKind::kControlFile:
        x << "    <parameter type=\"url\" name=\"" << p.name << "\" filter=\"*." << s.extension << "\" default=\"\">\n"
          << "        <name>" << Xml(p.label) << "</name>\n        <comment>" << Xml(p.explanation)
          << "</comment>\n    </parameter>\n";
        break;
      case ParamKind::kPlateFile:
        x << "    <parameter type=\"url\" name=\"" << p.name << "\" filter=\"*.png *.tif *.tiff *.exr *.jpg\" "
          << "default=\"\">\n        <name>" << Xml(p.label) << "</name>\n        <comment>" << Xml(p.explanation)
          << "</comment>\n    </parameter>\n";
        break;
      case ParamKind::kBackingColor:
        x << "    <parameter type=\"color\" name=\"" << p.name << "\" default=\"#000000\">\n"
          << "        <name>" << Xml(p.label) << "</name>\n        <comment>" << Xml(p.explanation)
          << "; black keeps the control file's colour</comment>\n    </parameter>\n";
        break;
      case ParamKind::kSlider:
        x << "    <parameter type=\"animated\" name=\"" << p.name << "\" default=\"-1\" min=\"-1\" max=\"100\" "
          << "factor=\"100\" decimals=\"0\">\n        <name>" << Xml(p.label) << "</name>\n        <comment>"
          << "Slider position 0 to 100 as in the dialog (factory " << factory[p.slider] << "); " << kNotGiven
          << "</comment>\n    </parameter>\n";
        break;
      case ParamKind::kSwitch:
        x << "    <parameter type=\"list\" name=\"" << p.name << "\" default=\"-1\" paramlist=\"-1;0;1\">\n"
          << "        <paramlistdisplay>From control file,Off,On</paramlistdisplay>\n"
          << "        <name>" << Xml(p.label) << "</name>\n    </parameter>\n";
        break;
      case ParamKind::kMatteSource:
        x << "    <parameter type=\"list\" name=\"" << p.name << "\" default=\"-1\" paramlist=\"-1;0;0.5;1\">\n"
          << "        <paramlistdisplay>From control file,None,FG Image,BG Image</paramlistdisplay>\n"
          << "        <name>" << Xml(p.label) << "</name>\n    </parameter>\n";
        break;
    }
  }
  x << "</" << (transition ? "transition" : "effect") << ">\n";
  return x.str();
}

std::string ShotcutMeta(const Service& s) {
  std::ostringstream q;
  q << "import QtQuick 2.0\nimport org.shotcut.qml 1.0\n\n"
    << "Metadata {\n"
    << "    type: Metadata.Filter\n"
    << "    name: qsTr('" << Js(s.name) << "')\n"
    << "    keywords: qsTr('corvaline blue green red screen key') + ' " << Js(s.name) << "'\n"
    << "    mlt_service: 'frei0r." << s.id << "'\n"
    << "    qml: 'ui.qml'\n"
    << "}\n";
  return q.str();
}

// One row per parameter; values are written only when the user changes a
// control, so a new filter renders the control file (or the factory record).
std::string ShotcutUi(const Service& s) {
  const std::vector<int32_t> factory = FactoryPositions(s);
  std::ostringstream q;
  q << "import QtQuick 2.12\nimport QtQuick.Controls 2.12\nimport QtQuick.Layouts 1.12\n"
    << "import Shotcut.Controls 1.0 as Shotcut\n\n"
    << "Item {\n    width: 350\n    height: layout.implicitHeight + 16\n\n"
    << "    function sliderValue(name, factory) {\n"
    << "        var v = filter.get(name);\n"
    << "        return (v === '' || filter.getDouble(name) < 0) ? factory : filter.getDouble(name) * 100;\n"
    << "    }\n\n"
    << "    GridLayout {\n        id: layout\n        columns: 2\n        anchors.fill: parent\n"
    << "        anchors.margins: 8\n\n";
  for (const Param& p : s.params) {
    q << "        Label {\n            text: qsTr('" << Js(p.label) << "')\n"
      << "            Layout.alignment: Qt.AlignRight\n        }\n";
    switch (p.kind) {
      case ParamKind::kControlFile:
      case ParamKind::kPlateFile:
        q << "        TextField {\n            Layout.fillWidth: true\n            text: filter.get('" << p.name
          << "')\n            placeholderText: qsTr('path of the ."
          << (p.kind == ParamKind::kControlFile ? s.extension : std::string("png")) << " file')\n"
          << "            onEditingFinished: filter.set('" << p.name << "', text)\n        }\n";
        break;
      case ParamKind::kBackingColor:
        q << "        Shotcut.ColorPicker {\n            value: filter.get('" << p.name
          << "') === '' ? '#000000' : filter.get('" << p.name << "')\n"
          << "            onValueChanged: if (value !== filter.get('" << p.name << "')) filter.set('" << p.name
          << "', value)\n        }\n";
        break;
      case ParamKind::kSlider:
        q << "        Shotcut.SliderSpinner {\n            minimumValue: 0\n            maximumValue: 100\n"
          << "            decimals: 0\n            value: sliderValue('" << p.name << "', " << factory[p.slider]
          << ")\n            onValueChanged: if (Math.round(value) !== Math.round(sliderValue('" << p.name << "', "
          << factory[p.slider] << "))) filter.set('" << p.name << "', Math.round(value) / 100)\n        }\n";
        break;
      case ParamKind::kSwitch:
        q << "        CheckBox {\n            checked: filter.getDouble('" << p.name << "') > 0.5\n"
          << "            onClicked: filter.set('" << p.name << "', checked ? 1 : 0)\n        }\n";
        break;
      case ParamKind::kMatteSource:
        q << "        ComboBox {\n            model: [qsTr('None'), qsTr('FG Image'), qsTr('BG Image')]\n"
          << "            currentIndex: filter.get('" << p.name << "') === '' ? 0 : Math.max(0, Math.round("
          << "filter.getDouble('" << p.name << "') * 2))\n"
          << "            onActivated: filter.set('" << p.name << "', index / 2)\n        }\n";
        break;
    }
  }
  q << "        Item {\n            Layout.fillHeight: true\n        }\n    }\n}\n";
  return q.str();
}

bool WriteFile(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << text;
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: corvaline_frei0r_describe OUTDIR\n");
    return 2;
  }
  const std::filesystem::path out = argv[1];
  bool ok = true;
  for (const Service* s : frei0r_host::AllServices()) {
    const bool transition = s->type == F0R_PLUGIN_TYPE_MIXER2;
    ok = WriteFile(out / "kdenlive" / (transition ? "transitions" : "effects") / ("frei0r_" + s->id + ".xml"),
                   Kdenlive(*s)) &&
         ok;
    if (transition) continue;
    const std::filesystem::path qml = out / "shotcut" / "qml" / "filters" / s->id;
    ok = WriteFile(qml / "meta.qml", ShotcutMeta(*s)) && ok;
    ok = WriteFile(qml / "ui.qml", ShotcutUi(*s)) && ok;
  }
  if (!ok) std::fprintf(stderr, "corvaline_frei0r_describe: cannot write under %s\n", argv[1]);
  return ok ? 0 : 1;
}
