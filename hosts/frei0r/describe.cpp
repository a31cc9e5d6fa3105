// Writes the editor descriptions of the frei0r services from their parameter
// tables, so that names, labels and ranges stay those of the plug-ins:
//   OUT/kdenlive/transitions/frei0r_<id>.xml   mixer2 services
//   OUT/kdenlive/effects/frei0r_<id>.xml       filters
//   OUT/shotcut/qml/filters/<id>/meta.qml, ui.qml   filters (Shotcut adds no two-input transitions)
//   OUT/kdenlive/kdenliveeffectscategory.rc    with KDENLIVE_CATEGORIES_RC: the system's list
//                                              with the filters in "Alpha, Mask and Keying"
//
// Every control starts at its "not given" value (shown as -1 for sliders
// and lists, black for the colour, an empty path and control record), so a
// control file applies in full until the user moves a control. No description sets threads=0: MLT's
// stripes would cut Veltrane's 5 x 5 boxes and the clean plate of Tessamar
// Plate.
#include <frei0r.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "hosts/frei0r/adapter.h"

namespace {

using frei0r_host::Param;
using frei0r_host::ParamKind;
using frei0r_host::Service;

// The result fits both element content and double-quoted attribute values; a single quote stays as
// it is, so the output must not go inside single quotes. Input is taken as raw text, so text that
// is already escaped would be escaped twice: "&lt;" becomes "&amp;lt;". Bytes above ASCII pass
// through, which keeps UTF-8 intact.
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

// Prepares text for a single-quoted QML string, so the callers must supply the single quotes
// themselves. The backslash is escaped along with the quote, since a backslash at the end of the
// text would otherwise swallow the closing quote. Line breaks are copied as they are, so the text
// must be a single line.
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
  // The record is zeroed before setDefaults, so a byte which that call leaves alone reads as 0.
  // The positions come out in the order of s.sliders, so they are indexed with Param::slider and
  // not with the parameter's place in s.params.
  std::vector<uint8_t> record(s.recordSize, 0);
  s.setDefaults(record.data());
  std::vector<int32_t> positions;
  for (const auto& slider : s.sliders) positions.push_back(slider.position(record.data(), slider.index));
  return positions;
}

const char kNotGiven[] = "-1 keeps the control file's value (the factory value without one)";

// The panels of a service in the dialog's order (first appearance), each with
// its parameters; parameters of no panel (files, colour) are not listed.
std::vector<std::pair<std::string, std::vector<const Param*>>> Panels(const Service& s) {
  // A vector with a linear search keeps the order of first appearance, which a map would sort
  // away. The stored pointers point into s.params, so the result is valid only while that vector
  // is left unchanged; ShotcutUi also relies on this to get an index back from a pointer.
  std::vector<std::pair<std::string, std::vector<const Param*>>> panels;
  for (const Param& p : s.params) {
    if (p.panel.empty()) continue;
    auto it = std::find_if(panels.begin(), panels.end(), [&](const auto& e) { return e.first == p.panel; });
    // insert returns an iterator to the new element, so it is still usable after the vector has
    // reallocated.
    if (it == panels.end()) it = panels.insert(panels.end(), {p.panel, {}});
    it->second.push_back(&p);
  }
  return panels;
}

