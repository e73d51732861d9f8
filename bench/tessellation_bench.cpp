// Throughput of the ear clipper and of extrusion on generated polygons with holes and on the
// largest extruded profiles of a model.
//   tessellation_bench [MODEL.ifc]   default: SampleHouse4.ifc of the shared fixtures
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench_timing.h"
#include "geometry.h"
#include "reader.h"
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
    // A negative angle walks the circle clockwise, which winds the holes against the outline. With
    // a count of 4 the angles are 0, 90, 180 and 270 degrees, or 0, -90, -180 and -270.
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
      // Centres run from -540 to 540 in steps of 120. A hole reaches at most 40.4 from its centre,
      // so neighbours keep a gap of at least 39.2, and the corner holes end about 804 from the
      // origin, inside the outline's 998.
      rings.push_back(
          Circle({(i - 4.5) * 120.0, (j - 4.5) * 120.0}, 40.0, 100, false, 0.01, i * 10 + j));
    }
  }
  return rings;
}

using bench::BestSeconds;

// The point count and the triangulator are made before the clock starts, so the time covers
// clipping and reading the output size. The triangle count is that of the last run.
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

// Ring 0 becomes the outer curve and the others the holes, all at z = 0, before the timing starts.
// The mesh is local to the timed body, so freeing it counts towards the time as well.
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

// The rings of a profile in 2D: the outer curve, then the holes.
std::vector<Ring> ProfileRings(const geometry::ProfileOutline& profile) {
  std::vector<Ring> rings;
  // Drops z and keeps the point order. The closing point is found by exact comparison: a square
  // stored as five points with the first repeated becomes a ring of four.
  auto add = [&](const geometry::SampledCurve& curve) {
    Ring ring;
    for (const glm::dvec3& p : curve.points) ring.push_back(glm::dvec2(p));
    // The repeated closing point is no vertex of the ring.
    if (ring.size() > 1 && ring.front() == ring.back()) ring.pop_back();
    rings.push_back(std::move(ring));
  };
  add(profile.outerCurve);
  for (const geometry::SampledCurve& hole : profile.holeCurves) add(hole);
  return rings;
}

// The ten profiles of the model's extruded solids with the most points, each triangulated and
// extruded as the meshing does.
int ReportModelProfiles(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream buffer;
  buffer << file.rdbuf();
  const std::string text = buffer.str();
  reader::SchemaRegistry registry;
  reader::TokenTape tape;
  if (!tape.TokenizeInput(reader::MemorySource(text))) {
    std::fprintf(stderr, "%s: cannot tokenise\n", path.c_str());
    return 1;
  }
  reader::LineStore store(registry, std::move(tape));
  store.ParseLines();
  geometry::GeometryIndex index = geometry::MakeGeometryIndex(store);
  geometry::GeometryReader geometryReader(store, index);
  struct Solid {
    geometry::ProfileOutline profile;
    size_t points = 0;
  };
  std::vector<Solid> solids;
  for (reader::ExpressID id : store.GetIdsOfType(reader::ifc::IFCEXTRUDEDAREASOLID)) {
    // The seek must come first, since GetRefArgument takes no position and reads where the store's
    // cursor stands.
    store.SeekLineArgument(id, 0);
    geometry::ProfileOutline profile = geometryReader.GetProfile(store.GetRefArgument());
    if (profile.isComposite || profile.outerCurve.points.size() < 3) continue;
    // Counts the curves as stored, so a repeated closing point is included here although
    // ProfileRings removes it later.
    size_t points = profile.outerCurve.points.size();
    for (const geometry::SampledCurve& hole : profile.holeCurves) points += hole.points.size();
    solids.push_back({std::move(profile), points});
  }
  std::sort(solids.begin(), solids.end(),
            [](const Solid& a, const Solid& b) { return a.points > b.points; });
  // The list is sorted by falling point count, so cutting it keeps the largest; a model with fewer
  // than ten usable solids keeps them all.
  solids.resize(std::min<size_t>(solids.size(), 10));
  size_t points = 0, triangles = 0, prismTriangles = 0;
  tessellation::EarClipTriangulator triangulator;
  const int runs = 200;
  const double clipSeconds = BestSeconds(3, [&] {
    // Reset inside the body, because the body is run repeatedly and the printed rate needs the
    // triangles of a single timing, which is 200 passes over the profiles.
    triangles = 0;
    for (int run = 0; run < runs; ++run) {
      for (const Solid& solid : solids) {
        // The rings are built again on each pass, so their conversion is part of the clipping
        // time.
        triangulator.TriangulateRings(ProfileRings(solid.profile));
        triangles += triangulator.Output().size() / 3;
      }
    }
  });
  const double extrudeSeconds = BestSeconds(3, [&] {
    prismTriangles = 0;
    for (int run = 0; run < runs; ++run) {
      for (const Solid& solid : solids) {
        prismTriangles += tessellation::Extrude(solid.profile, {0, 0, 1}, 3000.0).triangleCount;
      }
    }
  });
  // Counted once per profile, unlike the triangle totals, which cover all 200 passes.
  for (const Solid& solid : solids) points += solid.points;
  std::printf("%s: the %zu largest extruded profiles, %zu points, %d runs\n", path.c_str(),
              solids.size(), points, runs);
  std::printf("earclip %-28s triangles %7zu  %9.2f ms  %6.2f Mtri/s\n", "model profiles", triangles,
              clipSeconds * 1e3, triangles / clipSeconds / 1e6);
  std::printf("extrude %-28s triangles %7zu  %9.2f ms  %6.2f Mtri/s\n", "model profiles",
              prismTriangles, extrudeSeconds * 1e3, prismTriangles / extrudeSeconds / 1e6);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  spdlog::set_level(spdlog::level::off);
  const std::string model =
      argc > 1 ? argv[1] : std::string(VANTREL_FIXTURES_DIR) + "/ifc/xbim/SampleHouse4.ifc";
  if (ReportModelProfiles(model) != 0) return 1;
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
    // A full triangulation of n points with h holes has n + 2h - 2 triangles: here 96 + 2 - 2 =
    // 96, so a complete result over 20,000 runs is 1,920,000.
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
    // Braces fix the order of evaluation, so x is drawn before y; as plain function arguments the
    // two draws could come in either order.
    for (int i = 0; i < 20000; ++i) scribble.push_back({u(random), u(random)});
    ReportEarClip("self-crossing scribble 20k", {scribble}, 1);
  }
  ReportExtrude("rough disc, 100 holes", disc, 3);
  return 0;
}
