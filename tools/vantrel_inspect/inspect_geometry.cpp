/*
 * Prints curves, sections, placements, profiles and plain extrusions as the geometry reader
 * delivers them. Each inspection first checks that the id names a line, then builds a Geometry
 * over the store and prints what its reader returns. Only the extrusion also checks the type of
 * the line and reads the arguments itself, before handing profile and direction to the
 * tessellation. Nothing is kept between calls except the store, whose reading position the
 * argument reads move.
 */
#include <glm/mat4x4.hpp>
#include <string>

#include "geometry.h"
#include "inspect.h"
#include "tessellation.h"

namespace inspect {

namespace {

// Checks only that the line exists; `what` goes into the message and is not compared with the
// line's type.
bool HasLineOfKind(reader::LineStore& store, reader::ExpressID id, const char* what) {
  if (store.HasLine(id)) return true;
  std::fprintf(stderr, "#%u is not a line of the model, so no %s\n", id, what);
  return false;
}

void PrintPoints(const char* heading, const geometry::SampledCurve& curve) {
  std::printf("%s: %zu points\n", heading, curve.points.size());
  for (const glm::dvec3& p : curve.points) std::printf("  %.6g %.6g %.6g\n", p.x, p.y, p.z);
}

// The geometry readers over the model, built once per inspection.
struct Geometry {
  // Must stay declared before the reader: members are initialised in the order of declaration, and
  // the reader is built from this index.
  geometry::GeometryIndex index;
  geometry::GeometryReader reader;
  explicit Geometry(reader::LineStore& store)
      : index(geometry::MakeGeometryIndex(store)), reader(store, index) {}
};

}  // namespace

bool PrintCurve(reader::LineStore& store, reader::ExpressID id) {
  if (!HasLineOfKind(store, id, "curve")) return false;
  Geometry g(store);
  geometry::SampledCurve curve = g.reader.GetCurve(id, 3);
  std::printf("#%u %s\n", id, reader::GetTypeName(store.GetLineType(id)).c_str());
  std::printf("curve: %zu points (x y z, then the length along the curve)\n", curve.points.size());
  // Sums the straight distances between neighbouring samples, so on an arc it stays slightly below
  // the true length. Points (0,0,0), (3,4,0) and (3,4,2) print 0, 5 and 7.
  double along = 0.0;
  for (size_t i = 0; i < curve.points.size(); ++i) {
    const glm::dvec3& p = curve.points[i];
    if (i > 0) along += glm::distance(curve.points[i - 1], p);
    std::printf("  %.6g %.6g %.6g  at %.6g\n", p.x, p.y, p.z, along);
  }
  std::printf("arc pieces %zu\n", curve.arcPieces.size() / 2);
  return true;
}

bool PrintSections(reader::LineStore& store, reader::ExpressID id) {
  if (!HasLineOfKind(store, id, "sections")) return false;
  Geometry g(store);
  const geometry::CrossSections sections = g.reader.GetCrossSections3D(id, glm::dmat4(1.0));
  std::printf("#%u %s: %zu sections\n", id, reader::GetTypeName(store.GetLineType(id)).c_str(),
              sections.outerCurves.size());
  // The outer curves set the number of sections. The hole lists and profile ids are read at the
  // same index without a check and so need an entry for each; a missing distance is simply left
  // out.
  for (size_t k = 0; k < sections.outerCurves.size(); ++k) {
    size_t holePoints = 0;
    for (const geometry::SampledCurve& hole : sections.holeLists[k]) {
      holePoints += hole.points.size();
    }
    std::printf("  %zu", k);
    if (k < sections.distances.size()) std::printf(" at %.6g", sections.distances[k]);
    std::printf(" profile #%u, %zu points", sections.profileIds[k],
                sections.outerCurves[k].points.size());
    if (!sections.holeLists[k].empty()) {
      // The points are the sum over all holes of the section: holes of 4 and 12 points print "2
      // holes of 16 points".
      std::printf(", %zu holes of %zu points", sections.holeLists[k].size(), holePoints);
    }
    std::printf("\n");
  }
  return true;
}

bool PrintPlacement(reader::LineStore& store, reader::ExpressID id) {
  if (!HasLineOfKind(store, id, "placement")) return false;
  Geometry g(store);
  glm::dmat4 m = g.reader.GetLocalPlacement(id);
  std::printf("#%u %s\n", id, reader::GetTypeName(store.GetLineType(id)).c_str());
  // Rows of the column-major matrix, so the last column is the translation.
  for (int row = 0; row < 4; ++row) {
    std::printf("  %12.6g %12.6g %12.6g %12.6g\n", m[0][row], m[1][row], m[2][row], m[3][row]);
  }
  return true;
}

bool PrintProfile(reader::LineStore& store, reader::ExpressID id) {
  if (!HasLineOfKind(store, id, "profile")) return false;
  Geometry g(store);
  geometry::ProfileOutline profile = g.reader.GetProfile(id);
  std::printf("#%u %s\n", id, reader::GetTypeName(store.GetLineType(id)).c_str());
  auto printOne = [](const geometry::ProfileOutline& outline) {
    PrintPoints("outer", outline.outerCurve);
    for (const geometry::SampledCurve& hole : outline.holeCurves) PrintPoints("hole", hole);
  };
  // For a composite only the members are printed, each with its own outer curve and holes.
  if (profile.isComposite) {
    std::printf("composite of %zu\n", profile.memberProfiles.size());
    for (const geometry::ProfileOutline& member : profile.memberProfiles) printOne(member);
  } else {
    printOne(profile);
  }
  return true;
}

bool PrintExtrudedSolid(reader::LineStore& store, reader::ExpressID id) {
  if (!HasLineOfKind(store, id, "extruded solid")) return false;
  // The reads below depend on the argument order of this one type, so any other line is turned
  // away first.
  if (store.GetLineType(id) != reader::ifc::IFCEXTRUDEDAREASOLID) {
    std::fprintf(stderr, "#%u is no IfcExtrudedAreaSolid\n", id);
    return false;
  }
  Geometry g(store);
  // Places the store at slot 0; the four reads then advance through profile, position, direction
  // and depth and must keep that order. They are finished before the geometry reader is used, as
  // it works on the same store.
  store.SeekLineArgument(id, 0);
  reader::ExpressID profileId = store.GetRefArgument();
  reader::ExpressID positionId = store.GetOptionalRefArgument();
  reader::ExpressID directionId = store.GetRefArgument();
  double depth = store.GetRealArgument();
  geometry::ProfileOutline profile = g.reader.GetProfile(profileId);
  glm::dvec3 direction = g.reader.GetDirection(directionId);
  // The position may be left out; the identity then makes both printed volumes equal.
  glm::dmat4 position = positionId ? g.reader.GetLocalPlacement(positionId) : glm::dmat4(1.0);
  // Solids made of composite profiles are the meshing's business; here only the plain case.
  geometry::ShapeMesh mesh = tessellation::Extrude(profile, direction, depth);
  geometry::MeshBounds box = geometry::GetBoundingBox(mesh);
  std::printf("#%u IfcExtrudedAreaSolid of profile #%u, depth %.6g\n", id, profileId, depth);
  std::printf("vertices %u, triangles %u\n", mesh.vertexCount, mesh.triangleCount);
  // A position that only moves and turns leaves the volume unchanged. A mirroring one flips the
  // sign, and a scaling one changes the amount.
  std::printf("volume %.6g (in its position %.6g)\n", geometry::SignedVolume(mesh, glm::dmat4(1.0)),
              geometry::SignedVolume(mesh, position));
  // Taken from the mesh before the position is applied, hence the note on profile coordinates in
  // the output.
  glm::dvec3 lo = box.centre - box.size * 0.5;
  glm::dvec3 hi = box.centre + box.size * 0.5;
  std::printf("box %.6g %.6g %.6g .. %.6g %.6g %.6g (profile coordinates)\n", lo.x, lo.y, lo.z,
              hi.x, hi.y, hi.z);
  return true;
}

}  // namespace inspect
