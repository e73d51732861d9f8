// Throughput of the ear clipper and of extrusion on generated polygons with holes.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "tessellation.h"

namespace {

using Ring = std::vector<glm::dvec2>;
constexpr double kPi = 3.14159265358979323846;

Ring Circle(glm::dvec2 centre, double radius, int count, bool counterClockwise, double noise,
            unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> jitter(-noise, noise);
  Ring ring;
  ring.reserve(count);
  for (int i = 0; i < count; ++i) {
    const double a = 2.0 * kPi * i / count * (counterClockwise ? 1.0 : -1.0);
    ring.push_back(centre + radius * (1.0 + jitter(random)) * glm::dvec2(std::cos(a), std::sin(a)));
  }
  return ring;
}

// 90,000 outline points with a rough edge and 100 round holes of 100 points: 100,000 points.
std::vector<Ring> RoughDiscWithHoles() {
  std::vector<Ring> rings{Circle({0, 0}, 1000.0, 90000, true, 0.002, 1)};
  for (int i = 0; i < 10; ++i) {
    for (int j = 0; j < 10; ++j) {
      rings.push_back(
          Circle({(i - 4.5) * 120.0, (j - 4.5) * 120.0}, 40.0, 100, false, 0.01, i * 10 + j));
    }
  }
  return rings;
}

template <typename Work>
double BestSeconds(int repeats, Work&& work) {
  double best = 1e300;
  for (int r = 0; r < repeats; ++r) {
    const auto start = std::chrono::steady_clock::now();
    work();
    best = std::min(
        best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

void ReportEarClip(const std::string& name, const std::vector<Ring>& rings, int repeats) {
  size_t points = 0;
  for (const Ring& ring : rings) points += ring.size();
  tessellation::EarClipTriangulator triangulator;
  size_t triangles = 0;
  const double seconds = BestSeconds(repeats, [&] {
    triangulator.TriangulateRings(rings);
    triangles = triangulator.Output().size() / 3;
  });
  std::printf("earclip %-28s points %7zu rings %4zu triangles %7zu  %9.2f ms  %6.2f Mtri/s\n",
              name.c_str(), points, rings.size(), triangles, seconds * 1e3,
              triangles / seconds / 1e6);
}

void ReportExtrude(const std::string& name, const std::vector<Ring>& rings, int repeats) {
  geometry::ProfileOutline profile;
  for (size_t r = 0; r < rings.size(); ++r) {
    geometry::SampledCurve curve;
    for (const glm::dvec2& p : rings[r]) curve.points.push_back(glm::dvec3(p, 0.0));
    if (r == 0) {
      profile.outerCurve = std::move(curve);
    } else {
      profile.holeCurves.push_back(std::move(curve));
    }
  }
  size_t triangles = 0;
  const double seconds = BestSeconds(repeats, [&] {
    const geometry::ShapeMesh mesh = tessellation::Extrude(profile, {0, 0, 1}, 3000.0);
    triangles = mesh.triangleCount;
  });
  std::printf("extrude %-28s triangles %7zu  %9.2f ms  %6.2f Mtri/s\n", name.c_str(), triangles,
              seconds * 1e3, triangles / seconds / 1e6);
}

}  // namespace

int main() {
  const std::vector<Ring> disc = RoughDiscWithHoles();
  ReportEarClip("rough disc, 100 holes", disc, 3);
  ReportEarClip("smooth circle 20k", {Circle({0, 0}, 1.0, 20000, true, 0.0, 0)}, 3);
  std::vector<Ring> small{Circle({0, 0}, 0.1, 48, true, 0.0, 0),
                          Circle({0, 0}, 0.09, 48, false, 0.0, 0)};
  {
    // Many small profiles in a row, as the extrusions of a model call it.
    tessellation::EarClipTriangulator triangulator;
    size_t triangles = 0;
    const int runs = 20000;
    const double seconds = BestSeconds(3, [&] {
      triangles = 0;
      for (int i = 0; i < runs; ++i) {
        triangulator.TriangulateRings(small);
        triangles += triangulator.Output().size() / 3;
      }
    });
    std::printf("earclip %-28s runs %d triangles %7zu  %9.2f ms  %6.2f Mtri/s\n",
                "pipe ring 96 points", runs, triangles, seconds * 1e3, triangles / seconds / 1e6);
  }
  {
    std::mt19937 random(3);
    std::uniform_real_distribution<double> u(0.0, 100.0);
    Ring scribble;
    for (int i = 0; i < 20000; ++i) scribble.push_back({u(random), u(random)});
    ReportEarClip("self-crossing scribble 20k", {scribble}, 1);
  }
  ReportExtrude("rough disc, 100 holes", disc, 3);
  return 0;
}
