// Swept disks: the tube's layout solid and hollow, the 11-point ring of the circle outline,
// closed outward tubes along bent and closed directrices, and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "log_capture.h"
#include "mesh_check.h"
#include "tessellation.h"
#include "tessellation_internal.h"
#include "tessellation_test_support.h"

namespace tessellation {
namespace {

using geometry::ProfileOutline;
using geometry::SampledCurve;
using test_support::IsClosedOutwardSolid;
using Points = std::vector<glm::dvec3>;
using tessellation_test::TriangleCentre;
using tessellation_test::TriangleNormal;
constexpr double kPi = 3.14159265358979323846;

// A circle of `count` distinct points, followed by a repeat of the first.
ProfileOutline Disk(double radius, int count) {
  ProfileOutline profile;
  for (int i = 0; i <= count; ++i) {
    const double a = 2 * kPi * (i % count) / count;
    profile.outerCurve.points.push_back({radius * std::cos(a), radius * std::sin(a), 0});
  }
  return profile;
}

// The disk's circle as the dispatcher makes it: CircleSegments points, the last on the first.
ProfileOutline DispatcherDisk(double radius) {
  ProfileOutline profile;
  profile.outerCurve = geometry::GetCircleCurve(static_cast<float>(radius), 12, glm::dmat3(1.0));
  return profile;
}

double PolygonArea(double radius, int count) {
  return 0.5 * count * radius * radius * std::sin(2 * kPi / count);
}

SampledCurve Directrix(Points points) {
  SampledCurve curve;
  curve.points = std::move(points);
  return curve;
}

double Length(const Points& points) {
  double length = 0.0;
  for (size_t i = 1; i < points.size(); ++i) length += glm::distance(points[i - 1], points[i]);
  return length;
}

TEST(SweptDiskTest, StraightTubesSolidAndHollow) {
  const SampledCurve straight = Directrix({{0, 0, 0}, {0, 0, 5}});
  {
    test_support::LogCapture log;
    const geometry::ShapeMesh mesh =
        SweepCircular(1.0, false, Disk(1, 12), 1.0, straight, glm::dvec3(0.0), 0.0);
    EXPECT_TRUE(log.Contains("[SweepCircular({})]"));
    ASSERT_EQ(mesh.triangleCount, 48u);  // 24 tube triangles, two fans of 12
    EXPECT_TRUE(IsClosedOutwardSolid(mesh, PolygonArea(1, 12) * 5));
    for (uint32_t t = 0; t < 24; ++t) {
      const glm::dvec3 centre = TriangleCentre(mesh, t);
      EXPECT_GT(glm::dot(TriangleNormal(mesh, t), glm::dvec3(centre.x, centre.y, 0)), 0.0);
    }
    for (uint32_t t = 24; t < 48; ++t) {
      EXPECT_NEAR(TriangleNormal(mesh, t).z, t < 36 ? -1.0 : 1.0, 1e-12);
    }
  }
  {
    const geometry::ShapeMesh mesh =
        SweepCircular(1.0, false, Disk(1, 12), 1.0, straight, glm::dvec3(0.0), 0.5);
    ASSERT_EQ(mesh.triangleCount, 96u);  // 24 outer, 24 inner, two annuli of 24
    EXPECT_TRUE(IsClosedOutwardSolid(mesh, (PolygonArea(1, 12) - PolygonArea(0.5, 12)) * 5));
    // Per ring step: two outer triangles facing away from the axis, two inner facing it.
    for (uint32_t t = 0; t < 48; ++t) {
      const glm::dvec3 centre = TriangleCentre(mesh, t);
      const double outward = glm::dot(TriangleNormal(mesh, t), glm::dvec3(centre.x, centre.y, 0));
      EXPECT_EQ(outward > 0.0, t % 4 < 2) << t;
    }
  }
  // The dispatcher's circle repeats its first point as its twelfth: rings of 11 points.
  const geometry::ShapeMesh eleven =
      SweepCircular(1.0, false, DispatcherDisk(1), 1.0, straight, glm::dvec3(0.0), 0.0);
  EXPECT_EQ(eleven.triangleCount, 44u);
  EXPECT_TRUE(IsClosedOutwardSolid(eleven, PolygonArea(1, 11) * 5, 1e-6));
}

struct TubeCase {
  std::string name;
  Points directrix;
  bool closed;
  double radius;
  double innerRadius;
  double scale;
};

// The ring's centroid stays on the directrix through every mitre, so a tube holds its ring's
// area times the directrix length.
std::vector<TubeCase> TubeCases() {
  Points circle;
  for (int i = 0; i <= 16; ++i) {
    const double a = 2 * kPi * (i % 16) / 16;
    circle.push_back({10 * std::cos(a), 10 * std::sin(a), 0});
  }
  Points helix;
  for (int i = 0; i <= 40; ++i) {
    const double a = 0.3 * i;
    helix.push_back({20 * std::cos(a), 20 * std::sin(a), 0.5 * i});
  }
  Points stirrup{{-69, 0, -122}, {-69, 0, -79}, {-69, 0, -79}, {-21, 0, -31},
                 {21, 0, -31},   {69, 0, -79},  {69, 0, -321}, {69, 12, -321}};
  return {
      {"l_bend", {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}}, false, 1, 0, 1},
      {"l_bend_hollow", {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}}, false, 1, 0.6, 1},
      {"closed_circle", circle, true, 1, 0, 1},
      {"closed_circle_hollow", circle, true, 1, 0.25, 1},
      {"helix", helix, false, 0.5, 0, 1},
      // Millimetres: 6 mm bars along a path with repeated points, which merge.
      {"stirrup_like", stirrup, false, 6, 0, 0.001},
  };
}

