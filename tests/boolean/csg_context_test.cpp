// The first phase of a run: the weld of the shared point grid, the plane registry's sharing by
// orientation, registration's box slack, set-aside lists and large-cutter rule, faces without a
// plane, refused coordinates, the edge graphs' boundary edges, and the core mesh conversions.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "boolean_internal.h"
#include "csg_test_meshes.h"

namespace boolean_test {
namespace {

using boolean::CsgContext;
using boolean::CsgMesh;
using boolean::CsgOperation;
using boolean::PlaneEdge;

struct WeldCase {
  const char* name;
  std::vector<glm::dvec3> points;
  std::vector<uint32_t> expected;  // the index each point welds to, in order
};

TEST(PointGridTest, WeldsWithinTheDistanceOnEveryAxisAndNotTransitively) {
  const double e = 1e-4;
  const std::vector<WeldCase> cases = {
      // 0.6e-4 lies in cell 0 and 1.59e-4 in cell 1.
      {"AcrossACellBorder", {{0.6 * e, 0, 0}, {1.59 * e, 0, 0}}, {0, 0}},
      {"JustTooFar", {{0.6 * e, 0, 0}, {1.61 * e, 0, 0}}, {0, 1}},
      {"AcrossZero", {{-0.4 * e, 0, 0}, {0.5 * e, 0, 0}}, {0, 0}},
      // The test is per axis: the diagonal is 1.56e-4 long.
      {"DiagonalWithinOnEachAxis", {{0, 0, 0}, {0.9 * e, 0.9 * e, 0.9 * e}}, {0, 0}},
      {"FarOnOneAxisOnly", {{0, 0, 0}, {0.5 * e, 0.5 * e, 1.2 * e}}, {0, 1}},
      // The second joins the first; the third is 1.2e-4 from the first and the second is no
      // registry point of its own.
      {"ChainOfThree", {{0, 0, 0}, {0.6 * e, 0, 0}, {1.2 * e, 0, 0}}, {0, 0, 1}},
      // A new point joins the first match in filing order, not the nearest.
      {"FirstMatchWins", {{0, 0, 0}, {1.5 * e, 0, 0}, {0.9 * e, 0, 0}}, {0, 1, 0}},
      {"FarCoordinates", {{1e9, -1e9, 5e8}, {1e9 + 0.5 * e, -1e9, 5e8}}, {0, 0}},
  };
  CsgContext context;
  for (const WeldCase& c : cases) {
    SCOPED_TRACE(c.name);
    context.Reset({});
    std::vector<uint32_t> got;
    for (const glm::dvec3& p : c.points) got.push_back(context.FindOrAddPoint(p));
    EXPECT_EQ(got, c.expected);
    const uint32_t distinct = *std::max_element(c.expected.begin(), c.expected.end()) + 1;
    EXPECT_EQ(context.points.size(), distinct);
  }
}

TEST(PointGridTest, RefusesCoordinatesItCannotCell) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  CsgContext context;
  context.Reset({});
  for (const glm::dvec3& p :
       {glm::dvec3(nan, 0, 0), glm::dvec3(0, inf, 0), glm::dvec3(0, 0, 1e15)}) {
    EXPECT_THROW(context.FindOrAddPoint(p), std::invalid_argument);
  }
  EXPECT_TRUE(context.points.empty());
}

// Registration of a base and a cutter as a difference run does it.
CsgContext& Register(CsgContext& context, const CsgMesh& a, const CsgMesh& b,
                     CsgOperation op = CsgOperation::Difference) {
  context.Reset({});
  context.RegisterOperands(a, b, op);
  return context;
}

TEST(RegistrationTest, BoxSlackDecidesWhichFacesAreSetAside) {
  const CsgMesh base = Operand(Box(glm::dvec3(0.0), glm::dvec3(1.0)));
  struct Case {
    const char* name;
    double gap;  // of the cutter's box beyond the base's on x
    size_t outsideB;
    size_t registeredB;
  };
  const Case cases[] = {
      // The near face and the four sides still overlap the base's box within 0.001; the far
      // face does not.
      {"HalfAThousandthAway", 0.0005, 2, 10},
      {"TwoThousandthsAway", 0.002, 12, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CsgMesh cutter =
        Operand(Box(glm::dvec3(1.0 + c.gap, 0.2, 0.2), glm::dvec3(2.0, 0.8, 0.8)));
    CsgContext context;
    Register(context, base, cutter);
    EXPECT_EQ(context.edgesB.outsideBoxFaces.size(), c.outsideB);
    EXPECT_EQ(context.registeredB.faceCount + context.edgesB.noOverlapFaces.size(), c.registeredB);
  }
}

TEST(RegistrationTest, CutterFacesShareBasePlanesOfTheSameOrientationOnly) {
  const CsgMesh base = Operand(Box(glm::dvec3(0.0), glm::dvec3(1.0)));
  const uint32_t basePlanes = static_cast<uint32_t>(base.facePlanes.size());
  struct Case {
    const char* name;
    glm::dvec3 lo, hi;  // of the cutter, which has a face on z = 1
    bool sharesBasePlane;
  };
  const Case cases[] = {
      {"TopFlushWithTheBaseTop", {0.2, 0.2, 0.5}, {0.8, 0.8, 1.0}, true},
      {"StandingOnTheBaseTop", {0.2, 0.2, 1.0}, {0.8, 0.8, 1.5}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CsgMesh cutter = Operand(Box(c.lo, c.hi));
    CsgContext context;
    Register(context, base, cutter);
    size_t onTop = 0;
    for (uint32_t f = 0; f < context.registeredB.faceCount; ++f) {
      glm::dvec3 p0, p1, p2;
      context.registeredB.GetCorners(f, p0, p1, p2);
      if (p0.z != 1.0 || p1.z != 1.0 || p2.z != 1.0) continue;
      ++onTop;
      const int32_t tag = context.registeredB.faceTags[f];
      EXPECT_EQ(tag < static_cast<int32_t>(basePlanes), c.sharesBasePlane) << "tag " << tag;
      // The tag names the plane the face was filed under.
      const boolean::CsgPlane* plane = nullptr;
      for (const boolean::CsgPlane& p : context.planes) {
        if (p.tagId == tag) plane = &p;
      }
      ASSERT_NE(plane, nullptr);
      EXPECT_NEAR(plane->normal.z, c.sharesBasePlane ? 1.0 : -1.0, 1e-12);
    }
    EXPECT_EQ(onTop, 2u);
  }
}

TEST(RegistrationTest, PlaneRegistryAnswersByTagOrGeometryInListOrder) {
  CsgContext context;
  context.Reset({});
  context.planeOfTag.assign(8, -1);
  const glm::dvec3 up(0, 0, 1);
  EXPECT_EQ(context.FindOrAddPlane(up, 1.0, 0), 0u);
  EXPECT_EQ(context.FindOrAddPlane(up, 1.00009, 5), 0u);               // within 1e-4
  EXPECT_EQ(context.FindOrAddPlane(up, 1.0002, 6), 1u);                // too far: its own
  EXPECT_EQ(context.FindOrAddPlane(-up, -1.0, 7), 2u);                 // opposite: its own
  EXPECT_EQ(context.FindOrAddPlane(glm::dvec3(1, 0, 0), 9.0, 6), 1u);  // tag 6 names plane 1
  EXPECT_EQ(context.FindOrAddPlane(glm::dvec3(0, 0.00005, 1), 1.0, 3), 0u);
  EXPECT_EQ(context.planes.size(), 3u);
  EXPECT_TRUE(context.HasOppositePlaneOfA(2) == false);  // no plane counts as A's yet
  context.planeCountA = 1;
  EXPECT_TRUE(context.HasOppositePlaneOfA(2));
}

TEST(RegistrationTest, LargeCuttersOfADifferenceLeaveOutFacesNearNoBaseFace) {
  const CsgMesh base = Operand(Box(glm::dvec3(0.0), glm::dvec3(10.0)));
  struct Case {
    const char* name;
    uint32_t faces;
    CsgOperation op;
    uint32_t kept;
  };
  const Case cases[] = {
      {"DifferenceBelowTheLimit", 1999, CsgOperation::Difference, 1999},
      {"DifferenceAtTheLimit", 2000, CsgOperation::Difference, 0},
      {"UnionAtTheLimit", 2000, CsgOperation::Union, 2000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Small triangles inside the base, far from its faces.
    geometry::MeshBuffer soup;
    for (uint32_t k = 0; k < c.faces; ++k) {
      const glm::dvec3 at(3.0 + 0.002 * k, 5.0, 5.0);
      soup.AddFace(at, at + glm::dvec3(0.001, 0, 0), at + glm::dvec3(0, 0.001, 0));
    }
    const CsgMesh cutter = Operand(std::move(soup), 1e-10);
    CsgContext context;
    Register(context, base, cutter, c.op);
    EXPECT_EQ(context.edgesB.noOverlapFaces.size(), c.kept);
    EXPECT_EQ(context.stats.droppedCutterFaces, c.faces - c.kept);
  }
}

TEST(RegistrationTest, FacesWithoutAUsablePlaneAreDropped) {
  CsgMesh base = Operand(Box(glm::dvec3(0.0), glm::dvec3(1.0)));
  const CsgMesh cutter = Operand(Box(glm::dvec3(0.5), glm::dvec3(1.5)));
  // The top (z = 1) meets the cutter: one face without a plane, one whose tag names none.
  std::vector<uint32_t> top;
  for (uint32_t f = 0; f < base.faceCount; ++f) {
    glm::dvec3 p0, p1, p2;
    base.GetCorners(f, p0, p1, p2);
    if (p0.z == 1.0 && p1.z == 1.0 && p2.z == 1.0) top.push_back(f);
  }
  ASSERT_EQ(top.size(), 2u);
  base.faceTags[top[0]] = -1;
  base.faceTags[top[1]] = 99;
  CsgContext context;
  Register(context, base, cutter);
  EXPECT_EQ(context.stats.droppedFaces, 2u);
  EXPECT_EQ(context.registeredA.faceCount, 4u);  // the x = 1 and y = 1 sides

  CsgMesh nanPlanes = Operand(Box(glm::dvec3(0.0), glm::dvec3(1.0)));
  for (boolean::CsgFacePlane& plane : nanPlanes.facePlanes) {
    plane.normal = glm::dvec3(std::numeric_limits<double>::quiet_NaN());
  }
  Register(context, nanPlanes, cutter);
  EXPECT_EQ(context.registeredA.faceCount, 0u);
  EXPECT_EQ(context.stats.droppedFaces, 6u);
}

TEST(RegistrationTest, SetAsideFacesWithoutAPlaneKeepNoTag) {
  // Faces far from the other operand are carried over; a tag that names no plane of its own
  // mesh must not come out naming a plane of the other.
  CsgMesh base = Operand(Box(glm::dvec3(0.0), glm::dvec3(1.0)));
  CsgMesh cutter = Operand(Box(glm::dvec3(0.5), glm::dvec3(1.5)));
  auto spoilFacesAt = [](CsgMesh& mesh, double z) {
    for (uint32_t f = 0; f < mesh.faceCount; ++f) {
      glm::dvec3 p0, p1, p2;
      mesh.GetCorners(f, p0, p1, p2);
      if (p0.z == z && p1.z == z && p2.z == z) mesh.faceTags[f] = f % 2 == 0 ? -1 : 99;
    }
  };
  spoilFacesAt(base, 0.0);
  spoilFacesAt(cutter, 1.5);
  for (bool difference : {true, false}) {
    SCOPED_TRACE(difference ? "difference" : "union");
    const CsgMesh result =
        difference ? boolean::CsgDifference(base, cutter, {}) : boolean::CsgUnion(base, cutter, {});
    size_t untagged = 0;
    for (uint32_t f = 0; f < result.faceCount; ++f) {
      const int32_t tag = result.faceTags[f];
      ASSERT_LT(tag, static_cast<int32_t>(result.facePlanes.size()));
      glm::dvec3 p0, p1, p2;
      result.GetCorners(f, p0, p1, p2);
      const bool spoilt = (p0.z == 0.0 && p1.z == 0.0 && p2.z == 0.0) ||
                          (p0.z == 1.5 && p1.z == 1.5 && p2.z == 1.5);
      EXPECT_EQ(tag < 0, spoilt) << "face " << f;
      untagged += tag < 0 ? 1 : 0;
    }
    EXPECT_EQ(untagged, difference ? 2u : 4u);
  }
}

TEST(RegistrationTest, RefusesOperandsWithBadCoordinatesOrLists) {
  const CsgMesh good = Operand(Box(glm::dvec3(0.0), glm::dvec3(1.0)));
  struct Case {
    const char* name;
    void (*spoil)(CsgMesh&);
    const char* message;
  };
  const Case cases[] = {
      {"NaN", [](CsgMesh& m) { m.vertexData[1] = std::numeric_limits<double>::quiet_NaN(); },
       "non-finite or huge coordinate"},
      {"Infinite", [](CsgMesh& m) { m.vertexData[6] = -std::numeric_limits<double>::infinity(); },
       "non-finite or huge coordinate"},
      {"Huge", [](CsgMesh& m) { m.vertexData[2] = 1.5e12; }, "non-finite or huge coordinate"},
      {"IndexPastTheVertices", [](CsgMesh& m) { m.indexData[4] = m.vertexCount; },
       "malformed mesh"},
      {"CountPastTheLists", [](CsgMesh& m) { ++m.faceCount; }, "malformed mesh"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CsgMesh bad = good;
    c.spoil(bad);
    for (bool badFirst : {true, false}) {
      try {
        (void)boolean::CsgDifference(badFirst ? bad : good, badFirst ? good : bad, {});
        ADD_FAILURE() << "no exception";
      } catch (const std::invalid_argument& error) {
        EXPECT_EQ(std::string(error.what()), c.message);
      }
    }
    EXPECT_THROW((void)boolean::CsgUnion(good, bad, {}), std::invalid_argument);
  }
  // Coordinates up to the bound are fine.
  const CsgMesh far = Operand(Placed(Box(glm::dvec3(0.0), glm::dvec3(1.0)),
                                     Placement(glm::dvec3(9e11, 0, 0), 0.0, {0, 0, 1})));
  EXPECT_NO_THROW((void)boolean::CsgDifference(far, good, {}));
}

TEST(EdgeGraphTest, BoundaryEdgesAreThoseUsedOncePerPlane) {
  struct Case {
    const char* name;
    std::vector<std::array<uint32_t, 4>> triangles;  // plane, a, b, c
    std::vector<PlaneEdge> expected;
  };
  const std::vector<Case> cases = {
      {"TwoTrianglesSharingAnEdge",
       {{0, 0, 1, 2}, {0, 0, 2, 3}},
       {{0, 0, 1}, {0, 0, 3}, {0, 1, 2}, {0, 2, 3}}},
      // The same pair of points on another plane is another edge.
      {"TwoPlanes",
       {{3, 0, 1, 2}, {1, 2, 1, 0}},
       {{1, 0, 1}, {1, 0, 2}, {1, 1, 2}, {3, 0, 1}, {3, 0, 2}, {3, 1, 2}}},
      // A square ring (outer 0-3, inner 4-7): both outlines, no inner diagonal.
      {"RingWithAHole",
       {{0, 0, 1, 5},
        {0, 0, 5, 4},
        {0, 1, 2, 6},
        {0, 1, 6, 5},
        {0, 2, 3, 7},
        {0, 2, 7, 6},
        {0, 3, 0, 4},
        {0, 3, 4, 7}},
       {{0, 0, 1}, {0, 0, 3}, {0, 1, 2}, {0, 2, 3}, {0, 4, 5}, {0, 4, 7}, {0, 5, 6}, {0, 6, 7}}},
      // Collapsed corners count no edge; an edge used three times is no boundary.
      {"CollapsedAndOverused",
       {{0, 0, 0, 1}, {0, 1, 2, 3}, {0, 1, 2, 4}, {0, 1, 2, 5}},
       {{0, 1, 3}, {0, 1, 4}, {0, 1, 5}, {0, 2, 3}, {0, 2, 4}, {0, 2, 5}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    boolean::CsgEdgeGraph graph;
    for (const auto& t : c.triangles) graph.AddTriangle(t[0], t[1], t[2], t[3]);
    std::vector<PlaneEdge> edges;
    graph.CollectBoundaryEdges(edges);
    ASSERT_EQ(edges.size(), c.expected.size());
    for (size_t k = 0; k < edges.size(); ++k) {
      EXPECT_EQ(edges[k], c.expected[k]) << k << ": plane " << edges[k].plane << " ("
                                         << edges[k].lower << ", " << edges[k].higher << ")";
    }
  }
}

TEST(CsgMeshTest, RoundTripThroughMeshBuffersKeepsFacesTagsAndPlanes) {
  geometry::MeshBuffer buffer = Box(glm::dvec3(0.0), glm::dvec3(2.0));
  buffer.AddIndexedFace(0, 0, 1);  // a face without a plane stays without one
  boolean::BuildFacePlanes(buffer, 1e-4, 10.0);
  const geometry::MeshBuffer before = buffer;
  const geometry::ShapeMesh back = boolean::FromCsgMesh(boolean::ToCsgMesh(buffer));
  EXPECT_EQ(back.vertexData, before.vertexData);
  EXPECT_EQ(back.indexData, before.indexData);
  EXPECT_EQ(back.planeIds, before.planeIds);
  EXPECT_EQ(back.vertexCount, before.vertexCount);
  EXPECT_EQ(back.triangleCount, before.triangleCount);
  EXPECT_EQ(back.planesBuilt, before.planesBuilt);
  ASSERT_EQ(back.planes.size(), before.planes.size());
  for (size_t k = 0; k < back.planes.size(); ++k) {
    EXPECT_EQ(back.planes[k].id, k);
    EXPECT_EQ(back.planes[k].normal, before.planes[k].normal);
    EXPECT_EQ(back.planes[k].distance, before.planes[k].distance);
  }
  EXPECT_FALSE(back.isHalfSpace);
  EXPECT_TRUE(back.parts.empty());

  CsgMesh mesh;
  mesh.AddFace({0, 0, 0}, {1, 0, 0}, {2, 0, 0}, 3);             // collinear
  mesh.AddFace({0, 0, 0}, {1e-6, 0, 0}, {0, 1e-5, 0}, 3);       // cross product 1e-11
  mesh.AddFace({0, 0, 0}, {std::nan(""), 0, 0}, {0, 1, 0}, 3);  // NaN
  EXPECT_EQ(mesh.faceCount, 0u);
  mesh.AddFace({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 3);
  EXPECT_EQ(mesh.faceCount, 1u);
  EXPECT_EQ(mesh.vertexCount, 3u);
  EXPECT_EQ(mesh.faceTags, std::vector<int32_t>{3});
  const boolean::FaceBox box = mesh.GetFaceBox(0);
  EXPECT_EQ(box.boxMax, glm::dvec3(1, 1, 0));
  EXPECT_EQ(box.centre, glm::dvec3(0.5, 0.5, 0));
}

}  // namespace
}  // namespace boolean_test
