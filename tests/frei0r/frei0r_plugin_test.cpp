// The frei0r plug-ins called as a host calls them (dlopen, f0r_*): slider
// parameters store the dialog's grid values, explicit parameters override a
// control file, "not given" values and unreadable files fall back as
// documented, and every service's frame (RGBA, top-down) equals the core's
// render of the same picture in the host layout (BGRA, bottom-up).
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <frei0r.h>
}

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "effects/corvaline/composite.h"
#include "effects/corvaline/record.h"
#include "effects/corvaline/sliders.h"
#include "framework/frame.h"
#include "framework/slider_table.h"
#include "framework/zones.h"
#include "effects/veltrane/filter.h"
#include "effects/veltrane/parameters.h"
#include "effects/tessamar/correct.h"
#include "effects/tessamar/parameters.h"

namespace {

// While set, every allocation through operator new fails: the plug-ins are
// C++ libraries of this process and allocate through the same operator.
std::atomic<bool> gFailAllocations{false};

}  // namespace

// GCC pairs its inlined calls of these by name and would warn that free()
// takes what operator new returned; here operator new is malloc.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(size_t size) {
  if (gFailAllocations.load(std::memory_order_relaxed)) throw std::bad_alloc();
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

constexpr int kZones = 3;  // the zone split is part of every render
using Bytes = std::vector<uint8_t>;

// Holds one loaded plug-in and its entry points, bound from the library's own handle. Construction
// throws when the library or a symbol can't be found, so a constructed Plugin has all its pointers
// set and f0r_init already called.
struct Plugin {
  void* handle = nullptr;
  int (*init)();
  void (*info)(f0r_plugin_info_t*);
  void (*paramInfo)(f0r_param_info_t*, int);
  f0r_instance_t (*construct)(unsigned, unsigned);
  void (*destruct)(f0r_instance_t);
  void (*set)(f0r_instance_t, f0r_param_t, int);
  void (*get)(f0r_instance_t, f0r_param_t, int);
  void (*update)(f0r_instance_t, double, const uint32_t*, uint32_t*);
  void (*update2)(f0r_instance_t, double, const uint32_t*, const uint32_t*, const uint32_t*, uint32_t*);

  explicit Plugin(const std::string& id) {
    const std::string path = std::string(CORVALINE_FREI0R_DIR) + "/" + id + ".so";
    // RTLD_NOW makes an unresolved symbol fail here, with dlerror's text, rather than in the
    // middle of a render. RTLD_LOCAL keeps the f0r_* names, which each plug-in exports alike, from
    // satisfying references in libraries loaded later.
    handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) throw std::runtime_error(dlerror());
    Bind(init, "f0r_init");
    Bind(info, "f0r_get_plugin_info");
    Bind(paramInfo, "f0r_get_param_info");
    Bind(construct, "f0r_construct");
    Bind(destruct, "f0r_destruct");
    Bind(set, "f0r_set_param_value");
    Bind(get, "f0r_get_param_value");
    // Both update entry points are required of each plug-in, whatever its type; Instance::Update
    // later picks one by Mixer().
    Bind(update, "f0r_update");
    Bind(update2, "f0r_update2");
    init();
  }
  ~Plugin() { dlclose(handle); }
  // F is deduced from the member passed in, so the cast takes the signature declared above.
  // Nothing checks that signature against the library: a wrong declaration would still bind.
  template <class F>
  void Bind(F& f, const char* name) {
    f = reinterpret_cast<F>(dlsym(handle, name));
    if (!f) throw std::runtime_error(std::string("no ") + name);
  }
  // Looks the parameter up by the name the plug-in itself reports, so the tests don't depend on
  // parameter order. Returns -1 when no name matches.
  int Index(const std::string& name) const {
    f0r_plugin_info_t i;
    info(&i);
    for (int p = 0; p < i.num_params; ++p) {
      f0r_param_info_t pi;
      paramInfo(&pi, p);
      if (name == pi.name) return p;
    }
    return -1;
  }
  bool Mixer() const {
    f0r_plugin_info_t i;
    info(&i);
    return i.plugin_type == F0R_PLUGIN_TYPE_MIXER2;
  }
};

