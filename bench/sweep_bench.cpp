// Throughput of revolutions, tapered extrusions, mitred sweeps, swept disks and B-spline curve
// sampling on generated inputs of growing size, and of meshing a generated model of such
// solids through GetFlatMesh. The model is written to the bench output folder, so that the
// load tool can time it in both builds.
//   sweep_bench [ELEMENTS]   default: 2000 elements in the generated model
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench_timing.h"
#include "geometry.h"
#include "meshing.h"
#include "reader.h"
#include "tessellation.h"

namespace {

using bench::BestSeconds;
constexpr double kPi = 3.14159265358979323846;

// Returns a closed counter-clockwise ring of count + 1 points at z = 0. The index wraps with i %
// count, so the last point equals the first exactly instead of differing by rounding. Centre (0,
// 0), radius 100 and count 4 give, up to rounding, (100, 0), (0, 100), (-100, 0), (0, -100) and
// (100, 0) again. `count` must be at least 1.
std::vector<glm::dvec3> Polygon(glm::dvec2 centre, double radius, size_t count) {
  std::vector<glm::dvec3> points;
  points.reserve(count + 1);
  for (size_t i = 0; i <= count; ++i) {
    const double a = 2.0 * kPi * static_cast<double>(i % count) / static_cast<double>(count);
    points.push_back({centre.x + radius * std::cos(a), centre.y + radius * std::sin(a), 0.0});
  }
  return points;
}

// Sets the outer curve only, so the profiles built here have no holes.
geometry::ProfileOutline Profile(std::vector<glm::dvec3> outer) {
  geometry::ProfileOutline profile;
  profile.outerCurve.points = std::move(outer);
  return profile;
}

// Points are 0.2 rad apart, about 31.4 to a turn, and each rises by `step`. A larger count
// therefore makes a longer helix with the same bends, not a finer one: 10 points span 1.8 rad, 100
// points span 19.8 rad.
geometry::SampledCurve Helix(size_t count, double radius, double step) {
  geometry::SampledCurve curve;
  curve.points.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const double a = 0.2 * static_cast<double>(i);
    curve.points.push_back(
        {radius * std::cos(a), radius * std::sin(a), step * static_cast<double>(i)});
  }
  return curve;
}

// Runs `build` (returning a triangle count) `runs` times per measurement, best of three.
template <typename Build>
void Report(const char* kind, const std::string& name, int runs, Build&& build) {
  // Reset in each measurement, so the final count belongs to one measurement of `runs` calls, as
  // the time does. A million triangles in 0.1 s print as 10 Mtri/s. Adding up the returned counts
  // also keeps the calls from being dropped as unused.
  size_t triangles = 0;
  const double seconds = BestSeconds(3, [&] {
    triangles = 0;
    for (int r = 0; r < runs; ++r) triangles += build();
  });
  std::printf("%-9s %-34s runs %6d triangles %9zu  %9.2f ms  %7.2f Mtri/s\n", kind, name.c_str(),
              runs, triangles, seconds * 1e3, static_cast<double>(triangles) / seconds / 1e6);
}

