// GetMesh cases of extruded area solids and the CSG primitives: sphere, block, rectangular
// pyramid, right circular cone and cylinder.
#include <algorithm>
#include <array>
#include <cmath>

#include "meshing.h"
#include "meshing_internal.h"
#include "tessellation.h"

namespace meshing {

namespace {

// Turns extruded area solids and the CSG primitives into triangle meshes, with one function per
// type, found through the table at the end. Each function reads its arguments from the line store
// and returns without storing geometry when a size is missing or not positive. Meshes are built in
// the solid's own coordinates and passed to StoreGeometry, while the position goes into the node's
// transformation and not into the vertices. Block and cylinder become profiles for the same
// extruder that serves area solids; sphere, pyramid and cone are triangulated directly.
constexpr double kPi = 3.14159265358979323846;

// A positive, finite size; anything else refuses the primitive.
bool IsPositive(const std::optional<double>& value) { return value && *value > 0.0; }

// Extrude leaves a downward extrusion inside out: the triangles are turned by their first two
// indices, and the wall normals (AddFace's, from the unflipped winding) are negated with them.
void TurnDownwardExtrusion(geometry::ShapeMesh& mesh, MeshingScratch& scratch) {
  // The flip has to come first, because the second call judges each normal against the winding it
  // finds.
  FlipFirstTwo(mesh);
  NegateWallNormalsAgainstWinding(mesh, scratch.vertexUses, scratch.vertexFlags);
}

// Extrudes one profile, or each member of a composite, along the given direction. The placement is
// set before direction and depth are checked, so a solid refused for those still leaves a placed
// node, only without geometry.
void MeshExtrudedAreaSolid(ShapeProcessor& processor, ExpressID id, TypeCode, MeshNode& node) {
  reader::LineStore& store = processor.Store();
  geometry::GeometryReader& reader = processor.Reader();
  const ExpressID profileId = store.RefAt(id, 0);
  const ExpressID positionId = store.RefAt(id, 1);
  const ExpressID directionId = store.RefAt(id, 2);
  const std::optional<double> depth = store.NumberAt(id, 3);
  if (profileId == 0) return;

  geometry::ProfileOutline profile = reader.GetProfile(profileId);
  if (IsEmptyProfile(profile)) return;
  SetPlacement(processor, positionId, node);
  // A missing direction reads as the zero vector, which the check below refuses together with an
  // explicit zero.
  const glm::dvec3 direction =
      directionId != 0 ? reader.GetDirection(directionId) : glm::dvec3(0.0);
  // A zero direction or a depth that is not positive would give a flat or inside-out prism.
  if (direction == glm::dvec3(0.0) || !IsPositive(depth)) return;
  // The profile lies in the XY plane, so the sign of z alone tells on which side the solid grows:
  // (0.6, 0, -0.8) counts as downward.
  const bool downward = direction.z < 0.0;

  tessellation::ExtrusionScratch& scratch = processor.Scratch().extrusion;
  geometry::BufferPool& buffers = reader.Buffers();
  if (profile.isComposite) {
    geometry::ShapeMesh mesh = geometry::InitShapeMesh();
    // Each part is turned before it is merged. Turning the merged mesh inside this loop would flip
    // the earlier members again with every new one.
    for (const geometry::ProfileOutline& member : profile.memberProfiles) {
      geometry::ShapeMesh part = tessellation::Extrude(member, direction, *depth, glm::dvec3(0.0),
                                                       glm::dvec3(0.0), scratch, buffers);
      if (downward) TurnDownwardExtrusion(part, processor.Scratch());
      // The part is given up here through its MeshBuffer base and must not be read afterwards. The
      // matrix is the identity because all members share the coordinates of the composite profile.
      geometry::AddGeometry(mesh, std::move(static_cast<geometry::MeshBuffer&>(part)),
                            glm::dmat4(1.0), 1.0, 1.0, 1.0, glm::dvec3(0.0));
    }
    StoreGeometry(processor, node, std::move(mesh));
    return;
  }
  geometry::ShapeMesh mesh = tessellation::Extrude(profile, direction, *depth, glm::dvec3(0.0),
                                                   glm::dvec3(0.0), scratch, buffers);
  if (downward) TurnDownwardExtrusion(mesh, processor.Scratch());
  StoreGeometry(processor, node, std::move(mesh));
}

// Rings count from the north pole at j = 0 to the south pole at j = rings, and k runs around the Z
// axis. With r = 2, 6 rings and 12 segments, j = 3 and k = 3 give theta = phi = 90 degrees and so
// the point (0, 2, 0), up to rounding. The poles are returned directly because the computed sine
// of pi is not exactly zero, which would scatter the south pole into a tiny ring.
glm::dvec3 SpherePoint(uint32_t j, uint32_t k, uint32_t rings, uint32_t segments, double r) {
  if (j == 0) return {0.0, 0.0, r};
  if (j == rings) return {0.0, 0.0, -r};
  const double theta = j * kPi / rings;
  // The wrap gives k = segments the very angle of k = 0, so both sides of the seam get identical
  // coordinates.
  const double phi = (k % segments) * 2.0 * kPi / segments;
  return {r * std::sin(theta) * std::cos(phi), r * std::sin(theta) * std::sin(phi),
          r * std::cos(theta)};
}

// Every triangle gets three vertices of its own, even where neighbours meet. The sphere is centred
// on the origin, so a point divided by the radius is its unit normal.
void AddSphereTriangle(geometry::MeshBuffer& mesh, glm::dvec3 p0, glm::dvec3 p1, glm::dvec3 p2,
                       double r) {
  // The sum of the corners points away from the centre; a winding that disagrees with it is
  // reversed so that the face looks outward.
  if (glm::dot(glm::cross(p1 - p0, p2 - p0), p0 + p1 + p2) < 0.0) std::swap(p1, p2);
  const uint32_t first = mesh.vertexCount;
  mesh.AddPoint(p0, p0 / r);
  mesh.AddPoint(p1, p1 / r);
  mesh.AddPoint(p2, p2 / r);
  mesh.AddIndexedFace(first, first + 1, first + 2);
}

// Uses half as many rings as segments: a setting of 20 gives 20 segments and 10 rings, and
// anything below 12 is raised to 12 segments and 6 rings.
geometry::ShapeMesh MakeSphereGrid(double r, uint32_t circleSegments) {
  const uint32_t segments = std::max<uint32_t>(12, circleSegments);
  const uint32_t rings = std::max<uint32_t>(4, segments / 2);
  geometry::ShapeMesh mesh = geometry::InitShapeMesh();
  // The first and last rows give one triangle per segment and the others two. For 12 segments and
  // 6 rings that is 12 + 12 + 4 * 24 = 120, the same as 2 * 12 * 5.
  const size_t triangles = 2 * size_t{segments} * (rings - 1);
  // Three vertices of six numbers each make 18 per triangle.
  mesh.vertexData.reserve(18 * triangles);
  mesh.indexData.reserve(3 * triangles);
  for (uint32_t j = 0; j < rings; ++j) {
    for (uint32_t k = 0; k < segments; ++k) {
      const glm::dvec3 a = SpherePoint(j, k, rings, segments, r);
      const glm::dvec3 b = SpherePoint(j, k + 1, rings, segments, r);
      const glm::dvec3 c = SpherePoint(j + 1, k, rings, segments, r);
      const glm::dvec3 d = SpherePoint(j + 1, k + 1, rings, segments, r);
      // In the first row a and b are both the north pole, and in the last row c and d are both the
      // south pole, so the triangle holding such a pair would have no area and is left out.
      if (j != 0) AddSphereTriangle(mesh, a, b, c, r);
      if (j + 1 != rings) AddSphereTriangle(mesh, b, d, c, r);
    }
  }
  return mesh;
}

void MeshSphere(ShapeProcessor& processor, ExpressID id, TypeCode, MeshNode& node) {
  reader::LineStore& store = processor.Store();
  const ExpressID positionId = store.RefAt(id, 0);
  const std::optional<double> radius = store.NumberAt(id, 1);
  if (!IsPositive(radius)) return;
  StoreGeometry(processor, node, MakeSphereGrid(*radius, processor.settings.CircleSegments));
  SetPlacement(processor, positionId, node);
}

void MeshBlock(ShapeProcessor& processor, ExpressID id, TypeCode, MeshNode& node) {
  reader::LineStore& store = processor.Store();
  const ExpressID positionId = store.RefAt(id, 0);
  const std::optional<double> x = store.NumberAt(id, 1);
  const std::optional<double> y = store.NumberAt(id, 2);
  const std::optional<double> z = store.NumberAt(id, 3);
  if (!IsPositive(x) || !IsPositive(y) || !IsPositive(z)) return;
  geometry::ProfileOutline profile;
  profile.outerCurve =
      geometry::GetRectangleCurve(*x, *y, glm::dmat3(1.0), processor.settings.CircleSegments, 0.0);
  // The rectangle is centred on the origin, whereas a block has its corner there. For x = 4 and y
  // = 2 the shift by (2, 1) moves the outline to 0..4 by 0..2.
  for (glm::dvec3& p : profile.outerCurve.points) p += glm::dvec3(*x / 2.0, *y / 2.0, 0.0);
  // The extrusion runs along +Z, so the turning that a downward solid needs does not arise.
  StoreGeometry(processor, node,
                tessellation::Extrude(std::move(profile), glm::dvec3(0.0, 0.0, 1.0), *z));
  SetPlacement(processor, positionId, node);
}

void MeshRectangularPyramid(ShapeProcessor& processor, ExpressID id, TypeCode, MeshNode& node) {
  reader::LineStore& store = processor.Store();
  const ExpressID positionId = store.RefAt(id, 0);
  const std::optional<double> x = store.NumberAt(id, 1);
  const std::optional<double> y = store.NumberAt(id, 2);
  const std::optional<double> h = store.NumberAt(id, 3);
  if (!IsPositive(x) || !IsPositive(y) || !IsPositive(h)) return;
  const glm::dvec3 base[4] = {{-*x / 2.0, -*y / 2.0, 0.0},
                              {*x / 2.0, -*y / 2.0, 0.0},
                              {*x / 2.0, *y / 2.0, 0.0},
                              {-*x / 2.0, *y / 2.0, 0.0}};
  const glm::dvec3 apex(0.0, 0.0, *h);
  geometry::ShapeMesh mesh = geometry::InitShapeMesh();
  // The base corners run anticlockwise seen from above, which makes each side face outward. The
  // modulo closes the ring with the side from corner 3 to corner 0.
  for (int j = 0; j < 4; ++j) mesh.AddFace(base[j], base[(j + 1) % 4], apex);
  // The two base triangles list their corners in the opposite sense so that they face down, away
  // from the apex.
  mesh.AddFace(base[0], base[2], base[1]);
  mesh.AddFace(base[0], base[3], base[2]);
  StoreGeometry(processor, node, std::move(mesh));
  SetPlacement(processor, positionId, node);
}

void MeshRightCircularCone(ShapeProcessor& processor, ExpressID id, TypeCode, MeshNode& node) {
  reader::LineStore& store = processor.Store();
  const ExpressID positionId = store.RefAt(id, 0);
  const std::optional<double> h = store.NumberAt(id, 1);
  const std::optional<double> r = store.NumberAt(id, 2);
  if (!IsPositive(h) || !IsPositive(r)) return;
  // Keeps the cone at 12 sides or more, whatever the setting.
  const uint32_t n = std::max<uint32_t>(processor.settings.CircleSegments, 12);
  geometry::ShapeMesh mesh = geometry::InitShapeMesh();
  const glm::dvec3 apex(0.0, 0.0, *h);
  for (uint32_t j = 0; j < n; ++j) {
    const double a = j * 2.0 * kPi / n;
    // Wrapping the index makes the last segment end on exactly the first point: with 12 segments,
    // j = 11 runs from 330 degrees to 0, not to 360.
    const double b = ((j + 1) % n) * 2.0 * kPi / n;
    const glm::dvec3 q(*r * std::cos(a), *r * std::sin(a), 0.0);
    const glm::dvec3 p(*r * std::cos(b), *r * std::sin(b), 0.0);
    mesh.AddFace(q, p, apex);
    // The base is a fan around the centre. Taking p before q, the reverse of the side triangle,
    // makes it face down.
    mesh.AddFace(glm::dvec3(0.0), p, q);
  }
  StoreGeometry(processor, node, std::move(mesh));
  SetPlacement(processor, positionId, node);
}

void MeshRightCircularCylinder(ShapeProcessor& processor, ExpressID id, TypeCode, MeshNode& node) {
  reader::LineStore& store = processor.Store();
  const ExpressID positionId = store.RefAt(id, 0);
  const std::optional<double> h = store.NumberAt(id, 1);
  const std::optional<double> r = store.NumberAt(id, 2);
  // Refused like the other primitives: a negative radius or height turns the solid inside out.
  if (!IsPositive(h) || !IsPositive(r)) return;
  geometry::ProfileOutline profile;
  // The setting is passed on as it stands, without the minimum of 12 that the sphere and the cone
  // apply for themselves.
  profile.outerCurve = geometry::GetCircleCurve(static_cast<float>(*r),
                                                processor.settings.CircleSegments, glm::dmat3(1.0));
  StoreGeometry(processor, node,
                tessellation::Extrude(std::move(profile), glm::dvec3(0.0, 0.0, 1.0), *h));
  SetPlacement(processor, positionId, node);
}

// Each row ties one type to its function, so a new solid needs both a function and a row here. No
// function is shared between types, which is why they leave the TypeCode parameter unnamed.
constexpr MeshCaseEntry kSolidCases[] = {
    {ifc::IFCEXTRUDEDAREASOLID, MeshExtrudedAreaSolid},
    {ifc::IFCSPHERE, MeshSphere},
    {ifc::IFCBLOCK, MeshBlock},
    {ifc::IFCRECTANGULARPYRAMID, MeshRectangularPyramid},
    {ifc::IFCRIGHTCIRCULARCONE, MeshRightCircularCone},
    {ifc::IFCRIGHTCIRCULARCYLINDER, MeshRightCircularCylinder},
};

}  // namespace

// The span views a constant array with static lifetime, so callers may keep it.
std::span<const MeshCaseEntry> SolidCases() { return kSolidCases; }

}  // namespace meshing
