// Boolean core benchmark: difference and union times of growing face counts (a wall and a box,
// subdivided boxes of about 100 and 1,000 faces against each other, a wall against prisms of up
// to 5,000 faces), each with a workspace reused as a meshing worker reuses it; with --callgrind
// the instructions of one core run of each case; with --wine the same cases written as models
// and cut by the inspection tool, natively and by its Windows build under Wine, in the same
// run; and over the shared models, every boolean operand and opening pair with how many cutter
// faces the large-cutter rule leaves out.
//   boolean_bench [--callgrind] [--wine] [--models]   (none: the in-process times only)
//   boolean_bench --case NAME --op difference|union [--runs N]   (for callgrind)
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <glm/glm.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "boolean.h"
#include "child_process.h"
#include "geometry.h"
#include "meshing.h"
#include "model.h"
#include "reader.h"

namespace {

using Clock = std::chrono::steady_clock;
using geometry::MeshBuffer;
constexpr double kPi = 3.14159265358979323846;

// Kept as a double count of milliseconds, so that a core run well under a millisecond does not
// round to zero.
double Milliseconds(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A box whose every side is a k x k grid of quads, outward: 12 k^2 triangles.
MeshBuffer GridBox(const glm::dvec3& lo, const glm::dvec3& hi, int k) {
  MeshBuffer mesh;
  const glm::dvec3 size = hi - lo;
  for (int axis = 0; axis < 3; ++axis) {
    // u and v follow the axis cyclically, so u cross v points along +axis: for axis 1 they are z
    // and x, and z cross x is y. The winding chosen below rests on this.
    const int u = (axis + 1) % 3, v = (axis + 2) % 3;
    for (int side = 0; side < 2; ++side) {
      // The same formula places a grid point on both sides of an axis. With the whole sizes used
      // here the last step lands exactly on hi, as 333 + 1000 * 9 / 9 = 1333, so neighbouring
      // sides meet in equal corners.
      auto at = [&](int i, int j) {
        glm::dvec3 p = lo;
        p[axis] = side == 0 ? lo[axis] : hi[axis];
        p[u] += size[u] * i / k;
        p[v] += size[v] * j / k;
        return p;
      };
      for (int i = 0; i < k; ++i) {
        for (int j = 0; j < k; ++j) {
          const glm::dvec3 a = at(i, j), b = at(i + 1, j), c = at(i + 1, j + 1), d = at(i, j + 1);
          // a, b, c runs counter-clockwise seen from +axis, which is outward on the high side
          // only; the low side swaps the last two corners of each triangle to face the other way.
          if (side == 1) {
            mesh.AddFace(a, b, c);
            mesh.AddFace(a, c, d);
          } else {
            mesh.AddFace(a, c, b);
            mesh.AddFace(a, d, c);
          }
        }
      }
    }
  }
  return mesh;
}

// A prism of a regular polygon standing from z0 to z1, outward: 4 sides triangles.
MeshBuffer Prism(const glm::dvec2& centre, double radius, int sides, double z0, double z1) {
  MeshBuffer mesh;
  for (int k = 0; k < sides; ++k) {
    const double a0 = 2.0 * kPi * k / sides, a1 = 2.0 * kPi * (k + 1) / sides;
    const glm::dvec2 p = centre + radius * glm::dvec2(std::cos(a0), std::sin(a0));
    const glm::dvec2 q = centre + radius * glm::dvec2(std::cos(a1), std::sin(a1));
    const glm::dvec3 p0(p, z0), q0(q, z0), p1(p, z1), q1(q, z1);
    // Both caps are fans around the centre. The bottom one runs from q0 back to p0 to face down,
    // the top one from p1 to q1 to face up; with the two triangles of the side that makes four per
    // step.
    mesh.AddFace(glm::dvec3(centre, z0), q0, p0);
    mesh.AddFace(glm::dvec3(centre, z1), p1, q1);
    mesh.AddFace(p0, q0, q1);
    mesh.AddFace(p0, q1, p1);
  }
  return mesh;
}

// The operands are held as builders, not meshes, so listing the cases costs little and RunOne
// builds only the case it is asked for. Each call gives a new mesh, which Operand may consume.
struct Case {
  std::string name;
  std::function<MeshBuffer()> base;
  std::function<MeshBuffer()> cutter;
};

// Sizes in millimetres, as most building models.
std::vector<Case> Cases() {
  const glm::dvec3 wallLo(0.0), wallHi(4000.0, 200.0, 2800.0);
  std::vector<Case> cases;
  // The box passes through the wall's thickness, from y -100 to 300 against 0 to 200, while its
  // bottom lies in the same plane z = 0 as the wall's, so this case also covers coplanar faces.
  cases.push_back({"wall-box", [=] { return GridBox(wallLo, wallHi, 1); },
                   [] {
                     return GridBox({1500, -100, 0}, {2500, 300, 2100}, 1);
                   }});
  // Grids of 3 and 9 give 12 * 9 = 108 and 12 * 81 = 972 faces a box. The second box is shifted by
  // a different amount on each axis, so the two overlap at a corner and no outer side of one lies
  // in a side of the other.
  for (int k : {3, 9}) {
    cases.push_back(
        {"boxes-" + std::to_string(12 * k * k),
         [k] { return GridBox(glm::dvec3(0.0), glm::dvec3(1000.0), k); },
         [k] { return GridBox(glm::dvec3(333.0, 250.0, 400.0), glm::dvec3(1333.0), k); }});
  }
  // Four triangles a side make cutters of 48, 500 and 5000 faces, and the case names carry these
  // counts.
  for (int sides : {12, 125, 1250}) {
    cases.push_back(
        {"wall-prism-" + std::to_string(4 * sides), [=] { return GridBox(wallLo, wallHi, 1); },
         [sides] {
           // The radius grows with the square root of the side count, which keeps the cap area per
           // side about equal: 60 for 12 sides, about 194 for 125 and 612 for 1250. From 125 sides
           // on, the prism is wider than the wall is thick. Its ends at -500 and 3300 stay clear
           // of the wall's 0 to 2800.
           return Prism({2000.0, 100.0}, 60.0 * std::sqrt(sides / 12.0), sides, -500.0, 3300.0);
         }});
  }
  return cases;
}

// Takes the mesh by value because the conversion moves it away; the planes have to be built on the
// buffer before that. The numbers are the plane tolerance, the number of passes and the face area
// limit, in the order MeasureModel passes them from its settings.
boolean::CsgMesh Operand(MeshBuffer mesh) {
  boolean::BuildFacePlanes(mesh, 1e-4, 10.0, 1e-4);
  return boolean::ToCsgMesh(std::move(mesh));
}

// Both operands are const, so one pair can be run again and again. The braces pass default
// tolerances, where MeasureModel passes those of its shape processor.
boolean::CsgMesh Run(bool difference, const boolean::CsgMesh& a, const boolean::CsgMesh& b,
                     boolean::CsgWorkspace& workspace) {
  return difference ? boolean::CsgDifference(a, b, {}, workspace)
                    : boolean::CsgUnion(a, b, {}, workspace);
}

void MeasureInProcess() {
  std::printf("%-16s %7s %7s | %12s %8s | %12s %8s\n", "case", "faces", "cutter", "difference",
              "faces", "union", "faces");
  for (const Case& c : Cases()) {
    // The operands are built once, outside the timed part, and serve both operations. The
    // workspace is shared as well, so the union starts with one the differences have already used.
    const boolean::CsgMesh a = Operand(c.base());
    const boolean::CsgMesh b = Operand(c.cutter());
    boolean::CsgWorkspace workspace;
    std::printf("%-16s %7u %7u |", c.name.c_str(), a.faceCount, b.faceCount);
    for (bool difference : {true, false}) {
      double best = 1e300;
      uint32_t faces = 0;
      // At least 5 runs and 0.3 s, the first warming the workspace.
      const auto start = Clock::now();
      // Both limits must be met: a case of 1 ms runs about 300 times, one of 200 ms five times,
      // for a second in all.
      for (int run = 0; run < 5 || Milliseconds(start) < 300.0; ++run) {
        const auto t0 = Clock::now();
        faces = Run(difference, a, b, workspace).faceCount;
        // Taking the minimum keeps the slower first run, and runs disturbed by other processes,
        // out of the result.
        best = std::min(best, Milliseconds(t0));
      }
      std::printf(" %9.3f ms %8u |", best, faces);
    }
    std::printf("\n");
  }
}

// Runs of one case with one workspace, for callgrind to count.
int RunOne(const std::string& name, bool difference, int runs) {
  for (const Case& c : Cases()) {
    if (c.name != name) continue;
    const boolean::CsgMesh a = Operand(c.base());
    const boolean::CsgMesh b = Operand(c.cutter());
    // One workspace serves all runs, but MeasureInstructions passes no run count, so its single
    // run starts on a new workspace and the count includes the first growth of its buffers.
    boolean::CsgWorkspace workspace;
    for (int run = 0; run < runs; ++run) {
      std::printf("%u faces\n", Run(difference, a, b, workspace).faceCount);
    }
    return 0;
  }
  std::fprintf(stderr, "no case %s\n", name.c_str());
  return 2;
}

// Starts this same program under valgrind, once for each case and operation, so self must be a
// path that can be started from the current folder.
void MeasureInstructions(const char* self) {
  std::printf("\ninstructions of one core run (callgrind, the run alone)\n");
  std::printf("%-16s %16s %16s\n", "case", "difference", "union");
  for (const Case& c : Cases()) {
    std::printf("%-16s", c.name.c_str());
    for (const char* op : {"difference", "union"}) {
      // Callgrind switches counting on when a function matching this name is entered and off when
      // it returns, which leaves building the operands and printing out of the count. The star in
      // the pattern matches the argument list after the name. Renaming a core function means
      // changing it here too.
      const std::string entry = std::strcmp(op, "difference") == 0 ? "CsgDifference" : "CsgUnion";
      const std::string output = bench::RunAndRead(
          {"valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null",
           "--toggle-collect=boolean::" + entry + "*", self, "--case", c.name, "--op", op},
          true);
      const size_t at = output.find("Collected :");
      // The label has 11 characters and a space follows it, so the number starts 12 on and ends at
      // the line break. A question mark stands in the table when valgrind gave no such line.
      const std::string count =
          at == std::string::npos ? "?" : output.substr(at + 12, output.find('\n', at) - at - 12);
      std::printf(" %16s", count.c_str());
    }
    std::printf("\n");
  }
}

// Both operands as triangulated face sets of one millimetre model: items #10 and #20.
void WriteModel(const std::string& path, const MeshBuffer& a, const MeshBuffer& b) {
  std::ofstream out(path, std::ios::binary);
  out << "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((''),'2;1');\n"
         "FILE_NAME('bench.ifc','',(''),(''),'','','');\nFILE_SCHEMA(('IFC4'));\nENDSEC;\nDATA;\n"
         "#1=IFCPROJECT('0$WU4A9R19$vKWO$AdOnKA',$,'P',$,$,$,$,$,#2);\n"
         "#2=IFCUNITASSIGNMENT((#3));\n#3=IFCSIUNIT(*,.LENGTHUNIT.,.MILLI.,.METRE.);\n";
  // A double printed with 17 digits reads back as the same value and takes at most 24 characters,
  // so a point with its brackets and commas needs at most 77 and fits.
  char number[96];
  // The id goes to the point list and the next one to the face set that refers to it, so 9 and 19
  // below yield the face sets #10 and #20 that MeasureTools names on the command line.
  auto write = [&](int id, const MeshBuffer& mesh) {
    out << "#" << id << "=IFCCARTESIANPOINTLIST3D((";
    for (uint32_t v = 0; v < mesh.vertexCount; ++v) {
      const glm::dvec3 p = mesh.Position(v);
      std::snprintf(number, sizeof number, "%s(%.17g,%.17g,%.17g)", v ? "," : "", p.x, p.y, p.z);
      out << number;
    }
    out << "),$);\n#" << id + 1 << "=IFCTRIANGULATEDFACESET(#" << id << ",$,.T.,(";
    for (uint32_t t = 0; t < mesh.triangleCount; ++t) {
      // The buffer counts vertices from 0 and IFC from 1, so the triangle 0, 1, 2 is written as
      // (1,2,3). Widening t first keeps the product out of 32-bit arithmetic.
      const uint32_t* c = &mesh.indexData[3 * size_t{t}];
      out << (t ? "," : "") << "(" << c[0] + 1 << "," << c[1] + 1 << "," << c[2] + 1 << ")";
    }
    out << "),$);\n";
  };
  write(9, a);
  write(19, b);
  out << "ENDSEC;\nEND-ISO-10303-21;\n";
}

// Cuts the number out of the tool's report: from "time 1.25 ms best" it returns "1.25 ms". This
// depends on the tool's wording, and output without "time " is shown as failed.
std::string BestTime(const std::string& output) {
  const size_t at = output.find("time ");
  if (at == std::string::npos) return "failed";
  return output.substr(at + 5, output.find(" ms best", at) - at - 5) + " ms";
}

void MeasureTools() {
  std::printf("\nthe inspection tool's core time (best of 20 runs) on the same cases as models\n");
  const bool haveWindows = std::filesystem::exists(VANTREL_WINDOWS_INSPECT);
  if (!haveWindows) {
    std::printf("(no Windows build at %s: build the windows preset for the Wine column)\n",
                VANTREL_WINDOWS_INSPECT);
  }
  // Opening a file for writing does not create its folder, so this has to come before the first
  // WriteModel.
  std::filesystem::create_directories(VANTREL_BENCH_OUTPUT_DIR);
  std::printf("%-16s %-11s %14s %14s\n", "case", "operation", "native", "windows/wine");
  for (const Case& c : Cases()) {
    const std::string path = std::string(VANTREL_BENCH_OUTPUT_DIR) + "/boolean-" + c.name + ".ifc";
    // Written once per case and read by both operations and both builds, so all four times are for
    // the same input.
    WriteModel(path, c.base(), c.cutter());
    for (const char* op : {"--difference", "--union"}) {
      const std::vector<std::string> arguments = {"--repeat", "20", op, "10", "20"};
      // Puts the program's words first, then the options and the two ids, then the model. The
      // words are taken by value, so every command is assembled from its own copy.
      auto command = [&arguments](std::vector<std::string> words, const std::string& model) {
        words.insert(words.end(), arguments.begin(), arguments.end());
        words.push_back(model);
        return words;
      };
      const std::string native =
          BestTime(bench::RunAndRead(command({VANTREL_NATIVE_INSPECT}, path)));
      std::string wine = "-";
      if (haveWindows) {
        // Wine sees the Linux root as drive Z:.
        wine = BestTime(bench::RunAndRead(
            command({VANTREL_WINE_RUN, VANTREL_WINEPREFIX, VANTREL_WINDOWS_INSPECT}, "Z:" + path)));
      }
      // Skips the two dashes, so "--union" is printed as "union".
      std::printf("%-16s %-11s %14s %14s\n", c.name.c_str(), op + 2, native.c_str(), wine.c_str());
    }
  }
}

// Every pair the meshing will cut in one model: boolean results by their operands, elements by
// their openings, both meshed in the model's frame.
// False for a model without pairs (or that cannot be read).
bool MeasureModel(const std::string& path) {
  std::string text;
  model::ZipMemberMap members;
  if (!model::ReadModelFile(std::string_view(path), text, members)) return false;
  const reader::SchemaRegistry registry = reader::MakeSchemaRegistry();
  reader::TokenTape tape;
  if (!tape.TokenizeInput(reader::MemorySource(text))) return false;
  reader::LineStore store(registry, std::move(tape));
  store.ParseLines();
  meshing::ShapeProcessor processor(store, registry, false, 1e-4, 3e-4, 3e-4, 1e-10, 1e-4, 10.0,
                                    150.0);
  std::vector<std::pair<reader::ExpressID, reader::ExpressID>> pairs;
  for (const char* type : {"IFCBOOLEANRESULT", "IFCBOOLEANCLIPPINGRESULT"}) {
    for (reader::ExpressID id : store.GetIdsOfType(reader::TypeCodeOf(type))) {
      // Arguments count from 0: the operator is 0 and the operands are 1 and 2. Each read moves on
      // to the next argument, so the two reads must stay in this order, base before cutter.
      store.SeekLineArgument(id, 1);
      const reader::ExpressID first = store.GetRefArgument();
      const reader::ExpressID second = store.GetRefArgument();
      pairs.emplace_back(first, second);
    }
  }
  for (reader::ExpressID id : store.GetIdsOfType(reader::ifc::IFCRELVOIDSELEMENT)) {
    // Four arguments come first (id, owner history, name, description), then the element and its
    // opening.
    store.SeekLineArgument(id, 4);
    const reader::ExpressID element = store.GetRefArgument();
    const reader::ExpressID opening = store.GetRefArgument();
    pairs.emplace_back(element, opening);
  }
  const boolean::CsgTolerances& s = processor.settings.booleans;
  // Merges all the shapes of an item into one mesh, placed with the identity as the outer
  // transform. A reference to a line the file does not hold gives an empty operand, which the loop
  // below passes over.
  auto operand = [&](reader::ExpressID id) {
    MeshBuffer merged;
    if (store.HasLine(id)) {
      const meshing::MeshNode node = processor.GetMesh(id, store.GetLineType(id));
      for (geometry::ShapeMesh& mesh :
           meshing::FlattenMeshNode(node, processor.geometryMap, glm::dmat4(1.0))) {
        geometry::AddMeshFaces(merged, std::move(mesh));
      }
    }
    boolean::BuildFacePlanes(merged, s.planeTolerance, s.planePasses, s.faceAreaLimit);
    return boolean::ToCsgMesh(std::move(merged));
  };
  const boolean::CsgTolerances& tolerances = s;
  boolean::CsgWorkspace workspace;
  uint32_t cut = 0, largest = 0, large = 0, dropped = 0, failed = 0;
  double ms = 0.0;
  for (const auto& [first, second] : pairs) {
    const boolean::CsgMesh a = operand(first);
    const boolean::CsgMesh b = operand(second);
    // Such a pair is neither timed nor counted as cut, so the cut column can be lower than the
    // pairs column.
    if (a.faceCount == 0 || b.faceCount == 0) continue;
    ++cut;
    largest = std::max(largest, b.faceCount);
    large += b.faceCount >= 2000 ? 1 : 0;
    // The clock starts after both operands are meshed, so only the difference is timed. Each pair
    // is cut once, and the column is the sum over the model, not a best time.
    const auto start = Clock::now();
    try {
      (void)boolean::CsgDifference(a, b, tolerances, workspace);
      // The figures are those of the workspace's latest run, so they are read before the next pair
      // uses it. A cut that throws skips this line but still adds its time.
      dropped += workspace.LastRunStats().droppedCutterFaces;
    } catch (const std::exception&) {
      ++failed;
    }
    ms += Milliseconds(start);
  }
  if (pairs.empty()) return false;
  std::printf("%-40s %6zu %6u %9.2f %9u %8u %9u %7u\n",
              std::filesystem::path(path).filename().string().c_str(), pairs.size(), cut, ms,
              largest, large, dropped, failed);
  return true;
}

void MeasureModels() {
  std::printf(
      "\nshared models: every boolean operand pair and opening, as a difference (pairs cut:"
      " both operands meshed; cutter: its most faces; dropped: cutter faces the rule for"
      " cutters of 2000 faces or more left out)\n");
  std::printf("%-40s %6s %6s %9s %9s %8s %9s %7s\n", "model", "pairs", "cut", "ms", "cutter",
              ">=2000", "dropped", "threw");
  // The directory iterator throws on a missing folder, so this is checked first and the benchmark
  // still ends normally.
  if (!std::filesystem::is_directory(VANTREL_FIXTURES_DIR)) {
    std::printf("(no shared models at %s)\n", VANTREL_FIXTURES_DIR);
    return;
  }
  std::vector<std::string> paths;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(VANTREL_FIXTURES_DIR)) {
    const std::string extension = entry.path().extension().string();
    if (extension == ".ifc" || extension == ".ifczip") paths.push_back(entry.path().string());
  }
  // The iterator gives files in no set order; sorting keeps the rows of two runs comparable.
  std::sort(paths.begin(), paths.end());
  size_t without = 0;
  for (const std::string& path : paths) without += MeasureModel(path) ? 0 : 1;
  std::printf("(%zu of %zu models hold no boolean result or opening)\n", without, paths.size());
}

}  // namespace

