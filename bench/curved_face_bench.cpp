// Faces on curved surfaces: B-spline faces per second with the surface evaluations each bound
// point costs (the advanced basin's two walls, and a generated bicubic surface of 20 x 20
// control points), the B-reps of the generated model of fixtures in representation maps (27
// B-reps, 60 B-spline surfaces) with the evaluations they make, and cylinder and revolution
// faces per second. Each workload runs on one thread through one reused scratch, as a meshing
// worker runs it.
//   curved_face_bench [basin-advanced-brep.ifc]   default: the shared fixture
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

#include "bench_support.h"
#include "curved_maps_model.h"
#include "geometry.h"
#include "meshing.h"
#include "reader.h"
#include "tessellation.h"

namespace {

using bench::Clock;
using bench::ReadFile;
using bench::Seconds;
using geometry::BoundLoop;
using geometry::SurfaceDef;
constexpr int kRuns = 5;
constexpr double kPi = 3.14159265358979323846;

// The best time of kRuns runs of `faces` calls of `work`.
template <typename Work>
double BestSeconds(int faces, Work work) {
  double best = 1e300;
  for (int run = 0; run < kRuns; ++run) {
    const Clock::time_point start = Clock::now();
    for (int f = 0; f < faces; ++f) work();
    best = std::min(best, Seconds(start));
  }
  return best;
}

// A B-spline face's bound as an edge loop of its surface's sides gives it: along v at uMin,
// along u at vMax, back along v at uMax and along u at vMin, `perSide` points each.
BoundLoop SideBound(const SurfaceDef& surface, int perSide) {
  tessellation::BSplineFaceContext context;
  tessellation::StartBSplineFace(context, nullptr, nullptr, surface.bspline, 1.0);
  tessellation::MakeBSplineSurface(context);
  if (!context.active) throw std::runtime_error("the surface does not build");
  BoundLoop bound;
  const glm::dvec2 corners[5] = {{context.uMin, context.vMin},
                                 {context.uMin, context.vMax},
                                 {context.uMax, context.vMax},
                                 {context.uMax, context.vMin},
                                 {context.uMin, context.vMin}};
  for (int side = 0; side < 4; ++side) {
    for (int i = 0; i < perSide; ++i) {
      const glm::dvec2 p = glm::mix(corners[side], corners[side + 1], double(i) / perSide);
      bound.loop.points.push_back(context.surface->Evaluate(p.x, p.y));
      bound.loop.edgeNumbers.push_back(static_cast<uint16_t>(side));
    }
  }
  return bound;
}

// Evaluations of the search per bound point, as TessellateBSplineSurface runs it.
double SearchEvaluationsPerPoint(const SurfaceDef& surface, const std::vector<BoundLoop>& bounds,
                                 double scale) {
  geometry::MeshBuffer mesh;
  tessellation::BSplineFaceContext context;
  tessellation::StartBSplineFace(context, &mesh, &bounds, surface.bspline, scale);
  tessellation::MakeBSplineSurface(context);
  const uint64_t before = context.surface->EvaluationCount();
  tessellation::BSplineInverseEvaluation(context);
  return double(context.surface->EvaluationCount() - before) / bounds[0].loop.points.size();
}

// Plain point evaluations per second, spread over the whole range.
void MeasureEvaluations(const char* name, const SurfaceDef& surface) {
  tessellation::BSplineFaceContext context;
  tessellation::StartBSplineFace(context, nullptr, nullptr, surface.bspline, 1.0);
  tessellation::MakeBSplineSurface(context);
  constexpr int kSide = 400;
  glm::dvec3 sum(0.0);
  const double best = BestSeconds(1, [&] {
    for (int i = 0; i < kSide; ++i) {
      for (int j = 0; j < kSide; ++j) {
        sum += context.surface->Evaluate(
            context.uMin + (context.uMax - context.uMin) * i / (kSide - 1),
            context.vMin + (context.vMax - context.vMin) * j / (kSide - 1));
      }
    }
  });
  std::printf("%-34s %.1f M evaluations/s (checksum %.3g)\n", name, kSide * kSide / best / 1e6,
              sum.x + sum.y + sum.z);
}

void MeasureBSplineFace(const char* name, const SurfaceDef& surface,
                        const std::vector<BoundLoop>& bounds, double scale, int faces) {
  tessellation::CurvedFaceScratch scratch;
  geometry::MeshBuffer mesh;
  uint64_t triangles = 0;
  const double best = BestSeconds(faces, [&] {
    mesh.vertexCount = mesh.triangleCount = 0;
    mesh.vertexData.clear();
    mesh.indexData.clear();
    mesh.planeIds.clear();
    tessellation::TriangulateBspline(mesh, bounds, surface, scale, scratch);
    triangles = mesh.triangleCount;
  });
  std::printf(
      "%-34s %5zu bound points, %6llu triangles: %8.0f faces/s, %6.0f evaluations per bound "
      "point\n",
      name, bounds[0].loop.points.size(), static_cast<unsigned long long>(triangles), faces / best,
      SearchEvaluationsPerPoint(surface, bounds, scale));
}

// The basin's walls, with bounds along their sides, and the whole basin through GetMesh (its
// planar faces and the walls' bounds need the B-spline edge curves sampled).
void MeasureBasin(const std::string& path) {
  const bench::ParsedFile parsed(path);
  reader::LineStore& store = *parsed.store;
  const reader::SchemaRegistry& registry = parsed.registry;
  meshing::ShapeProcessor processor(store, registry, false, 1e-4, 3e-4, 3e-4, 1e-10, 1e-4, 10.0,
                                    150.0);
  const double scale = processor.Index().GetLinearScale();
  for (reader::ExpressID id : store.GetIdsOfType(reader::ifc::IFCBSPLINESURFACEWITHKNOTS)) {
    const SurfaceDef surface = processor.GetSurface(id);
    const std::vector<BoundLoop> bounds = {SideBound(surface, 12)};
    const std::string name = "basin wall #" + std::to_string(id);
    MeasureBSplineFace(name.c_str(), surface, bounds, scale, 20);
  }
  for (reader::ExpressID id : store.GetIdsOfType(reader::ifc::IFCADVANCEDBREP)) {
    uint32_t triangles = 0;
    const double best = BestSeconds(20, [&] {
      processor.geometryMap.clear();
      processor.GetMesh(id, reader::ifc::IFCADVANCEDBREP);
      if (const geometry::ShapeMesh* mesh = processor.geometryMap.find(id)) {
        triangles = mesh->triangleCount;
      }
    });
    std::printf("%-34s %5s               %6u triangles: %8.0f B-reps/s\n", "whole basin (GetMesh)",
                "", triangles, 20 / best);
  }
}

long ProcessId() {
#ifdef _WIN32
  return _getpid();
#else
  return static_cast<long>(getpid());
#endif
}

// Every B-rep of the generated fixtures through GetMesh on one processor, and the surface
// evaluations they make: the search for the bound points' parameters and the refined points.
void MeasureCurvedMaps() {
  // Named per process: the presets' benchmarks may run side by side.
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("vantrel_curved_maps_" + std::to_string(ProcessId()) + ".ifc"))
                               .string();
  std::ofstream(path, std::ios::binary) << bench::CurvedMapsModel();
  const bench::ParsedFile parsed(path);
  std::filesystem::remove(path);
  reader::LineStore& store = *parsed.store;
  meshing::ShapeProcessor processor(store, parsed.registry, false, 1e-4, 3e-4, 3e-4, 1e-10, 1e-4,
                                    10.0, 150.0);
  const std::vector<reader::ExpressID> breps = store.GetIdsOfType(reader::ifc::IFCADVANCEDBREP);
  uint64_t triangles = 0;
  const double best = BestSeconds(1, [&] {
    triangles = 0;
    for (reader::ExpressID id : breps) {
      processor.geometryMap.clear();
      processor.GetMesh(id, reader::ifc::IFCADVANCEDBREP);
      if (const geometry::ShapeMesh* mesh = processor.geometryMap.find(id)) {
        triangles += mesh->triangleCount;
      }
    }
  });
  std::printf("%-34s %5zu B-reps, %7llu triangles: %7.1f ms\n", "curved fixtures (GetMesh)",
              breps.size(), static_cast<unsigned long long>(triangles), best * 1e3);
  // One of its rational walls, evaluated over its whole range.
  for (reader::ExpressID id : store.GetIdsOfType(reader::ifc::IFCRATIONALBSPLINESURFACEWITHKNOTS)) {
    MeasureEvaluations("curved fixtures, a rational wall", processor.GetSurface(id));
    break;
  }
}

