// Ear clipping: winding, index numbering, hole bridging, repair stages and coverage of
// polygons with holes under moves, rotations and reordered or restarted rings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <pthread.h>
#endif

#include "tessellation.h"

namespace tessellation {
namespace {

using Ring = std::vector<glm::dvec2>;
using Rings = std::vector<Ring>;
constexpr double kPi = 3.14159265358979323846;

// Measured from the first point, so rings far from the origin keep their precision.
double SignedArea(const Ring& ring) {
  // An empty ring has no ring[0] to measure from, and size() - 1 would wrap around to the largest
  // size_t.
  if (ring.empty()) return 0.0;
  double sum = 0.0;
  const glm::dvec2 o = ring[0];
  // j trails i by one and starts at the last point, so the first pass handles the closing edge and
  // the ring need not repeat its first point.
  for (size_t i = 0, j = ring.size() - 1; i < ring.size(); j = i++) {
    // Shoelace term, positive for counter-clockwise rings. For the unit square the four terms are
    // 0, 0, 1 and 1, so the sum is 2 and the area 1.
    sum += (ring[j].x - o.x) * (ring[i].y - o.y) - (ring[i].x - o.x) * (ring[j].y - o.y);
  }
  return sum / 2.0;
}

// Twice the signed area of triangle a, b, c: positive when c lies to the left of the line from a
// to b, zero when the three are collinear. For (0,0), (1,0), (0,1) it gives 1.
double Cross(const glm::dvec2& a, const glm::dvec2& b, const glm::dvec2& c) {
  return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

// Even-odd rule: a point inside the outer ring and outside every hole.
bool InsidePolygon(const Rings& rings, const glm::dvec2& p) {
  bool inside = false;
  for (const Ring& ring : rings) {
    for (size_t i = 0, j = ring.size() - 1; i < ring.size(); j = i++) {
      const glm::dvec2& a = ring[i];
      const glm::dvec2& b = ring[j];
      // An edge counts when one end is strictly above p.y and the other is not. A ray through a
      // vertex shared by a rising pair of edges therefore flips the state once, and a horizontal
      // edge fails the first test before the division by b.y - a.y could be a division by zero.
      if ((a.y > p.y) != (b.y > p.y) && p.x < (b.x - a.x) * (p.y - a.y) / (b.y - a.y) + a.x) {
        inside = !inside;
      }
    }
  }
  return inside;
}

// Concatenates the rings in order, which is the numbering the triangle indices refer to. Points
// are kept even when they repeat, so a closing point still takes up an index.
std::vector<glm::dvec2> Flatten(const Rings& rings) {
  std::vector<glm::dvec2> all;
  for (const Ring& ring : rings) all.insert(all.end(), ring.begin(), ring.end());
  return all;
}

// Checks that the triangles tile the polygon exactly: indices in range, every triangle
// counter-clockwise (or flat), total area equal to the polygon's, and sample points covered
// exactly once inside and never outside, which catches both missing and overlapping triangles.
void ExpectTiles(const Rings& rings, const std::vector<uint32_t>& triangles, int samples = 4000) {
  // Stops here on a mismatch, because the loops below step by three and read t + 1 and t + 2.
  ASSERT_EQ(triangles.size() % 3, 0u);
  const std::vector<glm::dvec2> points = Flatten(rings);
  // Either winding is accepted for any ring, so magnitudes are used: the outer area minus the hole
  // areas. This holds for holes that lie inside the outer ring and do not overlap one another.
  double polygonArea = std::fabs(SignedArea(rings[0]));
  for (size_t r = 1; r < rings.size(); ++r) polygonArea -= std::fabs(SignedArea(rings[r]));
  double scale = 0.0;
  // The bounds start inverted so that the first point replaces both of them.
  glm::dvec2 lo(1e300), hi(-1e300);
  for (const glm::dvec2& p : points) {
    lo = glm::min(lo, p);
    hi = glm::max(hi, p);
  }
  // Rounding errors in areas grow with the square of the lengths, so the tolerances below are
  // multiplied by scale squared. With an extent of 10, the total area may be off by 1e-7.
  scale = std::max(hi.x - lo.x, hi.y - lo.y);

  double area = 0.0;
  for (size_t t = 0; t < triangles.size(); t += 3) {
    // Fatal assertions, since these indices are used to read points straight away.
    ASSERT_LT(triangles[t], points.size());
    ASSERT_LT(triangles[t + 1], points.size());
    ASSERT_LT(triangles[t + 2], points.size());
    const double twice =
        Cross(points[triangles[t]], points[triangles[t + 1]], points[triangles[t + 2]]);
    // Flat triangles pass, as do those that rounding turns very slightly negative.
    EXPECT_GE(twice, -1e-12 * scale * scale) << "clockwise triangle " << t / 3;
    area += twice / 2.0;
  }
  EXPECT_NEAR(area, polygonArea, 1e-9 * scale * scale);

  // The fixed seed gives the same samples on each run, so a failure can be reproduced.
  std::mt19937_64 random(12345);
  std::uniform_real_distribution<double> ux(lo.x, hi.x), uy(lo.y, hi.y);
  int wrong = 0;
  for (int s = 0; s < samples; ++s) {
    const glm::dvec2 p(ux(random), uy(random));
    int covered = 0;
    for (size_t t = 0; t < triangles.size(); t += 3) {
      const glm::dvec2& a = points[triangles[t]];
      const glm::dvec2& b = points[triangles[t + 1]];
      const glm::dvec2& c = points[triangles[t + 2]];
      // The strict comparisons leave out points lying exactly on an edge, so a sample on an edge
      // shared by two triangles is not counted twice. A clockwise triangle can never cover a
      // sample here, because its interior gives negative values.
      if (Cross(a, b, p) > 0.0 && Cross(b, c, p) > 0.0 && Cross(c, a, p) > 0.0) ++covered;
    }
    const int expected = InsidePolygon(rings, p) ? 1 : 0;
    // wrong goes up on a mismatch alone, because && skips the increment otherwise. The first five
    // mismatches are printed; later ones are still counted for the final check.
    if (covered != expected && ++wrong <= 5) {
      ADD_FAILURE() << "sample (" << p.x << ", " << p.y << ") covered " << covered
                    << " times, expected " << expected;
    }
  }
  EXPECT_EQ(wrong, 0);
}

// The corners start at (x0, y0) and run counter-clockwise. The clockwise form is the reversed
// list, so it starts at (x0, y0 + size) and the same index names a different corner.
Ring Square(double x0, double y0, double size, bool counterClockwise = true) {
  Ring ring{{x0, y0}, {x0 + size, y0}, {x0 + size, y0 + size}, {x0, y0 + size}};
  if (!counterClockwise) std::reverse(ring.begin(), ring.end());
  return ring;
}

// A regular polygon with count corners, starting at angle 0. The angle stops one step short of a
// full turn, so the first point is not repeated at the end.
Ring Circle(glm::dvec2 centre, double radius, int count, bool counterClockwise) {
  Ring ring;
  for (int i = 0; i < count; ++i) {
    const double a = 2.0 * kPi * i / count * (counterClockwise ? 1.0 : -1.0);
    ring.push_back(centre + radius * glm::dvec2(std::cos(a), std::sin(a)));
  }
  return ring;
}

// A two-armed spiral band: deep reflex runs that defeat naive ear searches.
Ring Spiral(int turnsPoints, double turns) {
  Ring inner, outer;
  for (int i = 0; i <= turnsPoints; ++i) {
    const double t = turns * 2.0 * kPi * i / turnsPoints;
    // The radius grows by 2 pi per turn, far more than the band width of 0.8, so neighbouring
    // turns do not overlap.
    const double r = 1.0 + t;
    outer.push_back({(r + 0.8) * std::cos(t), (r + 0.8) * std::sin(t)});
    inner.push_back({r * std::cos(t), r * std::sin(t)});
  }
  Ring ring(outer.begin(), outer.end());
  // The inner edge is walked backwards from the far end, which joins the two edges into one simple
  // ring. Spiral(60, 2.5) has 61 points on each edge, 122 in all.
  ring.insert(ring.end(), inner.rbegin(), inner.rend());
  return ring;
}

// A comb: a base bar with teeth, whose tips and gaps are collinear runs.
Ring Comb(int teeth) {
  // The base runs left to right and the teeth are then added right to left, which makes the ring
  // counter-clockwise. Tooth i spans x from 2i + 1 to 2i + 2 at height 3, and the gap on its left
  // lies at height 1.
  Ring ring{{0, 0}, {2.0 * teeth, 0}};
  for (int i = teeth - 1; i >= 0; --i) {
    ring.push_back({2.0 * i + 2.0, 3.0});
    ring.push_back({2.0 * i + 1.0, 3.0});
    ring.push_back({2.0 * i + 1.0, 1.0});
    ring.push_back({2.0 * i, 1.0});
  }
  // Replaces the last gap point (0, 1) by (0, 3), so the left end is a slanted tooth running from
  // (1, 1) up to (0, 3) and down to the origin.
  ring.pop_back();
  ring.push_back({0.0, 3.0});
  return ring;
}

// One named input polygon. The first ring is the outer boundary and the rest are holes, the order
// ExpectTiles relies on when it subtracts areas.
struct PolygonCase {
  std::string name;
  Rings rings;
  size_t expectedTriangles = 0;  // 0: not checked
  // Contact between rings (a hole on the outer boundary) holds only in exact coordinates, so
  // such a case is moved only by quarter turns and dyadic shifts.
  bool exactContact = false;
};

std::vector<PolygonCase> PolygonCases() {
  std::vector<PolygonCase> cases;
  cases.push_back({"square_ccw", {Square(0, 0, 1)}, 2});
  cases.push_back({"square_cw", {Square(0, 0, 1, false)}, 2});
  // A polygon with n points and h holes splits into n + 2h - 2 triangles, because each bridge to a
  // hole adds two corners. Here that is 8 + 2 - 2 = 8.
  cases.push_back({"square_with_hole", {Square(0, 0, 3), Square(1, 1, 1, false)}, 8});
  // The hole winds the same way as the outer ring, yet the result must have the same count as with
  // a clockwise hole.
  cases.push_back({"hole_given_ccw", {Square(0, 0, 3), Square(1, 1, 1, true)}, 8});
  {
    Rings grid{Square(0, 0, 10)};
    for (int i = 0; i < 4; ++i) {
      // Holes 1.2 wide at a pitch of 2.3 leave gaps of 1.1, and the last one ends at 1 + 6.9 + 1.2
      // = 9.1, inside the outer square.
      for (int j = 0; j < 4; ++j) grid.push_back(Square(1 + 2.3 * i, 1 + 2.3 * j, 1.2, false));
    }
    cases.push_back({"sixteen_square_holes", grid, 0});
  }
  cases.push_back(
      {"circle_with_circular_holes",
       {Circle({0, 0}, 10, 64, true), Circle({-4, 0}, 2, 24, false), Circle({4, 0}, 2, 24, false),
        Circle({0, 5}, 1.5, 16, false), Circle({0, -5}, 1.5, 16, false)},
       0});
  // Holes that touch each other at a corner and along an edge.
  cases.push_back({"holes_touching_at_corner",
                   {Square(0, 0, 4), Square(1, 1, 1, false), Square(2, 2, 1, false)},
                   0});
  // The shared edge is x = 2 for y from 1 to 2. The holes cover 2 of the 16 units of area, so the
  // triangles must add up to 14.
  cases.push_back({"holes_sharing_an_edge",
                   {Square(0, 0, 4), Square(1, 1, 1, false), Square(2, 1, 1, false)},
                   0});
  // The hole's left side lies on the outer edge x = 0, which turns it into a notch and leaves an
  // area of 15.
  cases.push_back({"hole_touching_outer", {Square(0, 0, 4), Square(0, 1, 1, false)}, 0, true});
  cases.push_back(
      {"hole_touching_outer_at_a_point", {Square(0, 0, 4), {{0, 2}, {1, 2.5}, {1, 1.5}}}, 0, true});
  {
    // Collinear runs: every edge of a square subdivided, with a subdivided hole.
    Ring outer, hole;
    // Each loop stops one step before the corner that the next loop begins with, so no point
    // appears twice. The outer ring gets 40 points and the hole 16.
    for (int i = 0; i < 10; ++i) outer.push_back({i * 0.5, 0.0});
    for (int i = 0; i < 10; ++i) outer.push_back({5.0, i * 0.5});
    for (int i = 0; i < 10; ++i) outer.push_back({5.0 - i * 0.5, 5.0});
    for (int i = 0; i < 10; ++i) outer.push_back({0.0, 5.0 - i * 0.5});
    for (int i = 0; i < 4; ++i) hole.push_back({2.0, 2.0 + i * 0.25});
    for (int i = 0; i < 4; ++i) hole.push_back({2.0 + i * 0.25, 3.0});
    for (int i = 0; i < 4; ++i) hole.push_back({3.0, 3.0 - i * 0.25});
    for (int i = 0; i < 4; ++i) hole.push_back({3.0 - i * 0.25, 2.0});
    cases.push_back({"collinear_runs", {outer, hole}, 0});
  }
  cases.push_back({"spiral_small", {Spiral(60, 2.5)}, 0});
  // 401 points on each edge, 802 in all, over four turns.
  cases.push_back({"spiral_zorder", {Spiral(400, 4.0)}, 0});
  cases.push_back({"comb", {Comb(30)}, 0});
  {
    Ring star;
    for (int i = 0; i < 40; ++i) {
      const double a = 2.0 * kPi * i / 40;
      // Even points lie at radius 10 and odd ones at 3, giving 20 spikes. The hole of radius 1
      // stays clear of the inner corners.
      const double r = i % 2 == 0 ? 10.0 : 3.0;
      star.push_back({r * std::cos(a), r * std::sin(a)});
    }
    cases.push_back({"star_with_hole", {star, Circle({0, 0}, 1.0, 12, false)}, 0});
  }
  {
    // Many holes above the z-order threshold, laid on a jittered lattice.
    Rings rings{Circle({0, 0}, 50, 200, true)};
    // A fixed seed keeps the lattice the same on each run. With a pitch of 9, a jitter of at most
    // 0.4 and a radius of 2.5, neighbouring holes stay at least 9 - 0.8 - 5 = 3.2 apart.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> jitter(-0.4, 0.4);
    for (int i = -3; i <= 3; ++i) {
      for (int j = -3; j <= 3; ++j) {
        // Braces evaluate left to right, so x takes its random number before y. The winding
        // alternates with i, which mixes clockwise and counter-clockwise holes in one polygon.
        rings.push_back(
            Circle({i * 9.0 + jitter(random), j * 9.0 + jitter(random)}, 2.5, 9, i % 2 == 0));
      }
    }
    cases.push_back({"forty_nine_holes_zorder", rings, 0});
  }
  return cases;
}

// Turns the points counter-clockwise about the origin and then shifts them. Point order and
// winding are unchanged, so the indices keep their meaning.
Rings Transformed(const Rings& rings, double angleRad, glm::dvec2 shift) {
  Rings out = rings;
  const double c = std::cos(angleRad), s = std::sin(angleRad);
  for (Ring& ring : out) {
    for (glm::dvec2& p : ring) p = glm::dvec2(c * p.x - s * p.y, s * p.x + c * p.y) + shift;
  }
  return out;
}

// Runs each polygon in six variants. The variants change where the points lie or how they are
// numbered, but not the shape that must be covered.
TEST(EarClipTest, PolygonsAreTiledExactlyUnderMovesAndReordering) {
  for (const PolygonCase& test : PolygonCases()) {
    SCOPED_TRACE(test.name);
    struct Variant {
      std::string name;
      Rings rings;
    };
    std::vector<Variant> variants{{"as_given", test.rings}};
    if (test.exactContact) {
      // cos(kPi / 2) is about 6e-17 rather than zero. The shift absorbs the error: 4 * 6e-17 is
      // far below the spacing of doubles near 1234.5, so the points that touched still touch
      // exactly.
      variants.push_back({"quarter_turn", Transformed(test.rings, kPi / 2, {1234.5, -987.25})});
      variants.push_back({"half_turn_far", Transformed(test.rings, kPi, {262144.0, 131072.0})});
    } else {
      // These angles round each coordinate, which is acceptable where no hole has to stay exactly
      // on the outer boundary.
      variants.push_back({"moved_rotated", Transformed(test.rings, 0.7, {1234.5, -987.25})});
      variants.push_back({"far_away_mm", Transformed(test.rings, -2.1, {2.5e5, 1.25e5})});
    }
    Rings restarted = test.rings;
    for (size_t r = 0; r < restarted.size(); ++r) {
      // The outer ring starts at its point 1, the first hole at 4 and the second at 7, each modulo
      // the ring size. A first hole with four points is therefore unchanged (4 % 4 = 0), while a
      // second one starts at its point 3.
      std::rotate(restarted[r].begin(), restarted[r].begin() + (r * 3 + 1) % restarted[r].size(),
                  restarted[r].end());
    }
    variants.push_back({"restarted", restarted});
    Rings reordered = test.rings;
    // The outer ring must stay first, so the reversal starts after it. With a single ring the
    // range is empty and nothing changes.
    std::reverse(reordered.begin() + 1, reordered.end());
    variants.push_back({"holes_reordered", reordered});
    Rings reversed = test.rings;
    for (Ring& ring : reversed) std::reverse(ring.begin(), ring.end());
    variants.push_back({"windings_reversed", reversed});

    for (const Variant& variant : variants) {
      SCOPED_TRACE(variant.name);
      const std::vector<uint32_t> triangles = TriangulatePolygon(variant.rings);
      if (test.expectedTriangles != 0) {
        EXPECT_EQ(triangles.size(), 3 * test.expectedTriangles);
      }
      // The check takes the variant's own rings, because the indices count the points in the order
      // they were passed in.
      ExpectTiles(variant.rings, triangles);
    }
  }
}

TEST(EarClipTest, ClockwiseSquareComesOutCounterClockwise) {
  const Rings rings{Square(0, 0, 1, false)};
  const std::vector<uint32_t> triangles = TriangulatePolygon(rings);
  // Fatal, because the loop below reads six indices.
  ASSERT_EQ(triangles.size(), 6u);
  for (uint32_t index : triangles) EXPECT_LT(index, 4u);
  for (size_t t = 0; t < 6; t += 3) {
    // Stricter than ExpectTiles: a flat triangle fails here too.
    EXPECT_GT(Cross(rings[0][triangles[t]], rings[0][triangles[t + 1]], rings[0][triangles[t + 2]]),
              0.0);
  }
}

TEST(EarClipTest, RepeatedClosingPointIsNeverEmitted) {
  Ring ring = Square(0, 0, 2);
  // Point 4 now repeats point 0, and the triangles have to name 0 for that corner.
  ring.push_back(ring.front());
  const std::vector<uint32_t> triangles = TriangulatePolygon({ring});
  ASSERT_EQ(triangles.size(), 6u);
  EXPECT_EQ(std::count(triangles.begin(), triangles.end(), 4u), 0);
  EXPECT_EQ(std::set<uint32_t>(triangles.begin(), triangles.end()),
            (std::set<uint32_t>{0, 1, 2, 3}));
  // A closed hole as well: the numbering keeps the input positions of the later points.
  Ring hole = Square(0.5, 0.5, 1, false);
  hole.push_back(hole.front());
  const std::vector<uint32_t> withHole = TriangulatePolygon({ring, hole});
  // The ring takes indices 0 to 4 and the hole 5 to 9. The closing copies 4 and 9 are missing from
  // the expected set, but 4 still takes up a place, so the hole starts at 5.
  EXPECT_EQ(std::set<uint32_t>(withHole.begin(), withHole.end()),
            (std::set<uint32_t>{0, 1, 2, 3, 5, 6, 7, 8}));
  ExpectTiles({ring, hole}, withHole);
}

TEST(EarClipTest, EveryHolePointIsUsed) {
  const std::vector<uint32_t> triangles = TriangulatePolygon({Square(0, 0, 3), Square(1, 1, 1)});
  // Eight triangles of three indices, from 8 + 2 - 2.
  EXPECT_EQ(triangles.size(), 24u);
  for (uint32_t index = 4; index < 8; ++index) {
    EXPECT_NE(std::find(triangles.begin(), triangles.end(), index), triangles.end()) << index;
  }
}

TEST(EarClipTest, SinglePointHoleStaysUnderItsOwnIndex) {
  // The hole is one point with no area, so the tiling must still cover all 16 units. Its index is
  // 4, right after the outer corners.
  const Rings rings{Square(0, 0, 4), {{1.5, 2.0}}};
  const std::vector<uint32_t> triangles = TriangulatePolygon(rings);
  EXPECT_NE(std::find(triangles.begin(), triangles.end(), 4u), triangles.end());
  ExpectTiles(rings, triangles);
}

TEST(EarClipTest, CollinearEdgePointsAreDroppedOnceHolesAreMerged) {
  // Midpoints on three edges of the outer ring (1, 3, 6) and on one edge of the hole (10).
  const Ring outer{{0, 0}, {1, 0}, {2, 0}, {2, 1}, {2, 2}, {0, 2}, {0, 1}};
  const Ring hole{{0.5, 0.5}, {0.5, 1.5}, {1.5, 1.5}, {1.5, 1.0}, {1.5, 0.5}};
  const std::vector<uint32_t> triangles = TriangulatePolygon({outer, hole});
  for (uint32_t dropped : {1u, 3u, 6u, 10u}) {
    EXPECT_EQ(std::count(triangles.begin(), triangles.end(), dropped), 0) << dropped;
  }
  // Dropping four of the twelve points leaves eight, and 8 + 2 - 2 gives eight triangles.
  EXPECT_EQ(triangles.size(), 3u * 8);
  ExpectTiles({outer, hole}, triangles);
  // Without holes the midpoints may serve as corners, but the tiling stays exact.
  ExpectTiles({outer}, TriangulatePolygon({outer}));
  // A spike doubling back along an edge adds no area and no overlapping triangle.
  const Ring spiked{{0, 0}, {2, 0}, {2, 2}, {2, 1}, {2, 2}, {0, 2}};
  // The spike runs from (2, 2) to (2, 1) and back, so its two edges cancel in the signed area and
  // in the even-odd test. The expected result is that of the plain square.
  ExpectTiles({spiked}, TriangulatePolygon({spiked}));
}

TEST(EarClipTest, ConvexRingsEitherSideOfTheZOrderThreshold) {
  for (int count : {80, 81, 500}) {
    SCOPED_TRACE(count);
    const Rings rings{Circle({3, -2}, 5.0, count, true)};
    const std::vector<uint32_t> triangles = TriangulatePolygon(rings);
    // A convex ring of n points gives n - 2 triangles, for example 78 for 80.
    EXPECT_EQ(triangles.size(), 3u * (count - 2));
    // Fewer samples than the default, because each one is tested against all the triangles, up to
    // 498 here.
    ExpectTiles(rings, triangles, 1000);
  }
}

TEST(EarClipTest, DegenerateInputGivesEmptyOrPartialOutput) {
  // No rings at all, as opposed to the next case, which has one ring without points.
  EXPECT_TRUE(TriangulatePolygon({}).empty());
  EXPECT_TRUE(TriangulatePolygon({Ring{}}).empty());
  EXPECT_TRUE(TriangulatePolygon({{{0, 0}, {1, 1}}}).empty());
  EXPECT_TRUE(TriangulatePolygon({{{1, 1}, {1, 1}}}).empty());
  EXPECT_TRUE(TriangulatePolygon({{{1, 1}, {1, 1}, {1, 1}, {1, 1}}}).empty());
  // Collinear points only: no area, so no triangle of any size.
  const std::vector<uint32_t> line = TriangulatePolygon({{{0, 0}, {1, 0}, {2, 0}, {3, 0}}});
  EXPECT_TRUE(line.empty());
  // A bow-tie yields at most two triangles.
  const std::vector<uint32_t> bowTie = TriangulatePolygon({{{0, 0}, {2, 2}, {2, 0}, {0, 2}}});
  // Four points allow at most 4 - 2 = 2 triangles, whatever the crossing edges do.
  EXPECT_LE(bowTie.size(), 6u);
  for (uint32_t index : bowTie) EXPECT_LT(index, 4u);
}

TEST(EarClipTest, NonFiniteAndHugeCoordinatesStayInRange) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // NaN makes ordered comparisons false, and infinity can produce NaN in differences. The fourth
  // case is finite but 2e308 wide, beyond the largest double, so its extent overflows; at 1e300
  // products of coordinates overflow as well.
  const std::vector<Rings> cases{
      {{{0, 0}, {1, 0}, {nan, 0.5}, {1, 1}, {0, 1}}},
      {{{0, 0}, {inf, 0}, {1, 1}, {0, 1}}},
      {Square(0, 0, 4), {{1, 1}, {nan, nan}, {2, 2}}, {{nan, 1}, {2, nan}, {3, 3}}},
      {{{-1e308, -1e308}, {1e308, -1e308}, {1e308, 1e308}, {-1e308, 1e308}}},
      {Circle({0, 0}, 1e300, 100, true), {{nan, 0}, {0, 0}, {1, 1}}},
  };
  for (size_t c = 0; c < cases.size(); ++c) {
    SCOPED_TRACE(c);
    const std::vector<uint32_t> triangles = TriangulatePolygon(cases[c]);
    const size_t count = Flatten(cases[c]).size();
    // Areas mean nothing for such input, so the test asks for termination and valid indices, not
    // for a tiling.
    for (uint32_t index : triangles) EXPECT_LT(index, count);
  }
}

TEST(EarClipTest, ReusedTriangulatorReplacesItsOutput) {
  EarClipTriangulator triangulator;
  const Rings big{Circle({0, 0}, 1, 3000, true), Circle({0.2, 0.1}, 0.3, 400, false)};
  triangulator.TriangulateRings(big);
  // Kept as a copy, so the later runs cannot change what the final comparison uses.
  const std::vector<uint32_t> first = triangulator.Output();
  // Two points give no triangle, so any index left from the large run would show up here.
  triangulator.TriangulateRings(Rings{{{0, 0}, {1, 1}}});
  EXPECT_TRUE(triangulator.Output().empty());
  triangulator.TriangulateRings(Rings{Square(0, 0, 1)});
  EXPECT_EQ(triangulator.Output().size(), 6u);
  triangulator.TriangulateRings(big);
  // The same input must give the same indices in the same order, whatever the object processed in
  // between.
  EXPECT_EQ(triangulator.Output(), first);
  ExpectTiles(big, first, 500);
}

TEST(EarClipTest, ThreeDimensionalRingsUseXAndY) {
  const std::vector<std::vector<glm::dvec3>> rings{
      {{0, 0, 5}, {3, 0, -1}, {3, 3, 2}, {0, 3, 7}},
      {{1, 1, 0}, {1, 2, 0}, {2, 2, 0}, {2, 1, 0}},
  };
  // The same rings with z left out. The outer z values differ from one another, so any influence
  // of z on the result would show in the comparison below.
  Rings flat;
  for (const auto& ring : rings) {
    flat.emplace_back();
    for (const glm::dvec3& p : ring) flat.back().push_back({p.x, p.y});
  }
  EarClipTriangulator triangulator;
  triangulator.TriangulateRings(rings);
  EXPECT_EQ(triangulator.Output(), TriangulatePolygon(flat));
  EXPECT_EQ(triangulator.Output().size(), 24u);
}

// A self-intersecting zigzag forces the cure and split stages over and over.
Ring Scribble(int count, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> u(0.0, 100.0);
  Ring ring;
  for (int i = 0; i < count; ++i) ring.push_back({u(random), u(random)});
  return ring;
}

TEST(EarClipTest, SelfIntersectingScribblesTerminateInRange) {
  for (unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    const Ring ring = Scribble(600, seed);
    const std::vector<uint32_t> triangles = TriangulatePolygon({ring});
    // Crossing edges leave no defined area to compare with, but 600 points still allow at most 598
    // triangles.
    EXPECT_LE(triangles.size(), 3u * (ring.size() - 2));
    for (uint32_t index : triangles) EXPECT_LT(index, ring.size());
  }
}

#if !defined(_WIN32)
// Worker threads have 2 MiB stacks; run far below that to show the clipper needs no deep
// recursion however often a ring splits.
TEST(EarClipTest, RunsOnASmallStack) {
  // Carries the input to the thread and the count back, since a pthread entry function takes a
  // single void pointer.
  struct Job {
    Rings rings;
    size_t triangleCount = 0;
  } job;
  job.rings = {Scribble(3000, 9)};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  // 128 KiB is a sixteenth of the 2 MiB named above. The attribute has to be set before
  // pthread_create reads it.
  pthread_attr_setstacksize(&attributes, 128 * 1024);
  pthread_t thread;
  // The lambda captures nothing, which lets it convert to the plain function pointer that
  // pthread_create expects; job is handed over by address instead.
  ASSERT_EQ(pthread_create(
                &thread, &attributes,
                [](void* argument) -> void* {
                  Job* self = static_cast<Job*>(argument);
                  self->triangleCount = TriangulatePolygon(self->rings).size() / 3;
                  return nullptr;
                },
                &job),
            0);
  // Joining comes before triangleCount is read and before job goes out of scope, because the
  // thread writes to it until it ends.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
  EXPECT_GT(job.triangleCount, 0u);
}
#endif

}  // namespace
}  // namespace tessellation