// Kdenlive shows a parameter as its MLT value times `factor`; with
// decimals="0" it truncates that product, so the 0.29 it stores for a typed
// 29 (0.28999... times 100) comes back as 28, and writing the shown value
// back would store 0.28. With one decimal the product is rounded, so the
// shown value is the dialog's position (fractions round to the nearest
// position in the plug-in). `default` is in MLT units, as in Kdenlive's own
// descriptions: -0.01 shows as -1, "from the control file".
std::string Kdenlive(const Service& s) {
  // The same test in main picks the transitions or effects folder, so the root element and the
  // folder agree.
  const bool transition = s.type == F0R_PLUGIN_TYPE_MIXER2;
  const std::vector<int32_t> factory = FactoryPositions(s);
  std::ostringstream x;
  x << "<?xml version=\"1.0\"?>\n<!DOCTYPE kpartgui>\n";
  x << "<" << (transition ? "transition" : "effect") << " LC_NUMERIC=\"C\" tag=\"frei0r." << s.id << "\" id=\"frei0r."
    << s.id << "\">\n";
  x << "    <name>" << Xml(s.name) << "</name>\n";
  x << "    <description>" << Xml(s.explanation) << "</description>\n";
  x << "    <author>CORVALINE</author>\n";
  // The parameters are written in table order. The switch has no default, so a compiler can warn
  // here when a new ParamKind has no description yet.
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
      case ParamKind::kControlRecord:
        x << "    <parameter type=\"keywords\" name=\"" << p.name << "\" default=\"\" paramlist=\"\">\n"
          << "        <name>" << Xml(p.label) << "</name>\n        <comment>" << Xml(p.explanation)
          << " (od -An -v -tx1 FILE prints it)</comment>\n    </parameter>\n";
        break;
      case ParamKind::kBackingColor:
        x << "    <parameter type=\"color\" name=\"" << p.name << "\" default=\"#000000\">\n"
          << "        <name>" << Xml(p.label) << "</name>\n        <comment>" << Xml(p.explanation)
          << "; black keeps the control file's colour</comment>\n    </parameter>\n";
        break;
      case ParamKind::kSlider:
        // The default is in MLT units while min and max are in shown units: -0.01 times 100 is -1,
        // the lower end, and position 37 is stored as 0.37. The factory position appears only in
        // the comment text, because using it as the default would count as a given value and
        // override the control file.
        x << "    <parameter type=\"animated\" name=\"" << p.name << "\" default=\"-0.01\" min=\"-1\" max=\"100\" "
          << "factor=\"100\" decimals=\"1\">\n        <name>" << Xml(p.panel + ": " + p.label)
          << "</name>\n        <comment>"
          << "Slider position 0 to 100 as in the dialog (factory " << factory[p.slider] << "); " << kNotGiven
          << "</comment>\n    </parameter>\n";
        break;
      case ParamKind::kSwitch:
        // The values are separated by semicolons and their display texts by commas, and they are
        // matched by place, so both lists must be edited together.
        x << "    <parameter type=\"list\" name=\"" << p.name << "\" default=\"-1\" paramlist=\"-1;0;1\">\n"
          << "        <paramlistdisplay>From control file,Off,On</paramlistdisplay>\n"
          << "        <name>" << Xml(p.panel + ": " + p.label) << "</name>\n    </parameter>\n";
        break;
      case ParamKind::kMatteSource:
        // The three choices are spread evenly over 0 to 1: 0 is None, 0.5 is FG Image and 1 is BG
        // Image. The Shotcut panel uses the same coding, as index / 2.
        x << "    <parameter type=\"list\" name=\"" << p.name << "\" default=\"-1\" paramlist=\"-1;0;0.5;1\">\n"
          << "        <paramlistdisplay>From control file,None,FG Image,BG Image</paramlistdisplay>\n"
          << "        <name>" << Xml(p.panel + ": " + p.label) << "</name>\n    </parameter>\n";
        break;
    }
  }
  x << "</" << (transition ? "transition" : "effect") << ">\n";
  return x.str();
}

