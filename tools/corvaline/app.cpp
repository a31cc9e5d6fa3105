// The command line of `corvaline`: every command and option is declared once
// here, with the text that `--help` shows, and the parsed values go to the
// command routines. This is the one place the usage lives.
#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <map>
#include <new>
#include <sstream>

#include "corvaline_version.h"
#include "tools/corvaline/cli.h"

namespace cli {
namespace {

const char kDescription[] =
    "corvaline: the native renderer of the Corvaline compositor, the Veltrane grain reducer and the Tessamar "
    "backing corrector, on the plug-ins' own core.\n"
    "Exit status: 0 done, 1 the work failed, 2 the command line is wrong, 130 interrupted.";

// A flag given once: a repeated flag is a usage error, as a repeated option is.
// --depth and --colorspace-in, as the render commands and setup take them.
const char kDepthHelp[] =
    "sample depth: 8, 16 or auto (default: 16 when any input is deeper than 8 bits or a colour space is named)";
const char kColorspaceInHelp[] =
    "the inputs' colour space, converted to sRGB for keying at 16 bits: a name in $OCIO's config "
    "(built in: lin_rec709, sRGB), or raw (default: EXR as lin_rec709, others as they are)";

// The parser writes into `value` later, during the parse, so the variable must outlive this call
// and stay at its address.
CLI::Option* AddFlag(CLI::App* sub, const std::string& name, bool& value, const std::string& help) {
  return sub->add_flag(name, value, help)->multi_option_policy(CLI::MultiOptionPolicy::Throw);
}

// A render command: its inputs, its outputs, and the options every render shares.
CLI::App* AddRender(CLI::App& app, const char* name, const char* description,
                    const std::vector<std::pair<const char*, const char*>>& inputs,
                    const std::vector<std::pair<const char*, const char*>>& extras, const char* recordExtension,
                    RenderOptions& o) {
  // The options declared below keep references into `o`, not copies. `o` therefore has to stay
  // where it is until the parse and the command have finished, and its vectors must not grow once
  // an element has been bound.
  CLI::App* sub = app.add_subcommand(name, description);
  // Sized before the loop binds the elements: adding them one at a time could move the vector's
  // storage and leave the earlier options writing to freed memory.
  o.inputs.resize(inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i) sub->add_option(inputs[i].first, o.inputs[i], inputs[i].second)->required();
  sub->add_option("-o,--output", o.output, "the output: a picture, a sequence (name.%04d.png, name.####.exr), a video file or -")->required()->type_name("OUT");
  sub->add_option("--controls", o.controls, std::string("a control file (.") + recordExtension + ") to start from")
      ->type_name("FILE");
  // An option bound to a vector would otherwise go on taking the words after it. With extra
  // arguments off each --set takes one word, so in "--set A=1 fg.png" the picture is still read as
  // a positional input.
  sub->add_option("--set", o.sets, "FIELD=VALUE on the record after --controls and --backing (repeatable)")
      ->type_name("F=V")
      ->allow_extra_args(false);
  sub->add_option("--backing", o.backingText, "the backing colour as the dropper would pick it")->type_name("R,G,B");
  AddFlag(sub, "--preview", o.preview, "the setup preview's pictures instead of the render");
  // The numeric options are bound to strings, so the parser accepts any word here: "--threads abc"
  // passes the parse and reaches the command as typed. The limits in the help text are built from
  // the constants but are not checked by this declaration.
  sub->add_option("--threads", o.threadsText,
                  "zones per frame, 1 to " + std::to_string(kMaxZones) +
                      " (default: the CPUs this process may use, shared among the frames in flight)")
      ->type_name("N");
  // The callback runs when a value is taken, so `framesGiven` records that the option was present,
  // apart from what its text holds.
  sub->add_option("--frames", o.framesText,
                  "the frames to render: 1001-1100, 1001-1100x2 or 1001-1100:2 (every 2nd), lists 1,5,10-20 "
                  "(default: the foreground's frames)")
      ->type_name("LIST")
      ->each([&o](const std::string&) { o.framesGiven = true; });
  sub->add_option("--start", o.startText, "the number of the first frame of a clip or of '-' (default 0)")
      ->type_name("N");
  sub->add_option("--size", o.sizeText, "the frame size of '-' (raw BGRA frames on standard input)")
      ->type_name("WxH");
  sub->add_option("--codec", o.codec, "video output codec: prores, ffv1 or h264 (default: by extension)")
      ->type_name("NAME");
  AddFlag(sub, "--hold-last", o.holdLast, "hold the last frame of a shorter second input");
  sub->add_option("--max-pixels", o.maxPixelsText, "refuse frames of more pixels (default 8192x8192)")
      ->type_name("N");
  sub->add_option("--jobs", o.jobsText,
                  "frames in flight, 1 to " + std::to_string(kMaxJobs) +
                      " (default: the CPUs this process may use, within 1 GiB of frames)")
      ->type_name("N");
  AddFlag(sub, "-q,--quiet", o.quiet, "no progress lines, no summary line and no notes on standard error");
  AddFlag(sub, "--stats", o.stats,
          "where the time went: a 'stats frame N' line per frame (read, render, write) and a 'stats:' line "
          "splitting the run into read/decode, conversion, render, conversion, encode/write and waiting");
  AddFlag(sub, "-y,--overwrite", o.overwrite, "replace outputs that exist");
  AddFlag(sub, "--skip-existing", o.skipExisting, "render only the frames of a sequence whose outputs are missing");
  sub->add_option("--depth", o.depthText, kDepthHelp)->type_name("BITS");
  AddFlag(sub, "--exr-float", o.exrFloat, "16-bit EXR outputs as 32-bit float (default: half)");
  sub->add_option("--dpx-bits", o.dpxBitsText,
                  "16-bit DPX outputs at 10, 12 or 16 bits per sample (default: the deepest input's where that is "
                  "10 or 12, else 16)")
      ->type_name("BITS");
  sub->add_option("--png-level", o.pngLevelText,
                  "PNG outputs' deflate level, " + std::to_string(footage::kFastestPngLevel) + " (fastest, default) to " +
                      std::to_string(footage::kSmallestPngLevel) + " (smallest files)")
      ->type_name("N");
  sub->add_option("--pix-fmt", o.pixFmt, "the frames of '-': bgra (8-bit, default) or rgba64le (16-bit)")
      ->type_name("NAME");
  sub->add_option("--colorspace-in", o.colorspaceIn, kColorspaceInHelp)->type_name("NAME");
  sub->add_option("--colorspace-out", o.colorspaceOut,
                  "the outputs' colour space at 16 bits, converted from sRGB (default: EXR lin_rec709, "
                  "others sRGB), or raw")
      ->type_name("NAME");
  o.extraOutputs.clear();
  // Two loops on purpose: the first creates all the entries, the second binds options to their
  // strings. Binding while the vector still grows would leave references to moved strings. The
  // entries keep the order of `extras`, so for composite index 0 is --matte and index 1 is
  // --alpha, and an option that was not given leaves its string empty.
  for (const auto& e : extras) o.extraOutputs.emplace_back(e.first, "");
  for (size_t i = 0; i < extras.size(); ++i)
    sub->add_option(extras[i].first, o.extraOutputs[i].second, extras[i].second)->type_name("FILE");
  return sub;
}

// --colorspace-in of the commands that sample footage, as a render reads it.
const char kSampleColorspaceHelp[] =
    "the footage's colour space, as a render's --colorspace-in: its samples are taken in the keying space (sRGB) "
    "at 16 bits (default: EXR as lin_rec709, others as they are), or raw";

// The longer text of `corvaline fit match --help`.
const char kMatchHelp[] =
    "\n"
    "fit match: the dialog's \"FG to BG\" / \"BG to FG\". Each --press is one press of the button on a\n"
    "panel: fg:level, fg:gamma, fg:black (the \"FG Level\", \"FG Gamma\", \"FG Black\" panels) adjust\n"
    "fgLevel, fgGamma and fgBlack to the background; bg:level, bg:gamma, bg:black adjust bgLevel,\n"
    "bgGamma and bgBlack to the foreground. The sample options after a --press are that press's\n"
    "foreground and background samples. The presses run in order, as in one dialog session, and\n"
    "carry the six retained references; --*-ref seed them before the first press (otherwise they\n"
    "start at 255, 127 and 0) and they are printed afterwards, so a later call can continue.\n"
    "\n"
    "example: white, mid-grey and black points of the foreground matched to the background\n"
    "  corvaline fit match shot.orv --press fg:level --fg-sample 200,190,180 --bg-sample 230,225,210 \\\n"
    "                              --press fg:gamma --fg-sample 100,110,120 --bg-sample 120,118,110 \\\n"
    "                              --press fg:black --fg-sample 20,18,25 --bg-sample 12,10,8\n"
    "prints gFgLevelRef = 200,190,180 ... gBgBlackRef = 12,10,8 (the keyed foreground samples); a later\n"
    "call continues from them, here with a new mid-grey point taken from a 16x16 patch of each frame:\n"
    "  corvaline fit match shot.orv --fg-level-ref 200,190,180 --bg-level-ref 230,225,210 \\\n"
    "                              --fg-gamma-ref 95,100,99 --bg-gamma-ref 120,118,110 \\\n"
    "                              --fg-black-ref 18,13,13 --bg-black-ref 12,10,8 \\\n"
    "                              --press fg:gamma --fg-sample-rect 40,30,16,16 fg.png \\\n"
    "                                               --bg-sample-rect 40,30,16,16 bg.png\n";

// Holds the parsed values of all commands, with a separate options object for each so that the
// defaults and bindings of one command do not touch another's. The parser's options and the
// actions refer into this object; it must not be copied, moved or destroyed between Declare and
// the end of the chosen action.
struct Commands {
  RenderOptions composite, degrain, correct, key;
  RecordOptions recordDefaults, recordShow, recordSet, recordFields;
  FitOptions fits[3];
  FitMatchOptions match;
  std::vector<CLI::Option*> matchOrdered;
  std::string sampleImage, sampleRect, sampleFrame, sampleColorspace;
  SetupOptions setup;
};

// Builds the command tree and, for each command that does work, adds a pair of its parser and the
// call that runs it. The groups `record` and `fit` get no pair, since they only lead to their
// subcommands. A new command needs both parts: without the pair it would parse, but RunCli would
// find nothing to run.
void Declare(CLI::App& app, Commands& c, std::vector<std::pair<CLI::App*, std::function<int()>>>& actions) {
  CLI::App* sub = AddRender(app, "composite", "key a foreground over a background (Corvaline)",
                            {{"FG", "the foreground against its backing"}, {"BG", "the background"}},
                            {{"--matte", "also write the plug-in's matte as a picture: white where the backing "
                                         "is (the background shows), black where the foreground is solid "
                                         "(the render's matte follows the record's matteOutInvert)"},
                             {"--alpha", "also write the opposite of --matte: white where the foreground is "
                                         "solid, its opacity as an alpha channel would hold it"}},
                            "orv", c.composite);
  // The action captures `c` by reference because it is made before the parse: a copy taken here
  // would hold the empty values from before the command line was read.
  actions.emplace_back(sub, [&c] { return CommandComposite(c.composite); });
  sub = AddRender(app, "key", "the keyed foreground with its opacity in the alpha channel (Corvaline), for "
                  "placing over a background in another tool",
                  {{"FG", "the foreground against its backing"}}, {}, "orv", c.key);
  sub->footer("\nThe picture is the foreground with the backing removed and its opacity as alpha, as the\n"
              "corvaline_key frei0r filter gives it. Colour is written straight (not premultiplied by the\n"
              "alpha) for every output but OpenEXR, whose colour is premultiplied as that format defines;\n"
              "either way a tool that lays it over a background gets the picture `corvaline composite`\n"
              "gives over it (where the faintest edges add light, only the EXR keeps that light).\n"
              "  corvaline key shot.png --controls shot.orv -o shot_key.png");
  actions.emplace_back(sub, [&c] { return CommandKey(c.key); });
  sub = AddRender(app, "degrain", "reduce the grain of the backing (Veltrane)", {{"SRC", "the foreground"}},
                  {{"--matte", "the preview's matte (with --preview)"},
                   {"--area", "the preview's filter area (with --preview)"}},
                  "vtr", c.degrain);
  actions.emplace_back(sub, [&c] { return CommandDegrain(c.degrain); });
  sub = AddRender(app, "correct", "correct an uneven backing against a clean plate (Tessamar)",
                  {{"FG", "the foreground"}, {"REF", "a frame of the bare backing"}},
                  {{"--coverage", "the preview's coverage (with --preview)"}}, "tmr", c.correct);
  actions.emplace_back(sub, [&c] { return CommandCorrect(c.correct); });

  CLI::App* record = app.add_subcommand("record", "write, show and edit control files (.orv, .vtr, .tmr)");
  // The group does nothing alone, so exactly one subcommand is demanded; a bare "corvaline record"
  // is a parse error and is answered with the group's usage.
  record->require_subcommand(1);
  sub = record->add_subcommand("defaults", "write a control file of the factory defaults");
  // Set while declaring, not by the parser: the four record commands all call CommandRecord, and
  // this word is how it tells them apart.
  c.recordDefaults.action = "defaults";
  sub->add_option("KIND", c.recordDefaults.kindName, "corvaline, veltrane or tessamar")->required();
  sub->add_option("OUT", c.recordDefaults.file, "the control file to write")->required();
  AddFlag(sub, "-y,--overwrite", c.recordDefaults.overwrite, "replace OUT if it exists");
  actions.emplace_back(sub, [&c] { return CommandRecord(c.recordDefaults); });
  sub = record->add_subcommand("show", "print every field of a control file, one 'name = value' a line");
  c.recordShow.action = "show";
  sub->add_option("FILE", c.recordShow.file, "the control file")->required();
  AddFlag(sub, "--positions", c.recordShow.positions,
                "each field's value, slider position (@P), caption and dialog panel instead");
  sub->footer("\nThe fields, their captions and what they do: corvaline record fields KIND");
  sub->add_option("--kind", c.recordShow.kindName, "the record kind when the extension does not tell it")
      ->type_name("K");
  actions.emplace_back(sub, [&c] { return CommandRecord(c.recordShow); });
  sub = record->add_subcommand("fields", "each field of a record kind: its dialog caption and panel, and what it does");
  c.recordFields.action = "fields";
  sub->add_option("KIND", c.recordFields.kindName, "corvaline, veltrane or tessamar")->required();
  actions.emplace_back(sub, [&c] { return CommandRecord(c.recordFields); });
  sub = record->add_subcommand("set", "change fields of a control file in place");
  c.recordSet.action = "set";
  sub->add_option("FILE", c.recordSet.file, "the control file")->required();
  // Left optional for the parser, so that a call with only --backing and no assignment is
  // accepted. Being a positional bound to a list, it takes all the remaining plain words, which is
  // why FILE has to be declared before it.
  sub->add_option("FIELD=VALUE", c.recordSet.assignments,
                  "fields to set, applied after --backing; FIELD@P stores what the dialog's slider at position P "
                  "stores (0 to 100, typed up to 999)");
  sub->add_option("--backing", c.recordSet.backingText,
                  "the backing colour as the dropper would pick it; prints every field the pick changed")
      ->type_name("R,G,B");
  sub->add_option("--kind", c.recordSet.kindName, "the record kind when the extension does not tell it")
      ->type_name("K");
  actions.emplace_back(sub, [&c] { return CommandRecord(c.recordSet); });

  CLI::App* fit = app.add_subcommand("fit", "the automatic fits on a sample colour, updating a control file");
  fit->require_subcommand(1);
  // The order matters: the loop below pairs row i with c.fits[i] and gives row 0 extra options. A
  // row added here needs a larger `fits` array in Commands and a higher loop bound.
  const struct {
    const char* name;
    const char* description;
    const char* file;
  } fits[] = {
      {"black-matte", "Black Matte: the gloss and density that cancel a dark sample's matte", "any control file"},
      {"white-matte", "White Matte: the clean-up that makes a backing sample fully transparent", "a .orv file"},
      {"screen-values", "Screen Values: the offsets that take a backing sample into the filter area", "a .vtr file"},
  };
  for (int i = 0; i < 3; ++i) {
    FitOptions& f = c.fits[i];
    f.fit = fits[i].name;
    sub = fit->add_subcommand(fits[i].name, fits[i].description);
    sub->add_option("FILE", f.file, std::string("the control file (") + fits[i].file + ")")->required();
    CLI::Option* sample = sub->add_option("--sample", f.sampleText, "the sample colour")->type_name("R,G,B");
    // Takes two words, the rectangle and then the picture, so `sampleRect` holds both in that
    // order after the parse.
    CLI::Option* rect = sub->add_option("--sample-rect", f.sampleRect, "the average colour of a rectangle of IMAGE")
                            ->expected(2)
                            ->type_name("X,Y,W,H IMAGE");
    // Giving both sources of the sample is a parse error. Giving neither is not, so that case
    // passes on to CommandFit with both fields empty.
    sample->excludes(rect);
    sub->add_option("--frame", f.frameText, "the frame of a sequence or clip (clips count from 0) --sample-rect reads")
        ->type_name("N");
    sub->add_option("--colorspace-in", f.colorspace, kSampleColorspaceHelp)->type_name("NAME");
    // Row 0 is black-matte, the only fit with reference samples. It is also the one whose table
    // text accepts any control file, so only it has --kind to name the record when the extension
    // does not.
    if (i == 0) {
      sub->add_option("--bright", f.brightText, "the bright reference sample as dominant,other,other")
          ->type_name("D,A,B");
      sub->add_option("--dark", f.darkText, "the dark reference sample as dominant,other,other")->type_name("D,A,B");
      sub->add_option("--kind", f.kindName, "the record kind when the extension does not tell it")->type_name("K");
    }
    // `f` is itself a reference, so capturing it by reference refers to the element of c.fits and
    // stays valid after this pass of the loop ends.
    actions.emplace_back(sub, [&f] { return CommandFit(f); });
  }

  sub = fit->add_subcommand("match", "FG to BG / BG to FG: colour-matching presses on a .orv file");
  sub->footer(kMatchHelp);
  sub->add_option("FILE", c.match.file, "the control file (a .orv file)")->required();
  // These options have no variable of their own, because their meaning depends on their place: a
  // sample belongs to the --press before it. They are declared from the table, and the action
  // below rebuilds the sequence. `values` is the number of words one use takes: 2 for a rectangle
  // and its picture, 1 for the rest.
  const struct {
    const char* name;
    const char* help;
    const char* type;
    int values;
  } ordered[] = {
      {"--press", "one press: fg|bg:level|gamma|black; the sample options after it are its samples", "SIDE:KIND", 1},
      {"--fg-sample", "the press's foreground sample", "R,G,B", 1},
      {"--fg-sample-rect", "the press's foreground sample, the average of a rectangle of IMAGE", "X,Y,W,H IMAGE", 2},
      {"--bg-sample", "the press's background sample", "R,G,B", 1},
      {"--bg-sample-rect", "the press's background sample, the average of a rectangle of IMAGE", "X,Y,W,H IMAGE", 2},
      {"--fg-level-ref", "seed of the retained FG Level reference (default 255,255,255)", "R,G,B", 1},
      {"--bg-level-ref", "seed of the retained BG Level reference (default 255,255,255)", "R,G,B", 1},
      {"--fg-gamma-ref", "seed of the retained FG Gamma reference (default 127,127,127)", "R,G,B", 1},
      {"--bg-gamma-ref", "seed of the retained BG Gamma reference (default 127,127,127)", "R,G,B", 1},
      {"--fg-black-ref", "seed of the retained FG Black reference (default 0,0,0)", "R,G,B", 1},
      {"--bg-black-ref", "seed of the retained BG Black reference (default 0,0,0)", "R,G,B", 1},
  };
  // The frame of a sequence or clip that every --*-sample-rect reads (given once).
  sub->add_option("--frame", "the frame of a sequence or clip (clips count from 0) the sample rectangles read")
      ->type_name("N")
      ->expected(1)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
  // Bound to no variable, like the ordered options: its value reaches CommandFitMatch as one of
  // the steps, under the name "--colorspace-in".
  sub->add_option("--colorspace-in", kSampleColorspaceHelp)
      ->type_name("NAME")
      ->expected(1)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
  for (const auto& o : ordered) {
    // The word count is fixed and extra arguments are off, so a --press cannot swallow a FILE
    // written after it.
    CLI::Option* option = sub->add_option(o.name, o.help)->type_name(o.type)->expected(o.values)->allow_extra_args(false);
    // Presses and their samples repeat; a seed is given once.
    const bool repeats = std::string(o.name).find("-ref") == std::string::npos;
    // TakeAll keeps the values of every use in one list, which the action then shares out among
    // the uses. Throw makes a second use of a seed a parse error instead of letting one value win
    // unnoticed.
    option->multi_option_policy(repeats ? CLI::MultiOptionPolicy::TakeAll : CLI::MultiOptionPolicy::Throw);
    c.matchOrdered.push_back(option);
  }
  actions.emplace_back(sub, [&c, sub] {
    // The options in the order they were given, each with its own values.
    std::map<const CLI::Option*, size_t> used;
    // The steps are appended below, so a list left from an earlier call would otherwise run again
    // in front of the new one.
    c.match.steps.clear();
    // CLI11 lists an option once per value it took.
    const std::vector<CLI::Option*>& order = sub->parse_order();
    // Each pass handles one use of an option and skips as many entries as it took words. For
    // "--press fg:level --fg-sample-rect 40,30,16,16 fg.png --press fg:gamma" the order holds
    // press, rect, rect, press. The passes start at 0, 1 and 3 and give three steps, the middle
    // one with two values.
    for (size_t i = 0; i < order.size();) {
      const CLI::Option* option = order[i];
      const size_t n = option->get_positional() ? 1 : size_t(std::max(1, option->get_items_expected_max()));
      i += n;
      // FILE is already bound to c.match.file, so it is stepped over and makes no step.
      if (option->get_positional()) continue;
      const std::vector<std::string>& results = option->results();
      // Counts the values of this option already handed out. In the example above the first
      // --press takes result 0 and leaves 1 here, so the second one gets "fg:gamma" and not
      // "fg:level" again.
      size_t& from = used[option];
      OrderedOption step{option->get_name(), {}};
      // The second condition stops at the end of the results, so a use with fewer words than
      // expected gives a shorter step and not a read past the list.
      for (size_t k = 0; k < n && from < results.size(); ++k) step.values.push_back(results[from++]);
      c.match.steps.push_back(step);
    }
    return CommandFitMatch(c.match);
  });

  sub = app.add_subcommand("sample", "print the average colour of a rectangle of a picture as R,G,B");
  sub->add_option("IMAGE", c.sampleImage, "the picture, a sequence (with --frame) or a clip (with --frame)")->required();
  sub->add_option("RECT", c.sampleRect, "the rectangle X,Y,W,H, from the top-left corner")->required();
  sub->add_option("--frame", c.sampleFrame, "the frame of a sequence or clip (clips count from 0)")->type_name("N");
  sub->add_option("--colorspace-in", c.sampleColorspace, kSampleColorspaceHelp)->type_name("NAME");
  actions.emplace_back(sub, [&c] { return CommandSample(c.sampleImage, c.sampleRect, c.sampleFrame, c.sampleColorspace); });

  sub = app.add_subcommand("setup", "the setup dialog of a control file's effect as a local web page");
  sub->add_option("FG", c.setup.foreground, "the foreground (any footage)")->required();
  // Optional here because the parser does not look at the kind of control file; whether a second
  // picture is needed depends on the extension of --controls.
  sub->add_option("BG", c.setup.background, "the background (.orv) or the clean plate (.tmr); none for .vtr");
  sub->add_option("--controls", c.setup.controls, "the control file to edit and save (.orv, .vtr, .tmr)")
      ->required()
      ->type_name("FILE");
  sub->add_option("--frames", c.setup.framesText, "the frames the frame slider offers (default: the foreground's)")
      ->type_name("LIST");
  sub->add_option("--listen", c.setup.listen,
                  "ADDR:PORT to serve on: an IPv4 address, or [::1]:PORT (served through a relay to a "
                  "127.0.0.1 port) (default 127.0.0.1, and ::1 where the machine has it, on a free port)")
      ->type_name("ADDR:PORT");
  sub->add_option("--depth", c.setup.depthText, kDepthHelp)->type_name("BITS");
  sub->add_option("--colorspace-in", c.setup.colorspaceIn, kColorspaceInHelp)->type_name("NAME");
  AddFlag(sub, "--open", c.setup.open, "open the page with xdg-open");
  actions.emplace_back(sub, [&c] { return CommandSetup(c.setup); });
}

// Results go to stdout: a write error there (a full disk) fails the run.
int CheckStdout(int status) {
  // Cleared first so that an old value from unrelated work is not reported as the reason. The
  // stream's error flag may also come from an earlier write while this flush succeeds; errno is
  // then still 0 and EIO is used in its place.
  errno = 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    const int error = errno ? errno : EIO;
    std::clearerr(stdout);
    std::fprintf(stderr, "corvaline: standard output: %s\n", std::strerror(error));
    // Only a success is turned into a failure. A status that already tells of a problem is kept,
    // so a usage error stays 2 even when the output could not be written.
    return status == kExitDone ? kExitFailed : status;
  }
  return status;
}

bool IsCommand(const CLI::App& app, const std::string& name) {
  try {
    // The lookup throws for an unknown name instead of returning null, so the exception is the
    // ordinary "no" answer.
    return app.get_subcommand_ptr(name) != nullptr;
  } catch (const CLI::OptionNotFound&) {
    return false;
  }
}

}  // namespace

