// Faces on curved surfaces read from IFC: a quarter cylinder bounded by edge curves in both
// senses, B-spline, revolution and extrusion faces, bad surface data that costs only its face,
// and every truncation of a model of such faces.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "brep_internal.h"
#include "brep_test_model.h"
#include "geometry/test_model.h"
#include "log_capture.h"
#include "mesh_check.h"

namespace meshing {
namespace {

using brep_test::BoxShell;
using geometry::ShapeMesh;
using geometry_test::TestModel;
using test_support::LogCapture;

constexpr double kPi = 3.14159265358979323846;

glm::dvec3 FaceNormal(const geometry::MeshBuffer& mesh, uint32_t t) {
  const uint32_t* c = &mesh.indexData[3 * size_t{t}];
  return glm::cross(mesh.Position(c[1]) - mesh.Position(c[0]),
                    mesh.Position(c[2]) - mesh.Position(c[0]));
}

bool AllFinite(const geometry::MeshBuffer& mesh) {
  for (double v : mesh.vertexData) {
    if (!std::isfinite(v)) return false;
  }
  for (uint32_t index : mesh.indexData) {
    if (index >= mesh.vertexCount) return false;
  }
  return mesh.indexData.size() == 3 * size_t{mesh.triangleCount};
}

struct MeshedFace {
  ShapeMesh mesh;
  std::vector<std::string> problems;
};

// One face of the data lines through AddFaceToGeometry, with the warnings and errors it logs.
MeshedFace MeshFace(const std::string& data, ExpressID faceId) {
  auto model = TestModel::FromData(data);
  LogCapture log(spdlog::level::warn);
  FaceReader faces(model->Reader());
  MeshedFace meshed;
  faces.AddFaceToGeometry(faceId, meshed.mesh);
  meshed.problems = log.Texts();
  return meshed;
}

// A cylinder of radius 2 about z and the face between 0 and 90 degrees of it (from +y towards
// +x), heights 0 to 1, bounded by two circle arcs and two lines. Both arcs run the circles'
// way, from (2, 0) to (0, 2); the upper one is used against its sense.
const std::string kQuarterCylinder =
    "#1=IFCCARTESIANPOINT((0.,0.,0.));#2=IFCAXIS2PLACEMENT3D(#1,$,$);"
    "#3=IFCCYLINDRICALSURFACE(#2,2.);"
    "#10=IFCCARTESIANPOINT((2.,0.,0.));#11=IFCCARTESIANPOINT((0.,2.,0.));"
    "#12=IFCCARTESIANPOINT((0.,2.,1.));#13=IFCCARTESIANPOINT((2.,0.,1.));"
    "#20=IFCVERTEXPOINT(#10);#21=IFCVERTEXPOINT(#11);#22=IFCVERTEXPOINT(#12);"
    "#23=IFCVERTEXPOINT(#13);"
    "#30=IFCCIRCLE(#2,2.);#31=IFCCARTESIANPOINT((0.,0.,1.));#32=IFCAXIS2PLACEMENT3D(#31,$,$);"
    "#33=IFCCIRCLE(#32,2.);#34=IFCPOLYLINE((#11,#12));#35=IFCPOLYLINE((#13,#10));"
    "#40=IFCEDGECURVE(#20,#21,#30,.T.);#41=IFCEDGECURVE(#21,#22,#34,.T.);"
    "#42=IFCEDGECURVE(#23,#22,#33,.T.);#43=IFCEDGECURVE(#23,#20,#35,.T.);"
    "#50=IFCORIENTEDEDGE(*,*,#40,.T.);#51=IFCORIENTEDEDGE(*,*,#41,.T.);"
    "#52=IFCORIENTEDEDGE(*,*,#42,.F.);#53=IFCORIENTEDEDGE(*,*,#43,.T.);"
    "#54=IFCEDGELOOP((#50,#51,#52,#53));";

TEST(BrepCurvedFaceTest, QuarterCylinderFollowsItsSense) {
  struct Case {
    std::string name;
    std::string bound;
    std::string sense;
    bool outward;
  };
  const Case cases[] = {
      {"same sense", "#55=IFCFACEOUTERBOUND(#54,.T.);", ".T.", true},
      {"bound of Orientation .F.", "#55=IFCFACEOUTERBOUND(#54,.F.);", ".T.", true},
      {"opposite sense", "#55=IFCFACEOUTERBOUND(#54,.T.);", ".F.", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MeshedFace face =
        MeshFace(kQuarterCylinder + c.bound + "#60=IFCADVANCEDFACE((#55),#3," + c.sense + ");", 60);
    const ShapeMesh& mesh = face.mesh;
    EXPECT_TRUE(face.problems.empty());
    ASSERT_EQ(mesh.triangleCount, 22u);
    double lo = 1e300, hi = -1e300;
    for (uint32_t v = 0; v < mesh.vertexCount; ++v) {
      const glm::dvec3 p = mesh.Position(v);
      const double angle = std::atan2(p.x, p.y) / kPi * 180.0;
      lo = std::min(lo, angle);
      hi = std::max(hi, angle);
      EXPECT_NEAR(std::hypot(p.x, p.y), 2.0, 1e-12);
      EXPECT_TRUE(std::fabs(p.z) < 1e-12 || std::fabs(p.z - 1.0) < 1e-12);
    }
    EXPECT_NEAR(lo, 0.0, 1e-6);
    EXPECT_NEAR(hi, 90.0, 1e-6);
    for (uint32_t t = 0; t < mesh.triangleCount; ++t) {
      glm::dvec3 radial = mesh.Position(mesh.indexData[3 * t]);
      radial.z = 0.0;
      EXPECT_EQ(glm::dot(FaceNormal(mesh, t), radial) > 0.0, c.outward) << t;
    }
  }
}

// Points #1 to #4 at the corners of the square (0..4, 0..4, 0), their poly loop bound #7 and
// the face #8 on the surface #5 that `surface` defines, with the bounds `bounds`.
std::string SquareFace(const std::string& surface, const std::string& sense = ".T.",
                       const std::string& bounds = "#7") {
  return "#1=IFCCARTESIANPOINT((0.,0.,0.));#2=IFCCARTESIANPOINT((0.,4.,0.));"
         "#3=IFCCARTESIANPOINT((4.,0.,0.));#4=IFCCARTESIANPOINT((4.,4.,0.));"
         "#6=IFCPOLYLOOP((#1,#3,#4,#2));#7=IFCFACEOUTERBOUND(#6,.T.);" +
         surface + "#8=IFCADVANCEDFACE((" + bounds + "),#5," + sense + ");";
}
// The square as a bilinear B-spline surface; S_u x S_v is +z.
const std::string kKnots = ",.UNSPECIFIED.,.F.,.F.,.F.,(2,2),(2,2),(0.,1.),(0.,1.),.UNSPECIFIED.";
const std::string kBilinear = "#5=IFCBSPLINESURFACEWITHKNOTS(1,1,((#1,#2),(#3,#4))" + kKnots + ");";

TEST(BrepCurvedFaceTest, BSplineFaceCoversItsBoundInItsSense) {
  for (const char* sense : {".T.", ".F."}) {
    SCOPED_TRACE(sense);
    const MeshedFace face = MeshFace(SquareFace(kBilinear, sense), 8);
    const ShapeMesh& mesh = face.mesh;
    EXPECT_TRUE(face.problems.empty());
    ASSERT_EQ(mesh.triangleCount, 128u);
    const test_support::MeshReport report = test_support::CheckMesh(mesh);
    EXPECT_NEAR(report.area, 16.0, 16.0 * 0.01);
    EXPECT_NEAR(report.min.z, 0.0, 1e-12);
    EXPECT_NEAR(report.max.z, 0.0, 1e-12);
    const double expectedZ = std::string(sense) == ".T." ? 1.0 : -1.0;
    for (uint32_t t = 0; t < mesh.triangleCount; ++t) {
      EXPECT_NEAR(glm::normalize(FaceNormal(mesh, t)).z, expectedZ, 1e-12) << t;
    }
  }
}

// A B-spline face against its sense goes into the B-rep as it is made and is turned there: each
// triangle is what AddFace makes of its corners reordered, to the bit (signs of zero included).
TEST(BrepCurvedFaceTest, BSplineFaceAgainstItsSenseIsTheFaceTurnedByAddFace) {
  const MeshedFace along = MeshFace(SquareFace(kBilinear, ".T."), 8);
  const MeshedFace against = MeshFace(SquareFace(kBilinear, ".F."), 8);
  ASSERT_GT(along.mesh.triangleCount, 0u);
  geometry::MeshBuffer expected;
  for (uint32_t t = 0; t < along.mesh.triangleCount; ++t) {
    const uint32_t* corner = &along.mesh.indexData[3 * size_t{t}];
    expected.AddFace(along.mesh.Position(corner[0]), along.mesh.Position(corner[2]),
                     along.mesh.Position(corner[1]));
  }
  ASSERT_EQ(against.mesh.vertexData.size(), expected.vertexData.size());
  for (size_t i = 0; i < expected.vertexData.size(); ++i) {
    ASSERT_EQ(std::bit_cast<uint64_t>(against.mesh.vertexData[i]),
              std::bit_cast<uint64_t>(expected.vertexData[i]))
        << i;
  }
  EXPECT_EQ(against.mesh.indexData, expected.indexData);
  EXPECT_EQ(against.mesh.planeIds, expected.planeIds);
}

TEST(BrepCurvedFaceTest, RevolutionAndExtrusionFacesOfIfc) {
  // A profile from radius 2 to 3 at heights 0 to 2 to revolve about z, and a line from (0, 0)
  // to (3, 4) to extrude along z.
  const std::string data =
      "#1=IFCCARTESIANPOINT((2.,0.,0.));#2=IFCCARTESIANPOINT((3.,0.,2.));"
      "#3=IFCPOLYLINE((#1,#2));#4=IFCARBITRARYOPENPROFILEDEF(.CURVE.,$,#3);"
      "#5=IFCCARTESIANPOINT((0.,0.,0.));#6=IFCDIRECTION((0.,0.,1.));"
      "#7=IFCAXIS1PLACEMENT(#5,#6);#8=IFCSURFACEOFREVOLUTION(#4,$,#7);"
      // From +y towards -x: 30 degrees is (-1, 1.73), 80 degrees (-2.95, 0.52) at radius 3.
      "#10=IFCCARTESIANPOINT((-1.,1.7320508075688772,0.));"
      "#11=IFCCARTESIANPOINT((-2.954423259036624,0.5209445330007911,2.));"
      "#12=IFCPOLYLOOP((#10,#11));#13=IFCFACEOUTERBOUND(#12,.T.);"
      "#14=IFCADVANCEDFACE((#13),#8,.T.);"
      "#20=IFCCARTESIANPOINT((0.,0.));#21=IFCCARTESIANPOINT((3.,4.));#22=IFCPOLYLINE((#20,#21));"
      "#24=IFCARBITRARYOPENPROFILEDEF(.CURVE.,$,#22);#25=IFCAXIS2PLACEMENT3D(#5,$,$);"
      "#26=IFCSURFACEOFLINEAREXTRUSION(#24,#25,#6,5.);#23=IFCADVANCEDFACE((#13),#26,.T.);";
  auto model = TestModel::FromData(data);
  LogCapture log(spdlog::level::warn);
  FaceReader faces(model->Reader());
  // Each poly loop point is a group of one, so no edge gives a mean: nothing for the revolution.
  ShapeMesh revolution;
  faces.AddFaceToGeometry(14, revolution);
  EXPECT_EQ(revolution.triangleCount, 0u);
  ShapeMesh extrusion;
  faces.AddFaceToGeometry(23, extrusion);
  ASSERT_EQ(extrusion.triangleCount, 2u);
  EXPECT_NEAR(test_support::CheckMesh(extrusion).area, 5.0 * 5.0, 1e-9);
  EXPECT_TRUE(log.Texts().empty());
}

// Bad surface data costs its own face only: the shell's two quads stay.
TEST(BrepCurvedFaceTest, BadSurfacesLoseOnlyTheirFace) {
  struct Case {
    std::string name;
    std::string lines;  // the face #8 and what it needs, ids below 100
    std::vector<std::string> problems;
  };
  auto bspline = [](const std::string& head, const std::string& tail) {
    return SquareFace("#5=" + head + "((#1,#2),(#3,#4))" + tail);
  };
  // A bound that rises 3 along the axis, for a cylinder through #1.
  const std::string rising =
      "#9=IFCAXIS2PLACEMENT3D(#1,$,$);#10=IFCCARTESIANPOINT((0.,4.,3.));"
      "#11=IFCPOLYLOOP((#1,#3,#10));#12=IFCFACEOUTERBOUND(#11,.T.);";
  const Case cases[] = {
      {"degree above the grid",
       bspline("IFCBSPLINESURFACEWITHKNOTS(3,1,", kKnots + ");"),
       {"Insufficient control point rows: num_u = 2 but UDegree = 3 requires at least 4 rows"}},
      {"negative degree reads as 0",
       bspline("IFCBSPLINESURFACEWITHKNOTS(-1,1,", kKnots + ");"),
       {"Invalid knots_u: size 4 does not match num_u + degree_u + 1 (3)"}},
      {"more multiplicities than knots",
       bspline("IFCBSPLINESURFACEWITHKNOTS(1,1,",
               ",.UNSPECIFIED.,.F.,.F.,.F.,(2,2,9),(2,2),(0.,1.),(0.,1.),.UNSPECIFIED.);"),
       {"Invalid knots_u: 2 knots but 3 multiplicities"}},
      {"a huge multiplicity",
       bspline("IFCBSPLINESURFACEWITHKNOTS(1,1,",
               ",.UNSPECIFIED.,.F.,.F.,.F.,(2,2),(2,2147483647),(0.,1.),(0.,1.),.UNSPECIFIED.);"),
       {"Invalid knots_v: size 2147483649 does not match num_v + degree_v + 1 (4)"}},
      {"decreasing knots",
       bspline("IFCBSPLINESURFACEWITHKNOTS(1,1,",
               ",.UNSPECIFIED.,.F.,.F.,.F.,(1,1,1,1),(2,2),(0.,2.,1.,3.),(0.,1.),.UNSPECIFIED.);"),
       {"knots_u is not monotonic increasing at index 2 (1 < 2)"}},
      {"an overflowing knot",
       bspline("IFCBSPLINESURFACEWITHKNOTS(1,1,",
               ",.UNSPECIFIED.,.F.,.F.,.F.,(2,1,1),(2,2),(0.,1.,1E400),(0.,1.),.UNSPECIFIED.);"),
       {"[GetRealArgument()] value out of range or not finite 5",
        "knots_u is not monotonic increasing at index 3 (0 < 1)"}},
      {"weights of another grid",
       bspline("IFCRATIONALBSPLINESURFACEWITHKNOTS(1,1,", kKnots + ",((1.,1.,1.),(1.,1.,1.)));"),
       {"Weights count mismatch: expected 4, got 6"}},
      {"zero weights",
       bspline("IFCRATIONALBSPLINESURFACEWITHKNOTS(1,1,", kKnots + ",((0.,0.),(0.,0.)));"),
       {}},
      {"no bounds", SquareFace(kBilinear, ".T.", ""), {}},
      {"cylinder of radius 0",
       rising + SquareFace("#5=IFCCYLINDRICALSURFACE(#9,0.);", ".T.", "#12"),
       {}},
      {"cylinder without bounds",
       rising + SquareFace("#5=IFCCYLINDRICALSURFACE(#9,2.);", ".T.", ""),
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto model = TestModel::FromData(BoxShell(100, {0, 0, 0}, {1, 1, 1}) + c.lines +
                                     "#99=IFCCONNECTEDFACESET((#130,#8,#131));");
    LogCapture log(spdlog::level::warn);
    FaceReader faces(model->Reader());
    const ShapeMesh mesh = faces.GetBrep(99);
    EXPECT_EQ(log.Texts(), c.problems);
    EXPECT_EQ(mesh.triangleCount, 4u);
    EXPECT_TRUE(AllFinite(mesh));
  }
}

// Bound points far off their surface still get the nearest parameters found, and a face.
TEST(BrepCurvedFaceTest, BoundPointsOffTheSurfaceGiveTheNearestPatch) {
  const std::string data =
      "#9=IFCCARTESIANPOINT((1.,1.,50.));#10=IFCCARTESIANPOINT((3.,1.,-70.));"
      "#11=IFCCARTESIANPOINT((2.,3.,1000.));#12=IFCPOLYLOOP((#9,#10,#11));"
      "#13=IFCFACEOUTERBOUND(#12,.T.);" +
      SquareFace(kBilinear, ".T.", "#13");
  const MeshedFace face = MeshFace(data, 8);
  const ShapeMesh& mesh = face.mesh;
  EXPECT_TRUE(face.problems.empty());
  EXPECT_EQ(mesh.triangleCount, 64u);
  const test_support::MeshReport report = test_support::CheckMesh(mesh);
  EXPECT_NEAR(report.area, 2.0, 0.1);
  EXPECT_NEAR(report.max.z, 0.0, 1e-12);
}

const std::string kCurvedModel =
    BoxShell(100, {0, 0, 0}, {4, 4, 4}) + kQuarterCylinder +
    "#55=IFCFACEOUTERBOUND(#54,.T.);#60=IFCADVANCEDFACE((#55),#3,.T.);"
    "#61=IFCCARTESIANPOINT((0.,4.,0.));#62=IFCCARTESIANPOINT((4.,0.,0.));"
    "#63=IFCCARTESIANPOINT((4.,4.,0.));"
    "#64=IFCRATIONALBSPLINESURFACEWITHKNOTS(1,1,((#1,#61),(#62,#63)),.UNSPECIFIED.,.F.,.F.,.F.,"
    "(2,2),(2,2),(0.,1.),(0.,1.),.UNSPECIFIED.,((1.,2.),(0.5,1.)));"
    "#65=IFCPOLYLOOP((#1,#62,#63,#61));#66=IFCFACEOUTERBOUND(#65,.T.);"
    "#67=IFCADVANCEDFACE((#66),#64,.F.);"
    "#70=IFCPOLYLINE((#10,#13));#71=IFCARBITRARYOPENPROFILEDEF(.CURVE.,$,#70);"
    "#72=IFCDIRECTION((0.,0.,1.));#73=IFCAXIS1PLACEMENT(#1,#72);"
    "#74=IFCSURFACEOFREVOLUTION(#71,$,#73);#75=IFCADVANCEDFACE((#55),#74,.T.);"
    "#78=IFCCARTESIANPOINT((0.,0.));#79=IFCCARTESIANPOINT((1.,2.));#81=IFCPOLYLINE((#78,#79));"
    "#82=IFCARBITRARYOPENPROFILEDEF(.CURVE.,$,#81);"
    "#76=IFCSURFACEOFLINEAREXTRUSION(#82,#2,#72,3.);#77=IFCFACESURFACE((#55),#76,.T.);"
    "#80=IFCCLOSEDSHELL((#130,#60,#67,#75,#77,#131));";

TEST(BrepCurvedFaceTest, EveryTruncationOfCurvedFacesMeshesSoundly) {
  {
    auto whole = TestModel::FromData(kCurvedModel);
    LogCapture log(spdlog::level::warn);
    FaceReader faces(whole->Reader());
    const ShapeMesh mesh = faces.GetBrep(80);
    // Two quads, the quarter cylinder, the B-spline square, the revolved and extruded profiles.
    EXPECT_EQ(mesh.triangleCount, 4u + 22u + 128u + 22u + 2u);
    EXPECT_TRUE(AllFinite(mesh));
    EXPECT_TRUE(log.Texts().empty()) << log.Texts().front();
  }
  const std::string file = geometry_test::StepFile(kCurvedModel);
  LogCapture log(spdlog::level::off);
  for (size_t length = 0; length <= file.size(); length += 11) {
    SCOPED_TRACE(length);
    // A buffer of its own, so the sanitizer sees any read past the cut.
    auto model = std::make_unique<TestModel>(file.substr(0, length));
    FaceReader faces(model->Reader());
    for (ExpressID id : model->Store().GetIdsOfType(reader::ifc::IFCCLOSEDSHELL)) {
      EXPECT_TRUE(AllFinite(faces.GetBrep(id)));
    }
  }
}

}  // namespace
}  // namespace meshing
