/*
 * Checks how the reader turns placement and transformation lines into matrices, in 3D and 2D, and
 * how it handles chains, cycles and broken input. Most tests append a line #100 to a shared block
 * of points and directions, read that id and compare matrix, log and sometimes the placement
 * cache. Degenerate axes are repaired with a warning and cached, while unusable 3D placements give
 * an uncached identity with an error. The last tests cover frames taken along a polyline and the
 * typed measures that placements and trims rely on.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "geometry_internal.h"
#include "log_capture.h"
#include "test_model.h"

namespace {

using geometry_test::Near;
using geometry_test::NearMatrix;
using geometry_test::TestModel;

glm::dmat4 Columns(glm::dvec3 x, glm::dvec3 y, glm::dvec3 z, glm::dvec3 origin) {
  // Axes get w = 0 and the origin w = 1, so a translation moves points but not directions.
  return glm::dmat4(glm::dvec4(x, 0), glm::dvec4(y, 0), glm::dvec4(z, 0), glm::dvec4(origin, 1));
}

// Case lines start at #99 or above so that they don't redefine these ids. #5 is the zero direction
// for the degenerate cases, #9 has length 2 to show normalising, and #8 is a 10 long line on x for
// the distance cases.
const char* kCommon =
    "#1=IFCCARTESIANPOINT((1.,2.,3.));\n"
    "#2=IFCDIRECTION((0.,0.,1.));\n"
    "#3=IFCDIRECTION((0.,1.,0.));\n"
    "#4=IFCDIRECTION((1.,0.,0.));\n"
    "#5=IFCDIRECTION((0.,0.,0.));\n"
    "#6=IFCCARTESIANPOINT((10.,0.,0.));\n"
    "#7=IFCCARTESIANPOINT((0.,0.,0.));\n"
    "#8=IFCPOLYLINE((#7,#6));\n"
    "#9=IFCDIRECTION((2.,0.,0.));\n";

struct FrameCase {
  const char* name;
  const char* line;  // defines #100
  glm::dmat4 expected;
  const char* warning;  // "" for none
};

TEST(PlacementTest, FramesOfEveryPlacementKind) {
  // The axis becomes column z, the reference is made perpendicular to it as column x, and y = z
  // cross x. With the reference along y this gives z cross y = -x. If axis and reference are
  // parallel, another reference takes over: for axis x it is y, hence the columns (y, z, x).
  const glm::dvec3 x(1, 0, 0), y(0, 1, 0), z(0, 0, 1), o(0, 0, 0), p(1, 2, 3);
  const char* kDegenerate =
      "[GetLocalPlacement()] degenerate axes in 100, using a perpendicular reference direction";
  // In an operator, one given axis is enough to build the other two: axis 2 along x makes axis 1 =
  // x cross z = -y. Scales multiply the finished columns, and missing second and third scales
  // repeat the first. For points by distance the offsets come in the order lateral, vertical,
  // longitudinal: distance 4 with 1 and 0.5 ends at (4.5, 1, 0).
  const FrameCase cases[] = {
      {"axis2 3D, location only", "#100=IFCAXIS2PLACEMENT3D(#1,$,$);", Columns(x, y, z, p), ""},
      {"axis2 3D, zero axis keeps the default", "#100=IFCAXIS2PLACEMENT3D(#1,#5,$);",
       Columns(x, y, z, p), ""},
      {"axis2 3D, reference along y", "#100=IFCAXIS2PLACEMENT3D(#1,#2,#3);", Columns(y, -x, z, p),
       ""},
      {"axis2 3D, axis along the default reference", "#100=IFCAXIS2PLACEMENT3D(#1,#4,$);",
       Columns(y, z, x, p), kDegenerate},
      {"axis2 3D, axis parallel to the reference", "#100=IFCAXIS2PLACEMENT3D(#7,#3,#3);",
       Columns(x, -z, y, o), kDegenerate},
      {"axis2 2D as 3D", "#100=IFCAXIS2PLACEMENT2D(#1,#3);", Columns(y, -x, z, {1, 2, 3}), ""},
      {"axis1, default axis", "#100=IFCAXIS1PLACEMENT(#1,$);", Columns(-x, y, z, p), ""},
      {"axis1, zero axis", "#100=IFCAXIS1PLACEMENT(#1,#5);", Columns(-x, y, z, p), kDegenerate},
      {"operator 3D non-uniform, one scale",
       "#100=IFCCARTESIANTRANSFORMATIONOPERATOR3DNONUNIFORM("
       "$,$,#1,2.,$,$,$);",
       Columns(2.0 * x, 2.0 * y, 2.0 * z, p), ""},
      {"operator 3D non-uniform, three scales",
       "#100=IFCCARTESIANTRANSFORMATIONOPERATOR3DNONUNIFORM($,$,#7,2.,$,3.,4.);",
       Columns(2.0 * x, 3.0 * y, 4.0 * z, o), ""},
      {"operator 3D, given axes kept",
       "#100=IFCCARTESIANTRANSFORMATIONOPERATOR3D(#9,#3,#7,0.5,#2);",
       Columns(0.5 * x, 0.5 * y, 0.5 * z, o), ""},
      {"operator 3D, only axis 1 along y",
       "#100=IFCCARTESIANTRANSFORMATIONOPERATOR3D(#3,$,#7,$,$);", Columns(y, -x, z, o), ""},
      {"operator 3D, only axis 2 along x",
       "#100=IFCCARTESIANTRANSFORMATIONOPERATOR3D($,#4,#7,$,$);", Columns(-y, x, z, o), ""},
      {"operator 3D, only axis 3 along x",
       "#100=IFCCARTESIANTRANSFORMATIONOPERATOR3D($,$,#7,$,#4);", Columns(y, z, x, o), ""},
      {"operator 3D, axes 1 and 3", "#100=IFCCARTESIANTRANSFORMATIONOPERATOR3D(#3,$,#7,$,#2);",
       Columns(y, -x, z, o), ""},
      {"operator 3D, zero axis 1", "#100=IFCCARTESIANTRANSFORMATIONOPERATOR3D(#5,$,#7,$,$);",
       Columns(x, y, z, o), kDegenerate},
      {"linear placement", "#100=IFCLINEARPLACEMENT($,#101,$);\n#101=IFCAXIS2PLACEMENT3D(#1,$,$);",
       Columns(x, y, z, p), ""},
      {"point by distance", "#100=IFCPOINTBYDISTANCEEXPRESSION(IFCLENGTHMEASURE(4.),$,$,$,#8);",
       Columns(x, y, z, {4, 0, 0}), ""},
      {"point by distance, vertical offset",
       "#100=IFCPOINTBYDISTANCEEXPRESSION(IFCLENGTHMEASURE(4.),$,2.,$,#8);",
       Columns(x, y, z, {4, 0, 2}), ""},
      {"point by distance, lateral and longitudinal offsets",
       "#100=IFCPOINTBYDISTANCEEXPRESSION(IFCLENGTHMEASURE(4.),1.,$,0.5,#8);",
       Columns(x, y, z, {4.5, 1, 0}), ""},
      {"point by distance, typed offset moves the curve",
       "#100=IFCPOINTBYDISTANCEEXPRESSION(IFCLENGTHMEASURE(4.),IFCLENGTHMEASURE(1.),$,$,#8);",
       Columns(x, y, z, {4, 1, 0}), ""},
      {"point by distance, tiny offsets are dropped",
       "#100=IFCPOINTBYDISTANCEEXPRESSION(IFCLENGTHMEASURE(4.),1E-7,1E-7,1E-7,#8);",
       Columns(x, y, z, {4, 0, 0}), ""},
      {"axis2 linear",
       "#100=IFCAXIS2PLACEMENTLINEAR(#101,$,$);\n"
       "#101=IFCPOINTBYDISTANCEEXPRESSION(IFCLENGTHMEASURE(4.),$,$,$,#8);",
       Columns(x, y, z, {4, 0, 0}), ""},
      {"axis2 linear, zero axis",
       "#100=IFCAXIS2PLACEMENTLINEAR(#101,#5,$);\n"
       "#101=IFCPOINTBYDISTANCEEXPRESSION(IFCLENGTHMEASURE(4.),$,$,$,#8);",
       Columns(x, y, z, {4, 0, 0}), kDegenerate},
  };
  for (const FrameCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh model per case is needed because the frame of #100 is cached by id.
    auto model = TestModel::FromData(std::string(kCommon) + c.line);
    test_support::LogCapture log;
    glm::dmat4 frame = model->Reader().GetLocalPlacement(100);
    EXPECT_TRUE(NearMatrix(frame, c.expected));
    // Degenerate axes may warn but must not count as an error, since a usable frame still comes
    // out.
    EXPECT_EQ(log.ErrorCount(), 0u);
    if (std::string(c.warning).empty()) {
      EXPECT_EQ(log.Count(spdlog::level::warn), 0u);
    } else {
      EXPECT_TRUE(log.Contains(c.warning));
    }
    // Repaired frames are cached too.
    EXPECT_TRUE(model->Index().placementCache.contains(100));
  }
}

TEST(PlacementTest, LocalPlacementChainsMultiplyParentByRelative) {
  auto model = TestModel::FromData(std::string(kCommon) +
                                   "#100=IFCLOCALPLACEMENT($,#101);\n"
                                   "#101=IFCAXIS2PLACEMENT3D(#1,$,$);\n"
                                   "#102=IFCLOCALPLACEMENT(#100,#103);\n"
                                   "#103=IFCAXIS2PLACEMENT3D(#6,#2,#3);\n");
  // The parent stands on the left. It doesn't rotate here, so the child's origin (10, 0, 0) moves
  // to (11, 2, 3); the opposite order would rotate the parent's offset as well.
  glm::dmat4 expected = Columns({1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 2, 3}) *
                        Columns({0, 1, 0}, {-1, 0, 0}, {0, 0, 1}, {10, 0, 0});
  test_support::LogCapture log;
  EXPECT_TRUE(NearMatrix(model->Reader().GetLocalPlacement(102), expected));
  EXPECT_TRUE(log.Contains("[GetLocalPlacement(102)]"));
  // Without this the line from the first read would still be found below.
  log.Clear();
  // A cache hit computes nothing and logs no entry line.
  EXPECT_TRUE(NearMatrix(model->Reader().GetLocalPlacement(102), expected));
  EXPECT_FALSE(log.Contains("[GetLocalPlacement(102)]"));
}

TEST(PlacementTest, CyclesAndDeepChainsResolveAgainstTheIdentity) {
  // #100 names itself as its parent.
  auto selfModel = TestModel::FromData(std::string(kCommon) +
                                       "#100=IFCLOCALPLACEMENT(#100,#101);\n"
                                       "#101=IFCAXIS2PLACEMENT3D(#1,$,$);\n");
  {
    test_support::LogCapture log;
    glm::dmat4 frame = selfModel->Reader().GetLocalPlacement(100);
    // The inner visit to #100 is refused and counts as the identity, which leaves the relative
    // placement's (1, 2, 3).
    EXPECT_TRUE(NearMatrix(frame, Columns({1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 2, 3})));
    EXPECT_TRUE(log.Contains("[GetLocalPlacement()] Cyclic or excessively deep placement 100"));
  }

  std::string chain = std::string(kCommon) +
                      "#2000=IFCAXIS2PLACEMENT3D(#4001,$,$);\n"
                      "#4001=IFCCARTESIANPOINT((1.,0.,0.));\n";
  // #1001 hangs on #1002 and so on up to #1600, which has no parent. Each level moves by 1 along
  // x, so the x of the result counts the levels that were evaluated.
  for (int i = 1; i <= 600; ++i) {
    chain += "#" + std::to_string(1000 + i) + "=IFCLOCALPLACEMENT(" +
             (i < 600 ? "#" + std::to_string(1001 + i) : std::string("$")) + ",#2000);\n";
  }
  auto chainModel = TestModel::FromData(chain);
  test_support::LogCapture log;
  // With 512 ids in progress, #1512 can enter neither its parent #1513 nor its relative placement.
  // Both count as the identity, so #1512 adds no movement and the sum is 511, not 512.
  glm::dmat4 frame = chainModel->Reader().GetLocalPlacement(1001);
  // The 513th level and its sibling relative placement meet the depth limit; the 511
  // levels above them each add their own translation.
  EXPECT_TRUE(NearMatrix(frame, Columns({1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {511, 0, 0})));
  EXPECT_TRUE(log.Contains("[GetLocalPlacement()] Cyclic or excessively deep placement 1513"));
}

TEST(PlacementTest, UnsupportedAndBrokenPlacementsGiveTheIdentityUncached) {
  struct Case {
    const char* name;
    const char* line;
    const char* error;
  };
  const Case cases[] = {
      {"grid placement", "#100=IFCGRIDPLACEMENT(#101,$);\n#101=IFCVIRTUALGRIDINTERSECTION($,$);",
       "[GetLocalPlacement()] unexpected placement type 100"},
      {"not a placement", "#100=IFCCARTESIANPOINT((1.,2.,3.));",
       "[GetLocalPlacement()] unexpected placement type 100"},
      {"missing line", "#99=IFCCARTESIANPOINT((1.,2.,3.));",
       "[GetLocalPlacement()] unexpected placement type 100"},
      {"overflowing product",
       "#100=IFCLOCALPLACEMENT(#101,#102);\n"
       "#101=IFCCARTESIANTRANSFORMATIONOPERATOR3D($,$,#103,1E300,$);\n"
       "#102=IFCAXIS2PLACEMENT3D(#103,$,$);\n#103=IFCCARTESIANPOINT((1E300,0.,0.));",
       "[GetLocalPlacement()] non-finite value in 100"},
  };
  // In the overflowing case each factor is finite, but the scale 1E300 times the origin 1E300 is
  // not. The check therefore has to look at the product, not just at the parts.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto model = TestModel::FromData(std::string(kCommon) + c.line);
    test_support::LogCapture log;
    EXPECT_TRUE(NearMatrix(model->Reader().GetLocalPlacement(100), glm::dmat4(1.0)));
    EXPECT_TRUE(log.Contains(c.error));
    // Caching the identity would let a later read take it for a real frame, without an error.
    EXPECT_FALSE(model->Index().placementCache.contains(100));
  }
}

struct Frame2DCase {
  const char* name;
  const char* line;  // defines #100
  glm::dmat3 expected;
};

TEST(PlacementTest, TwoDimensionalPlacementsAndOperators) {
  // These ids are defined anew with two coordinates, so the shared 3D block is not used here.
  const char* lines =
      "#1=IFCCARTESIANPOINT((1.,2.));\n#2=IFCDIRECTION((0.,1.));\n#3=IFCDIRECTION((1.,0.));\n"
      "#4=IFCDIRECTION((0.,-1.));\n#5=IFCDIRECTION((0.,0.));\n";
  // Columns again: two axes with third component 0, then the origin with 1.
  auto m3 = [](glm::dvec2 a, glm::dvec2 b, glm::dvec2 o) {
    return glm::dmat3(glm::dvec3(a, 0), glm::dvec3(b, 0), glm::dvec3(o, 1));
  };
  const Frame2DCase cases[] = {
      {"placement", "#100=IFCAXIS2PLACEMENT2D(#1,#2);", m3({0, 1}, {-1, 0}, {1, 2})},
      {"placement without reference", "#100=IFCAXIS2PLACEMENT2D(#1,$);",
       m3({1, 0}, {0, 1}, {1, 2})},
      {"placement with zero reference", "#100=IFCAXIS2PLACEMENT2D(#1,#5);",
       m3({1, 0}, {0, 1}, {1, 2})},
      {"operator, axis 1 only", "#100=IFCCARTESIANTRANSFORMATIONOPERATOR2D(#2,$,#1,$);",
       m3({0, 1}, {-1, 0}, {1, 2})},
      {"operator, axis 2 only", "#100=IFCCARTESIANTRANSFORMATIONOPERATOR2D($,#2,#1,$);",
       m3({1, 0}, {0, 1}, {1, 2})},
      {"operator, mirrored second axis", "#100=IFCCARTESIANTRANSFORMATIONOPERATOR2D(#3,#4,#1,$);",
       m3({1, 0}, {0, -1}, {1, 2})},
      {"operator, non-uniform",
       "#100=IFCCARTESIANTRANSFORMATIONOPERATOR2DNONUNIFORM($,$,#1,2.,3.);",
       m3({2, 0}, {0, 3}, {1, 2})},
      {"operator, uniform scale", "#100=IFCCARTESIANTRANSFORMATIONOPERATOR2D($,$,#1,2.);",
       m3({2, 0}, {0, 2}, {1, 2})},
      {"operator, zero axis 1", "#100=IFCCARTESIANTRANSFORMATIONOPERATOR2D(#5,$,#1,$);",
       m3({1, 0}, {0, 1}, {1, 2})},
  };
  // One axis fixes the other by a quarter turn: axis 1 = (0, 1) gives (-1, 0), and axis 2 = (0, 1)
  // gives axis 1 = (1, 0). When both are given, the second is kept even if it mirrors the frame,
  // as with (0, -1). A zero direction falls back to the default axes without an error.
  for (const Frame2DCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto model = TestModel::FromData(std::string(lines) + c.line);
    test_support::LogCapture log;
    glm::dmat3 frame = model->Reader().GetAxis2Placement2D(100);
    for (int col = 0; col < 3; ++col) EXPECT_TRUE(Near(frame[col], c.expected[col]));
    EXPECT_EQ(log.ErrorCount(), 0u);
  }
  auto model = TestModel::FromData(std::string(lines) + "#100=IFCAXIS2PLACEMENT3D(#1,$,$);");
  test_support::LogCapture log;
  // Id 0 stands for no placement: it gives the identity and logs nothing.
  EXPECT_EQ(model->Reader().GetAxis2Placement2D(0), glm::dmat3(1.0));
  EXPECT_EQ(log.Lines().size(), 0u);
  // A line of the wrong type gives the zero matrix, unlike the 3D reader, which falls back to the
  // identity.
  EXPECT_EQ(model->Reader().GetAxis2Placement2D(100), glm::dmat3(0.0));
  EXPECT_TRUE(log.Contains("[GetAxis2DPlacement()] unexpected 2D placement type 100"));
}

TEST(PlacementTest, Axis1PlacementGivesAxisAndLocation) {
  auto model = TestModel::FromData(
      "#1=IFCCARTESIANPOINT((1.,2.,3.));\n#2=IFCDIRECTION((0.,3.,4.));\n"
      "#3=IFCAXIS1PLACEMENT(#1,#2);\n#4=IFCAXIS1PLACEMENT(#1,$);\n");
  // The pair holds the axis first, normalised from (0, 3, 4), and the location second.
  auto [axis, location] = model->Reader().GetAxis1Placement(3);
  EXPECT_TRUE(Near(axis, {0, 0.6, 0.8}));
  EXPECT_EQ(location, glm::dvec3(1, 2, 3));
  // An omitted axis defaults to z.
  EXPECT_EQ(model->Reader().GetAxis1Placement(4).first, glm::dvec3(0, 0, 1));
}

TEST(PlacementTest, FrameAtDistance) {
  const std::vector<glm::dvec3> line{{0, 0, 0}, {10, 0, 0}};
  // The last argument picks the layout. Mode 1 puts the tangent in column x and keeps z up; mode 0
  // puts the tangent in column z, with y and z as the first two columns.
  EXPECT_TRUE(NearMatrix(geometry::FrameAtDistance(line, 4, 1),
                         Columns({1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {4, 0, 0})));
  EXPECT_TRUE(NearMatrix(geometry::FrameAtDistance(line, 4, 0),
                         Columns({0, 1, 0}, {0, 0, 1}, {1, 0, 0}, {4, 0, 0})));
  // Distances are clamped to the line: 25 stops at its end (10, 0, 0), and -3 below stays at the
  // start.
  EXPECT_TRUE(NearMatrix(geometry::FrameAtDistance(line, 25, 1),
                         Columns({1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {10, 0, 0})));
  EXPECT_TRUE(NearMatrix(geometry::FrameAtDistance(line, -3, 1),
                         Columns({1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0})));
  // With no points there is no tangent or position, so the identity is returned.
  EXPECT_EQ(geometry::FrameAtDistance({}, 4, 1), glm::dmat4(1.0));
  // A vertical tangent in mode 1 falls back to y = (0, 1, 0).
  const std::vector<glm::dvec3> up{{0, 0, 0}, {0, 0, 5}, {0, 0, 5}};
  EXPECT_TRUE(NearMatrix(geometry::FrameAtDistance(up, 2, 1),
                         Columns({1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 2})));
  const std::vector<glm::dvec3> turn{{0, 0, 0}, {0, 10, 0}};
  // The tangent (0, 1, 0) is column x, and y = z cross x gives (-1, 0, 0).
  EXPECT_TRUE(NearMatrix(geometry::FrameAtDistance(turn, 5, 1),
                         Columns({0, 1, 0}, {-1, 0, 0}, {0, 0, 1}, {0, 5, 0})));
}

TEST(PlacementTest, TypedMeasures) {
  auto model = TestModel::FromData(
      "#1=IFCX(IFCLENGTHMEASURE(2.5),IFCNONNEGATIVELENGTHMEASURE(3.),IFCLABEL('a'),4.,"
      "IFCPARAMETERVALUE(0.5));\n");
  reader::LineStore& store = model->Store();
  geometry::GeometryReader& reader = model->Reader();
  // A typed value takes two argument positions, keyword and bracketed value. The second measure is
  // therefore at 2, the label at 4, the bare number at 6 and the parameter at 7. Each read is
  // preceded by its own seek.
  store.SeekLineArgument(1, 0);
  EXPECT_EQ(reader.ReadLenghtMeasure(), 2.5);
  store.SeekLineArgument(1, 2);
  EXPECT_EQ(reader.ReadLenghtMeasure(), 3.0);
  {
    test_support::LogCapture log;
    store.SeekLineArgument(1, 4);
    EXPECT_EQ(reader.ReadLenghtMeasure(), 0.0);
    EXPECT_TRUE(log.Contains("[ReadLenghtMeasure()] Unrecognised type IFCLABEL"));
  }
  store.SeekLineArgument(1, 6);
  // A bare number has no type keyword, so it reads as 0 here and not as 4.
  EXPECT_EQ(reader.ReadLenghtMeasure(), 0.0);

  // One select is reused for all three reads, so each check also shows what the call leaves
  // behind.
  geometry::TrimSelect trim;
  store.SeekLineArgument(1, 7);
  reader.ReadCurveMeasureSelect(trim);
  EXPECT_EQ(trim.kind, geometry::TrimKind::ParameterValue);
  EXPECT_EQ(trim.value, 0.5);
  store.SeekLineArgument(1, 0);
  reader.ReadCurveMeasureSelect(trim);
  EXPECT_EQ(trim.kind, geometry::TrimKind::Length);
  EXPECT_EQ(trim.value, 2.5);
  test_support::LogCapture log;
  store.SeekLineArgument(1, 4);
  reader.ReadCurveMeasureSelect(trim);
  // An unknown type is logged and leaves the kind as the previous read set it.
  EXPECT_EQ(trim.kind, geometry::TrimKind::Length);
  EXPECT_TRUE(log.Contains("[ReadCurveMeasureSelect()] Unrecognised type IFCLABEL"));
}

}  // namespace