// One instance with its parameters.
struct Instance {
  // The destructor calls through this reference, so the Plugin must outlive the instance. The
  // tests declare the Plugin first, which destroys the instance before the library is closed.
  const Plugin& plugin;
  f0r_instance_t inst;
  Instance(const Plugin& p, int w, int h) : plugin(p), inst(p.construct(w, h)) {}
  ~Instance() { plugin.destruct(inst); }
  void Double(const std::string& name, double v) {
    const int i = plugin.Index(name);
    // A fatal assertion returns from this helper alone: an unknown name is reported and nothing is
    // set, but the calling test goes on.
    ASSERT_GE(i, 0) << name;
    plugin.set(inst, &v, i);
  }
  double GetDouble(const std::string& name) {
    // -2 lies outside the 0 to 1 range the tests compare with, so a getter that writes nothing
    // can't pass for a real value.
    double v = -2;
    plugin.get(inst, &v, plugin.Index(name));
    return v;
  }
  void String(const std::string& name, const std::string& value) {
    const char* text = value.c_str();
    // A frei0r string parameter is passed as a pointer to the char pointer, hence the address of
    // text and not text itself.
    plugin.set(inst, &text, plugin.Index(name));
  }
  void Color(int r, int g, int b) {
    // frei0r colours are floats from 0 to 1, so a byte of 255 becomes 1.0 and 50 becomes about
    // 0.196.
    f0r_param_color_t c{r / 255.0f, g / 255.0f, b / 255.0f};
    plugin.set(inst, &c, plugin.Index("backingColor"));
  }
  Bytes Update(const Bytes& in1, const Bytes& in2) {
    // The fill makes pixels the plug-in leaves unwritten show up as 0xA5 in the comparison. A
    // filter gets in1 alone; a mixer gets in1 and in2, with null as its third input.
    Bytes out(in1.size(), 0xA5);
    if (plugin.Mixer())
      plugin.update2(inst, 0, reinterpret_cast<const uint32_t*>(in1.data()),
                     reinterpret_cast<const uint32_t*>(in2.data()), nullptr, reinterpret_cast<uint32_t*>(out.data()));
    else
      plugin.update(inst, 0, reinterpret_cast<const uint32_t*>(in1.data()), reinterpret_cast<uint32_t*>(out.data()));
    return out;
  }
};

// The host layout of an RGBA top-down frame and back: rows reversed, red
// and blue exchanged.
Bytes HostLayout(const Bytes& frame, int w, int h) {
  Bytes out(frame.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t* p = frame.data() + cv::RowOffset(w, y) + size_t(x) * 4;
      // Row y lands in row h - 1 - y: with h = 3, row 0 goes to row 2 and row 1 stays. The column
      // is unchanged, so the picture is flipped and not rotated.
      uint8_t* q = out.data() + cv::RowOffset(w, h - 1 - y) + size_t(x) * 4;
      q[cv::kRed] = p[0];
      q[cv::kGreen] = p[1];
      q[cv::kBlue] = p[2];
      q[cv::kFourth] = p[3];
    }
  return out;
}
// Undoes HostLayout for the same width and height, so a core render can be compared byte for byte
// with a plug-in's frame.
Bytes HostToRgba(const Bytes& frame, int w, int h) {
  Bytes out(frame.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t* p = frame.data() + cv::RowOffset(w, h - 1 - y) + size_t(x) * 4;
      uint8_t* q = out.data() + cv::RowOffset(w, y) + size_t(x) * 4;
      q[0] = p[cv::kRed];
      q[1] = p[cv::kGreen];
      q[2] = p[cv::kBlue];
      q[3] = p[cv::kFourth];
    }
  return out;
}