// Declares the commands, parses the line, runs the one action whose command was parsed and turns
// every outcome into an exit status. Parsing and running have separate try blocks, so that a
// parser error is answered with the usage of the command concerned, while an error from the work
// prints only its message.
int RunCli(int argc, const char* const* argv) {
  CLI::App app{kDescription, "corvaline"};
  app.require_subcommand(1);
  app.set_version_flag("--version", std::string("corvaline ") + CORVALINE_VERSION, "print the version and exit");
  // An option that a subcommand does not know is not offered to its parent, so it is reported as
  // an error of that subcommand.
  app.fallthrough(false);
  Commands commands;
  std::vector<std::pair<CLI::App*, std::function<int()>>> actions;
  Declare(app, commands, actions);
  // Looked at before the parse so that a mistyped command gets a message naming it. Only a first
  // word without a leading '-' is tested, which leaves --help and --version to the parser; an
  // empty first word counts as an unknown command.
  if (argc >= 2 && argv[1][0] != '-' && !IsCommand(app, argv[1])) {
    std::fprintf(stderr, "corvaline: unknown command '%s' (see 'corvaline --help')\n", argv[1]);
    return kExitUsage;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {  // --help or --version
    // CLI::Success derives from CLI::ParseError, so this handler has to stand before the next one,
    // or --help would end as a usage error. The text is collected in strings and written through
    // stdout, so that CheckStdout sees a failed write.
    std::ostringstream out, err;
    app.exit(e, out, err);
    std::fputs(out.str().c_str(), stdout);
    return CheckStdout(kExitDone);
  } catch (const CLI::ParseError& e) {
    // The failing command's own help names its options.
    CLI::App* failed = &app;
    while (!failed->get_subcommands().empty()) failed = failed->get_subcommands().front();
    std::string path = "corvaline";
    // Position 9 is the end of "corvaline". The walk goes from the innermost command outwards and
    // inserts each name in front of those already there: for "fit match" the path becomes
    // "corvaline match" and then "corvaline fit match".
    for (const CLI::App* p = failed; p && p != &app; p = p->get_parent()) path.insert(9, " " + p->get_name());
    std::string usage = CLI::Formatter().make_usage(failed, path);
    // The formatter's text can begin with blank lines and its own "Usage: " label. Both are cut
    // off because the message below prints its own label on the same line.
    const size_t from = usage.find_first_not_of("\n");
    usage = usage.substr(from == std::string::npos ? 0 : from);
    if (usage.compare(0, 7, "Usage: ") == 0) usage = usage.substr(7);
    while (!usage.empty() && usage.back() == '\n') usage.pop_back();
    std::fprintf(stderr, "corvaline: %s\nusage: %s (see '%s --help')\n", e.what(), usage.c_str(), path.c_str());
    return kExitUsage;
  }
  try {
    // A group such as `fit` also counts as parsed, but it has no entry in the list, so the first
    // match is the innermost command.
    for (const auto& a : actions)
      if (a.first->parsed()) return CheckStdout(a.second());
    return kExitUsage;  // unreachable: a command is required
  } catch (const UsageError& e) {
    // For errors that only a command can notice after a successful parse; the status is the same
    // as for a parse error, but no usage line is printed.
    std::fprintf(stderr, "corvaline: %s\n", e.what());
    return CheckStdout(kExitUsage);
  } catch (const InterruptedError& e) {
    std::fprintf(stderr, "corvaline: %s\n", e.what());
    // Called for the flush and its message only; an interrupted run reports the interruption
    // whatever became of the output.
    CheckStdout(kExitInterrupted);
    return kExitInterrupted;
  } catch (const std::bad_alloc&) {
    // std::bad_alloc is a std::exception too, so it needs its own handler ahead of the general one
    // to give this plain message instead of the library's what() text.
    std::fprintf(stderr, "corvaline: out of memory\n");
    return CheckStdout(kExitFailed);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "corvaline: %s\n", e.what());
    return CheckStdout(kExitFailed);
  }
}

}  // namespace cli