TEST(SweptDiskTest, ClosedOutwardTubes) {
  for (const TubeCase& c : TubeCases()) {
    SCOPED_TRACE(c.name);
    const geometry::ShapeMesh mesh =
        SweepCircular(c.scale, c.closed, Disk(c.radius, 12), c.radius, Directrix(c.directrix),
                      glm::dvec3(0.0), c.innerRadius);
    const double area = PolygonArea(c.radius, 12) - PolygonArea(c.innerRadius, 12);
    EXPECT_TRUE(IsClosedOutwardSolid(mesh, area * Length(c.directrix), 1e-9, 1e-7 * c.radius));
  }
}

// A closed directrix gets no caps, and its last ring is its first, point for point.
TEST(SweptDiskTest, ClosedDirectrixSharesItsSeamRing) {
  const Points circle = TubeCases()[2].directrix;
  SweepScratch scratch;
  const geometry::MeshBuffer mesh = BuildDiskSweep(1.0, true, Disk(1, 12).outerCurve.points, 1.0,
                                                   circle, glm::dvec3(0.0), 0.0, scratch);
  EXPECT_EQ(mesh.triangleCount, 16u * 12u * 2u);
  const size_t m = 13;  // ring points per station, the repeat included
  ASSERT_EQ(scratch.ringPoints.size(), 17 * m);
  for (size_t j = 0; j < m; ++j) {
    EXPECT_EQ(scratch.ringPoints[16 * m + j], scratch.ringPoints[j]) << j;
  }
}

TEST(SweptDiskTest, RefusedTubesAreEmpty) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    ProfileOutline disk;
    double radius;
    double innerRadius;
    Points directrix;
    double scale;
  };
  const Points straight{{0, 0, 0}, {0, 0, 5}};
  const Case cases[] = {
      {"zero_radius", Disk(1, 12), 0, 0, straight, 1},
      {"negative_radius", Disk(1, 12), -1, 0, straight, 1},
      {"nan_radius", Disk(1, 12), nan, 0, straight, 1},
      {"infinite_radius", Disk(1, 12), inf, 0, straight, 1},
      {"negative_inner_radius", Disk(1, 12), 1, -0.1, straight, 1},
      {"inner_radius_equal", Disk(1, 12), 1, 1, straight, 1},
      {"nan_inner_radius", Disk(1, 12), 1, nan, straight, 1},
      {"turns_back", Disk(1, 12), 1, 0, {{0, 0, 0}, {1, 0, 0}, {0, 0, 0}}, 1},
      {"one_point", Disk(1, 12), 1, 0, {{0, 0, 0}}, 1},
      {"points_merge", Disk(1, 12), 1, 0, {{0, 0, 0}, {0.0009, 0, 0}}, 1},
      {"nan_directrix", Disk(1, 12), 1, 0, {{0, 0, 0}, {0, nan, 5}}, 1},
      {"two_point_ring", Disk(1, 2), 1, 0, straight, 1},
      {"empty_ring", ProfileOutline{}, 1, 0, straight, 1},
      {"infinite_ring", Disk(inf, 12), 1, 0, straight, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const geometry::ShapeMesh mesh = SweepCircular(
        c.scale, false, c.disk, c.radius, Directrix(c.directrix), glm::dvec3(0.0), c.innerRadius);
    EXPECT_EQ(mesh.triangleCount, 0u);
    EXPECT_EQ(mesh.vertexCount, 0u);
  }
  // Points closer than 1 mm merge into the point after them: (0.0005, 0, 5) goes.
  const geometry::ShapeMesh merged =
      SweepCircular(1.0, false, Disk(1, 12), 1.0, Directrix({{0, 0, 0}, {0, 0, 4.9995}, {0, 0, 5}}),
                    glm::dvec3(0.0), 0.0);
  EXPECT_EQ(merged.triangleCount, 48u);
}

}  // namespace
}  // namespace tessellation