// The core's render in the host layout, as `corvaline` runs it.
Bytes CoreRender(const std::string& id, Bytes record, const Bytes& in1, const Bytes& in2, int w, int h) {
  Bytes out(in1.size(), 0);
  if (id == "corvaline" || id == "corvaline_key") {
    auto run = std::make_unique<corvaline::CompositorRun>();
    const Bytes zero(in1.size(), 0);
    // The transition lays its second input over the first. The key service has one picture, in1,
    // which becomes the foreground over an all-zero background. No matte buffer is handed over in
    // either case.
    run->images = {id == "corvaline" ? in2.data() : in1.data(),
                   id == "corvaline" ? in1.data() : zero.data(),
                   out.data(),
                   nullptr,
                   w,
                   h};
    // The run may write into the record it is given (the compositor updates its matte normalizer),
    // which is why CoreRender takes the record by value: the caller's copy stays as it was set up.
    cv::RunZonesNatively(corvaline::PrepareCompositorPasses, run.get(), record.data(), kZones);
  } else if (id == "veltrane") {
    veltrane::GrainBuffers b;
    // A filter with a single source: in2 is ignored here, just as Instance::Update ignores it for
    // a plug-in that is no mixer.
    b.source = in1.data();
    b.destination = out.data();
    veltrane::GrainJob job = veltrane::MakeGrainJob(*reinterpret_cast<const veltrane::CntrlRecord*>(record.data()),
                                                    veltrane::GrainMode::kRender, b, w, h);
    cv::RunZonesNatively(cv::PreparedJobPasses<veltrane::GrainJob, veltrane::GrainPasses>, &job, record.data(), kZones);
  } else {
    tessamar::CorrectBuffers b;
    // As in the transition, the second input is the shot; the first serves as the screen
    // reference. Swapping the two would still run but compare the wrong picture.
    b.foreground = in2.data();
    b.reference = in1.data();
    b.output = out.data();
    tessamar::CorrectJob job = tessamar::MakeCorrectJob(*reinterpret_cast<const tessamar::CntrlRecord*>(record.data()),
                                                        tessamar::CorrectMode::kRender, b, w, h);
    cv::RunZonesNatively(cv::PreparedJobPasses<tessamar::CorrectJob, tessamar::CorrectPasses>, &job, record.data(),
                         kZones);
  }
  return out;
}

// A service's record kind, its sliders and its factory record.
struct Kind {
  cv::SliderTable sliders;
  // Records are kept as raw bytes so that the tests can treat the three record types alike; the
  // code that casts them back must know which kind it holds.
  Bytes factory;
  void (*backing)(Bytes&, int, int, int);
};
// An id other than veltrane or tessamar gets the compositor's kind. Each record starts zeroed, so
// bytes the defaults don't touch have a known value.
Kind KindOf(const std::string& id) {
  if (id == "veltrane") {
    Bytes r(veltrane::kRecordBytes, 0);
    veltrane::SetGrainDefaults(*reinterpret_cast<veltrane::CntrlRecord*>(r.data()));
    return {veltrane::GrainSliderTable(), r, [](Bytes& b, int red, int g, int bl) {
              veltrane::ApplyBackingColor(*reinterpret_cast<veltrane::CntrlRecord*>(b.data()), red, g, bl);
            }};
  }
  if (id == "tessamar") {
    Bytes r(tessamar::kRecordBytes, 0);
    tessamar::SetScreenDefaults(*reinterpret_cast<tessamar::CntrlRecord*>(r.data()));
    return {tessamar::ScreenSliderTable(), r, [](Bytes& b, int red, int g, int bl) {
              tessamar::ApplyBackingColor(*reinterpret_cast<tessamar::CntrlRecord*>(b.data()), red, g, bl);
            }};
  }
  Bytes r(corvaline::kRecordBytes, 0);
  corvaline::SetCompositorDefaults(*reinterpret_cast<corvaline::CntrlRecord*>(r.data()));
  return {corvaline::CompositorSliderTable(), r, [](Bytes& b, int red, int g, int bl) {
            corvaline::ApplyBackingColor(*reinterpret_cast<corvaline::CntrlRecord*>(b.data()), red, g, bl);
          }};
}

Bytes Picture(std::mt19937& rng, int w, int h, int r, int g, int b) {
  Bytes bytes(cv::FrameBytes(w, h));
  std::uniform_int_distribution<int> byte(0, 255), noise(-10, 10), pick(0, 2);
  for (size_t i = 0; i < bytes.size(); i += 4) {
    // pick draws 0, 1 or 2, so on average two pixels in three are backing and the rest are random
    // colours. The noise is at most 10 either way: a red of 50 gives 40 to 60.
    const bool backing = pick(rng) != 0;
    const int rgb[3] = {r, g, b};
    for (int c = 0; c < 3; ++c) bytes[i + c] = uint8_t(backing ? std::clamp(rgb[c] + noise(rng), 0, 255) : byte(rng));
    // Alpha is random too, so a service that treats it differently from the core is noticed.
    bytes[i + 3] = uint8_t(byte(rng));
  }
  return bytes;
}