void ReportBuilders() {
  // One scratch object is passed to builder after builder, so its buffers can be reused between
  // calls. The "own buffers" row leaves it out, and comparing it with the 1.5 rad row above it
  // shows what the sharing saves.
  tessellation::SweepScratch scratch;
  for (size_t n : {16, 256, 4096}) {
    // The ring spans x from 2000 to 4000 and turns about the y axis through the origin, so it
    // never touches the axis.
    const geometry::ProfileOutline profile = Profile(Polygon({3000, 0}, 1000, n));
    // Small inputs are repeated more often to give measurable times: 512, 32 and 2 runs, which is
    // 8192 profile segments per measurement for each size.
    const int runs = static_cast<int>(std::max<size_t>(1, 8192 / n));
    for (double angle : {2 * kPi, 1.5}) {
      // The test against 6 only picks the label, as a full turn is about 6.28.
      Report("revolve", std::to_string(n) + "-gon, " + (angle > 6 ? "full turn" : "1.5 rad"), runs,
             [&] {
               return tessellation::RevolveProfile(profile, {0, 1, 0}, glm::dvec3(0.0), angle, 12,
                                                   scratch)
                   .triangleCount;
             });
    }
    Report("revolve", std::to_string(n) + "-gon, 1.5 rad, own buffers", runs, [&] {
      return tessellation::RevolveProfile(profile, {0, 1, 0}, glm::dvec3(0.0), 1.5, 12)
          .triangleCount;
    });
    // Both ends have the same number of points, at the same angles; the end is the start scaled to
    // half, from radius 1000 to 500.
    const geometry::ProfileOutline end = Profile(Polygon({0, 0}, 500, n));
    const geometry::ProfileOutline start = Profile(Polygon({0, 0}, 1000, n));
    Report("tapered", std::to_string(n) + "-gon", runs, [&] {
      return tessellation::ExtrudeTapered(start, end, {0, 0, 1}, 3000.0, scratch).triangleCount;
    });
  }
  std::vector<glm::dvec3> ring = Polygon({0, 0}, 100, 32);
  // Turns the ring clockwise. It stays closed, because its first and last points are equal.
  std::reverse(ring.begin(), ring.end());
  const geometry::ProfileOutline sweptProfile = Profile(ring);
  for (size_t m : {10, 100, 1000, 10000}) {
    const geometry::SampledCurve directrix = Helix(m, 2000, 50);
    // The number of runs falls as the path grows, from 2000 to 2, so every row covers 20000 path
    // points per measurement.
    const int runs = static_cast<int>(std::max<size_t>(1, 20000 / m));
    Report("sweep", "32-gon along " + std::to_string(m) + " points", runs, [&] {
      return tessellation::SweepAlongDirectrix(0.001, false, sweptProfile, directrix, {0, 0, 1},
                                               scratch)
          .triangleCount;
    });
  }
  geometry::ProfileOutline disk;
  // The radius given here is the same 6.0 that is passed to SweepCircular below; change the two
  // together.
  disk.outerCurve = geometry::GetCircleCurve(6.0f, 12, glm::dmat3(1.0));
  for (size_t m : {100, 1000, 10000, 100000}) {
    const geometry::SampledCurve directrix = Helix(m, 2000, 50);
    const int runs = static_cast<int>(std::max<size_t>(1, 200000 / m));
    // An inner radius of 0 is the solid disk; 3.0 makes a tube with a wall of 3.
    for (double inner : {0.0, 3.0}) {
      Report(
          "disk",
          std::string(inner > 0 ? "hollow" : "solid") + " along " + std::to_string(m) + " points",
          runs, [&] {
            return tessellation::SweepCircular(0.001, false, disk, 6.0, directrix, glm::dvec3(0.0),
                                               inner, scratch)
                .triangleCount;
          });
    }
  }
}

void ReportBSplines() {
  for (size_t n : {10, 100, 1000, 10000, 100000}) {
    std::vector<glm::dvec3> points;
    std::vector<double> weights;
    for (size_t i = 0; i < n; ++i) {
      const double a = 0.3 * static_cast<double>(i);
      points.push_back({std::cos(a), std::sin(a), 0.01 * static_cast<double>(i)});
      // Weights stay between 0.5 and 1.5: they are positive, so the rational denominator cannot
      // become zero, and they differ, so the curve is truly rational.
      weights.push_back(1.0 + 0.5 * std::sin(a));
    }
    std::vector<double> knots;
    // Degree 3 needs n + 3 + 1 knots. Clamping the index to 3..n repeats each end value four
    // times, so the curve starts and ends on its first and last control points. For n = 10 the 14
    // knots are 3, 3, 3, 3, 4, 5, 6, 7, 8, 9, 10, 10, 10, 10.
    for (size_t i = 0; i < n + 4; ++i) {
      knots.push_back(static_cast<double>(std::clamp<size_t>(i, 3, n)));
    }
    const int runs = static_cast<int>(std::max<size_t>(1, 200000 / n));
    size_t samples = 0;
    const double seconds = BestSeconds(3, [&] {
      samples = 0;
      for (int r = 0; r < runs; ++r) {
        samples += geometry::GetRationalBSplineCurveWithKnots(3, points, knots, weights).size();
      }
    });
    std::printf(
        "bspline   degree 3, %6zu points (3D)            runs %6d samples %9zu  %9.2f ms  "
        "%7.2f Msamples/s\n",
        n, runs, samples, seconds * 1e3, static_cast<double>(samples) / seconds / 1e6);
  }
}