// Kdenlive groups its effects by the first kdenliveeffectscategory.rc in its
// data folders. The installed copy is the system's with the filters added to
// "Alpha, Mask and Keying" (a group of that name is added when the system's
// file has none); every other group stays as the system has it.
std::string KdenliveCategories(const std::string& system, const std::vector<const Service*>& filters) {
  std::string ids;
  // Each id ends with a comma, including the last, so the string can go straight in front of an
  // existing list: "frei0r.a,frei0r.b," before "x,y" gives one well-formed list.
  for (const Service* s : filters) ids += "frei0r." + s->id + ",";
  const std::string title = "<text>Alpha, Mask and Keying</text>";
  const size_t text = system.find(title);
  // Searching backwards from the title finds the nearest group opening before it, which is the
  // group that holds the title. The test for npos must come first, since rfind started from npos
  // would search from the end of the file and return the last group, whatever its title.
  const size_t list = text == std::string::npos ? std::string::npos : system.rfind("<group list=\"", text);
  std::string out = system;
  if (list != std::string::npos) {
    out.insert(list + std::strlen("<group list=\""), ids);
  } else {
    // A new group has nothing after the ids, so the trailing comma goes. This needs at least one
    // filter, as pop_back on an empty string is undefined.
    ids.pop_back();
    const std::string group = "<group list=\"" + ids + "\">\n" + title + "\n</group>\n";
    const size_t end = out.rfind("</data>");
    // Without a closing data tag there is no place for a group, and the empty result tells main
    // that the input is not a category list.
    if (end == std::string::npos) return "";
    out.insert(end, group);
  }
  return out;
}

std::string ShotcutMeta(const Service& s) {
  std::ostringstream q;
  // Only sliders are offered for keyframes here; files, colour, switches and matte source are left
  // out. In the keywords the service name stands outside qsTr, so it stays searchable as written
  // in a translated interface too.
  q << "import QtQuick 2.0\nimport org.shotcut.qml 1.0\n\n"
    << "Metadata {\n"
    << "    type: Metadata.Filter\n"
    << "    name: qsTr('" << Js(s.name) << "')\n"
    << "    keywords: qsTr('corvaline blue green red screen key alpha') + ' " << Js(s.name) << "'\n"
    << "    mlt_service: 'frei0r." << s.id << "'\n"
    << "    qml: 'ui.qml'\n\n"
    << "    keyframes {\n"
    << "        allowAnimateIn: true\n"
    << "        allowAnimateOut: true\n"
    << "        simpleProperties: [";
  // The comma hangs on a flag and not on the loop index, because parameters of other kinds may
  // come before the first slider.
  bool first = true;
  for (const Param& p : s.params) {
    if (p.kind != ParamKind::kSlider) continue;
    q << (first ? "" : ", ") << "'" << p.name << "'";
    first = false;
  }
  q << "]\n        parameters: [\n";
  first = true;
  for (const Param& p : s.params) {
    if (p.kind != ParamKind::kSlider) continue;
    // The range 0 to 1 is that of the stored value, not of the 0 to 100 the panel shows, so the
    // "not given" value -1 lies outside it.
    q << (first ? "" : ",\n") << "            Parameter {\n"
      << "                name: qsTr('" << Js(p.panel + ": " + p.label) << "')\n"
      << "                property: '" << p.name << "'\n"
      << "                isCurve: true\n"
      << "                minimum: 0\n"
      << "                maximum: 1\n"
      << "            }";
    first = false;
  }
  q << "\n        ]\n    }\n}\n";
  return q.str();
}

