// Shape mesh operations: bounds, volume, flips, centring with parts and frame, merging and
// transformation with mirrored and singular matrices.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "geometry.h"
#include "mesh_check.h"

namespace geometry {
namespace {

using test_support::CheckMesh;
using test_support::IsClosedOutwardSolid;

// An axis-aligned box wound counter-clockwise from outside, every triangle with its own
// vertices and face normal.
void AddBox(MeshBuffer& mesh, const glm::dvec3& lo, const glm::dvec3& hi) {
  // Corners 0 to 3 go round the low z face and 4 to 7 lie directly above them, so corner i + 4
  // sits over corner i.
  const glm::dvec3 c[8] = {{lo.x, lo.y, lo.z}, {hi.x, lo.y, lo.z}, {hi.x, hi.y, lo.z},
                           {lo.x, hi.y, lo.z}, {lo.x, lo.y, hi.z}, {hi.x, lo.y, hi.z},
                           {hi.x, hi.y, hi.z}, {lo.x, hi.y, hi.z}};
  // In order: low z, high z, low y, high x, high y, low x. The low z face runs 0, 3, 2, 1, against
  // the corner numbering, so that its normal points down and out of the box.
  const int quads[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4},
                           {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}};
  for (const auto& q : quads) {
    // Both triangles share the diagonal from q[0] to q[2] and keep the quad's winding. A box
    // therefore adds 12 triangles and, with no sharing, 36 vertices.
    mesh.AddFace(c[q[0]], c[q[1]], c[q[2]]);
    mesh.AddFace(c[q[0]], c[q[2]], c[q[3]]);
  }
}

ShapeMesh Box(const glm::dvec3& lo, const glm::dvec3& hi) {
  ShapeMesh mesh = InitShapeMesh();
  AddBox(mesh, lo, hi);
  return mesh;
}

// An octahedron with one shared smooth normal per vertex (its position direction).
ShapeMesh SmoothOctahedron() {
  ShapeMesh mesh;
  const glm::dvec3 p[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  // Each position is one unit from the origin, so it can serve as its own normal without scaling.
  for (const glm::dvec3& v : p) mesh.AddPoint(v, v);
  // The first four faces meet at the +z tip and the last four at the -z tip. Each spans a
  // tetrahedron of volume 1/6 with the origin, which gives the 4/3 expected by later tests.
  const uint32_t faces[8][3] = {{0, 2, 4}, {2, 1, 4}, {1, 3, 4}, {3, 0, 4},
                                {2, 0, 5}, {1, 2, 5}, {3, 1, 5}, {0, 3, 5}};
  for (const auto& f : faces) mesh.AddIndexedFace(f[0], f[1], f[2]);
  return mesh;
}

TEST(ShapeMeshTest, InitShapeMeshHasTheDefaults) {
  const ShapeMesh mesh = InitShapeMesh();
  EXPECT_EQ(mesh.vertexCount, 0u);
  // The three axes are stored as points at the tips, not as directions. They look like unit
  // vectors here because the origin is zero; moving the frame moves the tips too.
  EXPECT_EQ(mesh.halfSpaceX, glm::dvec3(1, 0, 0));
  EXPECT_EQ(mesh.halfSpaceY, glm::dvec3(0, 1, 0));
  EXPECT_EQ(mesh.halfSpaceZ, glm::dvec3(0, 0, 1));
  EXPECT_EQ(mesh.halfSpaceOrigin, glm::dvec3(0, 0, 0));
  EXPECT_FALSE(mesh.isHalfSpace || mesh.isCentred || mesh.planesBuilt);
}

TEST(ShapeMeshTest, BoundingBox) {
  MeshBuffer mesh;
  // With no vertices there are no bounds to take, and the box must come out as zeros instead of
  // leftover extreme values.
  EXPECT_EQ(GetBoundingBox(mesh).centre, glm::dvec3(0.0));
  EXPECT_EQ(GetBoundingBox(mesh).size, glm::dvec3(0.0));
  mesh.AddPoint({0, 0, 0}, {0, 0, 1});
  mesh.AddPoint({2, 4, 6}, {0, 0, 1});
  EXPECT_EQ(GetBoundingBox(mesh).centre, glm::dvec3(1, 2, 3));
  EXPECT_EQ(GetBoundingBox(mesh).size, glm::dvec3(2, 4, 6));
  // Non-finite coordinates are skipped instead of spreading into the box.
  mesh.AddPoint(
      {std::numeric_limits<double>::quiet_NaN(), 1, -std::numeric_limits<double>::infinity()},
      {0, 0, 1});
  // The added y of 1 already lies between 0 and 4, so the box could change through the NaN or the
  // infinity alone.
  EXPECT_EQ(GetBoundingBox(mesh).centre, glm::dvec3(1, 2, 3));
  EXPECT_EQ(GetBoundingBox(mesh).size, glm::dvec3(2, 4, 6));
}

TEST(ShapeMeshTest, SignedVolumeAndFlip) {
  ShapeMesh cube = Box({0, 0, 0}, {1, 1, 1});
  EXPECT_DOUBLE_EQ(SignedVolume(cube, glm::dmat4(1.0)), 1.0);
  glm::dmat4 scale(1.0);
  // Doubling x gives a determinant of 2, so the volume goes from 1 to 2. The shift must cancel out
  // because the cube is closed; the tolerance covers rounding from the larger coordinates.
  scale[0][0] = 2.0;
  scale[3] = glm::dvec4(10, 20, 30, 1);
  EXPECT_NEAR(SignedVolume(cube, scale), 2.0, 1e-9);
  const std::vector<double> normals = cube.vertexData;
  // The sign of the volume has to change through the index order alone, since the vertex data must
  // compare equal afterwards.
  FlipFaces(cube);
  EXPECT_DOUBLE_EQ(SignedVolume(cube, glm::dmat4(1.0)), -1.0);
  EXPECT_EQ(cube.vertexData, normals);
  EXPECT_EQ(SignedVolume(MeshBuffer{}, glm::dmat4(1.0)), 0.0);
}

TEST(ShapeMeshTest, CenterOnBoundsMovesEverythingOnce) {
  ShapeMesh mesh = Box({10, 10, 10}, {12, 12, 12});
  mesh.isHalfSpace = true;
  // This part fills one corner of the box. It must move by the whole mesh's offset, not be centred
  // on its own bounds: its centre goes from 10.5 to 10.5 - 11 = -0.5.
  AddPart(mesh, Box({10, 10, 10}, {11, 11, 11}));
  SampledCurve directrix;
  directrix.points = {{10, 10, 10}, {12, 12, 12}};
  mesh.sweptCurves.push_back(directrix);
  ProfileOutline disk;
  disk.outerCurve.points = {{11, 11, 11}};
  disk.holeCurves.push_back(directrix);
  mesh.sweptProfiles.push_back(disk);

  // The returned matrix leads from the centred position back to the old one, so it translates by
  // +11 although the vertices moved by -11.
  const glm::dmat4 back = CenterOnBounds(mesh);
  glm::dmat4 expected(1.0);
  expected[3] = glm::dvec4(11, 11, 11, 1);
  EXPECT_EQ(back, expected);
  EXPECT_EQ(GetBoundingBox(mesh).centre, glm::dvec3(0.0));
  EXPECT_EQ(GetBoundingBox(mesh).size, glm::dvec3(2.0));
  EXPECT_EQ(mesh.centreOffset, glm::dvec3(11.0));
  EXPECT_TRUE(mesh.isCentred);
  EXPECT_EQ(GetBoundingBox(mesh.parts[0]).centre, glm::dvec3(-0.5));
  // Origin and tips take the same shift: (0, 0, 1) becomes (-11, -11, -10), still one unit in z
  // from the origin at -11.
  EXPECT_EQ(mesh.halfSpaceOrigin, glm::dvec3(-11.0));
  EXPECT_EQ(mesh.halfSpaceZ, glm::dvec3(-11, -11, -10));
  EXPECT_EQ(mesh.sweptCurves[0].points[1], glm::dvec3(1.0));
  EXPECT_EQ(mesh.sweptProfiles[0].outerCurve.points[0], glm::dvec3(0.0));
  EXPECT_EQ(mesh.sweptProfiles[0].holeCurves[0].points[0], glm::dvec3(-1.0));

  const std::vector<double> centred = mesh.vertexData;
  // A second call must return the same way back and move nothing. The box is now centred on zero,
  // so an offset worked out afresh would give the identity; the earlier one has to be remembered.
  EXPECT_EQ(CenterOnBounds(mesh), expected);
  EXPECT_EQ(mesh.vertexData, centred);
}

TEST(ShapeMeshTest, CentredMeshWithPartsTransformsToTheSamePlace) {
  // The mesh's own triangles and its parts differ, and TransformShapeMesh draws from the parts:
  // placing a centred mesh with placement * back must land the parts where they were.
  ShapeMesh mesh = Box({10, 0, 0}, {14, 2, 2});
  AddPart(mesh, Box({10, 0, 0}, {12, 2, 2}));
  AddPart(mesh, Box({12, 0, 0}, {14, 2, 2}));
  // Set before the copy is centred, so that the frame origin is shifted along with the vertices.
  mesh.isHalfSpace = true;
  mesh.halfSpaceOrigin = {10, 0, 0};
  glm::dmat4 placement(1.0);
  placement[3] = glm::dvec4(100, 0, 5, 1);
  const std::vector<ShapeMesh> direct = TransformShapeMesh(mesh, placement, false);
  ShapeMesh centred = mesh;
  const glm::dmat4 back = CenterOnBounds(centred);
  // The right-hand matrix acts first: back undoes the centring, then placement applies. Corner
  // (10, 0, 0) is centred to (-2, -1, -1), returns to (10, 0, 0) and lands at (110, 0, 5), as on
  // the direct path.
  const std::vector<ShapeMesh> viaCentre = TransformShapeMesh(centred, placement * back, false);
  ASSERT_EQ(direct.size(), 2u);
  ASSERT_EQ(viaCentre.size(), 2u);
  for (size_t m = 0; m < 2; ++m) {
    ASSERT_EQ(direct[m].vertexCount, viaCentre[m].vertexCount);
    for (uint32_t v = 0; v < direct[m].vertexCount; ++v) {
      EXPECT_NEAR(glm::distance(direct[m].Position(v), viaCentre[m].Position(v)), 0.0, 1e-12);
    }
    EXPECT_NEAR(glm::distance(direct[m].halfSpaceOrigin, viaCentre[m].halfSpaceOrigin), 0.0, 1e-12);
  }
}

TEST(ShapeMeshTest, AddGeometryScalesInTheFrameAndKeepsAnUnscaledPart) {
  const MeshBuffer other = Box({1, 1, 1}, {2, 3, 4});
  // A frame that is no valid basis, being zero except for one odd column. With all three scales at
  // 1 neither it nor the origin (5, 5, 5) may influence the result, so positions are compared
  // exactly.
  glm::dmat4 oddFrame(0.0);
  oddFrame[0] = glm::dvec4(0, 1, 0, 7);
  {
    ShapeMesh mesh;
    AddGeometry(mesh, other, oddFrame, 1.0, 1.0, 1.0, {5, 5, 5});
    EXPECT_EQ(mesh.triangleCount, other.triangleCount);
    for (uint32_t v = 0; v < mesh.vertexCount; ++v) EXPECT_EQ(mesh.Position(v), other.Position(v));
    ASSERT_EQ(mesh.parts.size(), 1u);
    EXPECT_EQ(mesh.parts[0].vertexData, other.vertexData);
  }
  {
    ShapeMesh mesh;
    AddGeometry(mesh, other, glm::dmat4(1.0), 2.0, 1.0, 1.0, {0, 0, 0});
    for (uint32_t v = 0; v < mesh.vertexCount; ++v) {
      const glm::dvec3 p = other.Position(v);
      EXPECT_EQ(mesh.Position(v), glm::dvec3(2 * p.x, p.y, p.z));
    }
    // The source box measures 1 by 2 by 3. Doubling x raises the merged volume from 6 to 12, while
    // the part recorded beside it keeps the unscaled 6.
    EXPECT_TRUE(IsClosedOutwardSolid(mesh, 12.0));
    ASSERT_EQ(mesh.parts.size(), 1u);
    EXPECT_TRUE(IsClosedOutwardSolid(mesh.parts[0], 6.0));
  }
  {
    // A rotated frame scales along its own axes about the origin given.
    const double h = std::sqrt(0.5);
    // The first two columns are the x and y axes turned by 45 degrees about z.
    glm::dmat4 frame(1.0);
    frame[0] = glm::dvec4(h, h, 0, 0);
    frame[1] = glm::dvec4(-h, h, 0, 0);
    ShapeMesh mesh;
    // Stretching by 3 along the cube's diagonal triples its volume. The origin given is the cube's
    // own centre, so the centre stays at 0.5; scaling about another point would shift it.
    AddGeometry(mesh, Box({0, 0, 0}, {1, 1, 1}), frame, 3.0, 1.0, 1.0, {0.5, 0.5, 0.5});
    EXPECT_TRUE(IsClosedOutwardSolid(mesh, 3.0, 1e-9));
    EXPECT_NEAR(GetBoundingBox(mesh).centre.x, 0.5, 1e-12);
  }
}

TEST(ShapeMeshTest, AddMeshFacesRebuildsTriangles) {
  MeshBuffer other = SmoothOctahedron();
  other.AddIndexedFace(0, 0, 1);  // degenerate: dropped
  MeshBuffer mesh;
  AddMeshFaces(mesh, other);
  // Of the nine faces eight survive, and each gets three vertices of its own, so 8 * 3 = 24
  // replace the six shared ones.
  EXPECT_EQ(mesh.triangleCount, 8u);
  EXPECT_EQ(mesh.vertexCount, 24u);
  EXPECT_EQ(CheckMesh(mesh).normalsAgainstWinding, 0u);
  EXPECT_TRUE(IsClosedOutwardSolid(mesh, 4.0 / 3.0));
}

TEST(ShapeMeshTest, TransformShapeMeshSources) {
  ShapeMesh mesh = Box({0, 0, 0}, {1, 1, 1});
  // A mesh without parts is its own source and gives one result.
  EXPECT_EQ(TransformShapeMesh(mesh, glm::dmat4(1.0), false).size(), 1u);
  AddPart(mesh, Box({5, 5, 5}, {6, 6, 6}));
  AddPart(mesh, InitShapeMesh());  // no triangles: yields nothing
  AddPart(mesh, Box({7, 7, 7}, {9, 9, 9}));
  const std::vector<ShapeMesh> placed = TransformShapeMesh(mesh, glm::dmat4(1.0), false);
  // Once parts exist, the mesh's own unit cube is no longer drawn. Three parts go in, the empty
  // one drops out, and the others keep their order, with centres at 5.5 and 8.
  ASSERT_EQ(placed.size(), 2u);
  EXPECT_EQ(GetBoundingBox(placed[0]).centre, glm::dvec3(5.5));
  EXPECT_EQ(GetBoundingBox(placed[1]).centre, glm::dvec3(8.0));
  for (const ShapeMesh& m : placed) EXPECT_TRUE(m.parts.empty());
  EXPECT_TRUE(TransformShapeMesh(InitShapeMesh(), glm::dmat4(1.0), false).empty());
}

TEST(ShapeMeshTest, MirroredTransformStaysOutward) {
  // Maps x to 3 - x. The determinant is -1, which keeps the size but reverses the winding seen
  // from outside.
  glm::dmat4 mirror(1.0);
  mirror[0][0] = -1.0;
  mirror[3] = glm::dvec4(3, 0, 0, 1);
  // The two sources cover vertices owned by one triangle and vertices shared between several.
  for (const ShapeMesh& source : {Box({0, 0, 0}, {1, 2, 3}), SmoothOctahedron()}) {
    const double volume = SignedVolume(source, glm::dmat4(1.0));
    const std::vector<ShapeMesh> flipped = TransformShapeMesh(source, mirror, true);
    ASSERT_EQ(flipped.size(), 1u);
    EXPECT_TRUE(IsClosedOutwardSolid(flipped[0], volume));
    // Without the flag the mirrored solid is inside-out.
    EXPECT_LT(SignedVolume(TransformShapeMesh(source, mirror, false)[0], glm::dmat4(1.0)), 0.0);
  }
}

TEST(ShapeMeshTest, SharedTriangleNormalsFollowTheInverseTranspose) {
  glm::dmat4 shear(1.0);
  shear[2][0] = 1.0;  // x' = x + z
  // Matrices are indexed by column, then row, so with the shear above and the shift below this
  // gives x' = 4x + z + 1, y' = y + 2 and z' = z + 3.
  shear[0][0] = 4.0;
  shear[3] = glm::dvec4(1, 2, 3, 1);
  // Under a shear or uneven scale, a normal multiplied by the matrix itself would no longer stand
  // upright on its surface. The inverse transpose keeps it perpendicular, and cutting down to 3x3
  // drops the shift.
  const glm::dmat3 normalMatrix = glm::transpose(glm::inverse(glm::dmat3(shear)));
  // A triangle whose three vertices carry one normal that is not its face normal: the normal
  // is mapped, not recomputed.
  ShapeMesh tilted;
  // The triangle's face normal points along (0, -0.5, 1). The stored one leans to positive x and
  // y, so a recomputed normal could not pass for a mapped one.
  const glm::dvec3 stored = glm::normalize(glm::dvec3(0.2, 0.1, 1.0));
  tilted.AddPoint({0, 0, 0}, stored);
  tilted.AddPoint({1, 0, 0}, stored);
  tilted.AddPoint({0, 1, 0.5}, stored);
  tilted.AddIndexedFace(0, 1, 2);
  std::vector<ShapeMesh> placed = TransformShapeMesh(tilted, shear, false);
  ASSERT_EQ(placed.size(), 1u);
  const glm::dvec3 expected = glm::normalize(normalMatrix * stored);
  for (uint32_t v = 0; v < 3; ++v) {
    EXPECT_NEAR(glm::distance(placed[0].Normal(v), expected), 0.0, 1e-12);
  }
  // Vertices with differing normals get the face normal of the placed triangle.
  placed = TransformShapeMesh(SmoothOctahedron(), shear, false);
  ASSERT_EQ(placed.size(), 1u);
  const ShapeMesh& mesh = placed[0];
  for (uint32_t t = 0; t < mesh.triangleCount; ++t) {
    // Three indices belong to each triangle; widening t first keeps the product out of 32-bit
    // arithmetic.
    const uint32_t* c = &mesh.indexData[3 * size_t{t}];
    const glm::dvec3 face = glm::normalize(glm::cross(mesh.Position(c[1]) - mesh.Position(c[0]),
                                                      mesh.Position(c[2]) - mesh.Position(c[0])));
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(glm::distance(mesh.Normal(c[k]), face), 0.0, 1e-12);
  }
  // The linear part has determinant 4, as the shear adds no volume, so 4/3 grows to 16/3.
  EXPECT_TRUE(IsClosedOutwardSolid(mesh, 4.0 * 4.0 / 3.0));
}

TEST(ShapeMeshTest, SingularMatricesFallBackToFaceNormals) {
  struct Case {
    std::string name;
    glm::dvec3 scale;
  };
  // The second case has a tiny but non-zero determinant: its inverse exists, yet holds 1e14 on z.
  // The others have no inverse at all.
  const std::vector<Case> cases{
      {"flattened_z", {1, 1, 0}},
      {"nearly_flat_z", {1, 1, 1e-14}},
      {"two_axes_gone", {1, 0, 0}},
      {"zero", {0, 0, 0}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    glm::dmat4 matrix(1.0);
    for (int a = 0; a < 3; ++a) matrix[a][a] = test.scale[a];
    for (const ShapeMesh& source : {SmoothOctahedron(), Box({0, 0, 0}, {2, 2, 2})}) {
      // The number of results is left open, because these matrices can flatten triangles to no
      // area. Whatever does come back must have finite values and normals that agree with the
      // winding.
      for (const ShapeMesh& mesh : TransformShapeMesh(source, matrix, false)) {
        const test_support::MeshReport report = CheckMesh(mesh);
        EXPECT_EQ(report.nonFiniteValues, 0u);
        EXPECT_EQ(report.normalsAgainstWinding, 0u);
      }
    }
  }
  // Non-finite stored normals are never carried over either.
  ShapeMesh broken = SmoothOctahedron();
  for (uint32_t v = 0; v < broken.vertexCount; ++v) {
    // Positions stay intact, so usable normals can still be worked out from the triangles even
    // under the identity matrix.
    broken.SetNormal(v, glm::dvec3(std::numeric_limits<double>::quiet_NaN()));
  }
  const std::vector<ShapeMesh> placed = TransformShapeMesh(broken, glm::dmat4(1.0), false);
  ASSERT_EQ(placed.size(), 1u);
  EXPECT_EQ(CheckMesh(placed[0]).nonFiniteValues, 0u);
}

TEST(ShapeMeshTest, HalfSpaceFrameMovesWithTheMesh) {
  ShapeMesh mesh = Box({0, 0, 0}, {1, 1, 1});
  mesh.isHalfSpace = true;
  glm::dmat4 up(1.0);
  up[3] = glm::dvec4(0, 0, 5, 1);
  const std::vector<ShapeMesh> placed = TransformShapeMesh(mesh, up, false);
  ASSERT_EQ(placed.size(), 1u);
  EXPECT_TRUE(placed[0].isHalfSpace);
  EXPECT_EQ(placed[0].halfSpaceOrigin, glm::dvec3(0, 0, 5));
  // The tip is carried as a point and picks up the shift of 5 in z; treated as a direction it
  // would have stayed (1, 0, 0).
  EXPECT_EQ(placed[0].halfSpaceX, glm::dvec3(1, 0, 5));
  EXPECT_EQ(placed[0].halfSpaceY, glm::dvec3(0, 1, 5));
  EXPECT_EQ(placed[0].halfSpaceZ, glm::dvec3(0, 0, 6));
  // A plain mesh keeps the default frame whatever the matrix.
  mesh.isHalfSpace = false;
  EXPECT_EQ(TransformShapeMesh(mesh, up, false)[0].halfSpaceOrigin, glm::dvec3(0.0));
}

}  // namespace
}  // namespace geometry