// ---- Generated model ----

// One element per copy, a metre apart: a stirrup-like swept disk along an indexed curve with
// arcs, a revolved I-section, a tapered extrusion and a surface-curve sweep on a plane; in
// millimetres.
std::string GenerateModel(size_t elements) {
  // The four solids are written once, in lines #1 to #28, and every element refers to the same
  // shape #28. The swept disk has radius 6 and its path ends 12 beside its start, so the two ends
  // lie next to each other instead of overlapping.
  std::ostringstream out;
  out << "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((''),'2;1');\n"
         "FILE_NAME('sweeps.ifc','',(''),(''),'','','');\nFILE_SCHEMA(('IFC4'));\nENDSEC;\nDATA;\n"
         "#1=IFCPROJECT('0$WU4A9R19$vKWO$AdOnKA',$,'P',$,$,$,$,$,#2);\n"
         "#2=IFCUNITASSIGNMENT((#3,#4));\n#3=IFCSIUNIT(*,.LENGTHUNIT.,.MILLI.,.METRE.);\n"
         "#4=IFCSIUNIT(*,.PLANEANGLEUNIT.,$,.RADIAN.);\n"
         "#5=IFCCARTESIANPOINT((0.,0.,0.));\n#6=IFCAXIS2PLACEMENT3D(#5,$,$);\n"
         "#7=IFCCARTESIANPOINTLIST3D(((-69.,0.,-122.),(-69.,0.,-79.),(-54.94,0.,-45.06),"
         "(-21.,0.,-31.),(21.,0.,-31.),(54.94,0.,-45.06),(69.,0.,-79.),(69.,0.,-321.),"
         "(54.94,0.,-354.94),(21.,0.,-369.),(-21.,0.,-369.),(-54.94,0.,-354.94),(-69.,0.,-321.),"
         "(-69.,12.,-122.)),$);\n"
         "#8=IFCINDEXEDPOLYCURVE(#7,(IFCLINEINDEX((1,2)),IFCARCINDEX((2,3,4)),IFCLINEINDEX((4,5)),"
         "IFCARCINDEX((5,6,7)),IFCLINEINDEX((7,8)),IFCARCINDEX((8,9,10)),IFCLINEINDEX((10,11)),"
         "IFCARCINDEX((11,12,13)),IFCLINEINDEX((13,14))),.F.);\n"
         "#9=IFCSWEPTDISKSOLID(#8,6.,$,$,$);\n"
         "#10=IFCAXIS2PLACEMENT2D(#11,$);\n#11=IFCCARTESIANPOINT((0.,0.));\n"
         "#12=IFCISHAPEPROFILEDEF(.AREA.,'IPE600',#10,220.,600.,12.,19.,24.,$,$);\n"
         "#13=IFCCARTESIANPOINT((7250.,0.,0.));\n#14=IFCDIRECTION((0.,1.,0.));\n"
         "#15=IFCAXIS1PLACEMENT(#13,#14);\n#16=IFCREVOLVEDAREASOLID(#12,$,#15,1.522);\n"
         "#17=IFCRECTANGLEPROFILEDEF(.AREA.,$,#10,400.,300.);\n"
         "#18=IFCRECTANGLEPROFILEDEF(.AREA.,$,#10,200.,150.);\n#19=IFCDIRECTION((0.,0.,1.));\n"
         "#20=IFCEXTRUDEDAREASOLIDTAPERED(#17,#6,#19,3000.,#18);\n"
         "#21=IFCCARTESIANPOINT((4000.,0.,0.));\n#22=IFCCARTESIANPOINT((4000.,4000.,0.));\n"
         "#23=IFCCARTESIANPOINT((0.,4000.,0.));\n#24=IFCPOLYLINE((#5,#21,#22,#23,#5));\n"
         "#25=IFCPLANE(#6);\n"
         "#26=IFCSURFACECURVESWEPTAREASOLID(#17,$,#24,IFCPARAMETERVALUE(0.),"
         "IFCPARAMETERVALUE(1.),#25);\n"
         "#27=IFCSHAPEREPRESENTATION($,'Body','SweptSolid',(#9,#16,#20,#26));\n"
         "#28=IFCPRODUCTDEFINITIONSHAPE($,$,(#27));\n";
  // Starts above the fixed lines, which end at #28, so that no id is used twice. Each element
  // takes four: #100 to #103 for the first, #104 to #107 for the second.
  reader::ExpressID next = 100;
  for (size_t e = 0; e < elements; ++e) {
    const reader::ExpressID point = next++;
    const reader::ExpressID axes = next++;
    const reader::ExpressID placement = next++;
    const reader::ExpressID element = next++;
    // Fills a grid of 50 elements to a row: element 57 stands at x = 7000, y = 1000. The element's
    // own id serves as its first attribute, which makes that text different for each element.
    out << "#" << point << "=IFCCARTESIANPOINT((" << (e % 50) * 1000.0 << "," << (e / 50) * 1000.0
        << ",0.));\n#" << axes << "=IFCAXIS2PLACEMENT3D(#" << point << ",$,$);\n#" << placement
        << "=IFCLOCALPLACEMENT($,#" << axes << ");\n#" << element << "=IFCBUILDINGELEMENTPROXY('"
        << element << "',$,$,$,$,#" << placement << ",#28,$,$);\n";
  }
  out << "ENDSEC;\nEND-ISO-10303-21;\n";
  return out.str();
}