// A bicubic surface of 20 x 20 control points rippled out of its plane, knots 0 to 17.
SurfaceDef GeneratedSurface() {
  SurfaceDef surface;
  geometry::BSplineSurfacePart& part = surface.bspline;
  part.active = true;
  part.uDegree = part.vDegree = 3;
  for (int i = 0; i < 20; ++i) {
    std::vector<glm::dvec3>& row = part.controlPoints.emplace_back();
    for (int j = 0; j < 20; ++j) {
      row.push_back({i * 100.0, j * 100.0, 150.0 * std::sin(i * 0.7) * std::cos(j * 0.45)});
    }
  }
  std::vector<double> knots;
  std::vector<int32_t> multiplicities;
  for (int k = 0; k <= 17; ++k) {
    knots.push_back(k);
    multiplicities.push_back(k == 0 || k == 17 ? 4 : 1);
  }
  part.uKnots = part.vKnots = knots;
  part.uMultiplicities = part.vMultiplicities = multiplicities;
  return surface;
}

// The quarter cylinder of radius 2: the lower arc, the straight edge up, the upper arc back.
BoundLoop QuarterCylinderBound(const glm::dvec3& axisX, const glm::dvec3& axisY) {
  BoundLoop bound;
  auto add = [&](double deg, double h, uint16_t edge) {
    const double rad = deg / 180.0 * kPi;
    bound.loop.points.push_back(2.0 * std::cos(rad) * axisY + 2.0 * std::sin(rad) * axisX +
                                glm::dvec3(0, 0, h));
    bound.loop.edgeNumbers.push_back(edge);
  };
  for (int i = 0; i <= 12; ++i) add(90.0 * i / 12, 0, 0);
  add(90, 1, 1);
  for (int i = 11; i >= 0; --i) add(90.0 * i / 12, 1, 2);
  return bound;
}