// The filter's panel, laid out as Shotcut's own filters are: a preset row,
// the files and the backing colour, then the dialog's panels chosen from a
// list, each slider with its undo and keyframes buttons. Every control
// starts "not given" (the control file's value applies; the slider shows the
// factory position); a control's undo button makes it "not given" again.
std::string ShotcutUi(const Service& s) {
  const std::vector<int32_t> factory = FactoryPositions(s);
  const auto panels = Panels(s);
  // The generated ids use two numberings. sliderN and keyframesN count the sliders alone, in table
  // order, while controlN, fileN and dialogN use the place in s.params. If the first slider is the
  // fourth parameter, it is slider0, and a switch right after it is control4.
  std::vector<const Param*> sliders;
  for (const Param& p : s.params)
    if (p.kind == ParamKind::kSlider) sliders.push_back(&p);
  auto sliderIndex = [&](const Param* p) {
    return static_cast<int>(std::find(sliders.begin(), sliders.end(), p) - sliders.begin());
  };
  std::vector<uint8_t> record(s.recordSize, 0);
  s.setDefaults(record.data());
  // adjustBase is optional and works on the defaults, so it must run after setDefaults. The
  // switches and the matte source take their "not given" display from this record.
  if (s.adjustBase) s.adjustBase(record.data());
  auto factorySwitch = [&](const Param& p) {
    int16_t v;
    // The field is a 16-bit integer at a byte offset in a plain byte buffer; memcpy reads it
    // without needing alignment or breaking aliasing rules.
    std::memcpy(&v, record.data() + p.offset, sizeof v);
    return static_cast<int>(v);
  };

  std::ostringstream q;
  q << "import QtQuick 2.12\nimport QtQuick.Controls 2.12\nimport QtQuick.Dialogs 1.2\n"
    << "import QtQuick.Layouts 1.12\nimport Shotcut.Controls 1.0 as Shotcut\nimport org.shotcut.qml 1.0 as Shotcut\n\n"
    << "Shotcut.KeyframableFilter {\n    id: root\n\n";
  // Writes a QML array with one item per slider, in the order of the sliders vector. The callback
  // returns finished QML text, so it has to add the quotes around strings itself.
  auto list = [&](const char* name, auto each) {
    q << "    property var " << name << ": [";
    for (size_t i = 0; i < sliders.size(); ++i) q << (i ? ", " : "") << each(i);
    q << "]\n";
  };
  list("sliderNames", [&](size_t i) { return "'" + sliders[i]->name + "'"; });
  list("factoryPositions", [&](size_t i) { return std::to_string(factory[sliders[i]->slider]); });
  // Presets cover all parameters and not only the sliders, so a saved preset also carries the
  // files, the control record and the colour.
  q << "    property var presetParameters: [";
  for (size_t i = 0; i < s.params.size(); ++i) q << (i ? ", " : "") << "'" << s.params[i].name << "'";
  q << "]\n"
    << "    property url settingsOpenPath: 'file:///' + settings.openPath\n\n"
    << "    // Context properties are not seen from a FileDialog's onAccepted on every Qt.\n"
    << "    signal fileOpened(string path)\n\n"
    << "    keyframableParameters: sliderNames\n";
  // The arrays line up item by item with keyframableParameters, which is sliderNames. Dividing by
  // 100.0 forces floating point: position 35 gives 0.35, where an integer division would give 0.
  auto values = [&](const char* name) {
    q << "    " << name << ": [";
    for (size_t i = 0; i < sliders.size(); ++i) q << (i ? ", " : "") << factory[sliders[i]->slider] / 100.0;
    q << "]\n";
  };
  values("startValues");
  values("middleValues");
  values("endValues");
  // given treats both an empty property and a negative value as "not given", while 0 is a real
  // position. position rounds because 0.29 * 100 falls just below 29 in floating point. unset
  // writes -1 after the reset, so the property ends up explicitly "not given", and then refreshes
  // the controls.
  q << "    width: 420\n    height: layout.implicitHeight + 16\n"
    << "    onFileOpened: settings.openPath = path\n\n"
    << "    // A parameter is given when it is set and not negative (-1: not given).\n"
    << "    function given(name) {\n"
    << "        return filter.get(name) !== '' && filter.getDouble(name, getPosition()) >= 0;\n"
    << "    }\n"
    << "    function position(name, factory) {\n"
    << "        return given(name) ? Math.round(filter.getDouble(name, getPosition()) * 100) : factory;\n"
    << "    }\n"
    << "    function unset(name) {\n"
    << "        filter.resetProperty(name);\n"
    << "        filter.set(name, -1);\n"
    << "        setControls();\n"
    << "    }\n"
    << "    function showFile(label, tip, path, none) {\n"
    << "        label.text = path === '' ? none : path.replace(/^.*[\\\\/]/, '');\n"
    << "        tip.text = path;\n"
    << "    }\n\n"
    << "    function setControls() {\n        blockUpdate = true;\n";
  // These assignments run between blockUpdate = true and false in the generated setControls. They
  // can fire the controls' own change handlers, and without the flag the colour picker would write
  // back a value that was only being displayed.
  for (size_t i = 0; i < sliders.size(); ++i) {
    const std::string& n = sliders[i]->name;
    // The keyframes button shows as pressed only when there is no animation in or out, since
    // simple animation makes keyframes of its own that the user did not set by hand.
    q << "        slider" << i << ".value = position('" << n << "', " << factory[sliders[i]->slider] << ");\n"
      << "        keyframes" << i << ".checked = filter.animateIn <= 0 && filter.animateOut <= 0 && filter.keyframeCount('"
      << n << "') > 0;\n";
  }
  for (size_t i = 0; i < s.params.size(); ++i) {
    const Param& p = s.params[i];
    switch (p.kind) {
      case ParamKind::kSwitch:
        q << "        control" << i << ".checked = given('" << p.name << "') ? filter.getDouble('" << p.name
          << "') > 0.5 : " << (factorySwitch(p) ? "true" : "false") << ";\n";
        break;
      case ParamKind::kMatteSource:
        // Doubling turns the stored value into the list index: 0.5 becomes 1, FG Image, and 1
        // becomes 2, BG Image. The factory value in the record already is an index and is used
        // unscaled.
        q << "        control" << i << ".currentIndex = given('" << p.name << "') ? Math.round(filter.getDouble('"
          << p.name << "') * 2) : " << factorySwitch(p) << ";\n";
        break;
      case ParamKind::kBackingColor:
        // A property that was never set reads as an empty string, which is shown as black, the
        // colour that means "not given".
        q << "        control" << i << ".value = filter.get('" << p.name << "') === '' ? '#000000' : filter.get('"
          << p.name << "');\n";
        break;
      case ParamKind::kControlFile:
      case ParamKind::kPlateFile:
        // showFile strips everything up to the last slash or backslash for the label and puts the
        // full path in the tip, so "/a/b/key.png" shows as "key.png".
        q << "        showFile(control" << i << ", control" << i << "Tip, filter.get('" << p.name << "'), qsTr('"
          << (p.kind == ParamKind::kControlFile ? "None: the factory record" : "None: the shot passes") << "'));\n";
        break;
      case ParamKind::kControlRecord:
        q << "        control" << i << ".text = filter.get('" << p.name << "');\n";
        break;
      // Sliders were written by the loop above, under their own numbering.
      case ParamKind::kSlider:
        break;
    }
  }
  q << "        blockUpdate = false;\n    }\n\n"
    << "    // Animation in and out of the sliders that are given.\n"
    << "    function updateSimpleKeyframes() {\n";
  // The given test keeps a change of the in or out point from writing the displayed factory
  // position into an untouched slider, which would then override the control file.
  for (size_t i = 0; i < sliders.size(); ++i)
    q << "        if (given('" << sliders[i]->name << "')) updateFilter('" << sliders[i]->name << "', Math.round(slider"
      << i << ".value) / 100, keyframes" << i << ", null);\n";
  // The controls are filled first, and a new filter then saves its starting values as a preset
  // before the user has moved anything.
  q << "    }\n\n"
    << "    Component.onCompleted: {\n"
    << "        setControls();\n"
    << "        if (filter.isNew)\n            filter.savePreset(preset.parameters);\n    }\n\n";

  // File dialogs.
  for (size_t i = 0; i < s.params.size(); ++i) {
    const Param& p = s.params[i];
    if (p.kind != ParamKind::kControlFile && p.kind != ParamKind::kPlateFile) continue;
    const bool control = p.kind == ParamKind::kControlFile;
    // In onAccepted the order counts: the File item must get the URL first, because its path is
    // what fileOpened passes on to remember the folder. setControls comes last, so that the label
    // shows the file just set.
    q << "    Shotcut.File {\n        id: file" << i << "\n    }\n\n"
      << "    FileDialog {\n        id: dialog" << i << "\n\n"
      << "        title: qsTr('" << (control ? "Open " + s.recordKind + " Control File" : std::string("Open Clean Plate"))
      << "')\n        modality: application.dialogModality\n        selectMultiple: false\n"
      << "        selectFolder: false\n        selectExisting: true\n        folder: settingsOpenPath\n"
      << "        nameFilters: ["
      << (control ? "'" + s.recordKind + " control files (*." + s.extension + ")'"
                  : std::string("'Images (*.png *.tif *.tiff *.exr *.jpg *.jpeg *.dpx)'"))
      << ", 'All Files (*)']\n"
      << "        onAccepted: {\n            file" << i << ".url = dialog" << i << ".fileUrl;\n"
      << "            root.fileOpened(file" << i << ".path);\n"
      << "            filter.set('" << p.name << "', file" << i << ".url);\n"
      << "            setControls();\n        }\n    }\n\n";
  }

  // Each row has to fill exactly four columns, or the later rows shift: a label, a control
  // spanning two and an undo button, or a label and an item spanning three. Loading a preset
  // resets the simple keyframes beforehand and sets them up again only after setControls has taken
  // over the loaded values.
  q << "    GridLayout {\n        id: layout\n\n        columns: 4\n        anchors.fill: parent\n"
    << "        anchors.margins: 8\n\n"
    << "        Label {\n            text: qsTr('Preset')\n            Layout.alignment: Qt.AlignRight\n        }\n\n"
    << "        Shotcut.Preset {\n            id: preset\n\n            parameters: presetParameters\n"
    << "            Layout.columnSpan: 3\n            onBeforePresetLoaded: resetSimpleKeyframes()\n"
    << "            onPresetSelected: {\n                setControls();\n                initializeSimpleKeyframes();\n"
    << "            }\n        }\n\n";
  auto label = [&](const std::string& text) {
    q << "        Label {\n            text: qsTr('" << Js(text) << "')\n"
      << "            Layout.alignment: Qt.AlignRight\n        }\n\n";
  };
  for (size_t i = 0; i < s.params.size(); ++i) {
    const Param& p = s.params[i];
    switch (p.kind) {
      case ParamKind::kControlFile:
      case ParamKind::kPlateFile:
        label(p.label);
        q << "        RowLayout {\n            Layout.columnSpan: 2\n\n"
          << "            Shotcut.Button {\n                text: qsTr('Open...')\n"
          << "                onClicked: dialog" << i << ".open()\n            }\n\n"
          << "            Label {\n                id: control" << i << "\n\n                Layout.fillWidth: true\n"
          << "                elide: Text.ElideLeft\n\n                Shotcut.HoverTip {\n                    id: control"
          << i << "Tip\n                }\n            }\n        }\n\n"
          << "        Shotcut.UndoButton {\n            onClicked: {\n                filter.set('" << p.name
          << "', '');\n                setControls();\n            }\n        }\n\n";
        break;
      case ParamKind::kControlRecord:
        label(p.label);
        // onEditingFinished also fires when the field merely loses focus, so the text is compared
        // first and the property is written only after a real edit.
        q << "        TextField {\n            id: control" << i << "\n\n            Layout.columnSpan: 2\n"
          << "            Layout.fillWidth: true\n"
          << "            placeholderText: qsTr('the bytes of a ." << s.extension << " file in hexadecimal')\n"
          << "            selectByMouse: true\n"
          << "            onEditingFinished: if (text !== filter.get('" << p.name << "')) filter.set('" << p.name
          << "', text)\n        }\n\n"
          << "        Shotcut.UndoButton {\n            onClicked: {\n                filter.set('" << p.name
          << "', '');\n                setControls();\n            }\n        }\n\n";
        break;
      case ParamKind::kBackingColor:
        label(p.label);
        // The handler tests blockUpdate because a value change is signalled for assignments from
        // setControls as well as for the user's choice. Undo writes black, not an empty string,
        // and both read as "not given".
        q << "        Shotcut.ColorPicker {\n            id: control" << i << "\n\n            Layout.columnSpan: 2\n"
          << "            onValueChanged: if (!blockUpdate && value !== filter.get('" << p.name << "')) filter.set('"
          << p.name << "', value)\n        }\n\n"
          << "        Shotcut.UndoButton {\n            onClicked: {\n                filter.set('" << p.name
          << "', '#000000');\n                setControls();\n            }\n        }\n\n";
        break;
      // Sliders, switches and the matte source are written with the panel pages below.
      default:
        break;
    }
  }
  // The dialog's panels.
  label("Panel");
  // The list entries and the stacked pages are both generated from panels in the same order, and
  // currentIndex alone ties them together, so neither may skip an entry.
  q << "        Shotcut.ComboBox {\n            id: panelList\n\n            Layout.columnSpan: 3\n"
    << "            implicitWidth: 200\n            model: [";
  for (size_t i = 0; i < panels.size(); ++i) q << (i ? ", " : "") << "qsTr('" << Js(panels[i].first) << "')";
  q << "]\n        }\n\n"
    << "        StackLayout {\n            Layout.columnSpan: 4\n            Layout.fillWidth: true\n"
    << "            currentIndex: panelList.currentIndex\n\n";
  for (const auto& [name, params] : panels) {
    q << "            GridLayout {\n                columns: 4\n\n";
    for (const Param* p : params) {
      // The pointer leads into s.params, so the subtraction gives the parameter's place there, the
      // same number setControls uses for controlN.
      const size_t i = static_cast<size_t>(p - s.params.data());
      q << "                Label {\n                    text: qsTr('" << Js(p->label) << "')\n"
        << "                    Layout.alignment: Qt.AlignRight\n                }\n\n";
      switch (p->kind) {
        case ParamKind::kSlider: {
          // The number counts through all panels and not within the page, because ids must be
          // unique in the whole QML component.
          const int k = sliderIndex(p);
          // The spinner runs from 0 to 100 and cannot show -1, so a slider that is not given
          // stands at its factory position. Moving it stores the rounded position divided by 100,
          // for example 0.37 for 37, and from then on it is given. The label, spinner, undo and
          // keyframes button make up the four columns.
          q << "                Shotcut.SliderSpinner {\n                    id: slider" << k << "\n\n"
            << "                    minimumValue: 0\n                    maximumValue: 100\n"
            << "                    decimals: 0\n                    stepSize: 1\n"
            << "                    onValueChanged: updateFilter('" << p->name << "', Math.round(value) / 100, keyframes"
            << k << ", getPosition())\n                }\n\n"
            << "                Shotcut.UndoButton {\n                    onClicked: unset('" << p->name
            << "')\n                }\n\n"
            << "                Shotcut.KeyframesButton {\n                    id: keyframes" << k << "\n\n"
            << "                    onToggled: toggleKeyframes(checked, '" << p->name << "', Math.round(slider" << k
            << ".value) / 100)\n                }\n\n";
          break;
        }
        case ParamKind::kSwitch:
          // onClicked fires for the user's clicks only, not when setControls assigns checked, so
          // showing a factory state never makes the switch given.
          q << "                CheckBox {\n                    id: control" << i << "\n\n"
            << "                    Layout.columnSpan: 2\n"
            << "                    onClicked: filter.set('" << p->name << "', checked ? 1 : 0)\n                }\n\n"
            << "                Shotcut.UndoButton {\n                    onClicked: unset('" << p->name
            << "')\n                }\n\n";
          break;
        case ParamKind::kMatteSource:
          // Division in QML is floating point, so index 1 stores 0.5; setControls doubles it to
          // get the index back. onActivated, like onClicked, answers only to the user.
          q << "                Shotcut.ComboBox {\n                    id: control" << i << "\n\n"
            << "                    Layout.columnSpan: 2\n                    implicitWidth: 160\n"
            << "                    model: [qsTr('None'), qsTr('FG Image'), qsTr('BG Image')]\n"
            << "                    onActivated: filter.set('" << p->name << "', index / 2)\n                }\n\n"
            << "                Shotcut.UndoButton {\n                    onClicked: unset('" << p->name
            << "')\n                }\n\n";
          break;
        default:
          break;
      }
    }
    q << "            }\n\n";
  }
  // The controls are read again when a property changes and also when the playhead moves, since a
  // keyframed slider has a different value at each position. Changes of the in and out points or
  // of the animation lengths go to updateSimpleKeyframes instead, which rewrites the values of the
  // sliders that are given.
  q << "        }\n\n        Item {\n            Layout.fillHeight: true\n        }\n    }\n\n"
    << "    Connections {\n        function onChanged() {\n            setControls();\n        }\n\n"
    << "        function onInChanged() {\n            updateSimpleKeyframes();\n        }\n\n"
    << "        function onOutChanged() {\n            updateSimpleKeyframes();\n        }\n\n"
    << "        function onAnimateInChanged() {\n            updateSimpleKeyframes();\n        }\n\n"
    << "        function onAnimateOutChanged() {\n            updateSimpleKeyframes();\n        }\n\n"
    << "        function onPropertyChanged(name) {\n            setControls();\n        }\n\n"
    << "        target: filter\n    }\n\n"
    << "    Connections {\n        function onPositionChanged() {\n            setControls();\n        }\n\n"
    << "        target: producer\n    }\n}\n";
  return q.str();
}

