// Shells, faces and face sets through the face reader: closed boxes with and without voids,
// faces on planes and their sense, index lists and the PnIndex, and bad faces and indices.
#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>
#include <limits>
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
using test_support::IsClosedOutwardSolid;
using test_support::LogCapture;

// The tests compare this list whole, so a message too many, one missing or two in another order
// fails them as much as a changed wording does.
std::vector<std::string> Problems(LogCapture& log) { return log.Texts(spdlog::level::warn); }

// Takes the normal from the order of the triangle's corners, not from the stored normals, so the
// tests can hold one against the other. Corners (0,0,0), (1,0,0), (1,1,0) give +z. A triangle
// without area gives NaN, which fails the comparisons made with it.
glm::dvec3 FaceNormal(const geometry::MeshBuffer& mesh, uint32_t t) {
  // The index is widened before the multiplication, so 3 * t cannot wrap in 32 bits.
  const uint32_t* c = &mesh.indexData[3 * size_t{t}];
  return glm::normalize(glm::cross(mesh.Position(c[1]) - mesh.Position(c[0]),
                                   mesh.Position(c[2]) - mesh.Position(c[0])));
}

TEST(BrepFacesTest, BoxShellsComeOutClosedAndOutward) {
  struct Case {
    std::string name;
    bool reversedLoops;
    glm::dmat4 placement;
  };
  // glm multiplies on the right, so a point is first turned by 0.4 radians about the origin and
  // then moved. The motion is rigid: the volume stays 24, while the coordinates grow large enough
  // to show lost precision.
  const glm::dmat4 turned = glm::rotate(
      glm::translate(glm::dmat4(1.0), glm::dvec3(3e5, -7e5, 12.0)), 0.4, glm::dvec3(1, -2, 0.5));
  // The second case reverses twice, once in the loop and once by the .F. of the bound. The two
  // cancel, so it must come out just like the first; a reader that ignores the flag turns the box
  // inside out.
  const Case cases[] = {
      {"as written", false, glm::dmat4(1.0)},
      {"loops reversed under .F. bounds", true, glm::dmat4(1.0)},
      {"moved far and turned", false, turned},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto model = TestModel::FromData(
        BoxShell(100, {0, 0, 0}, {2, 3, 4}, false, c.reversedLoops, c.placement));
    LogCapture log;
    FaceReader faces(model->Reader());
    // With 100 as its first id, BoxShell writes its closed shell as #140 and the faces used
    // further down as #130 and #131. Tests that add lines of their own rely on this numbering and
    // keep clear of it.
    const ShapeMesh mesh = faces.GetBrep(140);
    // Six rectangles of two triangles each; the volume checked next is 2 * 3 * 4 = 24.
    EXPECT_EQ(mesh.triangleCount, 12u);
    EXPECT_TRUE(IsClosedOutwardSolid(mesh, 24.0, 1e-9, 1e-6));
    EXPECT_TRUE(Problems(log).empty());
  }
}

TEST(BrepFacesTest, FacetedBrepWithVoidAppendsTheVoidAsWound) {
  // The void shell is written wound inwards, as a cavity must be to enclose material outside it.
  const std::string data = BoxShell(100, {0, 0, 0}, {4, 4, 4}) +
                           BoxShell(200, {1, 1, 1}, {2, 2, 3}, true) +
                           "#300=IFCFACETEDBREPWITHVOIDS(#140,(#240));#301=IFCFACETEDBREP(#140);";
  // Both breps share the outer shell #140, and one reader meshes them in turn, so the solid would
  // show anything left over from the hollow one.
  auto model = TestModel::FromData(data);
  LogCapture log;
  FaceReader faces(model->Reader());
  // The flag tells the reader that the line also lists void shells.
  const ShapeMesh hollow = faces.MeshFacetedBrep(300, true);
  EXPECT_EQ(hollow.triangleCount, 24u);
  // The void spans (1,1,1) to (2,2,3) and holds 1 * 1 * 2 = 2. Wound inwards it counts as -2 in
  // the signed volume, giving 62; if the reader turned it outwards the sum would be 66.
  EXPECT_TRUE(IsClosedOutwardSolid(hollow, 64.0 - 2.0));
  const ShapeMesh solid = faces.MeshFacetedBrep(301, false);
  EXPECT_TRUE(IsClosedOutwardSolid(solid, 64.0));
  EXPECT_TRUE(Problems(log).empty());
}

