// Boolean benchmark of the meshing: voided elements (their openings cut) and boolean results
// meshed per second by one shape processor on one thread, and the plane clip of every plain
// half-space clipping against the boolean engine on the same operands.
//   opening_bench [MODEL.ifc ...]   default: SampleHouse4.ifc and the same model tiled 16 times
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_models.h"
#include "bench_support.h"
#include "boolean.h"
#include "meshing.h"
#include "meshing_internal.h"
#include "reader.h"

namespace {

using bench::Clock;
using bench::Seconds;
using reader::ExpressID;

constexpr int kPasses = 3;  // best of, each on a fresh processor (nothing cached)

// All measurements in this file take their processor from here, so they share the same settings.
std::unique_ptr<meshing::ShapeProcessor> MakeProcessor(reader::LineStore& store,
                                                       const reader::SchemaRegistry& registry) {
  return std::make_unique<meshing::ShapeProcessor>(store, registry, false, 1e-4, 3e-4, 3e-4, 1e-10,
                                                   1e-4, 10.0, 150.0);
}

// The best time of GetMesh over `ids`, each pass on a fresh processor.
double BestMeshSeconds(reader::LineStore& store, const reader::SchemaRegistry& registry,
                       const std::vector<ExpressID>& ids) {
  // Larger than any real time, so the first pass always replaces it.
  double best = 1e30;
  for (int pass = 0; pass < kPasses; ++pass) {
    // Built before the clock starts, which keeps the processor's set-up out of the time.
    auto processor = MakeProcessor(store, registry);
    const auto start = Clock::now();
    for (ExpressID id : ids) (void)processor->GetMesh(id, store.GetLineType(id));
    best = std::min(best, Seconds(start));
  }
  return best;
}

double SignedVolume(const geometry::ShapeMesh& mesh) {
  // The identity matrix leaves the mesh in its own coordinates.
  return geometry::SignedVolume(mesh, glm::dmat4(1.0));
}

// Every clipping result whose cutter is a plain half space: the plane clip and the engine on the
// operands GetMesh gives them, with both volumes.
void MeasurePlaneClip(reader::LineStore& store, const reader::SchemaRegistry& registry) {
  // One processor serves the whole loop, since only the clip and the engine are timed, not the
  // meshing of the operands.
  auto processor = MakeProcessor(store, registry);
  uint32_t count = 0, clipped = 0, refused = 0;
  double clipSeconds = 0.0, engineSeconds = 0.0, worst = 0.0;
  for (ExpressID id : store.GetIdsOfType(reader::ifc::IFCBOOLEANCLIPPINGRESULT)) {
    // Argument 0 of a boolean result is its operator; 1 and 2 are the first and second operand.
    const ExpressID firstId = store.RefAt(id, 1);
    const ExpressID secondId = store.RefAt(id, 2);
    // The lines are checked for existence before the type is asked for. The type must match
    // exactly, so bounded half spaces, which have type codes of their own, are passed over.
    if (!store.HasLine(firstId) || !store.HasLine(secondId) ||
        store.GetLineType(secondId) != reader::ifc::IFCHALFSPACESOLID) {
      continue;
    }
    const meshing::MeshNode firstNode = processor->GetMeshCached(firstId);
    const meshing::MeshNode secondNode = processor->GetMeshCached(secondId);
    // Moves the first operand's origin to zero, where doubles resolve finer steps. Both operands
    // and the plane below must use this same frame, or the cut would land in the wrong place.
    const glm::dmat4 frame =
        meshing::TranslationMatrix(-meshing::GetMeshOrigin(firstNode, processor->geometryMap));
    const auto first = meshing::FlattenMeshNode(firstNode, processor->geometryMap, frame);
    const auto second = meshing::FlattenMeshNode(secondNode, processor->geometryMap, frame);
    // Skipped before `count` rises, so such a result appears neither as clipped nor as refused.
    if (first.empty() || !secondNode.hasGeometry) continue;
    ++count;
    // The right-hand matrix acts first: the half space's own placement, then the shared frame.
    const glm::dmat4 placed = frame * secondNode.transformation;
    const glm::dvec3 point(placed * glm::dvec4(0.0, 0.0, 0.0, 1.0));
    // The plane is the local XY plane. A fourth component of 1 lets the point above take the
    // translation, while 0 here keeps a direction free of it.
    glm::dvec3 normal(placed * glm::dvec4(0.0, 0.0, 1.0, 0.0));
    // Argument 1 is the half space's agreement flag. When it is false the solid lies on the other
    // side, so a normal of (0, 0, 1) becomes (0, 0, -1).
    if (!store.FlagAt(secondId, 1)) normal = -normal;
    double bestClip = 1e30, bestEngine = 1e30;
    bool ok = false;
    geometry::ShapeMesh clip, engine;
    for (int pass = 0; pass < kPasses; ++pass) {
      // ClipMeshByPlane writes into `clip`, so each pass starts from an empty mesh, made before
      // the clock starts.
      clip = geometry::ShapeMesh{};
      auto start = Clock::now();
      ok = boolean::ClipMeshByPlane(first, point, normal, clip, processor->BoolBuffers());
      bestClip = std::min(bestClip, Seconds(start));
      start = Clock::now();
      // The engine gets the very operands the clip had, so times and volumes can be compared.
      engine = processor->RunBoolProcess(first, second, boolean::CsgOperation::Difference);
      bestEngine = std::min(bestEngine, Seconds(start));
    }
    // A refused clipping leaves both its times out, so the two sums cover the same set of results
    // and their ratio stays fair.
    if (!ok) {
      ++refused;
      continue;
    }
    ++clipped;
    clipSeconds += bestClip;
    engineSeconds += bestEngine;
    const double e = SignedVolume(engine);
    // The difference is relative to the engine's volume: 9.99 against 10 gives 0.001. A zero
    // volume is left out because it cannot be divided by.
    if (e != 0.0) worst = std::max(worst, std::fabs(SignedVolume(clip) - e) / std::fabs(e));
  }
  if (count == 0) {
    std::printf("  plane clip: no clipping by a plain half space\n");
    return;
  }
  // The lower bound of 1e-12 avoids dividing by zero when everything was refused. Both rates use
  // the clipped count, and 2 ms of clip against 50 ms of engine prints as 25.0x.
  std::printf(
      "  plane clip: %u half-space clippings, %u clipped, %u refused; clip %.3f ms (%.0f/s), "
      "engine %.3f ms (%.0f/s), %.1fx; largest volume difference %.2e relative\n",
      count, clipped, refused, clipSeconds * 1e3, clipped / std::max(clipSeconds, 1e-12),
      engineSeconds * 1e3, clipped / std::max(engineSeconds, 1e-12),
      engineSeconds / std::max(clipSeconds, 1e-12), worst);
}

void RunModel(const std::string& name, std::string text) {
  const reader::SchemaRegistry registry = reader::MakeSchemaRegistry();
  reader::TokenTape tape;
  // A model that cannot be tokenised throws, and the catch in main then ends the whole program,
  // later models included.
  if (!tape.TokenizeInput(reader::MemorySource(text))) throw std::runtime_error("cannot read");
  reader::LineStore store(registry, std::move(tape));
  store.ParseLines();

  std::vector<ExpressID> voided, results;
  size_t openings = 0;
  {
    // This processor only serves to look up the voids; the block ends its life before any timing
    // begins.
    auto processor = MakeProcessor(store, registry);
    // Ids start at 1 and MaxId is itself included. Numbers without a line are skipped, as a file
    // may leave gaps.
    for (ExpressID id = 1; id <= store.MaxId(); ++id) {
      if (!store.HasLine(id) || !registry.IsElementType(store.GetLineType(id))) continue;
      const std::vector<ExpressID>* found = processor->Index().voids.find(id);
      // An element without voids may show as no entry or as an empty list; both mean there is
      // nothing to cut.
      if (found == nullptr || found->empty()) continue;
      voided.push_back(id);
      openings += found->size();
    }
  }
  // Clipping results have a type code of their own, so both names are looked up. A result used as
  // an operand of another is listed too.
  for (const char* type : {"IFCBOOLEANRESULT", "IFCBOOLEANCLIPPINGRESULT"}) {
    for (ExpressID id : store.GetIdsOfType(reader::TypeCodeOf(type))) results.push_back(id);
  }
  std::printf("%s\n", name.c_str());
  // An empty list would give a rate with no meaning, so its line is left out.
  if (!voided.empty()) {
    const double s = BestMeshSeconds(store, registry, voided);
    std::printf(
        "  openings: %zu voided elements, %zu openings in %.2f ms: %.0f elements/s, %.0f "
        "openings/s\n",
        voided.size(), openings, s * 1e3, voided.size() / s, openings / s);
  }
  if (!results.empty()) {
    const double s = BestMeshSeconds(store, registry, results);
    std::printf("  boolean results (nested ones too): %zu in %.2f ms: %.0f results/s\n",
                results.size(), s * 1e3, results.size() / s);
  }
  MeasurePlaneClip(store, registry);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    std::vector<std::pair<std::string, std::string>> models;  // label and text
    if (argc > 1) {
      for (int i = 1; i < argc; ++i) models.emplace_back(argv[i], bench::ReadFile(argv[i]));
    } else {
      const std::string path = std::string(VANTREL_FIXTURES_DIR) + "/ifc/xbim/SampleHouse4.ifc";
      models.emplace_back("SampleHouse4.ifc", bench::ReadFile(path));
      models.emplace_back("SampleHouse4.ifc x16", bench::TiledText(path, 16));
    }
    // Logging is switched off so that messages neither cost time nor mix with the figures.
    spdlog::set_level(spdlog::level::off);
    // The reference is not const so that the text can be moved; each model's text is then freed
    // when its RunModel returns.
    for (auto& [label, text] : models) RunModel(label, std::move(text));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
