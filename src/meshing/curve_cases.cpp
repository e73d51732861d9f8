// GetMesh cases of curves (polylines), edges, points and point lists, and of the items that
// give no geometry.
#include "meshing.h"
#include "meshing_internal.h"

namespace meshing {

namespace {

// A curve that yields no points stores nothing and leaves the node as it came in. The points form
// one line, which the false passed to MakeLineMesh tells apart from the loose points of the cases
// below.
void MeshCurve(ShapeProcessor& processor, ExpressID id, TypeCode, MeshNode& node) {
  const geometry::SampledCurve curve = processor.Reader().GetCurve(id, 3);
  if (!curve.points.empty()) StoreGeometry(processor, node, MakeLineMesh(curve.points, false));
}

// Stored even when the edge gives no points.
void MeshEdge(ShapeProcessor& processor, ExpressID id, TypeCode, MeshNode& node) {
  StoreGeometry(processor, node, MakeLineMesh(processor.Reader().GetEdge(id).points, false));
}

// Wraps the one point in a list of its own, so that a single point takes the same path as a whole
// point list.
void MeshCartesianPoint(ShapeProcessor& processor, ExpressID id, TypeCode, MeshNode& node) {
  StoreGeometry(processor, node, MakeLineMesh({processor.Reader().GetCartesianPoint3D(id)}, true));
}

void MeshPointList3D(ShapeProcessor& processor, ExpressID id, TypeCode, MeshNode& node) {
  const std::vector<glm::dvec3> points = processor.Reader().ReadIfcCartesianPointList3D(id);
  if (!points.empty()) StoreGeometry(processor, node, MakeLineMesh(points, true));
}

void MeshPointList2D(ShapeProcessor& processor, ExpressID id, TypeCode, MeshNode& node) {
  const std::vector<glm::dvec2> points2D = processor.Reader().ReadIfcCartesianPointList2D(id);
  std::vector<glm::dvec3> points;
  points.reserve(points2D.size());
  // MakeLineMesh takes 3D points, so each 2D point is laid on the plane z = 0: (2, 5) becomes (2,
  // 5, 0).
  for (const glm::dvec2& p : points2D) points.emplace_back(p, 0.0);
  if (!points.empty()) StoreGeometry(processor, node, MakeLineMesh(points, true));
}

// Items listed so that they meet no unhandled-type line: they give no geometry.
void MeshNothing(ShapeProcessor&, ExpressID, TypeCode, MeshNode&) {}

// Pairs each type with its function. The functions share one signature to fit the table, which is
// why the type code goes unnamed where no case needs it.
constexpr MeshCaseEntry kCurveCases[] = {
    {ifc::IFCLINE, MeshCurve},
    {ifc::IFCCIRCLE, MeshCurve},
    {ifc::IFCPOLYLINE, MeshCurve},
    {ifc::IFCINDEXEDPOLYCURVE, MeshCurve},
    {ifc::IFCTRIMMEDCURVE, MeshCurve},
    {ifc::IFCCOMPOSITECURVE, MeshCurve},
    {ifc::IFCCURVESEGMENT, MeshCurve},
    {ifc::IFCCLOTHOID, MeshCurve},
    {ifc::IFCGRADIENTCURVE, MeshCurve},
    {ifc::IFCSEGMENTEDREFERENCECURVE, MeshCurve},
    {ifc::IFCEDGE, MeshEdge},
    {ifc::IFCEDGECURVE, MeshEdge},
    {ifc::IFCCARTESIANPOINT, MeshCartesianPoint},
    {ifc::IFCCARTESIANPOINTLIST2D, MeshPointList2D},
    {ifc::IFCCARTESIANPOINTLIST3D, MeshPointList3D},
    {ifc::IFCBOUNDINGBOX, MeshNothing},
    {ifc::IFCTEXTLITERAL, MeshNothing},
    {ifc::IFCTEXTLITERALWITHEXTENT, MeshNothing},
};

}  // namespace

// The span views a constant array of static lifetime, so it stays valid after the call.
std::span<const MeshCaseEntry> CurveCases() { return kCurveCases; }

}  // namespace meshing