const char* const kServices[] = {"corvaline", "corvaline_key", "veltrane", "tessamar"};

std::string TempFile(const std::string& name, const Bytes& bytes) {
  const std::string path = ::testing::TempDir() + "/frei0r_" + name;
  // The stream is a temporary that closes at the end of this statement, so the file is complete
  // before its path is returned. An existing file of that name is overwritten.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return path;
}

// p / 100 from an editor stores the dialog's value of position p: the
// plug-in's converter shows p again, for every slider and position.
TEST(Frei0rParameters, SliderValuesAreTheDialogsGridPositions) {
  for (const char* id : {"corvaline", "veltrane", "tessamar"}) {
    const Plugin plugin(id);
    const Kind kind = KindOf(id);
    Instance instance(plugin, 4, 4);
    for (int s = 0; s < kind.sliders.count; ++s) {
      const cv::SliderRow& row = kind.sliders.rows[s];
      for (int p = 0; p <= 100; ++p) {
        instance.Double(row.field, p / 100.0);
        // The comparison is exact, without tolerance: what comes back must be the very double that
        // p / 100.0 gives.
        ASSERT_EQ(instance.GetDouble(row.field), p / 100.0) << id << " " << row.field << " at " << p;
      }
    }
  }
}

// Random records through the parameters on odd sizes: every service's frame
// equals the core's render of the same record in the host layout.
TEST(Frei0rPictures, EveryServiceRendersTheCoresBytes) {
  std::mt19937 rng(2026);
  // The one-row sizes have fewer rows than the three zones, and the one-pixel widths leave no
  // neighbour to the side.
  const std::pair<int, int> sizes[] = {{1, 1}, {1, 6}, {7, 1}, {5, 3}, {23, 17}, {64, 9}};
  for (const char* id : kServices) {
    const Plugin plugin(id);
    const Kind kind = KindOf(kServices[0] == std::string(id) || std::string(id) == "corvaline_key" ? "corvaline" : id);
    for (auto [w, h] : sizes) {
      for (int trial = 0; trial < 4; ++trial) {
        SCOPED_TRACE(std::string(id) + " " + std::to_string(w) + "x" + std::to_string(h) + " #" +
                     std::to_string(trial));
        // One backing for each trial, indexed by its number, so raising the trial count needs more
        // rows here.
        const int backings[][3] = {{50, 100, 200}, {70, 190, 60}, {200, 60, 70}, {120, 120, 60}};
        const int* b = backings[trial];
        const Bytes in1 = Picture(rng, w, h, b[0], b[1], b[2]), in2 = Picture(rng, w, h, b[0], b[1], b[2]);
        Instance instance(plugin, w, h);
        Bytes record = kind.factory;
        if (std::string(id) == "corvaline_key") {
          auto& r = *reinterpret_cast<corvaline::CntrlRecord*>(record.data());
          // The plug-in is never told to invert its matte, so the frames agree only if the key
          // service sets this up by itself.
          r.matteOutEnable = r.matteOutInvert = 1;
        }
        // Trial 0 leaves the colour unset on both sides and so covers the factory backing.
        if (trial > 0) {
          instance.Color(b[0], b[1], b[2]);
          kind.backing(record, b[0], b[1], b[2]);
        }
        std::uniform_int_distribution<int> position(0, 100), coin(0, 3);
        for (int s = 0; s < kind.sliders.count; ++s) {
          // About one slider in four is moved; the others keep what the defaults or the backing
          // colour gave them. Both sides make the same changes in the same order, so a field
          // written twice ends up with the same last value.
          if (coin(rng) != 0) continue;
          const int p = position(rng);
          instance.Double(kind.sliders.rows[s].field, p / 100.0);
          cv::ApplySliderPosition(static_cast<void*>(record.data()), kind.sliders.rows[s], p);
        }
        // The slider count tells the compositor's record from the other two, and the cast below
        // relies on it: another kind growing past 10 sliders would be read as the wrong type.
        if (kind.sliders.count > 10 && trial >= 2) {  // Corvaline's switches and matte sources
          auto& r = *reinterpret_cast<corvaline::CntrlRecord*>(record.data());
          // The three matte sources are spread over 0 to 1: 0.0 is source 0, 0.5 is 1 and 1.0 is
          // 2, as the record fields below show.
          instance.Double("fgMatteSource", 0.5);
          instance.Double("bgMatteSource", 1.0);
          instance.Double("bgMatteInvert", 1.0);
          instance.Double("matteOutEnable", 1.0);
          r.fgMatteSource = 1;
          r.bgMatteSource = 2;
          r.bgMatteInvert = 1;
          r.matteOutEnable = 1;
        }
        const Bytes got = instance.Update(in1, in2);
        const Bytes want = HostToRgba(CoreRender(id, record, HostLayout(in1, w, h), HostLayout(in2, w, h), w, h), w, h);
        ASSERT_EQ(got, want);
      }
    }
  }
}

