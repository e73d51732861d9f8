// Throughput of alignment curves and of the sectioned solid along them, on a generated
// alignment: a horizontal curve of lines, clothoids and arcs (the exit clothoids travelled
// backwards, as negative segment lengths give them), a vertical profile of grades and vertical
// arcs, the gradient curve of both, and a sectioned solid along nearly all of it. The model is
// written to the bench output folder, so that the load tool can time it in both builds.
//   alignment_bench [SEGMENTS]   default: 1000 horizontal and 1000 vertical segments
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "bench_timing.h"
#include "geometry.h"
#include "meshing.h"
#include "reader.h"

namespace {

using bench::BestSeconds;
using reader::ExpressID;

// The ids the benchmark reads back.
struct AlignmentModel {
  std::string text;
  ExpressID horizontal = 0;
  ExpressID gradient = 0;
  ExpressID element = 0;
  double length = 0.0;
};

// Groups of four segments, turning left and right in turn: in plan a line of 100, a clothoid
// of 80 into an arc of radius 500, 100 along the arc and the clothoid back out; in elevation
// 110 of grade, a sag or crest arc of radius 10000 for 70, 110 of grade and the opposite arc.
AlignmentModel GenerateModel(size_t segments) {
  AlignmentModel model;
  std::ostringstream out;
  out << "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((''),'2;1');\n"
         "FILE_NAME('alignment.ifc','',(''),(''),'','','');\nFILE_SCHEMA(('IFC4X3_ADD2'));\n"
         "ENDSEC;\nDATA;\n"
         "#1=IFCPROJECT('0$WU4A9R19$vKWO$AdOnKA',$,'P',$,$,$,$,$,#2);\n"
         "#2=IFCUNITASSIGNMENT((#3,#4));\n#3=IFCSIUNIT(*,.LENGTHUNIT.,$,.METRE.);\n"
         "#4=IFCSIUNIT(*,.PLANEANGLEUNIT.,$,.RADIAN.);\n"
         "#5=IFCCARTESIANPOINT((0.,0.));\n#6=IFCDIRECTION((1.,0.));\n"
         "#7=IFCAXIS2PLACEMENT2D(#5,#6);\n#8=IFCVECTOR(#6,1.);\n#9=IFCLINE(#5,#8);\n"
         "#10=IFCCLOTHOID(#7,200.);\n#11=IFCCLOTHOID(#7,-200.);\n#12=IFCCIRCLE(#7,500.);\n"
         "#13=IFCCIRCLE(#7,10000.);\n#14=IFCCARTESIANPOINT((0.,100.));\n"
         "#15=IFCAXIS2PLACEMENT2D(#14,#6);\n"
         "#16=IFCARBITRARYCLOSEDPROFILEDEF(.AREA.,'Deck',#17);\n"
         "#17=IFCINDEXEDPOLYCURVE(#18,(IFCLINEINDEX((1,2,3,4,1))),$);\n"
         "#18=IFCCARTESIANPOINTLIST2D(((-4.,0.),(-5.,-1.),(5.,-1.),(4.,0.)),$);\n"
         "#19=IFCCARTESIANPOINT((0.,0.,0.));\n#20=IFCAXIS2PLACEMENT3D(#19,$,$);\n"
         "#21=IFCLOCALPLACEMENT($,#20);\n";
  ExpressID next = 100;
  auto segment = [&](const char* transition, ExpressID placement, double start, double length,
                     ExpressID parent) {
    const ExpressID id = next++;
    out << "#" << id << "=IFCCURVESEGMENT(." << transition << ".,#" << placement
        << ",IFCLENGTHMEASURE(" << start << "),IFCLENGTHMEASURE(" << length << "),#" << parent
        << ");\n";
    return id;
  };
  auto list = [](const std::vector<ExpressID>& ids) {
    std::string text;
    for (ExpressID id : ids) text += (text.empty() ? "#" : ",#") + std::to_string(id);
    return text;
  };

  std::vector<ExpressID> plan;
  const double quarter = 1.5707963267948966 * 500.0;
  for (size_t i = 0; i < segments; ++i) {
    const bool left = (i / 4) % 2 == 0;
    const char* transition = i == 0 ? "DISCONTINUOUS" : "CONTSAMEGRADIENT";
    switch (i % 4) {
      case 0:
        plan.push_back(segment(transition, 7, 0, 100, 9));
        break;
      case 1:
        plan.push_back(segment(transition, 7, 0, 80, left ? 10 : 11));
        break;
      case 2:
        // From the arc's low point, counter-clockwise to the left, clockwise to the right.
        plan.push_back(segment(transition, 7, -quarter, left ? 100 : -100, 12));
        break;
      default:
        // Travelled backwards, the mirrored spiral turns the way the entry did.
        plan.push_back(segment(transition, 7, 80, -80, left ? 11 : 10));
        break;
    }
    model.length += i % 4 == 0 ? 100 : i % 4 == 2 ? 100 : 80;
  }
  const ExpressID horizontal = next++;
  out << "#" << horizontal << "=IFCCOMPOSITECURVE((" << list(plan) << "),.F.);\n";

  std::vector<ExpressID> profile;
  const double low = -1.5707963267948966 * 10000.0;
  for (size_t i = 0; i < segments; ++i) {
    const char* transition = i == 0 ? "DISCONTINUOUS" : "CONTSAMEGRADIENT";
    if (i % 2 == 0) {
      profile.push_back(segment(transition, i == 0 ? 15 : 7, 0, 110, 9));
    } else {
      profile.push_back(segment(transition, 7, low, i % 4 == 1 ? 70 : -70, 13));
    }
  }
  const ExpressID gradient = next++;
  out << "#" << gradient << "=IFCGRADIENTCURVE((" << list(profile) << "),.F.,#" << horizontal
      << ",$);\n";

  const ExpressID first = next++;
  const ExpressID firstPoint = next++;
  const ExpressID last = next++;
  const ExpressID lastPoint = next++;
  out << "#" << first << "=IFCAXIS2PLACEMENTLINEAR(#" << firstPoint << ",$,$);\n#" << firstPoint
      << "=IFCPOINTBYDISTANCEEXPRESSION(IFCLENGTHMEASURE(100.),$,$,$,#" << gradient << ");\n#"
      << last << "=IFCAXIS2PLACEMENTLINEAR(#" << lastPoint << ",$,$);\n#" << lastPoint
      << "=IFCPOINTBYDISTANCEEXPRESSION(IFCLENGTHMEASURE(" << model.length - 100.0 << "),$,$,$,#"
      << gradient << ");\n";
  const ExpressID solid = next++;
  out << "#" << solid << "=IFCSECTIONEDSOLIDHORIZONTAL(#" << gradient << ",(#16,#16),(#" << first
      << ",#" << last << "));\n";
  const ExpressID body = next++;
  const ExpressID axis = next++;
  const ExpressID shape = next++;
  const ExpressID element = next++;
  const ExpressID alignment = next++;
  const ExpressID alignmentShape = next++;
  out << "#" << body << "=IFCSHAPEREPRESENTATION($,'Body','AdvancedSweptSolid',(#" << solid
      << "));\n#" << axis << "=IFCSHAPEREPRESENTATION($,'Axis','Curve3D',(#" << gradient << "));\n#"
      << shape << "=IFCPRODUCTDEFINITIONSHAPE($,$,(#" << body << "));\n#" << alignmentShape
      << "=IFCPRODUCTDEFINITIONSHAPE($,$,(#" << axis << "));\n#" << element
      << "=IFCBUILTELEMENT('deck',$,$,$,$,#21,#" << shape << ",$,$);\n#" << alignment
      << "=IFCALIGNMENT('axis',$,$,$,$,#21,#" << alignmentShape << ",$);\n";
  out << "ENDSEC;\nEND-ISO-10303-21;\n";
  model.text = out.str();
  model.horizontal = horizontal;
  model.gradient = gradient;
  model.element = element;
  return model;
}

void Report(size_t segments) {
  const AlignmentModel model = GenerateModel(segments);
  const std::string path =
      std::string(VANTREL_BENCH_OUTPUT_DIR) + "/alignment-" + std::to_string(segments) + ".ifc";
  std::filesystem::create_directories(VANTREL_BENCH_OUTPUT_DIR);
  std::ofstream(path, std::ios::binary) << model.text;
  const reader::SchemaRegistry registry = reader::MakeSchemaRegistry();
  reader::TokenTape tape;
  if (!tape.TokenizeInput(reader::MemorySource(model.text))) return;
  reader::LineStore store(registry, std::move(tape));
  store.ParseLines();
  geometry::GeometryIndex index = geometry::MakeGeometryIndex(store);
  geometry::GeometryReader reader(store, index);

  const int runs = static_cast<int>(std::max<size_t>(1, 20000 / segments));
  for (const auto& [name, id, dimension] :
       {std::tuple<const char*, ExpressID, uint8_t>{"horizontal curve", model.horizontal, 2},
        std::tuple<const char*, ExpressID, uint8_t>{"gradient curve", model.gradient, 3}}) {
    size_t samples = 0;
    // Clang 14 cannot capture structured bindings: they are captured as copies.
    const double seconds = BestSeconds(3, [&, id = id, dimension = dimension] {
      samples = 0;
      for (int r = 0; r < runs; ++r) samples += reader.GetCurve(id, dimension).points.size();
    });
    std::printf(
        "alignment %-17s %5zu segments  runs %5d samples %9zu  %9.2f ms  %7.3f Msamples/s\n", name,
        segments, runs, samples, seconds * 1e3, static_cast<double>(samples) / seconds / 1e6);
  }

  size_t triangles = 0;
  const double seconds = BestSeconds(3, [&] {
    triangles = 0;
    for (int r = 0; r < runs; ++r) {
      // A fresh processor per solid, as a load's first sight of it: nothing cached.
      meshing::ShapeProcessor processor(store, registry, false, 1e-4, 3e-4, 3e-4, 1e-10, 1e-4, 10.0,
                                        150.0);
      for (const meshing::PlacedShape& shape : processor.GetFlatMesh(model.element).shapes) {
        if (const geometry::ShapeMesh* mesh = processor.geometryMap.find(shape.geometryExpressID)) {
          triangles += mesh->triangleCount;
        }
      }
    }
  });
  std::printf(
      "sectioned solid along %.0f m          runs %5d triangles %9zu  %9.2f ms  %7.3f Mtri/s\n",
      model.length - 200.0, runs, triangles, seconds * 1e3,
      static_cast<double>(triangles) / seconds / 1e6);
  std::printf("model     %s\n", path.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  spdlog::set_level(spdlog::level::off);
  const size_t segments = argc > 1 ? std::stoul(argv[1]) : 1000;
  Report(std::max<size_t>(segments / 10, 4));
  Report(segments);
  return 0;
}
