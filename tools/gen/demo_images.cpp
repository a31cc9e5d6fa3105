// Demo pictures drawn from fixed seeds. The scene is laid out in reference
// units of a 720 x 486 frame (one unit = one pixel at the default size),
// scaled by the frame height and centred horizontally, so other sizes show
// the same picture.
//
// Order: random numbers and noise, layers and painting, the backing, the
// subject, the background scene, grain and output.
//
// These are synthetic test pictures, not plug-in output: they are computed in
// double precision and rounded once per channel when written.
#include "tools/gen/demo_images.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "framework/frame.h"
#include "framework/numeric.h"

namespace cv {
namespace demo {
namespace {

constexpr double kReferenceWidth = 720.0;
constexpr double kReferenceHeight = 486.0;
constexpr double kPi = 3.14159265358979323846;

// Seeds: one per picture's grain, one for the subject's random details, one
// for the scene's textures, one for the stain on the uneven backing.
constexpr uint64_t kSubjectSeed = 0x5EED0001;
constexpr uint64_t kForegroundGrainSeed = 0x5EED0002;
constexpr uint64_t kUnevenGrainSeed = 0x5EED0003;
constexpr uint64_t kCleanPlateGrainSeed = 0x5EED0004;
constexpr uint64_t kSceneSeed = 0x5EED0005;
constexpr uint64_t kSceneGrainSeed = 0x5EED0006;
constexpr uint64_t kStainSeed = 0x5EED0007;
constexpr int kSceneGrainAmplitude = 2;  // the background plate is a cleaner shot

// ---------------------------------------------------------------------------
// Random numbers and noise

// SplitMix64: small, fast and the same everywhere.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  double Uniform(double low, double high) {
    constexpr double kUnit = 1.0 / 9007199254740992.0;  // 2^-53
    return low + (high - low) * double(Next() >> 11) * kUnit;
  }
  // Integer in [-amplitude, amplitude], triangular like the sum of two dice.
  int Grain(int amplitude) {
    const uint64_t r = Next();
    const int sides = amplitude + 1;
    return int((r & 0xFFFFFFFFu) % uint64_t(sides)) + int((r >> 32) % uint64_t(sides)) - amplitude;
  }

