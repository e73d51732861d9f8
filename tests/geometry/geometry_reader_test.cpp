/*
 * Feeds short exchange-file lines to an in-memory model and checks what its geometry reader
 * returns for points, directions, vectors, coordinate lists and trim selections. Bad input is
 * expected to give zeros or an empty list plus a logged error, so these tests check the returned
 * value and the captured log together. The point tests also look into the model's index, where
 * results are cached by id. The last test needs no model: it drives the cycle guard directly on a
 * plain list of ids.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "log_capture.h"
#include "test_model.h"

namespace {

using geometry::TrimKind;
using geometry_test::Near;
using geometry_test::TestModel;

TEST(PointReaderTest, PointsReadInTwoAndThreeDimensions) {
  auto model = TestModel::FromData(
      "#1=IFCCARTESIANPOINT((1.,2.));\n"
      "#2=IFCCARTESIANPOINT((1,2,3));\n"
      "#3=IFCCARTESIANPOINT((1.5E-3,-2.,4.));\n");
  geometry::GeometryReader& reader = model->Reader();
  // Either call accepts either kind of point: two coordinates get z = 0 in 3D, and a third
  // coordinate is dropped in 2D.
  EXPECT_EQ(reader.GetCartesianPoint3D(1), glm::dvec3(1, 2, 0));
  EXPECT_EQ(reader.GetCartesianPoint2D(1), glm::dvec2(1, 2));
  EXPECT_EQ(reader.GetCartesianPoint3D(2), glm::dvec3(1, 2, 3));
  EXPECT_EQ(reader.GetCartesianPoint2D(3), glm::dvec2(0.0015, -2));
  EXPECT_EQ(reader.GetCartesianPoint3D(3), glm::dvec3(0.0015, -2, 4));
}

TEST(PointReaderTest, CachedPointsStillLogTheirEntry) {
  auto model = TestModel::FromData("#1=IFCCARTESIANPOINT((1.,2.,3.));\n");
  // The capture has to exist before the first read, or the first of the two entry lines would be
  // lost.
  test_support::LogCapture log;
  geometry::GeometryReader& reader = model->Reader();
  EXPECT_EQ(reader.GetCartesianPoint3D(1), glm::dvec3(1, 2, 3));
  EXPECT_EQ(reader.GetCartesianPoint3D(1), glm::dvec3(1, 2, 3));
  auto texts = log.Texts();
  // The entry line is written on a cache hit too, so two reads give two lines but one cached
  // point.
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "[GetCartesianPoint3D(1)]"), 2);
  EXPECT_EQ(model->Index().point3DCache.size(), 1u);
}

TEST(PointReaderTest, BadPointsGiveZeroWithAnErrorAndAreNotCached) {
  struct Case {
    const char* name;
    std::string line;
  };
  const Case cases[] = {
      {"missing line", "#2=IFCCARTESIANPOINT((1.,2.,3.));"},
      {"text coordinates", "#1=IFCCARTESIANPOINT(('a','b'));"},
      {"one coordinate", "#1=IFCCARTESIANPOINT((1.));"},
      {"no list", "#1=IFCCARTESIANPOINT(#2);\n#2=IFCCARTESIANPOINT((1.,2.,3.));"},
      {"empty arguments", "#1=IFCCARTESIANPOINT();"},
  };
  // Each case gets its own model, so nothing cached for id 1 in one case can answer for the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto model = TestModel::FromData(c.line);
    test_support::LogCapture log;
    EXPECT_EQ(model->Reader().GetCartesianPoint3D(1), glm::dvec3(0.0));
    EXPECT_EQ(model->Reader().GetCartesianPoint2D(1), glm::dvec2(0.0));
    EXPECT_TRUE(log.Contains("[GetCartesianPoint3D()] invalid point 1"));
    // A cached zero would make later reads of the bad point look like good ones and hide the
    // error.
    EXPECT_FALSE(model->Index().point3DCache.contains(1));
    EXPECT_FALSE(model->Index().point2DCache.contains(1));
  }
}

TEST(PointReaderTest, OutOfRangeNumbersReadAsZeroWithTheReadersError) {
  // 1E400 is beyond the largest double, about 1.8E308. That coordinate alone becomes 0; y and z
  // survive, so the point is not given up as a whole.
  auto model = TestModel::FromData("#1=IFCCARTESIANPOINT((1E400,2.,3.));\n");
  test_support::LogCapture log;
  EXPECT_EQ(model->Reader().GetCartesianPoint3D(1), glm::dvec3(0, 2, 3));
  EXPECT_TRUE(log.Contains("[GetRealArgument()] value out of range or not finite 1"));
}

TEST(PointReaderTest, DirectionsAndVectors) {
  auto model = TestModel::FromData(
      "#1=IFCDIRECTION((0.,3.,4.));\n"
      "#2=IFCVECTOR(#1,10.);\n"
      "#3=IFCDIRECTION((0.,0.,0.));\n"
      "#4=IFCVECTOR(#3,10.);\n"
      "#5=IFCVECTOR(#1,1E400);\n"
      "#6=IFCVECTOR(#1,'ten');\n");
  geometry::GeometryReader& reader = model->Reader();
  // Directions are normalised: (0, 3, 4) has length 5 and gives (0, 0.6, 0.8). The vector
  // multiplies that by its magnitude 10, giving (0, 6, 8).
  EXPECT_TRUE(Near(reader.GetDirection(1), {0, 0.6, 0.8}));
  EXPECT_TRUE(Near(reader.GetVector(2), {0, 6, 8}));
  // Zero-length directions give zero, never the NaN of a division by zero.
  EXPECT_EQ(reader.GetDirection(3), glm::dvec3(0.0));
  EXPECT_EQ(reader.GetVector(4), glm::dvec3(0.0));
  test_support::LogCapture log;
  // A magnitude out of range reads as 0 and scales the direction to zero, with the number reader's
  // error. A text magnitude is refused by the vector reader itself, so the two cases log different
  // lines.
  EXPECT_EQ(reader.GetVector(5), glm::dvec3(0.0));
  EXPECT_TRUE(log.Contains("[GetRealArgument()] value out of range or not finite 5"));
  EXPECT_EQ(reader.GetVector(6), glm::dvec3(0.0));
  EXPECT_TRUE(log.Contains("[GetVector()] invalid vector 6"));
}

TEST(PointReaderTest, CoordinateLists) {
  auto model = TestModel::FromData(
      "#1=IFCCARTESIANPOINTLIST3D(((0.,0.,0.),(1.,2.,3.),(4,5,6)),$);\n"
      "#2=IFCCARTESIANPOINTLIST2D(((0.,0.),(1.,2.)),$);\n"
      "#3=IFCCARTESIANPOINTLIST3D((),$);\n"
      "#4=IFCCARTESIANPOINTLIST3D(((0.,0.,0.),(1.,'x',3.)),$);\n"
      "#5=IFCCARTESIANPOINTLIST2D(((0.,0.),(1.,2.);\n"
      "#6=IFCCARTESIANPOINTLIST3D(((1.,2.,3.,4.),(5.,6.)),$);\n");
  geometry::GeometryReader& reader = model->Reader();
  // The result tells the dimension: true for a 2D list, false for a 3D one.
  EXPECT_FALSE(reader.ReadIfcCartesianPointList(1));
  EXPECT_TRUE(reader.ReadIfcCartesianPointList(2));
  EXPECT_EQ(reader.ReadIfcCartesianPointList3D(1),
            (std::vector<glm::dvec3>{{0, 0, 0}, {1, 2, 3}, {4, 5, 6}}));
  EXPECT_EQ(reader.ReadIfcCartesianPointList2D(2), (std::vector<glm::dvec2>{{0, 0}, {1, 2}}));
  {
    // An empty list is valid input, so it must give no points and no error. That sets it apart
    // from the failures below, which also return an empty vector.
    test_support::LogCapture log;
    EXPECT_TRUE(reader.ReadIfcCartesianPointList3D(3).empty());
    EXPECT_EQ(log.ErrorCount(), 0u);
  }
  // Extra numbers of an inner list are passed over; a missing z is 0.
  EXPECT_EQ(reader.ReadIfcCartesianPointList3D(6), (std::vector<glm::dvec3>{{1, 2, 3}, {5, 6, 0}}));
  struct Bad {
    geometry::ExpressID id;
    const char* line;
  };
  // In list 4 one text coordinate discards the whole list, including the good first point. Id 9
  // has no line at all and ends in the same error.
  for (Bad bad : {Bad{4, "[ReadIfcCartesianPointList3D()] invalid coordinate list 4"},
                  Bad{9, "[ReadIfcCartesianPointList3D()] invalid coordinate list 9"}}) {
    SCOPED_TRACE(bad.id);
    test_support::LogCapture log;
    EXPECT_TRUE(reader.ReadIfcCartesianPointList3D(bad.id).empty());
    EXPECT_TRUE(log.Contains(bad.line));
  }
  test_support::LogCapture log;
  // List 5 ends with two brackets still open, so even its two readable points are not returned.
  EXPECT_TRUE(reader.ReadIfcCartesianPointList2D(5).empty());
  EXPECT_TRUE(log.Contains("[ReadIfcCartesianPointList2D()] invalid coordinate list 5"));
}

// A trimmed curve line whose two trim lists are read back through the reader.
struct TrimCase {
  const char* name;
  const char* trimList;
  TrimKind kind;
  // Stays 0 when no measure was accepted, as for the plane angle of 3.
  double value;
  glm::dvec3 point;
};

TEST(PointReaderTest, ReadTrimmingSelectKeepsTheLastAcceptedKind) {
  const TrimCase cases[] = {
      {"point then parameter",
       "(#1,IFCPARAMETERVALUE(0.5))",
       TrimKind::ParameterValue,
       0.5,
       {1, 2, 3}},
      {"parameter then point",
       "(IFCPARAMETERVALUE(0.5),#1)",
       TrimKind::CartesianPoint,
       0.5,
       {1, 2, 3}},
      {"length", "(IFCLENGTHMEASURE(3.))", TrimKind::Length, 3.0, {0, 0, 0}},
      {"other measure", "(IFCPLANEANGLEMEASURE(3.))", TrimKind::None, 0.0, {0, 0, 0}},
      {"bare number", "(3.)", TrimKind::None, 0.0, {0, 0, 0}},
      {"empty", "()", TrimKind::None, 0.0, {0, 0, 0}},
      {"keyword without value", "(IFCPARAMETERVALUE)", TrimKind::None, 0.0, {0, 0, 0}},
  };
  // A list may hold both a point and a parameter. Both are stored, and the later one decides the
  // kind: (#1, 0.5) gives ParameterValue, the reverse order CartesianPoint, with value 0.5 and
  // point (1, 2, 3) either way.
  for (const TrimCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto model =
        TestModel::FromData(std::string("#1=IFCCARTESIANPOINT((1.,2.,3.));\n") +
                            "#2=IFCTRIMMEDCURVE(#3," + c.trimList + ",(),.T.,.PARAMETER.);");
    reader::LineStore& store = model->Store();
    // Arguments count from 0, so 1 is the first trim list, after the basis curve #3.
    store.SeekLineArgument(2, 1);
    std::vector<reader::TapePos> positions = store.GetSetArgument();
    geometry::TrimSelect trim = model->Reader().ReadTrimmingSelect(3, positions);
    EXPECT_EQ(trim.kind, c.kind);
    EXPECT_EQ(trim.value, c.value);
    EXPECT_EQ(trim.point3D, c.point);
    EXPECT_EQ(trim.point2D, glm::dvec2(c.point));
    // The same tape positions serve a second read, now in 2D, where the 3D point gets z = 0
    // instead of the 3 in the file.
    geometry::TrimSelect trim2D = model->Reader().ReadTrimmingSelect(2, positions);
    EXPECT_EQ(trim2D.point3D, glm::dvec3(c.point.x, c.point.y, 0.0));
  }
}

TEST(CycleGuardTest, MarksWhatIsInProgressAndUnmarksOnEveryWayOut) {
  std::vector<geometry::ExpressID> inProgress;
  {
    // The last argument is the depth limit: at most three ids may be in progress here.
    geometry::CycleGuard outer(inProgress, 7, 3);
    EXPECT_TRUE(outer.Entered());
    geometry::CycleGuard inner(inProgress, 8, 3);
    EXPECT_TRUE(inner.Entered());
    EXPECT_EQ(inProgress, (std::vector<geometry::ExpressID>{7, 8}));
    {
      // A refused guard adds nothing, and its destructor must not take away the 7 that `outer`
      // still holds. The list is compared again after this scope for that reason.
      geometry::CycleGuard again(inProgress, 7, 3);
      EXPECT_FALSE(again.Entered());
      EXPECT_TRUE(again.Cyclic());
      EXPECT_FALSE(again.TooDeep());
    }
    EXPECT_EQ(inProgress, (std::vector<geometry::ExpressID>{7, 8}));
    geometry::CycleGuard third(inProgress, 9, 3);
    EXPECT_TRUE(third.Entered());
    {
      // Id 10 is new, but three ids are already in progress, so the limit alone refuses it.
      geometry::CycleGuard deep(inProgress, 10, 3);
      EXPECT_FALSE(deep.Entered());
      EXPECT_FALSE(deep.Cyclic());
      EXPECT_TRUE(deep.TooDeep());
      // The two reasons are independent: 8 is in progress and the list is full, so both are
      // reported.
      geometry::CycleGuard both(inProgress, 8, 3);
      EXPECT_TRUE(both.Cyclic());
      EXPECT_TRUE(both.TooDeep());
    }
    EXPECT_EQ(inProgress.size(), 3u);
  }
  EXPECT_TRUE(inProgress.empty());

  // An exception leaving the scope (the integer reader's, say) unmarks the id, so the next
  // visit is no cycle.
  try {
    geometry::CycleGuard guard(inProgress, 7, 3);
    throw std::out_of_range("stoll argument out of range");
  } catch (const std::out_of_range&) {
  }
  EXPECT_TRUE(inProgress.empty());
  geometry::CycleGuard after(inProgress, 7, 3);
  EXPECT_TRUE(after.Entered());
}

}  // namespace