void ReportModel(size_t elements) {
  const std::string text = GenerateModel(elements);
  const std::string path =
      std::string(VANTREL_BENCH_OUTPUT_DIR) + "/sweeps-" + std::to_string(elements) + ".ifc";
  std::filesystem::create_directories(VANTREL_BENCH_OUTPUT_DIR);
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the timing starts. The measurement itself reads `text`, not the file.
  std::ofstream(path, std::ios::binary) << text;
  const reader::SchemaRegistry registry = reader::MakeSchemaRegistry();
  reader::TokenTape tape;
  // If tokenising fails, the model gets no row and the program goes on.
  if (!tape.TokenizeInput(reader::MemorySource(text))) return;
  reader::LineStore store(registry, std::move(tape));
  store.ParseLines();
  const std::vector<reader::ExpressID> ids =
      store.GetIdsOfType(reader::ifc::IFCBUILDINGELEMENTPROXY);
  size_t triangles = 0;
  const double seconds = BestSeconds(3, [&] {
    // Each run with a fresh processor, as a load starts: nothing comes from an earlier run.
    meshing::ShapeProcessor processor(store, registry, false, 1e-4, 3e-4, 3e-4, 1e-10, 1e-4, 10.0,
                                      150.0);
    // Set to zero in each run, so that the printed count is that of one run and not of all three.
    triangles = 0;
    for (reader::ExpressID id : ids) {
      // Triangles are counted per placed shape, so a mesh placed by many elements counts once for
      // each of them. A shape whose mesh is not found in the map adds nothing.
      for (const meshing::PlacedShape& shape : processor.GetFlatMesh(id).shapes) {
        if (const geometry::ShapeMesh* mesh = processor.geometryMap.find(shape.geometryExpressID)) {
          triangles += mesh->triangleCount;
        }
      }
    }
  });
  std::printf(
      "model     %s: %zu elements, %zu triangles, one thread  %9.2f ms  %7.0f "
      "elements/s  %7.2f Mtri/s\n",
      path.c_str(), ids.size(), triangles, seconds * 1e3, static_cast<double>(ids.size()) / seconds,
      static_cast<double>(triangles) / seconds / 1e6);
}

}  // namespace

int main(int argc, char** argv) {
  spdlog::set_level(spdlog::level::off);
  // The argument must be a number, as stoul throws otherwise and nothing here catches it.
  const size_t elements = argc > 1 ? std::stoul(argv[1]) : 2000;
  ReportBuilders();
  ReportBSplines();
  // A tenth of the size is measured first, 200 and then 2000 elements by default, so that the two
  // rates show whether the cost per element grows with the model.
  ReportModel(elements / 10);
  ReportModel(elements);
  return 0;
}