 private:
  uint64_t state_;
};

inline double Hash01(int64_t x, int64_t y, uint64_t seed) {
  Random r(seed ^ (uint64_t(x) * 0x9E3779B97F4A7C15ull) ^ (uint64_t(y) * 0xC2B2AE3D27D4EB4Full));
  return r.Uniform(0.0, 1.0);
}

inline double Fade(double t) { return t * t * t * (t * (t * 6 - 15) + 10); }
inline double Lerp(double a, double b, double t) { return a + (b - a) * t; }
inline double Clamp01(double v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }
inline double SmoothStep(double edge0, double edge1, double v) {
  const double t = Clamp01((v - edge0) / (edge1 - edge0));
  return t * t * (3 - 2 * t);
}

// Value noise in [0, 1) on a unit lattice.
double ValueNoise(double x, double y, uint64_t seed) {
  const double fx = std::floor(x), fy = std::floor(y);
  const int64_t ix = int64_t(fx), iy = int64_t(fy);
  const double tx = Fade(x - fx), ty = Fade(y - fy);
  const double top = Lerp(Hash01(ix, iy, seed), Hash01(ix + 1, iy, seed), tx);
  const double bottom = Lerp(Hash01(ix, iy + 1, seed), Hash01(ix + 1, iy + 1, seed), tx);
  return Lerp(top, bottom, ty);
}

// Fractal sum of octaves, in [0, 1).
double Fbm(double x, double y, uint64_t seed, int octaves = 5) {
  double sum = 0, amplitude = 0.5, total = 0;
  for (int o = 0; o < octaves; ++o) {
    sum += amplitude * ValueNoise(x, y, seed + uint64_t(o) * 7919);
    total += amplitude;
    amplitude *= 0.5;
    x *= 2.0;
    y *= 2.0;
  }
  return sum / total;
}

// ---------------------------------------------------------------------------
// Layers and painting

struct Rgb {
  double r, g, b;
};
inline Rgb operator*(const Rgb& c, double k) { return {c.r * k, c.g * k, c.b * k}; }
inline Rgb operator+(const Rgb& a, const Rgb& b) { return {a.r + b.r, a.g + b.g, a.b + b.b}; }
inline Rgb Mix(const Rgb& a, const Rgb& b, double t) { return a * (1 - t) + b * t; }
inline Rgb Rgb255(double r, double g, double b) { return {r / 255.0, g / 255.0, b / 255.0}; }

// The frame's mapping between pixels and reference units.
struct Frame {
  int32_t width, height;
  double scale;  // pixels per reference unit
  double PixelX(double refX) const { return width * 0.5 + (refX - kReferenceWidth * 0.5) * scale; }
  double PixelY(double refY) const { return refY * scale; }
  double RefX(double px) const { return (px - width * 0.5) / scale + kReferenceWidth * 0.5; }
  double RefY(double py) const { return py / scale; }
};

// Premultiplied colour and coverage, top row first.
struct Layer {
  int32_t width, height;
  std::vector<Rgb> colour;
  std::vector<double> alpha;
  Layer(int32_t w, int32_t h) : width(w), height(h), colour(size_t(w) * size_t(h), Rgb{0, 0, 0}), alpha(size_t(w) * size_t(h), 0.0) {}
  // Paints colour `c` with coverage `k` over what is there.
  void Over(int32_t x, int32_t y, const Rgb& c, double k) {
    if (k <= 0) return;
    const size_t i = size_t(y) * size_t(width) + size_t(x);
    colour[i] = c * k + colour[i] * (1 - k);
    alpha[i] = k + alpha[i] * (1 - k);
  }
};

struct Point {
  double x, y;
};
inline Point operator+(Point a, Point b) { return {a.x + b.x, a.y + b.y}; }
inline Point operator-(Point a, Point b) { return {a.x - b.x, a.y - b.y}; }
inline Point operator*(Point a, double k) { return {a.x * k, a.y * k}; }
inline double Dot(Point a, Point b) { return a.x * b.x + a.y * b.y; }
inline double Cross(Point a, Point b) { return a.x * b.y - a.y * b.x; }
inline double Length(Point a) { return std::sqrt(Dot(a, a)); }

Point QuadraticBezier(Point a, Point control, Point b, double t) {
  const double u = 1 - t;
  return a * (u * u) + control * (2 * u * t) + b * (t * t);
}

// A stroke: points along a centre line (in pixels) with a half width each.
struct StrokePoint {
  Point p;
  double halfWidth;
};

// What a stroke pixel looks like, given where it lies: `t` along the stroke
// (0 start, 1 end), `side` (-1 or 1) of the centre line, `across` the distance
// from the centre line over the half width, and the pixel position.
struct Shade {
  Rgb colour;
  double alpha;
};

// Rasterises a stroke into a coverage mask first (the nearest segment wins),
// then paints the mask once, so overlapping segments do not build up.
template <typename ShadeFn>
void PaintStroke(Layer& layer, const std::vector<StrokePoint>& points, ShadeFn shade) {
  if (points.size() < 2) return;
  double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300;
  for (const StrokePoint& s : points) {
    minX = std::min(minX, s.p.x - s.halfWidth - 2);
    maxX = std::max(maxX, s.p.x + s.halfWidth + 2);
    minY = std::min(minY, s.p.y - s.halfWidth - 2);
    maxY = std::max(maxY, s.p.y + s.halfWidth + 2);
  }
  const int32_t x0 = std::max<int32_t>(0, TruncToInt(std::floor(minX)));
  const int32_t y0 = std::max<int32_t>(0, TruncToInt(std::floor(minY)));
  const int32_t x1 = std::min<int32_t>(layer.width - 1, TruncToInt(std::ceil(maxX)));
  const int32_t y1 = std::min<int32_t>(layer.height - 1, TruncToInt(std::ceil(maxY)));
  if (x0 > x1 || y0 > y1) return;
  const size_t boxWidth = size_t(x1 - x0 + 1);
  struct Cell {
    double coverage = 0, t = 0, side = 1, across = 1;
  };
  std::vector<Cell> mask(boxWidth * size_t(y1 - y0 + 1));
  const double segments = double(points.size() - 1);
  for (size_t i = 0; i + 1 < points.size(); ++i) {
    const StrokePoint& a = points[i];
    const StrokePoint& b = points[i + 1];
    const Point d = b.p - a.p;
    const double lengthSquared = std::max(Dot(d, d), 1e-12);
    const double reach = std::max(a.halfWidth, b.halfWidth) + 1.5;
    const int32_t sx0 = std::max(x0, TruncToInt(std::floor(std::min(a.p.x, b.p.x) - reach)));
    const int32_t sx1 = std::min(x1, TruncToInt(std::ceil(std::max(a.p.x, b.p.x) + reach)));
    const int32_t sy0 = std::max(y0, TruncToInt(std::floor(std::min(a.p.y, b.p.y) - reach)));
    const int32_t sy1 = std::min(y1, TruncToInt(std::ceil(std::max(a.p.y, b.p.y) + reach)));
    for (int32_t y = sy0; y <= sy1; ++y) {
      for (int32_t x = sx0; x <= sx1; ++x) {
        const Point p{x + 0.5, y + 0.5};
        const double s = Clamp01(Dot(p - a.p, d) / lengthSquared);
        const Point q = a.p + d * s;
        const double distance = Length(p - q);
        const double halfWidth = Lerp(a.halfWidth, b.halfWidth, s);
        // Area coverage of a line of that width through the pixel, roughly.
        const double coverage = Clamp01(halfWidth + 0.5 - distance) * std::min(1.0, 2 * halfWidth + 0.25);
        Cell& cell = mask[size_t(y - y0) * boxWidth + size_t(x - x0)];
        const double across = halfWidth > 0 ? std::min(1.0, distance / halfWidth) : 1.0;
        // The segment that covers the pixel more wins; among equals the one
        // whose centre line is relatively nearer, so shading stays continuous.
        if (coverage > cell.coverage + 1e-9 || (coverage > 0 && coverage >= cell.coverage - 1e-9 && across < cell.across)) {
          cell.coverage = coverage;
          cell.t = (double(i) + s) / segments;
          cell.side = Cross(d, p - a.p) < 0 ? -1.0 : 1.0;
          cell.across = across;
        }
      }
    }
  }
  for (int32_t y = y0; y <= y1; ++y) {
    for (int32_t x = x0; x <= x1; ++x) {
      const Cell& cell = mask[size_t(y - y0) * boxWidth + size_t(x - x0)];
      if (cell.coverage <= 0) continue;
      const Shade s = shade(cell.t, cell.side, cell.across, x + 0.5, y + 0.5);
      layer.Over(x, y, s.colour, cell.coverage * s.alpha);
    }
  }
}

// Points of a quadratic curve (reference units in, pixels out) with a half
// width (reference units) from `width(t)`.
template <typename WidthFn>
std::vector<StrokePoint> CurveStroke(const Frame& f, Point a, Point control, Point b, int count, WidthFn width) {
  std::vector<StrokePoint> points;
  points.reserve(size_t(count) + 1);
  for (int i = 0; i <= count; ++i) {
    const double t = double(i) / count;
    const Point r = QuadraticBezier(a, control, b, t);
    points.push_back({{f.PixelX(r.x), f.PixelY(r.y)}, std::max(0.3, width(t) * f.scale)});
  }
  return points;
}

// ---------------------------------------------------------------------------
// The backing

enum class Backing { kEven, kUneven };

// The backing's colour (0..1) at a pixel.
Rgb BackingAt(const Frame& f, Backing kind, double px, double py) {
  const Rgb base = Rgb255(kBackingRed, kBackingGreen, kBackingBlue);
  const double dx = (px / f.width - 0.5) * 2;
  const double dy = (py / f.height - 0.45) * 2;
  const double radius2 = dx * dx + dy * dy;
  if (kind == Backing::kEven) return base * (1.0 - 0.04 * radius2);  // a well-lit screen, barely any falloff
  // Light falling off toward the corners...
  const double falloff = 1.0 - 0.42 * std::pow(radius2 * 0.5, 1.3);
  // ...and a dark, dull stain in the upper right with a run below it.
  const double x = f.RefX(px), y = f.RefY(py);
  const double blob = std::exp(-(((x - 565) * (x - 565)) / (2 * 52.0 * 52.0) + ((y - 135) * (y - 135)) / (2 * 68.0 * 68.0))) +
                      0.55 * std::exp(-(((x - 590) * (x - 590)) / (2 * 26.0 * 26.0) + ((y - 235) * (y - 235)) / (2 * 58.0 * 58.0)));
  const double ragged = Fbm(x / 60.0, y / 60.0, kStainSeed, 5);
  const double stain = SmoothStep(0.25, 0.95, blob * (0.3 + 1.3 * ragged));
  return Rgb{base.r * (1 - 0.14 * stain), base.g * (1 - 0.19 * stain), base.b * (1 - 0.27 * stain)} * falloff;
}

// ---------------------------------------------------------------------------
// The subject: a terracotta vase with pampas plumes, leaves and grass blades,
// standing on a plinth.

constexpr double kVaseCentreX = 360;
constexpr double kVaseTop = 262;
constexpr double kVaseBottom = 398;
constexpr double kLipRadiusX = 31, kLipRadiusY = 6;
constexpr double kMouthRadiusX = 25, kMouthRadiusY = 4.5;
constexpr double kPlinthBackY = 390, kPlinthFrontY = 406;
constexpr double kPlinthLeft = 262, kPlinthRight = 458;

// The vase's radius at a height, by a Catmull-Rom curve through a profile.
double VaseRadius(double y) {
  static const double kProfileT[] = {0.0, 0.05, 0.14, 0.34, 0.62, 0.86, 1.0};
  static const double kProfileR[] = {31, 27, 22, 38, 57, 49, 33};
  constexpr int kProfilePoints = 7;
  const double t = Clamp01((y - kVaseTop) / (kVaseBottom - kVaseTop));
  int k = 0;
  while (k < kProfilePoints - 2 && t > kProfileT[k + 1]) ++k;
  const double p0 = kProfileR[k > 0 ? k - 1 : 0], p1 = kProfileR[k], p2 = kProfileR[k + 1];
  const double p3 = kProfileR[k + 2 < kProfilePoints ? k + 2 : kProfilePoints - 1];
  const double s = (t - kProfileT[k]) / (kProfileT[k + 1] - kProfileT[k]);
  return 0.5 * (2 * p1 + (-p0 + p2) * s + (2 * p0 - 5 * p1 + 4 * p2 - p3) * s * s + (-p0 + 3 * p1 - 3 * p2 + p3) * s * s * s);
}

// Soft light from the upper left, in front.
double Lambert(double nx, double ny, double nz) {
  const double lx = -0.55, ly = -0.45, lz = 0.70;
  const double norm = std::sqrt(lx * lx + ly * ly + lz * lz);
  return std::max(0.0, (nx * lx + ny * ly + nz * lz) / norm);
}

// Coverage of pixel (px, py) by an ellipse (reference units), antialiased.
double EllipseCoverage(const Frame& f, double px, double py, double cx, double cy, double rx, double ry) {
  const double x = (f.RefX(px) - cx) / rx, y = (f.RefY(py) - cy) / ry;
  const double r = std::sqrt(x * x + y * y);
  const double pixelsToEdge = (1 - r) * std::min(rx, ry) * f.scale;
  return Clamp01(pixelsToEdge + 0.5);
}

void PaintPlinth(const Frame& f, Layer& layer) {
  const Rgb stone = Rgb255(214, 210, 202);
  const int32_t y0 = std::max(0, TruncToInt(f.PixelY(kPlinthBackY) - 2));
  for (int32_t y = y0; y < f.height; ++y) {
    for (int32_t x = 0; x < f.width; ++x) {
      const double px = x + 0.5, py = y + 0.5;
      const double rx = f.RefX(px), ry = f.RefY(py);
      // The top face narrows toward the back (seen a little from above).
      const double depth = Clamp01((ry - kPlinthBackY) / (kPlinthFrontY - kPlinthBackY));
      const double inset = ry < kPlinthFrontY ? 4.0 * (1 - depth) : 0.0;
      const double left = kPlinthLeft + inset, right = kPlinthRight - inset;
      const double horizontal = Clamp01(std::min(rx - left, right - rx) * f.scale + 0.5);
      const double vertical = Clamp01((ry - kPlinthBackY) * f.scale + 0.5);
      const double coverage = horizontal * vertical;
      if (coverage <= 0) continue;
      const double texture = 0.94 + 0.08 * Fbm(rx / 9.0, ry / 9.0, kSubjectSeed + 5, 4);
      double light;
      if (ry < kPlinthFrontY) {
        light = 1.02;  // the top face catches the key light
      } else {
        light = 0.80 - 0.22 * Clamp01((ry - kPlinthFrontY) / 90.0);  // front face, darker toward the floor
        light *= 0.92 + 0.08 * Clamp01((right - rx) / (right - left)) ;  // key light from the left
        if (ry < kPlinthFrontY + 1.5) light = 1.08;  // a bright front edge
      }
      layer.Over(x, y, stone * (light * texture), coverage);
    }
  }
  // The vase's contact shadow on the top face.
  for (int32_t y = y0; y < f.height; ++y) {
    for (int32_t x = 0; x < f.width; ++x) {
      const double rx = f.RefX(x + 0.5), ry = f.RefY(y + 0.5);
      if (ry < kPlinthBackY || ry > kPlinthFrontY) continue;
      const double dx = (rx - kVaseCentreX - 8) / 52.0, dy = (ry - kVaseBottom) / 7.0;
      const double shadow = 0.45 * std::exp(-(dx * dx + dy * dy));
      layer.Over(x, y, Rgb{0.08, 0.07, 0.06}, shadow);
    }
  }
}

Rgb VaseColour(double rx, double ry, double nx, double ny, double nz) {
  const Rgb clay = Rgb255(184, 96, 60);
  const double t = (ry - kVaseTop) / (kVaseBottom - kVaseTop);
  Rgb c = clay * (0.92 + 0.12 * Fbm(rx / 6.0, ry / 6.0, kSubjectSeed + 11, 3));
  // Two painted bands.
  const double band = SmoothStep(0.0, 0.01, t - 0.30) * (1 - SmoothStep(0.0, 0.01, t - 0.335)) +
                      SmoothStep(0.0, 0.01, t - 0.72) * (1 - SmoothStep(0.0, 0.01, t - 0.74));
  c = Mix(c, Rgb255(70, 38, 28), band * 0.9);
  const double diffuse = Lambert(nx, ny, nz);
  const double light = 0.22 + 0.95 * diffuse;
  // A broad, soft sheen.
  const double sheen = 0.22 * std::pow(std::max(0.0, diffuse), 14.0);
  return c * light + Rgb{sheen, sheen * 0.95, sheen * 0.9};
}

void PaintVaseBody(const Frame& f, Layer& layer) {
  const int32_t y0 = std::max(0, TruncToInt(f.PixelY(kVaseTop - kLipRadiusY) - 2));
  const int32_t y1 = std::min(f.height - 1, TruncToInt(f.PixelY(kVaseBottom) + 2));
  for (int32_t y = y0; y <= y1; ++y) {
    for (int32_t x = 0; x < f.width; ++x) {
      const double px = x + 0.5, py = y + 0.5;
      const double rx = f.RefX(px), ry = f.RefY(py);
      Rgb colour;
      double coverage = 0;
      if (ry >= kVaseTop) {
        const double radius = VaseRadius(ry);
        const double offset = rx - kVaseCentreX;
        coverage = Clamp01((radius - std::fabs(offset)) * f.scale + 0.5) * Clamp01((kVaseBottom - ry) * f.scale + 0.5);
        if (coverage <= 0) continue;
        const double nx = std::max(-1.0, std::min(1.0, offset / radius));
        const double slope = (VaseRadius(ry + 1) - VaseRadius(ry - 1)) * 0.5;
        const double ny = -slope * 0.6;
        const double nz = std::sqrt(std::max(0.0, 1 - nx * nx));
        colour = VaseColour(rx, ry, nx, ny, nz);
      }
      // The lip: a lit rim around the dark mouth.
      const double lip = EllipseCoverage(f, px, py, kVaseCentreX, kVaseTop, kLipRadiusX, kLipRadiusY);
      if (lip > 0) {
        const Rgb rim = Rgb255(206, 120, 80) * (0.85 + 0.3 * Clamp01((kVaseCentreX - rx) / kLipRadiusX + 0.5));
        colour = coverage > 0 ? Mix(colour, rim, lip) : rim;
        coverage = std::max(coverage, lip);
        const double mouth = EllipseCoverage(f, px, py, kVaseCentreX, kVaseTop - 0.6, kMouthRadiusX, kMouthRadiusY);
        colour = Mix(colour, Rgb255(38, 20, 14), mouth);
      }
      layer.Over(x, y, colour, coverage);
    }
  }
}

// The front half of the rim, painted again over the stems that go into the mouth.
void PaintVaseFrontRim(const Frame& f, Layer& layer) {
  const int32_t y0 = std::max(0, TruncToInt(f.PixelY(kVaseTop) - 1));
  const int32_t y1 = std::min(f.height - 1, TruncToInt(f.PixelY(kVaseTop + kLipRadiusY) + 2));
  for (int32_t y = y0; y <= y1; ++y) {
    for (int32_t x = 0; x < f.width; ++x) {
      const double px = x + 0.5, py = y + 0.5;
      const double rx = f.RefX(px), ry = f.RefY(py);
      const double outer = EllipseCoverage(f, px, py, kVaseCentreX, kVaseTop, kLipRadiusX, kLipRadiusY);
      const double mouth = EllipseCoverage(f, px, py, kVaseCentreX, kVaseTop - 0.6, kMouthRadiusX, kMouthRadiusY);
      const double front = Clamp01((ry - (kVaseTop + 1.2)) * f.scale + 0.5);
      const double ring = outer * (1 - mouth) * front;
      const Rgb rim = Rgb255(206, 120, 80) * (0.85 + 0.3 * Clamp01((kVaseCentreX - rx) / kLipRadiusX + 0.5));
      layer.Over(x, y, rim, ring);
    }
  }
}

struct Plume {
  Point base, control, tip;
  double maxHalfWidth;  // of the fluffy head
};

// The plume head spans this part of the stem.
constexpr double kPlumeStart = 0.42;

double PlumeHalfWidth(const Plume& plume, double t) {
  if (t <= kPlumeStart) return 0;
  const double s = (t - kPlumeStart) / (1 - kPlumeStart);
  constexpr double kShapePeak = 0.3;  // about the largest value of s^0.7 (1 - s)^0.9
  return plume.maxHalfWidth * std::pow(s, 0.7) * std::pow(1 - s, 0.9) / kShapePeak;
}

void PaintPlume(const Frame& f, Layer& layer, const Plume& plume, Random& random) {
  const Rgb straw = Rgb255(196, 172, 128);
  const Rgb cream = Rgb255(238, 224, 196);
  // The stem.
  PaintStroke(layer, CurveStroke(f, plume.base, plume.control, plume.tip, 60, [](double t) { return 1.1 - 0.5 * t; }),
              [&](double, double side, double, double, double) {
                return Shade{straw * (side < 0 ? 1.0 : 0.8), 1.0};
              });
  // The soft head: dense near the stem, thinning out to nothing at its edge.
  std::vector<StrokePoint> head;
  constexpr int kHeadPoints = 120;
  for (int i = 0; i <= kHeadPoints; ++i) {
    const double t = kPlumeStart + (1 - kPlumeStart) * i / kHeadPoints;
    const Point r = QuadraticBezier(plume.base, plume.control, plume.tip, t);
    head.push_back({{f.PixelX(r.x), f.PixelY(r.y)}, std::max(0.3, PlumeHalfWidth(plume, t) * f.scale)});
  }
  PaintStroke(layer, head,
              [&](double t, double side, double across, double px, double py) {
                const double rx = f.RefX(px), ry = f.RefY(py);
                const double fluff = Fbm(rx / 5.0, ry / 5.0, kSubjectSeed + 21, 4);
                const double density = std::pow(std::max(0.0, 1 - across * across), 1.4) * (0.55 + 0.6 * fluff);
                const double light = 0.84 + 0.14 * (side < 0 ? 1 : 0) * (1 - across) + 0.1 * t;
                return Shade{cream * light, Clamp01(1.1 * density)};
              });
  // Fine hairs leaving the head, most of them leaning toward the tip.
  constexpr int kHairs = 260;
  for (int i = 0; i < kHairs; ++i) {
    const double t = random.Uniform(kPlumeStart + 0.04, 0.985);
    const Point at = QuadraticBezier(plume.base, plume.control, plume.tip, t);
    const Point ahead = QuadraticBezier(plume.base, plume.control, plume.tip, std::min(1.0, t + 0.01));
    Point tangent = ahead - at;
    tangent = tangent * (1.0 / std::max(1e-9, Length(tangent)));
    const double sideSign = random.Uniform(0, 1) < 0.5 ? -1.0 : 1.0;
    const double angle = sideSign * random.Uniform(0.35, 1.25);
    const Point direction{tangent.x * std::cos(angle) - tangent.y * std::sin(angle),
                          tangent.x * std::sin(angle) + tangent.y * std::cos(angle)};
    const double length = PlumeHalfWidth(plume, t) * random.Uniform(0.8, 1.55) + 3;
    const Point start = at + direction * (length * 0.25);
    const Point end = at + direction * length + tangent * (length * 0.35);
    const Point bend = (start + end) * 0.5 + tangent * (length * 0.12);
    const double halfWidth = random.Uniform(0.32, 0.62);
    const double opacity = random.Uniform(0.45, 0.85);
    const double tone = random.Uniform(0.9, 1.06);
    PaintStroke(layer, CurveStroke(f, start, bend, end, 12, [&](double s) { return halfWidth * (1 - 0.5 * s); }),
                [&](double s, double, double, double, double) { return Shade{cream * tone, opacity * (1 - 0.45 * s)}; });
  }
}

struct Leaf {
  Point base, control, tip;
  double maxHalfWidth;
};

void PaintLeaf(const Frame& f, Layer& layer, const Leaf& leaf) {
  const Rgb dark = Rgb255(34, 78, 36);
  const Rgb bright = Rgb255(88, 140, 66);
  const double lit = leaf.tip.x < leaf.base.x ? -1.0 : 1.0;  // which half faces the light
  PaintStroke(layer,
              CurveStroke(f, leaf.base, leaf.control, leaf.tip, 48,
                          [&](double t) { return leaf.maxHalfWidth * std::pow(std::max(0.0, 4 * t * (1 - t)), 0.75) + 0.4; }),
              [&](double t, double side, double across, double px, double py) {
                const double vein = std::exp(-across * across * 60.0);
                const double texture = Fbm(f.RefX(px) / 4.0, f.RefY(py) / 4.0, kSubjectSeed + 31, 3);
                Rgb c = Mix(dark, bright, 0.25 + 0.45 * t + (side == lit ? 0.2 : -0.05));
                c = c * (0.9 + 0.2 * texture);
                c = Mix(c, Rgb255(150, 180, 110), 0.55 * vein);
                return Shade{c, 1.0};
              });
}

void PaintGrassBlade(const Frame& f, Layer& layer, Point base, Point control, Point tip, double halfWidth) {
  const Rgb olive = Rgb255(66, 92, 36);
  const Rgb dry = Rgb255(150, 136, 80);
  PaintStroke(layer, CurveStroke(f, base, control, tip, 90, [&](double t) { return halfWidth * (1 - 0.6 * t); }),
              [&](double t, double side, double, double, double) {
                return Shade{Mix(olive, dry, t * t) * (side < 0 ? 1.05 : 0.85), 1.0};
              });
}

void PaintSubject(const Frame& f, Layer& layer) {
  Random random(kSubjectSeed);
  PaintPlinth(f, layer);
  PaintVaseBody(f, layer);

  const Plume plumes[] = {
      {{350, 264}, {328, 168}, {262, 64}, 25},
      {{360, 264}, {366, 150}, {378, 30}, 27},
      {{369, 264}, {402, 182}, {472, 80}, 24},
  };
  for (const Plume& p : plumes) PaintPlume(f, layer, p, random);

  // Grass blades, 1-2 pixels wide, arching out and drooping.
  PaintGrassBlade(f, layer, {356, 262}, {250, 120}, {168, 238}, 0.9);
  PaintGrassBlade(f, layer, {358, 262}, {300, 140}, {214, 150}, 0.75);
  PaintGrassBlade(f, layer, {364, 262}, {470, 110}, {566, 246}, 0.9);
  PaintGrassBlade(f, layer, {362, 262}, {420, 130}, {520, 132}, 0.7);
  PaintGrassBlade(f, layer, {360, 262}, {345, 140}, {300, 92}, 0.6);
  PaintGrassBlade(f, layer, {366, 262}, {430, 200}, {600, 330}, 0.8);

  const Leaf leaves[] = {
      {{352, 266}, {300, 262}, {246, 300}, 10},  {{356, 264}, {318, 220}, {284, 206}, 9},
      {{366, 264}, {408, 228}, {454, 226}, 9.5}, {{368, 266}, {420, 262}, {478, 296}, 10},
      {{350, 268}, {318, 292}, {302, 336}, 8},   {{370, 268}, {404, 296}, {424, 338}, 8},
  };
  for (const Leaf& l : leaves) PaintLeaf(f, layer, l);

  PaintVaseFrontRim(f, layer);
}

// Blue light bouncing off the backing tints the subject near its edges:
// the less subject around a pixel, the more spill.
void AddSpill(const Frame& f, Layer& subject, const std::vector<Rgb>& backing) {
  const int32_t radius = std::max(1, TruncToInt(10 * f.scale));
  std::vector<double> blurred = subject.alpha;
  std::vector<double> scratch(blurred.size());
  const int32_t w = f.width, h = f.height;
  for (int pass = 0; pass < 2; ++pass) {
    for (int32_t y = 0; y < h; ++y) {  // horizontal box
      for (int32_t x = 0; x < w; ++x) {
        double sum = 0;
        for (int32_t k = -radius; k <= radius; ++k) sum += blurred[size_t(y) * w + size_t(std::min(w - 1, std::max(0, x + k)))];
        scratch[size_t(y) * w + x] = sum / (2 * radius + 1);
      }
    }
    for (int32_t y = 0; y < h; ++y) {  // vertical box
      for (int32_t x = 0; x < w; ++x) {
        double sum = 0;
        for (int32_t k = -radius; k <= radius; ++k) sum += scratch[size_t(std::min(h - 1, std::max(0, y + k))) * w + x];
        blurred[size_t(y) * w + x] = sum / (2 * radius + 1);
      }
    }
  }
  constexpr double kSpillStrength = 0.3;
  for (size_t i = 0; i < subject.alpha.size(); ++i) {
    const double a = subject.alpha[i];
    if (a <= 0) continue;
    const double k = kSpillStrength * Clamp01(1.0 - blurred[i]) ;
    const Rgb& b = backing[i];
    // Mostly added blue, a little of the backing's green.
    subject.colour[i] = subject.colour[i] * (1 - 0.3 * k) + Rgb{b.r * 0.15, b.g * 0.4, b.b * 0.9} * (k * a);
  }
}

// ---------------------------------------------------------------------------
// The background scene: a sunset over hills.

// Height (reference units) of a ridge line at x.
double Ridge(double x, double base, double amplitude, double wavelength, uint64_t seed) {
  return base - amplitude * Fbm(x / wavelength, 0.5, seed, 5);
}

Rgb SkyAt(double x, double y) {
  const Rgb top = Rgb255(44, 78, 150);
  const Rgb middle = Rgb255(128, 142, 196);
  const Rgb horizon = Rgb255(252, 190, 140);
  const double t = Clamp01(y / 300.0);
  Rgb c = t < 0.55 ? Mix(top, middle, t / 0.55) : Mix(middle, horizon, (t - 0.55) / 0.45);
  // The sun and its glow.
  const double sunX = 498, sunY = 222, sunRadius = 21;
  const double d = std::sqrt((x - sunX) * (x - sunX) + (y - sunY) * (y - sunY));
  c = c + Rgb255(255, 196, 130) * (0.55 * std::exp(-d / 70.0) + 0.25 * std::exp(-d / 22.0));
  c = Mix(c, Rgb255(255, 246, 222), Clamp01(sunRadius - d + 0.5));
  // Clouds, stretched along the horizon, lit from below by the sun.
  const double n = Fbm(x / 150.0, y / 34.0, kSceneSeed + 1, 6);
  const double cover = SmoothStep(0.52, 0.74, n) * (1 - SmoothStep(150, 270, y)) * SmoothStep(10, 60, y);
  const double underside = Clamp01((n - 0.52) / 0.25);
  const Rgb cloud = Mix(Rgb255(246, 176, 156), Rgb255(134, 110, 148), underside);
  return Mix(c, cloud, 0.85 * cover);
}

Rgb SceneAt(double x, double y, double pixel) {
  Rgb c = SkyAt(x, y);
  // Far hills, hazy.
  const double far = Ridge(x, 316, 62, 170, kSceneSeed + 2);
  const double farCover = Clamp01((y - far) / pixel + 0.5);
  if (farCover > 0) {
    const Rgb hill = Mix(Rgb255(112, 108, 150), SkyAt(x, far), 0.28);
    c = Mix(c, hill * (0.95 + 0.1 * Fbm(x / 20, y / 20, kSceneSeed + 3, 3)), farCover);
  }
  // Trees along the middle ridge.
  const double mid = Ridge(x, 356, 58, 120, kSceneSeed + 4);
  static const double kTreeX[] = {120, 168, 182, 430, 455, 640, 668};
  for (double treeX : kTreeX) {
    const double ground = Ridge(treeX, 356, 58, 120, kSceneSeed + 4);
    const double dx = (x - treeX) / 11.0, dy = (y - (ground - 13)) / 16.0;
    const double r = std::sqrt(dx * dx + dy * dy) + 0.25 * (Fbm(x / 4, y / 4, kSceneSeed + 5, 3) - 0.5);
    const double cover = Clamp01((1 - r) * 11.0 / pixel + 0.5);
    if (cover > 0) c = Mix(c, Rgb255(34, 62, 44) * (0.8 + 0.4 * Fbm(x / 3, y / 3, kSceneSeed + 6, 3)), cover);
  }
  // Middle hills.
  const double midCover = Clamp01((y - mid) / pixel + 0.5);
  if (midCover > 0) {
    const double shade = 0.85 + 0.3 * Fbm(x / 30, y / 12, kSceneSeed + 7, 4);
    c = Mix(c, Mix(Rgb255(70, 104, 66), Rgb255(44, 76, 48), Clamp01((y - mid) / 60)) * shade, midCover);
  }
  // The near meadow with a grassy texture.
  const double near = Ridge(x, 420, 34, 220, kSceneSeed + 8);
  const double nearCover = Clamp01((y - near) / pixel + 0.5);
  if (nearCover > 0) {
    const double grass = Fbm(x / 2.5, y / 9.0, kSceneSeed + 9, 4);
    const double patches = Fbm(x / 60.0, y / 25.0, kSceneSeed + 10, 3);
    Rgb g = Mix(Rgb255(112, 150, 62), Rgb255(64, 112, 42), Clamp01((y - near) / 80));
    g = Mix(g, Rgb255(150, 160, 70), 0.35 * SmoothStep(0.5, 0.7, patches));
    c = Mix(c, g * (0.8 + 0.4 * grass), nearCover);
  }
  return c;
}

// ---------------------------------------------------------------------------
// Grain and output

inline uint8_t ToByte(double unit, int grain) {
  return uint8_t(ClampToByte(TruncToInt(unit * 255.0 + 0.5) + grain));
}

// Writes top-down colours into a bottom-up BGRA frame, with grain.
Image ToImage(const Frame& f, const std::vector<Rgb>& pixels, uint64_t grainSeed, int grainAmplitude) {
  Image image;
  image.width = f.width;
  image.height = f.height;
  image.pixels.resize(FrameBytes(f.width, f.height));
  Random grain(grainSeed);
  for (int32_t y = 0; y < f.height; ++y) {
    uint8_t* row = image.pixels.data() + RowOffset(f.width, f.height - 1 - y);
    for (int32_t x = 0; x < f.width; ++x) {
      const Rgb& c = pixels[size_t(y) * size_t(f.width) + size_t(x)];
      uint8_t* p = row + size_t(x) * kBytesPerPixel;
      p[kRed] = ToByte(c.r, grain.Grain(grainAmplitude));
      p[kGreen] = ToByte(c.g, grain.Grain(grainAmplitude));
      p[kBlue] = ToByte(c.b, grain.Grain(grainAmplitude));
      p[kFourth] = 255;
    }
  }
  return image;
}

std::vector<Rgb> BackingPixels(const Frame& f, Backing kind) {
  std::vector<Rgb> out(size_t(f.width) * size_t(f.height));
  for (int32_t y = 0; y < f.height; ++y)
    for (int32_t x = 0; x < f.width; ++x) out[size_t(y) * size_t(f.width) + size_t(x)] = BackingAt(f, kind, x + 0.5, y + 0.5);
  return out;
}

// The subject, with spill from this backing, over the backing.
std::vector<Rgb> Shoot(const Frame& f, const Layer& subjectLayer, const std::vector<Rgb>& backing) {
  Layer subject = subjectLayer;
  AddSpill(f, subject, backing);
  std::vector<Rgb> out(backing.size());
  for (size_t i = 0; i < out.size(); ++i) out[i] = subject.colour[i] + backing[i] * (1 - subject.alpha[i]);
  return out;
}

// The subject moved by (dx, dy) whole pixels; what moves in from outside is empty.
Layer Shifted(const Layer& layer, int32_t dx, int32_t dy) {
  Layer out(layer.width, layer.height);
  for (int32_t y = 0; y < layer.height; ++y) {
    const int32_t from = y - dy;
    if (from < 0 || from >= layer.height) continue;
    for (int32_t x = 0; x < layer.width; ++x) {
      const int32_t fromX = x - dx;
      if (fromX < 0 || fromX >= layer.width) continue;
      const size_t i = size_t(y) * size_t(layer.width) + size_t(x);
      const size_t j = size_t(from) * size_t(layer.width) + size_t(fromX);
      out.colour[i] = layer.colour[j];
      out.alpha[i] = layer.alpha[j];
    }
  }
  return out;
}

}  // namespace

