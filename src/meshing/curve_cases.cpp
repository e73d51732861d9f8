// GetMesh cases of curves (polylines), edges, points and point lists, and of the items that
// give no geometry.
#include <array>

#include "meshing.h"
#include "meshing_internal.h"

namespace meshing {

namespace {

constexpr std::array<TypeCode, 18> kCurveTypes = {
    ifc::IFCLINE,
    ifc::IFCCIRCLE,
    ifc::IFCPOLYLINE,
    ifc::IFCINDEXEDPOLYCURVE,
    ifc::IFCTRIMMEDCURVE,
    ifc::IFCCOMPOSITECURVE,
    ifc::IFCCURVESEGMENT,
    ifc::IFCCLOTHOID,
    ifc::IFCGRADIENTCURVE,
    ifc::IFCSEGMENTEDREFERENCECURVE,
    ifc::IFCEDGE,
    ifc::IFCEDGECURVE,
    ifc::IFCCARTESIANPOINT,
    ifc::IFCCARTESIANPOINTLIST2D,
    ifc::IFCCARTESIANPOINTLIST3D,
    ifc::IFCBOUNDINGBOX,
    ifc::IFCTEXTLITERAL,
    ifc::IFCTEXTLITERALWITHEXTENT,
};

}  // namespace

std::span<const TypeCode> CurveCaseTypes() { return kCurveTypes; }

void MeshCurveCase(ShapeProcessor& processor, ExpressID id, TypeCode type, MeshNode& node) {
  geometry::GeometryReader& reader = processor.Reader();
  switch (type) {
    case ifc::IFCEDGE:
    case ifc::IFCEDGECURVE:
      // Stored even when the edge gives no points.
      StoreGeometry(processor, node, MakeLineMesh(reader.GetEdge(id).points, false));
      break;
    case ifc::IFCCARTESIANPOINT:
      StoreGeometry(processor, node, MakeLineMesh({reader.GetCartesianPoint3D(id)}, true));
      break;
    case ifc::IFCCARTESIANPOINTLIST3D: {
      const std::vector<glm::dvec3> points = reader.ReadIfcCartesianPointList3D(id);
      if (!points.empty()) StoreGeometry(processor, node, MakeLineMesh(points, true));
      break;
    }
    case ifc::IFCCARTESIANPOINTLIST2D: {
      const std::vector<glm::dvec2> points2D = reader.ReadIfcCartesianPointList2D(id);
      std::vector<glm::dvec3> points;
      points.reserve(points2D.size());
      for (const glm::dvec2& p : points2D) points.emplace_back(p, 0.0);
      if (!points.empty()) StoreGeometry(processor, node, MakeLineMesh(points, true));
      break;
    }
    case ifc::IFCBOUNDINGBOX:
    case ifc::IFCTEXTLITERAL:
    case ifc::IFCTEXTLITERALWITHEXTENT:
      break;
    default: {
      const geometry::SampledCurve curve = reader.GetCurve(id, 3);
      if (!curve.points.empty()) StoreGeometry(processor, node, MakeLineMesh(curve.points, false));
      break;
    }
  }
}

}  // namespace meshing