// A face on a plane follows the plane's z axis when in the same sense, and turns against it
// otherwise, whichever way its bound runs.
TEST(BrepFacesTest, FacesOnPlanesFollowTheirSense) {
  // Loop #5 runs counter-clockwise seen from +z and loop #6 is the same square the other way
  // round. Plane #11 has its z axis up and plane #14 has it down, so bound, plane and sense can be
  // varied one at a time.
  const std::string base =
      "#1=IFCCARTESIANPOINT((0.,0.,0.));#2=IFCCARTESIANPOINT((1.,0.,0.));"
      "#3=IFCCARTESIANPOINT((1.,1.,0.));#4=IFCCARTESIANPOINT((0.,1.,0.));"
      "#5=IFCPOLYLOOP((#1,#2,#3,#4));#6=IFCPOLYLOOP((#4,#3,#2,#1));"
      "#7=IFCFACEOUTERBOUND(#5,.T.);#8=IFCFACEOUTERBOUND(#6,.T.);"
      "#9=IFCDIRECTION((0.,0.,1.));#10=IFCAXIS2PLACEMENT3D(#1,#9,$);#11=IFCPLANE(#10);"
      "#12=IFCDIRECTION((0.,0.,-1.));#13=IFCAXIS2PLACEMENT3D(#1,#12,$);#14=IFCPLANE(#13);";
  struct Case {
    std::string name;
    std::string face;
    double expectedZ;
  };
  // Bounds #7 and #8 give equal results on plane #11, since there the sense alone decides. The
  // last face has no surface to follow, so the clockwise loop of #8 shows through as -1.
  const Case cases[] = {
      {"advanced face, same sense", "#20=IFCADVANCEDFACE((#7),#11,.T.);", 1.0},
      {"advanced face, opposite sense", "#20=IFCADVANCEDFACE((#7),#11,.F.);", -1.0},
      {"bound against the plane, same sense", "#20=IFCADVANCEDFACE((#8),#11,.T.);", 1.0},
      {"bound against the plane, opposite sense", "#20=IFCADVANCEDFACE((#8),#11,.F.);", -1.0},
      {"face surface on a downward plane", "#20=IFCFACESURFACE((#7),#14,.T.);", -1.0},
      {"plain face keeps its bound's winding", "#20=IFCFACE((#8));", -1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto model = TestModel::FromData(base + c.face);
    LogCapture log;
    FaceReader faces(model->Reader());
    ShapeMesh mesh;
    // The face is appended to the mesh passed in, so each case starts with an empty one and the
    // count below belongs to this face alone.
    faces.AddFaceToGeometry(20, mesh);
    // This has to stop the case: with no triangles the loop below would check nothing and pass.
    ASSERT_EQ(mesh.triangleCount, 2u);
    for (uint32_t t = 0; t < mesh.triangleCount; ++t) {
      // Winding and stored normal are checked separately, because turning a face means changing
      // both; a reader that flips only one of them fails one of these two lines.
      EXPECT_NEAR(FaceNormal(mesh, t).z, c.expectedZ, 1e-12);
      EXPECT_NEAR(mesh.Normal(mesh.indexData[3 * t]).z, c.expectedZ, 1e-12);
    }
    EXPECT_TRUE(Problems(log).empty());
  }
}

// A poly loop carries no edge numbers: its points span the patch's angles and heights.
TEST(BrepFacesTest, FaceOnCurvedSurfaceIsMeshedBesideThePlanarFaces) {
  // The patch is a quarter of the unit cylinder, from (0,1) to (1,0) and 2 high. Read as a flat
  // polygon its loop would face the axis: (1,-1,0) x (0,0,2) = (-2,-2,0). Outward triangles are
  // still expected, so the direction has to come from the surface and its sense. The face stands
  // between two box faces to show that the three are appended in list order.
  auto model =
      TestModel::FromData(BoxShell(100, {0, 0, 0}, {1, 1, 1}) +
                          "#1=IFCCARTESIANPOINT((0.,0.,0.));#2=IFCAXIS2PLACEMENT3D(#1,$,$);"
                          "#3=IFCCYLINDRICALSURFACE(#2,1.);#4=IFCADVANCEDFACE((#10),#3,.T.);"
                          "#5=IFCCONNECTEDFACESET((#130,#4,#131));"
                          "#6=IFCCARTESIANPOINT((0.,1.,0.));#7=IFCCARTESIANPOINT((1.,0.,0.));"
                          "#8=IFCCARTESIANPOINT((1.,0.,2.));#9=IFCCARTESIANPOINT((0.,1.,2.));"
                          "#11=IFCPOLYLOOP((#6,#7,#8,#9));#10=IFCFACEOUTERBOUND(#11,.T.);");
  LogCapture log;
  FaceReader faces(model->Reader());
  const ShapeMesh mesh = faces.GetBrep(5);
  // The two box faces give two triangles each, and the patch gives the other 22.
  EXPECT_EQ(mesh.triangleCount, 4u + 22u);
  EXPECT_TRUE(Problems(log).empty());
  // The cylinder's triangles come between the two quads', facing away from the axis.
  for (uint32_t t = 2; t < 2 + 22 && t < mesh.triangleCount; ++t) {
    // The cylinder's axis is the z axis through the origin, so a corner with its z dropped points
    // straight away from it. A positive dot product with the normal means the triangle faces
    // outward.
    const glm::dvec3 p = mesh.Position(mesh.indexData[3 * t]);
    EXPECT_GT(glm::dot(FaceNormal(mesh, t), glm::dvec3(p.x, p.y, 0.0)), 0.0) << t;
  }
}

// Bad faces cost only themselves: the rest of the shell is kept.
TEST(BrepFacesTest, BadFacesAreSkippedAndTheShellKept) {
  struct Case {
    std::string name;
    std::string lines;  // may define #1 .. #99; the shell #5 lists #130, #4, #131
    // The messages expected, complete and in the order they are logged.
    std::vector<std::string> problems;
  };
  // Each case breaks at a different stage. No bounds or too few points leave nothing to
  // triangulate; four points on one line are enough in number but span no plane; a loop listed
  // directly as a bound is refused by its type first and then leaves the face without a bound; the
  // last two never get as far as the bounds.
  const Case cases[] = {
      {"face without bounds", "#4=IFCFACE(());", {"[TriangulateBounds()] bad bound 4"}},
      {"bound of two points",
       "#1=IFCCARTESIANPOINT((0.,0.,0.));#2=IFCCARTESIANPOINT((1.,0.,0.));"
       "#3=IFCPOLYLOOP((#1,#2));#6=IFCFACEOUTERBOUND(#3,.T.);#4=IFCFACE((#6));",
       {"[TriangulateBounds()] bad bound 4"}},
      {"collinear bound",
       "#1=IFCCARTESIANPOINT((0.,0.,0.));#2=IFCCARTESIANPOINT((1.,0.,0.));"
       "#7=IFCCARTESIANPOINT((2.,0.,0.));#8=IFCCARTESIANPOINT((3.,0.,0.));"
       "#3=IFCPOLYLOOP((#1,#2,#7,#8));#6=IFCFACEOUTERBOUND(#3,.T.);#4=IFCFACE((#6));",
       {"[TriangulateBounds()] No basis found for brep! 4"}},
      {"bound that is a loop",
       "#1=IFCCARTESIANPOINT((0.,0.,0.));#3=IFCPOLYLOOP((#1,#1,#1));#4=IFCFACE((#3));",
       {"[(GetBounds)] unexpected bound type 3", "[TriangulateBounds()] bad bound 4"}},
      {"a shell in place of a face",
       "#4=IFCCLOSEDSHELL((#130));",
       {"[AddFaceToGeometry()] unexpected face type 4"}},
      {"a missing face", "", {"[AddFaceToGeometry()] unexpected face type 4"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto model = TestModel::FromData(BoxShell(100, {0, 0, 0}, {1, 1, 1}) + c.lines +
                                     "#5=IFCCONNECTEDFACESET((#130,#4,#131));");
    LogCapture log;
    FaceReader faces(model->Reader());
    // The bad face is listed between two good ones, so the second good face shows that reading
    // goes on after the failure.
    const ShapeMesh mesh = faces.GetBrep(5);
    std::vector<std::string> problems = Problems(log);
    // A missing line also logs the line store's own lookup error first.
    if (c.lines.empty() && !problems.empty()) problems.erase(problems.begin());
    EXPECT_EQ(problems, c.problems);
    // Triangles and vertices are both counted, because a dropped face could leave vertices behind
    // that no triangle uses.
    EXPECT_EQ(mesh.triangleCount, 4u);
    EXPECT_EQ(mesh.vertexCount, 8u);  // two quads, four vertices each
  }
  // A shell that lists itself, and a face asked for as a shell.
  auto model = TestModel::FromData("#9=IFCCLOSEDSHELL((#9));#10=IFCFACE(());");
  LogCapture log;
  FaceReader faces(model->Reader());
  // The shell's only entry is the shell itself. Entries are read as faces, and a closed shell is
  // no face type, so the reader reports it and stops instead of descending without end.
  EXPECT_EQ(faces.GetBrep(9).triangleCount, 0u);
  EXPECT_EQ(faces.GetBrep(10).triangleCount, 0u);
  // One message for each call, in the order of the calls: the first refuses the entry inside the
  // shell, the second the line that was asked for.
  EXPECT_EQ(Problems(log), (std::vector<std::string>{"[AddFaceToGeometry()] unexpected face type 9",
                                                     "[GetBrep()] unexpected shell type 10"}));
}

// ---- Index lists ----

struct IndexCase {
  std::string name;
  // The index list as it stands in the line, outer parentheses included.
  std::string list;
  // The expected indices in one flat run, three to a triangle and still counted from 1 as in the
  // file.
  std::vector<uint32_t> triples;
  // Whether exactly one problem is logged; the cases marked true each hold one bad entry in the
  // outer list.
  bool reported;
};

// Two kinds of fault are kept apart. An inner list without exactly three entries is dropped and
// reported, while an entry that is no usable index silently becomes 0 and keeps its place. Since
// indices count from 1, that 0 can be refused later by whoever looks up the points.
TEST(BrepIndexTest, InnerListsAreReadToTheirEndAndTakenWithThreeEntries) {
  // With ((1,2,3,4),(1,3,4)) a reader that simply took numbers in threes would give 1,2,3 and then
  // 4,1,3; the expected result is 1,3,4 alone. At the upper end 4294967295 is the largest value of
  // 32 bits and is kept, while one more reads as 0.
  const IndexCase cases[] = {
      {"two triangles", "((1,2,3),(1,3,4))", {1, 2, 3, 1, 3, 4}, false},
      {"empty", "()", {}, false},
      {"four entries do not shift the next list", "((1,2,3,4),(1,3,4))", {1, 3, 4}, true},
      {"two entries", "((1,2),(2,3,4))", {2, 3, 4}, true},
      {"empty inner list", "((),(2,3,4))", {2, 3, 4}, true},
      {"a real reads as 0", "((1,2.5,3),(1,3,4))", {1, 0, 3, 1, 3, 4}, false},
      {"a nested list is one entry", "((1,(2,7),3),(1,3,4))", {1, 0, 3, 1, 3, 4}, false},
      {"a typed value is one entry", "((1,IFCINTEGER(2),3))", {1, 0, 3}, false},
      {"negative", "((1,2,-3))", {1, 2, 0}, false},
      {"beyond 32 bits", "((1,2,4294967296))", {1, 2, 0}, false},
      {"beyond 64 bits", "((1,2,99999999999999999999999))", {1, 2, 0}, false},
      {"largest index", "((1,2,4294967295))", {1, 2, 4294967295u}, false},
      {"unset entry between lists", "((1,2,3),$,(2,3,4))", {1, 2, 3, 2, 3, 4}, true},
  };
  for (const IndexCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto model = TestModel::FromData("#1=IFCTRIANGULATEDFACESET(#2,$,.T.," + c.list + ",$);");
    ASSERT_TRUE(model->Tokenized());
    LogCapture log;
    // Arguments count from 0, so 3 is the index list, after the coordinates, the normals and the
    // closed flag. The reader starts wherever the cursor stands, so this call has to come first.
    model->Store().SeekLineArgument(1, 3);
    EXPECT_EQ(ReadIndexTriples(model->Store(), 1), c.triples);
    const std::vector<std::string> problems = Problems(log);
    // An empty outer list is not a problem, and neither is an entry read as 0.
    EXPECT_EQ(problems.size(), c.reported ? 1u : 0u);
    if (c.reported && !problems.empty()) {
      // Only the prefix is compared, so the wording after it may change freely.
      EXPECT_NE(problems[0].find("[ReadIndexTriples()]"), std::string::npos) << problems[0];
    }
    // The cursor stands after the list: the next argument reads as written.
    EXPECT_EQ(model->Store().ReadTokenKind(), reader::TokenKind::EMPTY);
  }
}

// An unset list gives an empty result like "()" does, but here a message is expected, so the two
// can be told apart in the log.
TEST(BrepIndexTest, NoListAtTheCursorIsReported) {
  auto model = TestModel::FromData("#1=IFCTRIANGULATEDFACESET(#2,$,.T.,$,$);");
  LogCapture log;
  model->Store().SeekLineArgument(1, 3);
  EXPECT_TRUE(ReadIndexTriples(model->Store(), 1).empty());
  EXPECT_EQ(Problems(log),
            std::vector<std::string>{"[ReadIndexTriples()] expected a list of index lists 1"});
}

// ---- Triangulated face sets ----

// Six points: a unit square at z = 0 (#1 to #4 in the list) and two points far away.
const std::string kPointList =
    "#2=IFCCARTESIANPOINTLIST3D(((9.,9.,9.),(8.,8.,8.),(0.,0.,0.),(1.,0.,0.),(1.,1.,0.),"
    "(0.,1.,0.)),$);";

TEST(BrepFaceSetTest, TriangulatedFaceSetIndexCases) {
  struct Case {
    std::string name;
    // In order: the normals, the closed flag, the index list, and a last argument that may hold
    // either a PnIndex or an index of normals.
    std::string rest;  // the arguments after Coordinates
    // False when the whole set is refused and no mesh is returned.
    bool meshed;
    double area;  // of the square's part covered
  };
  // Entries 3 to 6 of the point list are the square's corners. PnIndex (3,4,5,6) turns triangle
  // (1,2,3) into points 3,4,5 and (1,3,4) into 3,5,6, covering the square. The flat list
  // (1,1,1,2,2,2) must not be taken for a PnIndex: it would turn (3,4,5) into 1,2,2 and the area
  // would be 0. An index out of range refuses the whole set, but a list of four entries costs only
  // its own triangle, leaving half the square.
  const Case cases[] = {
      {"plain indices", "$,.T.,((3,4,5),(3,5,6)),$", true, 1.0},
      {"an index past the points", "$,.T.,((3,4,5),(3,5,7)),$", false, 0},
      {"a zero index", "$,.T.,((3,4,5),(0,5,6)),$", false, 0},
      {"a real index", "$,.T.,((3,4,5),(3.,5,6)),$", false, 0},
      {"PnIndex applied", "$,.T.,((1,2,3),(1,3,4)),(3,4,5,6)", true, 1.0},
      {"PnIndex past the points", "$,.T.,((1,2,3),(1,3,4)),(3,4,5,7)", false, 0},
      {"index past the PnIndex", "$,.T.,((1,2,3),(1,3,5)),(3,4,5,6)", false, 0},
      {"IFC4 NormalIndex not applied", "((0.,0.,1.)),.T.,((3,4,5),(3,5,6)),((1,1,1),(1,1,1))", true,
       1.0},
      {"NormalIndex written flat beside normals",
       "((0.,0.,1.),(0.,0.,1.)),.T.,((3,4,5),(3,5,6)),(1,1,1,2,2,2)", true, 1.0},
      {"PnIndex with as many normals",
       "((0.,0.,1.),(0.,0.,1.),(0.,0.,1.),(0.,0.,1.)),.T.,((1,2,3),(1,3,4)),(3,4,5,6)", true, 1.0},
      {"one malformed triangle left out", "$,.T.,((3,4,5),(3,5,6,1)),$", true, 0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto model = TestModel::FromData(kPointList + "#1=IFCTRIANGULATEDFACESET(#2," + c.rest + ");");
    LogCapture log;
    FaceReader faces(model->Reader());
    const std::optional<ShapeMesh> mesh = faces.MeshTriangulatedFaceSet(1);
    ASSERT_EQ(mesh.has_value(), c.meshed);
    if (!c.meshed) {
      // The message must be there, so a refused set does not vanish without a word.
      EXPECT_TRUE(log.Contains("[GetMesh()] Invalid triangulated face index in 1"));
      continue;
    }
    const test_support::MeshReport report = test_support::CheckMesh(*mesh);
    EXPECT_NEAR(report.area, c.area, 1e-12);
    // Triangles share no vertices, each having three of its own, so 3 * t stays within the
    // vertices for each t of the loop below.
    EXPECT_EQ(mesh->vertexCount, 3 * mesh->triangleCount);
    EXPECT_EQ(report.normalsAgainstWinding, 0u);
    EXPECT_LE(report.max.x, 1.0);  // never the far points
    for (uint32_t t = 0; t < mesh->triangleCount; ++t) {
      EXPECT_EQ(mesh->Normal(3 * t), glm::dvec3(0, 0, 1));
    }
  }
}

TEST(BrepFaceSetTest, TriangulatedCubeIsClosedAndOutward) {
  // The triangles are wound to face outward. The first one, (1,3,2) on the bottom, gives (2,2,0) x
  // (2,0,0) = (0,0,-4), which points down and out of the cube.
  auto model = TestModel::FromData(
      "#2=IFCCARTESIANPOINTLIST3D(((0.,0.,0.),(2.,0.,0.),(2.,2.,0.),(0.,2.,0.),(0.,0.,2.),"
      "(2.,0.,2.),(2.,2.,2.),(0.,2.,2.)),$);"
      "#1=IFCTRIANGULATEDFACESET(#2,$,.T.,((1,3,2),(1,4,3),(5,6,7),(5,7,8),(1,2,6),(1,6,5),"
      "(2,3,7),(2,7,6),(3,4,8),(3,8,7),(4,1,5),(4,5,8)),$);");
  FaceReader faces(model->Reader());
  const std::optional<ShapeMesh> mesh = faces.MeshTriangulatedFaceSet(1);
  ASSERT_TRUE(mesh);
  EXPECT_TRUE(IsClosedOutwardSolid(*mesh, 8.0));
}

// ---- Polygonal face sets ----

const std::string kFrame =
    "#2=IFCCARTESIANPOINTLIST3D(((0.,0.,0.),(4.,0.,0.),(4.,4.,0.),(0.,4.,0.),(1.,1.,0.),"
    "(1.,2.,0.),(2.,2.,0.),(2.,1.,0.)),$);";

// The outline is a 4 by 4 square and the inner list a unit square inside it, running the other way
// round.
TEST(BrepFaceSetTest, PolygonalFaceWithVoidsReadsOneLoopPerList) {
  auto model =
      TestModel::FromData(kFrame + "#3=IFCINDEXEDPOLYGONALFACEWITHVOIDS((1,2,3,4),((5,6,7,8)));");
  LogCapture log;
  FaceReader faces(model->Reader());
  std::vector<geometry::BoundLoop> loops;
  const std::vector<glm::dvec3> points = model->Reader().ReadIfcCartesianPointList3D(2);
  // With a default slot the file's indices go straight to the point list, less one: index 5 gives
  // points[4].
  faces.ReadIndexedPolygonalFace(3, loops, points, PointIndexSlot{});
  ASSERT_EQ(loops.size(), 2u);
  // The hole gets the same kind and orientation as the outline, so neither field tells the two
  // apart. Only the order does, with the outline first.
  for (const geometry::BoundLoop& loop : loops) {
    EXPECT_EQ(loop.kind, geometry::OuterBound);
    EXPECT_FALSE(loop.orientation);
  }
  EXPECT_EQ(loops[0].loop.points,
            (std::vector<glm::dvec3>{points[0], points[1], points[2], points[3]}));
  EXPECT_EQ(loops[1].loop.points,
            (std::vector<glm::dvec3>{points[4], points[5], points[6], points[7]}));
  EXPECT_TRUE(Problems(log).empty());
}

TEST(BrepFaceSetTest, PolygonalFaceSetCases) {
  struct Case {
    std::string name;
    // Everything up to the last semicolon is written as lines, and what follows it goes into the
    // face set's own line.
    std::string faces;  // lines #3 and up, the set's Faces and PnIndex
    double area;
    std::vector<std::string> problems;
  };
  // The hole takes 1 from 16. PnIndex (5,8,7) picks the corners (1,1), (2,1), (2,2), half a unit
  // square, where unmapped indices would give 8. A bad index here loses one point without a
  // message, unlike in a triangulated set: (1,2,9,3) becomes the triangle 1,2,3 with area 8. When
  // too few points remain, the message names the set #1 and not the face.
  const Case cases[] = {
      {"square with a hole",
       "#3=IFCINDEXEDPOLYGONALFACEWITHVOIDS((1,2,3,4),((5,6,7,8)));(#3),$",
       15.0,
       {}},
      {"PnIndex applied", "#3=IFCINDEXEDPOLYGONALFACE((1,2,3));(#3),(5,8,7)", 0.5, {}},
      {"an index past the points loses that point",
       "#3=IFCINDEXEDPOLYGONALFACE((1,2,9,3));(#3),$",
       8.0,
       {}},
      {"a zero index loses that point", "#3=IFCINDEXEDPOLYGONALFACE((1,0,2,3));(#3),$", 8.0, {}},
      {"too few points left",
       "#3=IFCINDEXEDPOLYGONALFACE((1,9,3));(#3),$",
       0.0,
       {"[TriangulateBounds()] bad bound 1"}},
      {"a face of another type",
       "#3=IFCINDEXEDPOLYGONALFACE((1,2,3));#4=IFCFACE(());(#4,#3),$",
       8.0,
       {"[ReadIndexedPolygonalFace()] unexpected indexedface type 4",
        "[TriangulateBounds()] bad bound 1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // For "#3=...;(#3),$" this gives the line "#3=...;" and the arguments "(#3),$". The arguments
    // themselves must therefore hold no semicolon.
    const size_t split = c.faces.rfind(';');
    auto model =
        TestModel::FromData(kFrame + c.faces.substr(0, split + 1) +
                            "#1=IFCPOLYGONALFACESET(#2,.T.," + c.faces.substr(split + 1) + ");");
    LogCapture log;
    FaceReader faces(model->Reader());
    const ShapeMesh mesh = faces.MeshPolygonalFaceSet(1);
    const test_support::MeshReport report = test_support::CheckMesh(mesh);
    EXPECT_NEAR(report.area, c.area, 1e-12);
    EXPECT_EQ(report.normalsAgainstWinding, 0u);
    EXPECT_EQ(Problems(log), c.problems);
    // An area of 0 alone would not show vertices left behind by the failed face.
    if (c.area == 0.0) {
      EXPECT_EQ(mesh.vertexCount, 0u);
    }
  }
}

}  // namespace
}  // namespace meshing
