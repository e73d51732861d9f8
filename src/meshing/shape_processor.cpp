// The shape processor: construction, the element colour lookup, ids of derived geometries, and
// the small node and geometry helpers every case family uses.
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "boolean.h"
#include "brep_internal.h"
#include "meshing.h"
#include "meshing_internal.h"
#include "tessellation.h"

namespace meshing {

namespace {

// Sets up a processor over a line store and gives the meshing cases their shared node and geometry
// helpers. Construction fills the settings, builds the face reader and the scratch, and starts the
// counter from which derived geometries draw their keys. Geometry goes into the processor's map
// through StoreGeometry under the node's expressID, and the slot's former lists go back to the
// buffer pool. The two winding helpers are used in order: FlipFirstTwo turns the triangles, then
// NegateWallNormalsAgainstWinding brings the normals into line with them.
uint16_t TruncateToUInt16(double value) {
  // Written as a negated comparison so that NaN also ends here; casting NaN or an out-of-range
  // double to an integer is undefined. So -2 and NaN give 0, 3.9 gives 3 and 70000 gives 65535.
  if (!(value > 0.0)) return 0;
  if (value >= 65535.0) return 65535;
  return static_cast<uint16_t>(value);
}

// 1e-10 m² in square model units. A fixed figure in model units would drop every face of a small
// cutter in a metre model (a 12 mm bolt hole's sides are about 3e-5 m²), so the hole would
// silently not be cut.
double FaceAreaLimit(double lengthScale) {
  // The scale is squared because the limit is an area: a millimetre model with scale 0.001 gets
  // 1e-10 / 1e-6 = 1e-4, a metre model keeps 1e-10.
  const double limit = 1e-10 / (lengthScale * lengthScale);
  // A scale of zero gives infinity, NaN stays NaN and a huge scale can underflow to zero; all of
  // these fall back to the millimetre figure.
  return std::isfinite(limit) && limit > 0.0 ? limit : 1e-4;
}

}  // namespace

// Builds the relation maps from the store and delegates. A caller that already holds the maps uses
// the constructor below and shares them instead.
ShapeProcessor::ShapeProcessor(reader::LineStore& lineStore, const reader::SchemaRegistry& schema,
                               bool coordinateToOrigin, double segmentMeetDistance,
                               double onSurfaceDistance, double rayStartSlack,
                               double edgeFunctionSlack, double planeTolerance, double planePasses,
                               double openingUnionThreshold)
    : ShapeProcessor(lineStore, schema, coordinateToOrigin, segmentMeetDistance, onSurfaceDistance,
                     rayStartSlack, edgeFunctionSlack, planeTolerance, planePasses,
                     openingUnionThreshold, geometry::BuildRelationMaps(lineStore)) {}

// Members are initialised in the order the class declares them, not the order written here, so the
// index should stay declared ahead of reader_, which is built from it.
ShapeProcessor::ShapeProcessor(reader::LineStore& lineStore, const reader::SchemaRegistry& schema,
                               bool coordinateToOrigin, double segmentMeetDistance,
                               double onSurfaceDistance, double rayStartSlack,
                               double edgeFunctionSlack, double planeTolerance, double planePasses,
                               double openingUnionThreshold,
                               std::shared_ptr<const geometry::RelationMaps> relations)
    : lineStore_(&lineStore),
      schema_(&schema),
      geometryIndex_(geometry::MakeGeometryIndex(lineStore, std::move(relations))),
      reader_(lineStore, geometryIndex_) {
  settings.coordinateToOrigin = coordinateToOrigin;
  settings.linesWhenNoSolids = true;
  settings.CircleSegments = 12;
  // CutOpenings compares this with a count of openings, so dropping the fraction changes nothing
  // there: 2.7 becomes 2, and three openings are still the first count above it.
  settings.OpeningUnionThreshold = TruncateToUInt16(openingUnionThreshold);
  boolean::CsgTolerances& booleans = settings.booleans;
  booleans.segmentMeetDistance = segmentMeetDistance;
  booleans.onSurfaceDistance = onSurfaceDistance;
  booleans.rayStartSlack = rayStartSlack;
  booleans.edgeFunctionSlack = edgeFunctionSlack;
  booleans.boxHitSlack = 0.01;
  booleans.planeTolerance = planeTolerance;
  // std::max would keep a NaN argument; a NaN pass count means one pass.
  booleans.planePasses = planePasses > 1.0 ? planePasses : 1.0;
  booleans.faceAreaLimit = FaceAreaLimit(geometryIndex_.lengthScale);
  // Starting above the highest line id keeps derived keys from colliding with the geometry of a
  // real line in geometryMap.
  nextDerivedId_ = lineStore.MaxId() + 1;
  faces_ = std::make_unique<FaceReader>(reader_);
  scratch_ = std::make_unique<MeshingScratch>();
}

ShapeProcessor::~ShapeProcessor() = default;

// A style on the item itself wins over its materials, and within each list the first entry that
// yields a colour is taken. An empty result means that neither source gave one.
std::optional<glm::dvec4> ShapeProcessor::GetElementColor(ExpressID id) {
  if (const auto* styles = geometryIndex_.styledItems.find(id)) {
    for (const auto& [styledItemId, styleId] : *styles) {
      if (auto color = reader_.GetColor(styleId)) return color;
    }
  }
  if (const auto* materials = geometryIndex_.materialAssociations.find(id)) {
    for (const auto& [relationId, materialId] : *materials) {
      // The representations attached to a material are tried before the material's own id, and
      // both before the next associated material.
      if (const auto* definitions = geometryIndex_.materialDefinitions.find(materialId)) {
        for (const auto& [definitionId, representationId] : *definitions) {
          if (auto color = reader_.GetColor(representationId)) return color;
        }
      }
      if (auto color = reader_.GetColor(materialId)) return color;
    }
  }
  return std::nullopt;
}

// Returns 0 once the ids have run out, so callers must test for it; SubtractOpenings, for one,
// then stores under the node's own id.
ExpressID ShapeProcessor::NewDerivedGeometryId() {
  // nextDerivedId_ wraps to 0 after the last id and stays there.
  if (nextDerivedId_ == 0) return 0;
  return nextDerivedId_++;
}

// Remembers the id given to each source geometry, so asking again for the same one returns the
// same key. A 0 is not recorded and simply comes back as 0.
ExpressID ShapeProcessor::MirroredGeometryId(ExpressID geometryId) {
  if (const ExpressID* known = mirroredGeometryIds_.find(geometryId)) return *known;
  const ExpressID derived = NewDerivedGeometryId();
  if (derived != 0) mirroredGeometryIds_.insert(geometryId, derived);
  return derived;
}

// ---- Node and geometry helpers ----

MeshingScratch& ShapeProcessor::Scratch() { return *scratch_; }

// The node's expressID must be final before this call, since it is the key the mesh is stored
// under.
void StoreGeometry(ShapeProcessor& processor, MeshNode& node, geometry::ShapeMesh mesh) {
  geometry::ShapeMesh& slot = processor.geometryMap[node.expressID];
  // An item met again (in another element) replaces its geometry; the old lists are lent on.
  processor.Reader().Buffers().Give(slot);
  slot = std::move(mesh);
  // Tree walks such as SubtractOpenings and MeasureCacheEntry look in the map only when this flag
  // is set.
  node.hasGeometry = true;
}

MeshNode EmptyNode() { return MeshNode{}; }

// An id of 0 stands for an absent position and leaves the node's transformation as it was.
void SetPlacement(ShapeProcessor& processor, ExpressID positionId, MeshNode& node) {
  if (positionId != 0) node.transformation = processor.Reader().GetLocalPlacement(positionId);
}

// One empty member makes the whole composite empty, so an extrusion of it is refused entirely
// instead of being meshed in part. Members are tested recursively because they may be composites
// too.
bool IsEmptyProfile(const geometry::ProfileOutline& profile) {
  if (profile.isComposite) {
    if (profile.memberProfiles.empty()) return true;
    return std::any_of(
        profile.memberProfiles.begin(), profile.memberProfiles.end(),
        [](const geometry::ProfileOutline& member) { return IsEmptyProfile(member); });
  }
  return profile.outerCurve.points.empty();
}

// Gives each position one vertex and one index, in input order, and builds no faces. The +Z normal
// is only a filler for the vertex layout of six numbers, position then normal.
geometry::ShapeMesh MakeLineMesh(const std::vector<glm::dvec3>& positions, bool points) {
  geometry::ShapeMesh mesh = geometry::InitShapeMesh();
  mesh.vertexData.reserve(6 * positions.size());
  mesh.indexData.reserve(positions.size());
  for (const glm::dvec3& p : positions) {
    // Read before AddPoint, while vertexCount is still the number the new vertex will get.
    mesh.indexData.push_back(mesh.vertexCount);
    mesh.AddPoint(p, glm::dvec3(0.0, 0.0, 1.0));
  }
  mesh.isLine = true;
  mesh.isPoints = points;
  return mesh;
}

// Swapping two corners reverses the winding: 0, 1, 2 becomes 1, 0, 2. Vertices and their normals
// stay as they are.
void FlipFirstTwo(geometry::MeshBuffer& mesh) {
  for (uint32_t t = 0; t < mesh.triangleCount; ++t) {
    std::swap(mesh.indexData[3 * size_t{t}], mesh.indexData[3 * size_t{t} + 1]);
  }
}

void NegateWallNormalsAgainstWinding(geometry::MeshBuffer& mesh) {
  std::vector<uint32_t> uses;
  std::vector<uint8_t> negated;
  NegateWallNormalsAgainstWinding(mesh, uses, negated);
}

// Takes the winding as correct and adapts the normals to it, so any flipping must be done first.
// The two lists are caller-owned work space, refilled on each call, which spares an allocation per
// mesh.
void NegateWallNormalsAgainstWinding(geometry::MeshBuffer& mesh, std::vector<uint32_t>& uses,
                                     std::vector<uint8_t>& negated) {
  uses.assign(mesh.vertexCount, 0);
  for (size_t i = 0; i < 3 * size_t{mesh.triangleCount}; ++i) ++uses[mesh.indexData[i]];
  negated.assign(mesh.vertexCount, 0);
  for (uint32_t t = 0; t < mesh.triangleCount; ++t) {
    const uint32_t* corner = &mesh.indexData[3 * size_t{t}];
    const glm::dvec3 p0 = mesh.Position(corner[0]);
    const glm::dvec3 winding =
        glm::cross(mesh.Position(corner[1]) - p0, mesh.Position(corner[2]) - p0);
    // The cross product's length is twice the triangle's area. Slivers, and NaN through the
    // negated test, give no usable direction and are skipped.
    if (!(glm::length(winding) > 1e-10)) continue;
    for (int k = 0; k < 3; ++k) {
      const uint32_t v = corner[k];
      // Wall vertices belong to one triangle each; shared cap vertices are never touched.
      if (uses[v] != 1 || negated[v]) continue;
      // With a winding vector of (0, 0, 2) and a normal of (0, 0, -1) the product is -2, so the
      // normal becomes (0, 0, 1).
      if (glm::dot(mesh.Normal(v), winding) < 0.0) {
        mesh.SetNormal(v, -mesh.Normal(v));
        negated[v] = 1;
      }
    }
  }
}

}  // namespace meshing