// Frames wider than the pipelines' geometry pass the shot unchanged; so does
// a transition that is given no upper track (the lower one passes).
TEST(Frei0rPictures, UnsupportedFramesPassTheShot) {
  std::mt19937 rng(5);
  // One pixel past the limit in width, and one row high to keep the frame small.
  const int w = cv::kMaxFrameSide + 1;
  const Bytes lower = Picture(rng, w, 1, 50, 100, 200), shot = Picture(rng, w, 1, 50, 100, 200);
  for (const char* id : kServices) {
    const Plugin plugin(id);
    Instance instance(plugin, w, 1);
    // The two pictures are separate draws from the generator, so passing the wrong input fails the
    // comparison.
    EXPECT_EQ(instance.Update(lower, shot), plugin.Mixer() ? shot : lower) << id;
  }
  const Plugin mixer("corvaline");
  Instance instance(mixer, 5, 3);
  const Bytes small = Picture(rng, 5, 3, 50, 100, 200);
  Bytes out(small.size(), 0xA5);
  // Called directly because Instance::Update hands a mixer both of its inputs.
  mixer.update2(instance.inst, 0, reinterpret_cast<const uint32_t*>(small.data()), nullptr, nullptr,
                reinterpret_cast<uint32_t*>(out.data()));
  EXPECT_EQ(out, small);
}

// The hexadecimal text of bytes, as `od -An -v -tx1` prints it (spaced).
std::string Hex(const Bytes& bytes) {
  std::string text;
  char digits[4];
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(digits, sizeof digits, "%02x", bytes[i]);
    text += (i % 16 == 0 ? "\n " : " ") + std::string(digits);
  }
  return text + "\n";
}

// A frame that renders `want` inside and carries the unreadable-record
// marker on its outermost ring: opaque red and white only, both present.
void ExpectMarked(const Bytes& got, const Bytes& want, int w, int h) {
  ASSERT_EQ(got.size(), want.size());
  bool red = false, white = false;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const size_t i = (size_t(y) * w + x) * 4;
      const bool ring = x == 0 || y == 0 || x == w - 1 || y == h - 1;
      if (!ring) {
        ASSERT_TRUE(std::equal(got.begin() + i, got.begin() + i + 4, want.begin() + i)) << x << "," << y;
        continue;
      }
      const bool isRed = got[i] == 255 && got[i + 1] == 0 && got[i + 2] == 0 && got[i + 3] == 255;
      const bool isWhite = got[i] == 255 && got[i + 1] == 255 && got[i + 2] == 255 && got[i + 3] == 255;
      ASSERT_TRUE(isRed || isWhite) << "ring pixel " << x << "," << y;
      red = red || isRed;
      white = white || isWhite;
    }
  EXPECT_TRUE(red && white);
}