bool WriteFile(const std::filesystem::path& path, const std::string& text) {
  // Existing folders are no error here, so files that share a folder can be written in any order.
  std::filesystem::create_directories(path.parent_path());
  // Binary mode keeps the line ends as "\n" on Windows too. An existing file is replaced.
  std::ofstream out(path, std::ios::binary);
  out << text;
  // A file that could not be opened leaves the stream in a failed state in which the output above
  // does nothing, so this one test covers the opening as well.
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  // A wrong call returns 2, distinct from the 1 for a run in which some output failed.
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: corvaline_frei0r_describe OUTDIR [KDENLIVE_CATEGORIES_RC]\n");
    return 2;
  }
  const std::filesystem::path out = argv[1];
  bool ok = true;
  if (argc == 3) {
    std::ifstream in(argv[2], std::ios::binary);
    std::ostringstream system;
    system << in.rdbuf();
    std::vector<const Service*> filters;
    for (const Service* s : frei0r_host::AllServices())
      if (s->type != F0R_PLUGIN_TYPE_MIXER2) filters.push_back(s);
    // Copying through rdbuf does not change the state of in, so this test tells whether the file
    // could be opened. An empty file passes it and is turned down by KdenliveCategories, which
    // finds no closing data tag.
    const std::string merged = in ? KdenliveCategories(system.str(), filters) : "";
    if (merged.empty()) {
      std::fprintf(stderr, "corvaline_frei0r_describe: %s is not Kdenlive's list of effect categories\n", argv[2]);
      // The run goes on, so the descriptions are still written, but the exit code will be 1.
      ok = false;
    } else {
      ok = WriteFile(out / "kdenlive" / "kdenliveeffectscategory.rc", merged);
    }
  }
  for (const Service* s : frei0r_host::AllServices()) {
    const bool transition = s->type == F0R_PLUGIN_TYPE_MIXER2;
    // WriteFile stands to the left of && so that it runs even after an earlier failure; with ok
    // first, one failed file would stop all later ones from being written. The same holds for the
    // two QML files below.
    ok = WriteFile(out / "kdenlive" / (transition ? "transitions" : "effects") / ("frei0r_" + s->id + ".xml"),
                   Kdenlive(*s)) &&
         ok;
    if (transition) continue;
    const std::filesystem::path qml = out / "shotcut" / "qml" / "filters" / s->id;
    ok = WriteFile(qml / "meta.qml", ShotcutMeta(*s)) && ok;
    ok = WriteFile(qml / "ui.qml", ShotcutUi(*s)) && ok;
  }
  if (!ok) std::fprintf(stderr, "corvaline_frei0r_describe: cannot write under %s\n", argv[1]);
  // ok never returns to true once a step has failed, so 0 means that no step reported a failure.
  return ok ? 0 : 1;
}
