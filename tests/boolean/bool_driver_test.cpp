// The boolean driver: the operator table over lists of bases and cutters, empty operands and
// their lines, half spaces scaled beyond the base, the closed-surface test, snapped cutters and
// the catch around each core run.
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "boolean.h"
#include "boolean_internal.h"
#include "csg_test_meshes.h"
#include "log_capture.h"
#include "parsed_model.h"

namespace boolean_test {
namespace {

using geometry::MeshBuffer;
using geometry::ShapeMesh;

const std::string kEmptyLine = "[BoolProcess()] bool aborted due to empty source or target";

ShapeMesh Shape(MeshBuffer mesh) {
  ShapeMesh shape;
  static_cast<MeshBuffer&>(shape) = std::move(mesh);
  return shape;
}

ShapeMesh Cube(const glm::dvec3& lo, const glm::dvec3& hi) { return Shape(Box(lo, hi)); }

// The half space of a slab built as the meshing builds it: a square of `size` on the frame's
// xy plane reaching `size` along +z, flagged, with the identity frame.
ShapeMesh HalfSpace(double size) {
  ShapeMesh slab =
      Cube(glm::dvec3(-size / 2, -size / 2, 0.0), glm::dvec3(size / 2, size / 2, size));
  slab.isHalfSpace = true;
  return slab;
}

// The tables name operators as the file writes them.
boolean::CsgOperation Operation(const std::string& text) {
  const std::optional<boolean::CsgOperation> operation = boolean::ParseCsgOperation(text);
  EXPECT_TRUE(operation.has_value()) << text;
  return operation.value_or(boolean::CsgOperation::Difference);
}

ShapeMesh Cut(const std::vector<ShapeMesh>& first, const std::vector<ShapeMesh>& second,
              const std::string& op, boolean::BoolWorkspace& workspace) {
  return boolean::BoolProcess(first, second, Operation(op), boolean::CsgTolerances{}, workspace);
}

ShapeMesh Cut(const std::vector<ShapeMesh>& first, const std::vector<ShapeMesh>& second,
              const std::string& op) {
  boolean::BoolWorkspace workspace;
  return Cut(first, second, op, workspace);
}

struct OperatorCase {
  const char* name;
  std::string op;
  double volume;  // of the one base after the cut
};

TEST(BoolProcessTest, OperatorTable) {
  // The unit cube against the cube moved by half its side along every axis.
  const OperatorCase cases[] = {
      {"Difference", "DIFFERENCE", 0.875},
      {"Union", "UNION", 1.875},
      {"IntersectionIsBaseMinusBaseMinusCutter", "INTERSECTION", 0.125},
  };
  for (const OperatorCase& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::LogCapture log;
    const ShapeMesh result = Cut({Cube(glm::dvec3(0.0), glm::dvec3(1.0))},
                                 {Cube(glm::dvec3(0.5), glm::dvec3(1.5))}, c.op);
    EXPECT_TRUE(test_support::IsClosedOutwardSolid(result, c.volume, 1e-9, 1e-6));
    ASSERT_EQ(result.parts.size(), 1u);
    EXPECT_TRUE(test_support::IsClosedOutwardSolid(result.parts[0], c.volume, 1e-9, 1e-6));
    EXPECT_EQ(log.ErrorCount(), 0u);
    // The debug line is the fixed text, once per driver call (three for an intersection).
    const std::vector<std::string> texts = log.Texts();
    const size_t entries = std::count(texts.begin(), texts.end(), std::string("[BoolProcess({})]"));
    EXPECT_EQ(entries, c.op == "INTERSECTION" ? 2u : 1u);
  }
}

// The operator text is mapped once, exactly: any other text (lower case included) names no
// operation, and the caller cuts nothing with it.
TEST(BoolProcessTest, OperatorTextsMapExactly) {
  const struct {
    const char* text;
    std::optional<boolean::CsgOperation> operation;
  } cases[] = {
      {"DIFFERENCE", boolean::CsgOperation::Difference},
      {"UNION", boolean::CsgOperation::Union},
      {"INTERSECTION", boolean::CsgOperation::Intersection},
      {"difference", std::nullopt},
      {"XOR", std::nullopt},
      {"", std::nullopt},
      {"DIFFERENCE ", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(boolean::ParseCsgOperation(c.text), c.operation);
    if (c.operation) {
      EXPECT_EQ(boolean::CsgOperationName(*c.operation), c.text);
    }
  }
}

TEST(BoolProcessTest, OnePartPerBaseInOrder) {
  const ShapeMesh result =
      Cut({Cube(glm::dvec3(0.0), glm::dvec3(1.0)), Cube(glm::dvec3(3.0), glm::dvec3(5.0))},
          {Cube(glm::dvec3(0.5, 0.5, -1.0), glm::dvec3(4.0))}, "DIFFERENCE");
  ASSERT_EQ(result.parts.size(), 2u);
  EXPECT_TRUE(test_support::IsClosedOutwardSolid(result.parts[0], 1.0 - 0.25, 1e-9, 1e-6));
  EXPECT_TRUE(test_support::IsClosedOutwardSolid(result.parts[1], 8.0 - 1.0, 1e-9, 1e-6));
  EXPECT_EQ(result.triangleCount, result.parts[0].triangleCount + result.parts[1].triangleCount);
}

TEST(BoolProcessTest, EmptyOperands) {
  const ShapeMesh cube = Cube(glm::dvec3(0.0), glm::dvec3(1.0));
  const ShapeMesh corner = Cube(glm::dvec3(0.5), glm::dvec3(1.5));
  const ShapeMesh engulfing = Cube(glm::dvec3(-1.0), glm::dvec3(2.0));
  const ShapeMesh far = Cube(glm::dvec3(5.0), glm::dvec3(6.0));
  struct Case {
    const char* name;
    std::vector<ShapeMesh> first, second;
    std::string op;
    size_t emptyLines;
    double volume;  // 0: no triangles
  };
  const Case cases[] = {
      {"EmptyCutterSkippedOthersCut", {cube}, {ShapeMesh{}, corner}, "DIFFERENCE", 1, 0.875},
      {"NoBases", {}, {corner}, "DIFFERENCE", 0, 0.0},
      {"NoCuttersMergesTheBases", {cube}, {}, "DIFFERENCE", 0, 1.0},
      {"IntersectionWithoutCutters", {cube}, {}, "INTERSECTION", 0, 0.0},
      {"IntersectionWithoutBases", {}, {cube}, "INTERSECTION", 0, 0.0},
      // The inner difference is empty: the outer one skips it as an empty cutter.
      {"IntersectionOfABaseInsideTheCutter", {cube}, {engulfing}, "INTERSECTION", 1, 1.0},
      // Cut away whole by the first cutter, the base is not cut further.
      {"EmptiedBaseStopsCutting", {cube}, {engulfing, far}, "DIFFERENCE", 1, 0.0},
      {"EmptyBaseIsStillJoined", {ShapeMesh{}}, {far}, "UNION", 0, 1.0},
      {"EmptyBaseOfADifference", {ShapeMesh{}}, {far}, "DIFFERENCE", 1, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::LogCapture log;
    const ShapeMesh result = Cut(c.first, c.second, c.op);
    const std::vector<std::string> errors = log.Texts(spdlog::level::err);
    EXPECT_EQ(errors.size(), c.emptyLines);
    for (const std::string& line : errors) EXPECT_EQ(line, kEmptyLine);
    EXPECT_EQ(result.parts.size(), c.op == "INTERSECTION" && (c.first.empty() || c.second.empty())
                                       ? 0u
                                       : c.first.size());
    if (c.volume == 0.0) {
      EXPECT_EQ(result.triangleCount, 0u);
    } else {
      EXPECT_TRUE(test_support::IsClosedOutwardSolid(result, c.volume, 1e-9, 1e-6));
    }
  }
}

TEST(BoolProcessTest, HalfSpaceOutreachesTheBase) {
  struct Case {
    const char* name;
    glm::dvec3 baseLo, baseHi;
    glm::dvec3 axisLength;  // of the frame (a scaling operator), along x, y, z
    glm::dvec3 factors;     // expected on the slab's unit coordinates
  };
  const Case cases[] = {
      {"WithinOneOfTheOrigin", glm::dvec3(-0.9), glm::dvec3(0.8), glm::dvec3(1.0), glm::dvec3(2.0)},
      {"SevenAlongX", glm::dvec3(-7.0, -0.5, -0.5), glm::dvec3(3.0, 0.5, 0.5), glm::dvec3(1.0),
       glm::dvec3(14.0, 2.0, 2.0)},
      // A frame scaled by 1000 measures the reach in model units all the same.
      {"ScaledFrame", glm::dvec3(-7.0, -0.5, -0.5), glm::dvec3(3.0, 0.5, 0.5),
       glm::dvec3(1000.0, 1000.0, 0.001), glm::dvec3(14.0, 2.0, 2.0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ShapeMesh slab = HalfSpace(1.0);
    slab.halfSpaceX = glm::dvec3(c.axisLength.x, 0.0, 0.0);
    slab.halfSpaceY = glm::dvec3(0.0, c.axisLength.y, 0.0);
    slab.halfSpaceZ = glm::dvec3(0.0, 0.0, c.axisLength.z);
    const ShapeMesh scaled = boolean::ScaleHalfSpace(slab, Box(c.baseLo, c.baseHi));
    ASSERT_EQ(scaled.vertexCount, slab.vertexCount);
    for (uint32_t v = 0; v < slab.vertexCount; ++v) {
      EXPECT_TRUE(test_support::NearPoint(scaled.Position(v), c.factors * slab.Position(v)));
    }
  }
  // Through the driver: the slab above z = 0 takes the whole upper half of a base of side 1.8.
  const ShapeMesh result =
      Cut({Cube(glm::dvec3(-0.9), glm::dvec3(0.9))}, {HalfSpace(1.0)}, "DIFFERENCE");
  EXPECT_TRUE(test_support::IsClosedOutwardSolid(result, 1.8 * 1.8 * 0.9, 1e-9, 1e-6));
}

TEST(IsWatertightTest, ClosedSurfacesOnly) {
  MeshBuffer tetrahedron;
  const glm::dvec3 a(0, 0, 0), b(1, 0, 0), c(0, 1, 0), d(0, 0, 1);
  tetrahedron.AddFace(a, c, b);
  tetrahedron.AddFace(a, b, d);
  tetrahedron.AddFace(a, d, c);
  tetrahedron.AddFace(b, c, d);
  MeshBuffer open = Box(glm::dvec3(0.0), glm::dvec3(1.0));
  open.triangleCount -= 1;
  open.indexData.resize(3 * open.triangleCount);
  open.planeIds.resize(open.triangleCount);
  MeshBuffer withNaN = Box(glm::dvec3(0.0), glm::dvec3(1.0));
  withNaN.SetPosition(0, glm::dvec3(std::nan(""), 0.0, 0.0));
  struct Case {
    const char* name;
    MeshBuffer mesh;
    bool watertight;
  };
  const Case cases[] = {
      {"Tetrahedron", tetrahedron, true},
      {"Cube", Box(glm::dvec3(0.0), glm::dvec3(1.0)), true},
      {"FarCube", Box(glm::dvec3(1e5), glm::dvec3(1e5 + 1.0)), true},
      {"CubeWithoutOneTriangle", open, false},
      {"NaNCoordinate", withNaN, false},
      {"Empty", MeshBuffer{}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(boolean::IsWatertight(c.mesh), c.watertight);
  }
}

boolean::CsgMesh ThrowStandard(const boolean::CsgMesh&, const boolean::CsgMesh&,
                               const boolean::CsgTolerances&, boolean::CsgWorkspace&) {
  throw std::runtime_error("core failure");
}
boolean::CsgMesh ThrowOther(const boolean::CsgMesh&, const boolean::CsgMesh&,
                            const boolean::CsgTolerances&, boolean::CsgWorkspace&) {
  throw 7;
}

TEST(BoolProcessTest, FailedCoreRunKeepsTheOperands) {
  struct Case {
    const char* name;
    std::string op;
    boolean::CsgEntry entry;
    std::string line;
    uint32_t triangles;  // the un-cut base, or both operands of a union
  };
  const Case cases[] = {
      {"DifferenceStandard", "DIFFERENCE", ThrowStandard,
       "[BoolProcess()] CSG DIFFERENCE threw (core failure); keeping un-cut operand (faces "
       "first=12, second=12)",
       12},
      {"DifferenceUnknown", "DIFFERENCE", ThrowOther,
       "[BoolProcess()] CSG DIFFERENCE threw (unknown); keeping un-cut operand (faces first=12, "
       "second=12)",
       12},
      {"UnionKeepsBoth", "UNION", ThrowStandard,
       "[BoolProcess()] CSG UNION threw (core failure); keeping un-cut operand (faces first=12, "
       "second=12)",
       24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    boolean::BoolWorkspace workspace;
    workspace.difference = c.entry;
    workspace.unite = c.entry;
    test_support::LogCapture log;
    const ShapeMesh result = Cut({Cube(glm::dvec3(0.0), glm::dvec3(1.0))},
                                 {Cube(glm::dvec3(0.5), glm::dvec3(1.5))}, c.op, workspace);
    EXPECT_EQ(log.Texts(spdlog::level::err), std::vector<std::string>{c.line});
    EXPECT_EQ(result.triangleCount, c.triangles);
  }
  // A failure with one cutter leaves the next cutter to cut the kept base.
  boolean::BoolWorkspace workspace;
  int calls = 0;
  static int* callCount = nullptr;
  callCount = &calls;
  workspace.difference = [](const boolean::CsgMesh& a, const boolean::CsgMesh& b,
                            const boolean::CsgTolerances& t,
                            boolean::CsgWorkspace& w) -> boolean::CsgMesh {
    if ((*callCount)++ == 0) throw std::runtime_error("first");
    return boolean::CsgDifference(a, b, t, w);
  };
  test_support::LogCapture log;
  const ShapeMesh result =
      Cut({Cube(glm::dvec3(0.0), glm::dvec3(1.0))},
          {Cube(glm::dvec3(0.5), glm::dvec3(1.5)), Cube(glm::dvec3(-0.5), glm::dvec3(0.5))},
          "DIFFERENCE", workspace);
  EXPECT_EQ(log.ErrorCount(), 1u);
  EXPECT_TRUE(test_support::IsClosedOutwardSolid(result, 0.875, 1e-9, 1e-6));
}

TEST(BoolProcessTest, AReusedWorkspaceGivesWhatAFreshOneGives) {
  // The runs of one worker share its workspace and pool: lists kept from an earlier run, larger or
  // smaller, must never show through in a later result.
  struct Run {
    const char* name;
    std::vector<ShapeMesh> first;
    std::vector<ShapeMesh> second;
    std::string op;
  };
  const ShapeMesh cube = Cube(glm::dvec3(0.0), glm::dvec3(1.0));
  const ShapeMesh tall = Cube(glm::dvec3(0.2, 0.2, -1.0), glm::dvec3(0.4, 0.4, 3.0));
  const Run runs[] = {
      {"TwoBasesTwoCutters",
       {cube, Cube(glm::dvec3(3.0), glm::dvec3(5.0))},
       {Cube(glm::dvec3(0.5, 0.5, -1.0), glm::dvec3(4.0)), tall},
       "DIFFERENCE"},
      {"Union", {cube}, {Cube(glm::dvec3(0.5), glm::dvec3(1.5))}, "UNION"},
      {"HalfSpace", {Cube(glm::dvec3(-0.9), glm::dvec3(0.9))}, {HalfSpace(1.0)}, "DIFFERENCE"},
      {"Intersection", {cube}, {tall}, "INTERSECTION"},
      {"SmallAfterLarge", {tall}, {cube}, "DIFFERENCE"},
      {"EmptyCutter", {cube}, {ShapeMesh{}}, "DIFFERENCE"},
  };
  boolean::BoolWorkspace reused;
  for (int round = 0; round < 2; ++round) {
    for (const Run& run : runs) {
      SCOPED_TRACE(std::string(run.name) + (round ? " again" : ""));
      test_support::LogCapture log;
      const ShapeMesh fresh = Cut(run.first, run.second, run.op);
      const ShapeMesh kept = Cut(run.first, run.second, run.op, reused);
      EXPECT_EQ(kept.vertexData, fresh.vertexData);
      EXPECT_EQ(kept.indexData, fresh.indexData);
      ASSERT_EQ(kept.parts.size(), fresh.parts.size());
      for (size_t p = 0; p < kept.parts.size(); ++p) {
        EXPECT_EQ(kept.parts[p].vertexData, fresh.parts[p].vertexData);
        EXPECT_EQ(kept.parts[p].indexData, fresh.parts[p].indexData);
      }
    }
  }
}

}  // namespace
}  // namespace boolean_test
