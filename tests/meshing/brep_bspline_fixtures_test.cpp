// The shared models' B-spline surfaces: the advanced basin's two walls, whose knots leave a
// parameter range other than [0, 1], meshed with every bound point found on its surface and
// the whole basin enclosing a positive volume; and a lone surface that evaluates inside the
// box of its control points.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "brep_internal.h"
#include "fixtures.h"
#include "geometry/test_model.h"
#include "log_capture.h"
#include "mesh_check.h"
#include "meshing_internal.h"

namespace meshing {
namespace {

using geometry_test::TestModel;

// The order counts: the wall test pairs these by index with the v ranges it expects, -4 to 0 for
// #565 and 0 to 4 for #589.
constexpr ExpressID kWallFaces[] = {565, 589};
constexpr ExpressID kBasinShell = 611;

// The model's B-spline edge curves, when the curve reader does not sample them, rewritten as
// polylines through the points it would give in 3D: one per control point and the end, over
// the knot range, the knots expanded but not smoothed. The curves are evaluated as surfaces of
// one row.
std::string WithSampledBSplineCurves(const std::string& text) {
  // Arguments are read from the model of the original text and the edits go to a copy, so
  // replacing one curve does not disturb the reading of the next.
  TestModel model(text);
  reader::LineStore& store = model.Store();
  std::string result = text;
  // New points are numbered from above the highest id, so they cannot clash with a line of the
  // model.
  ExpressID nextId = store.MaxId() + 1;
  for (ExpressID id : store.GetIdsOfType(reader::ifc::IFCBSPLINECURVEWITHKNOTS)) {
    // A curve the reader already samples is left alone; if it samples them all, the text comes
    // back unchanged.
    if (!model.Reader().GetCurve(id, 3).points.empty()) continue;
    store.SeekLineArgument(id, 0);
    const uint32_t degree = static_cast<uint32_t>(store.GetIntegerArgument());
    std::vector<glm::dvec3> points;
    for (ExpressID pointId : store.RefListAt(id, 1)) {
      points.push_back(model.Reader().GetCartesianPoint3D(pointId));
    }
    store.SeekLineArgument(id, 5);
    std::vector<int32_t> multiplicities;
    for (reader::TapePos p : store.GetSetArgument()) {
      multiplicities.push_back(static_cast<int32_t>(store.GetIntegerArgumentAt(p)));
    }
    store.SeekLineArgument(id, 6);
    const std::vector<reader::TapePos> knotPositions = store.GetSetArgument();
    EXPECT_EQ(knotPositions.size(), multiplicities.size());
    std::vector<double> knots;
    // Stopping at the shorter list means that a length mismatch fails the check above without
    // reading past either end.
    for (size_t i = 0; i < knotPositions.size() && i < multiplicities.size(); ++i) {
      const double knot = store.GetRealArgumentAt(knotPositions[i]);
      // Each knot is repeated by its multiplicity: knots (0, 1) with multiplicities (4, 4) become
      // 0, 0, 0, 0, 1, 1, 1, 1.
      knots.insert(knots.end(), multiplicities[i], knot);
    }
    geometry::BSplineSurface curve;
    const std::vector<double> ones(points.size(), 1.0);
    const std::vector<double> single{0.0, 1.0};
    // Degree 0 over the knots 0 and 1 makes the single row constant in u, so evaluating at u = 0
    // gives the curve along v. Equal weights keep it non-rational.
    EXPECT_TRUE(curve.Build(0, degree, single, knots, points, ones, 1, points.size()));
    // The curve is defined only between these two knots. Degree 3 with knots 0 to 7 in steps of
    // one gives 3 to 4, not 0 to 7.
    const double low = knots[degree];
    const double high = knots[knots.size() - degree - 1];
    std::string polyline = "IFCPOLYLINE((";
    std::string pointLines;
    // The bound is inclusive, so n control points give n + 1 samples and the last falls on the
    // end: four points over 0 to 1 give t = 0, 0.25, 0.5, 0.75 and 1.
    for (size_t k = 0; k <= points.size(); ++k) {
      const double t = low + (high - low) * k / points.size();
      const glm::dvec3 p = curve.Evaluate(0.0, t);
      char line[160];
      // Seventeen significant digits let each coordinate read back as the same double.
      std::snprintf(line, sizeof line, "#%u=IFCCARTESIANPOINT((%.17g,%.17g,%.17g));\n", nextId, p.x,
                    p.y, p.z);
      pointLines += line;
      polyline += (k ? ",#" : "#") + std::to_string(nextId++);
    }
    // The search is for exact text, so it depends on the file's spacing around the equals sign. A
    // line written otherwise fails the check and stays as it was.
    const std::string head = "#" + std::to_string(id) + "= IFCBSPLINECURVEWITHKNOTS(";
    const size_t start = result.find(head);
    EXPECT_NE(start, std::string::npos);
    if (start == std::string::npos) continue;
    const size_t end = result.find(';', start);
    // The polyline keeps the curve's id, so the edges that refer to it need no change. The new
    // points follow it, as STEP lets a line refer to a later one.
    result.replace(start, end + 1 - start,
                   "#" + std::to_string(id) + "= " + polyline + "));\n" + pointLines);
  }
  return result;
}

TEST(BrepBSplineFixtureTest, AdvancedBasinMeshesWithEveryBoundPointOnItsWall) {
  VANTREL_FIXTURE_OR_SKIP(path, "ifc/sample-models/basin-advanced-brep.ifc");
  // The curves have to be replaced before the model is built, because the wall bounds are read
  // from these edges.
  TestModel model(WithSampledBSplineCurves(geometry_test::ReadFileText(path)));
  ASSERT_TRUE(model.Tokenized());
  reader::LineStore& store = model.Store();
  EXPECT_DOUBLE_EQ(model.Index().GetLinearScale(), 0.001);

  // Each wall's surface made as the face is, and each of its bound points searched for.
  struct Wall {
    double vMin, vMax;
  };
  const Wall walls[] = {{-4, 0}, {0, 4}};
  FaceReader faces(model.Reader());
  for (size_t w = 0; w < 2; ++w) {
    const ExpressID faceId = kWallFaces[w];
    SCOPED_TRACE("#" + std::to_string(faceId));
    const std::vector<ExpressID> boundIds = store.RefListAt(faceId, 0);
    ASSERT_EQ(boundIds.size(), 1u);
    const std::vector<geometry::BoundLoop> bounds = {model.Reader().GetBound(boundIds[0])};
    store.SeekLineArgument(faceId, 1);
    const geometry::SurfaceDef surface = faces.GetSurface(store.GetRefArgument());
    ASSERT_TRUE(surface.bspline.active);

    test_support::LogCapture log(spdlog::level::warn);
    geometry::MeshBuffer mesh;
    tessellation::BSplineFaceContext context;
    // The context gets the addresses of the mesh and the bounds, so both must outlive it. The
    // surface is made next, and only then can the range be checked, points searched for and
    // triangles made.
    tessellation::StartBSplineFace(context, &mesh, &bounds, surface.bspline, 0.001);
    tessellation::MakeBSplineSurface(context);
    ASSERT_TRUE(context.active);
    EXPECT_EQ(glm::dvec4(context.uMin, context.uMax, context.vMin, context.vMax),
              glm::dvec4(0, 1, walls[w].vMin, walls[w].vMax));
    EXPECT_DOUBLE_EQ(context.coarseTolerance, 10.0);  // 1 cm in millimetres
    // This keeps the loop below from passing on a bound with few points or none.
    ASSERT_GT(bounds[0].loop.points.size(), 10u);
    for (const glm::dvec3& q : bounds[0].loop.points) {
      // A round trip: the parameters found for q are evaluated again, and the result must lie
      // within the tolerance of q.
      const glm::dvec2 uv = tessellation::InverseMethod(context, q);
      EXPECT_LE(glm::distance(context.surface->Evaluate(uv.x, uv.y), q), context.coarseTolerance)
          << q.x << ", " << q.y << ", " << q.z;
    }
    tessellation::TessellateBSplineSurface(context);
    EXPECT_GT(mesh.triangleCount, 0u);
    EXPECT_TRUE(log.Texts().empty());
  }

  // The whole basin: both walls, the rim with its hole and the two bottoms.
  test_support::LogCapture log(spdlog::level::warn);
  const geometry::ShapeMesh basin = faces.GetBrep(kBasinShell);
  EXPECT_TRUE(log.Texts().empty()) << log.Texts().front();
  const test_support::MeshReport report = test_support::CheckMesh(basin, 1e-6);
  EXPECT_EQ(report.nonFiniteValues, 0u);
  EXPECT_GT(report.signedVolume, 0.0) << report.Describe();
  // The walls are also meshed one by one, since the other faces could keep the volume positive if
  // a wall were lost.
  for (ExpressID faceId : kWallFaces) {
    geometry::ShapeMesh wall;
    faces.AddFaceToGeometry(faceId, wall);
    EXPECT_GT(wall.triangleCount, 0u) << faceId;
  }
}

TEST(BrepBSplineFixtureTest, LoneSurfaceEvaluatesInsideItsControlBox) {
  VANTREL_FIXTURE_OR_SKIP(path, "ifc/xbim/IfcBSplineSurfaceWithKnots.ifc");
  TestModel model(geometry_test::ReadFileText(path));
  const std::vector<ExpressID> ids =
      model.Store().GetIdsOfType(reader::ifc::IFCBSPLINESURFACEWITHKNOTS);
  ASSERT_EQ(ids.size(), 1u);
  FaceReader faces(model.Reader());
  const geometry::SurfaceDef surface = faces.GetSurface(ids[0]);
  ASSERT_TRUE(surface.bspline.active);

  test_support::LogCapture log(spdlog::level::warn);
  tessellation::BSplineFaceContext context;
  // No mesh or bounds are given, as this test only makes and evaluates the surface and never
  // tessellates it.
  tessellation::StartBSplineFace(context, nullptr, nullptr, surface.bspline, 1.0);
  tessellation::MakeBSplineSurface(context);
  EXPECT_TRUE(log.Texts().empty());
  ASSERT_TRUE(context.active);
  EXPECT_EQ(glm::dvec4(context.uMin, context.uMax, context.vMin, context.vMax),
            glm::dvec4(0, 1, 0, 4));

  // The box starts inside out, so the first control point sets both corners.
  glm::dvec3 lo(1e300), hi(-1e300);
  for (const std::vector<glm::dvec3>& row : surface.bspline.controlPoints) {
    for (const glm::dvec3& p : row) {
      lo = glm::min(lo, p);
      hi = glm::max(hi, p);
    }
  }
  for (int i = 0; i <= 8; ++i) {
    for (int j = 0; j <= 16; ++j) {
      // The steps cover the whole range, ends included: i / 8 runs from 0 to 1 and j / 4 from 0 to
      // 4.
      const glm::dvec3 p = context.surface->Evaluate(i / 8.0, j / 4.0);
      EXPECT_TRUE(glm::all(glm::greaterThanEqual(p, lo - 1e-9)) &&
                  glm::all(glm::lessThanEqual(p, hi + 1e-9)))
          << i << ", " << j;
    }
  }
}

}  // namespace
}  // namespace meshing