void MeasureAnalytic() {
  constexpr int kFaces = 20000;
  tessellation::CurvedFaceScratch scratch;
  geometry::MeshBuffer mesh;
  auto reset = [&] {
    mesh.vertexCount = mesh.triangleCount = 0;
    mesh.vertexData.clear();
    mesh.indexData.clear();
    mesh.planeIds.clear();
  };

  SurfaceDef cylinder;
  cylinder.cylinder.active = true;
  cylinder.cylinder.radius = 2.0;
  const std::vector<BoundLoop> cylinderBounds = {
      QuarterCylinderBound(glm::dvec3(1, 0, 0), glm::dvec3(0, 1, 0))};
  double best = BestSeconds(kFaces, [&] {
    reset();
    tessellation::TriangulateCylindricalSurface(mesh, cylinderBounds, cylinder, 12, scratch);
  });
  std::printf("%-34s %5zu bound points, %6u triangles: %8.0f faces/s\n", "cylinder quarter",
              cylinderBounds[0].loop.points.size(), mesh.triangleCount, kFaces / best);

  // About an IfcAxis1Placement's frame along z: x = z cross y.
  SurfaceDef revolution;
  revolution.revolution.active = true;
  revolution.revolution.axisPlacement = glm::dmat4(glm::dvec4(-1, 0, 0, 0), glm::dvec4(0, 1, 0, 0),
                                                   glm::dvec4(0, 0, 1, 0), glm::dvec4(0, 0, 0, 1));
  for (int i = 0; i <= 8; ++i) {
    revolution.revolution.profile.outerCurve.points.push_back(
        {2.0 + 0.3 * std::sin(i * 0.4), 0, i / 8.0});
  }
  const std::vector<BoundLoop> revolutionBounds = {
      QuarterCylinderBound(glm::dvec3(-1, 0, 0), glm::dvec3(0, 1, 0))};
  best = BestSeconds(kFaces, [&] {
    reset();
    tessellation::TriangulateRevolution(mesh, revolutionBounds, revolution, 12, scratch);
  });
  std::printf("%-34s %5zu bound points, %6u triangles: %8.0f faces/s\n",
              "revolution quarter, 9-point profile", revolutionBounds[0].loop.points.size(),
              mesh.triangleCount, kFaces / best);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string basin =
      argc > 1 ? argv[1]
               : std::string(VANTREL_FIXTURES_DIR) + "/ifc/sample-models/basin-advanced-brep.ifc";
  spdlog::set_level(spdlog::level::off);
  try {
    MeasureBasin(basin);
    const SurfaceDef generated = GeneratedSurface();
    MeasureBSplineFace("generated 20 x 20 bicubic", generated, {SideBound(generated, 10)}, 1.0, 20);
    MeasureEvaluations("generated 20 x 20 bicubic", generated);
    MeasureCurvedMaps();
    MeasureAnalytic();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