// What the documented fallbacks give, as the record the frame must match.
// A control file or control record that cannot be read renders the factory
// record with the marker, and says why on stderr; a FIFO or a device is
// refused before it is opened (opening a FIFO would wait for a writer).
TEST(Frei0rParameters, ControlFilesExplicitValuesAndFallbacks) {
  const Plugin plugin("corvaline");
  const Kind kind = KindOf("corvaline");
  const int w = 9, h = 5;
  std::mt19937 rng(7);
  const Bytes in1 = Picture(rng, w, h, 60, 90, 210), in2 = Picture(rng, w, h, 50, 100, 200);
  auto render = [&](const Bytes& record) {
    return HostToRgba(CoreRender("corvaline", record, HostLayout(in1, w, h), HostLayout(in2, w, h), w, h), w, h);
  };
  Bytes saved = kind.factory;
  auto& s = *reinterpret_cast<corvaline::CntrlRecord*>(saved.data());
  s.matteDensity = 1.5f;
  s.sizing = 0.7f;
  s.fgMatteSource = 2;
  kind.backing(saved, 40, 90, 220);
  Bytes other = kind.factory;
  reinterpret_cast<corvaline::CntrlRecord*>(other.data())->cleanUp = 0.4f;
  const std::string file = TempFile("saved.orv", saved);
  const std::string foreign = TempFile("foreign.orv", Bytes(136, 0x22));
  const std::string fifo = ::testing::TempDir() + "/frei0r_fifo.orv";
  std::remove(fifo.c_str());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const double nan = std::numeric_limits<double>::quiet_NaN();

  struct Case {
    const char* name;
    std::string controlFile;
    std::string controlRecord;
    std::vector<std::pair<const char*, double>> doubles;
    bool black;           // set the backing colour to black
    const char* message;  // on stderr, or null
    Bytes expected;
    bool marked;  // the frame carries the unreadable-record marker
  };
  Bytes overridden = saved;
  cv::ApplySliderPosition(static_cast<void*>(overridden.data()), *cv::FindSliderRow(kind.sliders, 146), 29);
  reinterpret_cast<corvaline::CntrlRecord*>(overridden.data())->fgMatteSource = 0;
  const Case cases[] = {
      {"control file", file, "", {}, false, nullptr, saved, false},
      {"explicit values override it",
       file,
       "",
       {{"matteDensity", 0.29}, {"fgMatteSource", 0.0}},
       false,
       nullptr,
       overridden,
       false},
      {"not given: negative, NaN, black",
       file,
       "",
       {{"matteDensity", -1}, {"sizing", nan}, {"fgMatteSource", -0.5}},
       true,
       nullptr,
       saved,
       false},
      {"missing file", "/nonexistent/x.orv", "", {}, false, "x.orv: cannot open", kind.factory, true},
      {"foreign file", foreign, "", {}, false, "holds 136 bytes, a Corvaline record has 312", kind.factory, true},
      {"device", "/dev/zero", "", {}, false, "/dev/zero: is not a regular file", kind.factory, true},
      {"FIFO", fifo, "", {}, false, "fifo.orv: is not a regular file", kind.factory, true},
      {"folder", ::testing::TempDir(), "", {}, false, "is a directory", kind.factory, true},
      {"control record", "", Hex(saved), {}, false, nullptr, saved, false},
      {"control record wins over the file", file, Hex(other), {}, false, nullptr, other, false},
      {"control record with its overrides",
       "/nonexistent/x.orv",
       Hex(saved),
       {{"matteDensity", 0.29}, {"fgMatteSource", 0.0}},
       false,
       "x.orv: cannot open",
       overridden,
       false},
      {"control record not hexadecimal", file, "0x12", {}, false, "controlRecord is not hexadecimal text",
       kind.factory, true},
      {"control record of another size", file, Hex(Bytes(136, 1)), {}, false,
       "controlRecord holds 136 bytes, a Corvaline record has 312", kind.factory, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Instance instance(plugin, w, h);
    ::testing::internal::CaptureStderr();
    instance.String("controlFile", c.controlFile);
    instance.String("controlRecord", c.controlRecord);
    const std::string err = ::testing::internal::GetCapturedStderr();
    if (c.message)
      EXPECT_NE(err.find(c.message), std::string::npos) << err;
    else
      EXPECT_EQ(err, "");
    for (const auto& [name, v] : c.doubles) instance.Double(name, v);
    if (c.black) instance.Color(0, 0, 0);
    if (c.marked)
      ExpectMarked(instance.Update(in1, in2), render(c.expected), w, h);
    else
      EXPECT_EQ(instance.Update(in1, in2), render(c.expected));
  }
  EXPECT_NE(render(saved), render(kind.factory));
  std::remove(fifo.c_str());
}

// An update that throws (here: every allocation fails, through this test's
// operator new, which the plug-ins' C++ library calls too) passes the shot
// through and says so once, instead of leaving the host's output buffer as
// it was.
TEST(Frei0rPictures, AFailedUpdatePassesTheShot) {
  const int w = 7, h = 5;
  std::mt19937 rng(3);
  const Bytes in1 = Picture(rng, w, h, 50, 100, 200), in2 = Picture(rng, w, h, 50, 100, 200);
  for (const char* id : kServices) {
    SCOPED_TRACE(id);
    const Plugin plugin(id);
    Instance instance(plugin, w, h);
    const Bytes& shot = plugin.Mixer() ? in2 : in1;
    Bytes out1(in1.size(), 0xA5), out2(in1.size(), 0xA5);
    ::testing::internal::CaptureStderr();
    for (Bytes* out : {&out1, &out2}) {
      gFailAllocations = true;
      if (plugin.Mixer())
        plugin.update2(instance.inst, 0, reinterpret_cast<const uint32_t*>(in1.data()),
                       reinterpret_cast<const uint32_t*>(in2.data()), nullptr, reinterpret_cast<uint32_t*>(out->data()));
      else
        plugin.update(instance.inst, 0, reinterpret_cast<const uint32_t*>(in1.data()),
                      reinterpret_cast<uint32_t*>(out->data()));
      gFailAllocations = false;
    }
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(out1, shot);
    EXPECT_EQ(out2, shot);
    const std::string said = "a frame failed (std::bad_alloc)";
    const size_t first = err.find(said);
    EXPECT_NE(first, std::string::npos) << err;
    EXPECT_EQ(err.find(said, first + 1), std::string::npos) << "said more than once: " << err;
    // The next frame renders again.
    EXPECT_NE(instance.Update(in1, in2), shot);
  }
}

// Clean plates are read as every picture is: a FIFO or a device is refused
// before it is opened, a picture whose reader throws (a GIF that declares a
// 30000 x 30000 screen) or that is larger than the frames warns, and the
// shot passes unchanged in each case.
TEST(Frei0rPictures, UnreadablePlatesWarnAndPassTheShot) {
  const Plugin plugin("tessamar_plate");
  const int w = 6, h = 4;
  std::mt19937 rng(9);
  const Bytes shot = Picture(rng, w, h, 50, 100, 200);
  Bytes opaque = shot;  // the corrector without a plate passes the colours, opaque
  for (size_t i = 3; i < opaque.size(); i += 4) opaque[i] = 255;
  const std::string dir = ::testing::TempDir();
  const std::string fifo = dir + "/frei0r_plate_fifo.png";
  std::remove(fifo.c_str());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // GIF89a, a logical screen of 30000 x 30000, no colour table, one 1 x 1 image.
  const Bytes gif = {'G', 'I', 'F', '8', '9', 'a', 0x30, 0x75, 0x30, 0x75, 0x00, 0x00, 0x00, 0x2c, 0, 0, 0, 0,
                     0x01, 0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3b};
  const std::string wide = TempFile("wide_plate.gif", gif);
  const std::string text = TempFile("plate.png", Bytes{'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'});
  const std::pair<std::string, const char*> cases[] = {
      {fifo, "is not a regular file"},
      {"/dev/zero", "is not a regular file"},
      {wide, "cannot read the clean plate"},
      {text, "cannot read the clean plate"},
      {"/nonexistent/plate.png", "cannot read the clean plate (cannot open"},
  };
  for (const auto& [path, message] : cases) {
    SCOPED_TRACE(path);
    Instance instance(plugin, w, h);
    ::testing::internal::CaptureStderr();
    instance.String("plateFile", path);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(message), std::string::npos) << err;
    EXPECT_NE(err.find("the shot passes unchanged"), std::string::npos) << err;
    EXPECT_EQ(instance.Update(shot, Bytes()), opaque);
  }
  std::remove(fifo.c_str());
}

}  // namespace