int main(int argc, char** argv) {
  spdlog::set_level(spdlog::level::off);
  bool callgrind = false, wine = false, models = false;
  std::string oneCase, op = "difference";
  int runs = 1;
  for (int i = 1; i < argc; ++i) {
    // An option that needs a value but stands last fails this test and ends in the usage message.
    const bool hasValue = i + 1 < argc;
    if (std::strcmp(argv[i], "--callgrind") == 0) {
      callgrind = true;
    } else if (std::strcmp(argv[i], "--wine") == 0) {
      wine = true;
    } else if (std::strcmp(argv[i], "--models") == 0) {
      models = true;
    } else if (std::strcmp(argv[i], "--case") == 0 && hasValue) {
      oneCase = argv[++i];
    } else if (std::strcmp(argv[i], "--op") == 0 && hasValue) {
      op = argv[++i];
    } else if (std::strcmp(argv[i], "--runs") == 0 && hasValue) {
      runs = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: boolean_bench [--callgrind] [--wine] [--models]\n");
      return 2;
    }
  }
  // A named case replaces all the tables, so the process callgrind watches does only that work.
  // The lower bound covers a run count that is not a number, which atoi reads as 0.
  if (!oneCase.empty()) return RunOne(oneCase, op == "difference", std::max(runs, 1));
  MeasureInProcess();
  if (callgrind) MeasureInstructions(argv[0]);
  if (wine) MeasureTools();
  if (models) MeasureModels();
  return 0;
}