struct ClipScene::Parts {
  Frame frame;
  Layer subject;
  std::vector<Rgb> uneven;
};

ClipScene::ClipScene(int32_t width, int32_t height, int32_t frameCount)
    : frameCount_(frameCount < 1 ? 1 : frameCount) {
  const Frame f{width, height, height / kReferenceHeight};
  auto parts = std::make_shared<Parts>(Parts{f, Layer(width, height), BackingPixels(f, Backing::kUneven)});
  PaintSubject(f, parts->subject);
  parts_ = std::move(parts);
}

Image ClipScene::FrameAt(int32_t index) const {
  const Frame& f = parts_->frame;
  // Left to right across the screen with a gentle bob, and fresh grain each frame.
  const double t = frameCount_ > 1 ? double(index) / double(frameCount_ - 1) : 0.0;
  const int32_t dx = TruncToInt((t - 0.5) * 0.5 * f.width);
  const int32_t dy = TruncToInt(0.02 * f.height * std::sin(t * 4 * 3.14159265358979));
  const Layer moved = Shifted(parts_->subject, dx, dy);
  return ToImage(f, Shoot(f, moved, parts_->uneven), kUnevenGrainSeed + uint64_t(index) * 7919, kGrainAmplitude);
}

DemoSet RenderDemo(int32_t width, int32_t height) {
  const Frame f{width, height, height / kReferenceHeight};
  DemoSet set;

  Layer subject(width, height);
  PaintSubject(f, subject);

  const std::vector<Rgb> even = BackingPixels(f, Backing::kEven);
  set.foreground = ToImage(f, Shoot(f, subject, even), kForegroundGrainSeed, kGrainAmplitude);

  const std::vector<Rgb> uneven = BackingPixels(f, Backing::kUneven);
  set.unevenForeground = ToImage(f, Shoot(f, subject, uneven), kUnevenGrainSeed, kGrainAmplitude);
  set.cleanPlate = ToImage(f, uneven, kCleanPlateGrainSeed, kGrainAmplitude);

  std::vector<Rgb> scene(size_t(width) * size_t(height));
  const double pixel = 1.0 / f.scale;  // one pixel in reference units
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x)
      scene[size_t(y) * size_t(width) + size_t(x)] = SceneAt(f.RefX(x + 0.5), f.RefY(y + 0.5), pixel);
  set.background = ToImage(f, scene, kSceneGrainSeed, kSceneGrainAmplitude);
  return set;
}

}  // namespace demo
}  // namespace cv
