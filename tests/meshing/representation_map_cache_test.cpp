// The representation-map cache: one meshing per map, copies restored on later uses, trees
// that are never kept, and the byte and entry limits that empty the cache whole.
#include <gtest/gtest.h>

#include <string>

#include "log_capture.h"
#include "meshing_internal.h"
#include "meshing_test_model.h"

namespace {

using meshing_test::MeshingModel;

// Checks the cache that keeps the meshed tree of a representation map, mostly from outside.
// Meshing item N writes the log line [GetMesh(N)], so counting those lines tells a fresh meshing
// from a restored copy, while CacheEntryCount and CacheBytes show what the processor kept. The
// last test instead calls MeasureCacheEntry on hand-built nodes and geometry. A LogCapture has to
// exist before the calls it counts, since lines written earlier are missed.
size_t CountLines(test_support::LogCapture& log, const std::string& text) {
  size_t count = 0;
  for (const std::string& line : log.Texts()) count += line == text ? 1 : 0;
  return count;
}

// Map #30 of block #1, placed by mapped items #31 and #33.
const std::string kMappedBlock =
    "#1=IFCBLOCK(#2,2.,3.,4.);\n#2=IFCAXIS2PLACEMENT3D(#3,$,$);\n"
    "#3=IFCCARTESIANPOINT((0.,0.,0.));\n#4=IFCCARTESIANPOINT((7.,0.,0.));\n"
    "#30=IFCREPRESENTATIONMAP(#2,#35);\n#35=IFCSHAPEREPRESENTATION($,'Body','SweptSolid',(#1));\n"
    "#31=IFCMAPPEDITEM(#30,#32);\n#32=IFCCARTESIANTRANSFORMATIONOPERATOR3D($,$,#3,$,$);\n"
    "#33=IFCMAPPEDITEM(#30,#34);\n#34=IFCCARTESIANTRANSFORMATIONOPERATOR3D($,$,#4,$,$);\n";

// Walks both trees in step and compares them exactly. The child count is an ASSERT because the
// loop indexes b.children with a's count; it leaves only the current call, so the rest of the tree
// is still compared. Mesh buffers need their own check.
void ExpectEqualTrees(const meshing::MeshNode& a, const meshing::MeshNode& b) {
  EXPECT_EQ(a.expressID, b.expressID);
  EXPECT_EQ(a.hasGeometry, b.hasGeometry);
  EXPECT_EQ(a.hasColor, b.hasColor);
  EXPECT_EQ(a.transformation, b.transformation);
  ASSERT_EQ(a.children.size(), b.children.size());
  for (size_t k = 0; k < a.children.size(); ++k) ExpectEqualTrees(a.children[k], b.children[k]);
}

TEST(RepresentationMapCache, MapIsMeshedOnceAndRestoredOnLaterUses) {
  auto model = MeshingModel::FromData(kMappedBlock);
  meshing::ShapeProcessor& processor = model->Processor();
  test_support::LogCapture log;
  const meshing::MeshNode first = model->Mesh(31);
  // A copy, not a reference, because centring changes the stored buffer.
  const std::vector<double> built = model->Geometry(1).vertexData;
  // Flattening centres the stored geometry; the next use gets it back as GetMesh made it.
  meshing::FlatMesh flat = processor.GetFlatMesh(31);
  ASSERT_TRUE(model->Geometry(1).isCentred);
  const meshing::MeshNode second = model->Mesh(33);
  EXPECT_EQ(CountLines(log, "[GetMesh(30)]"), 1u);
  EXPECT_EQ(CountLines(log, "[GetMesh(1)]"), 1u);
  ASSERT_EQ(first.children.size(), 1u);
  ASSERT_EQ(second.children.size(), 1u);
  // The roots come from items #31 and #33, placed at x = 0 and x = 7, so the comparison starts at
  // the map's node below them.
  ExpectEqualTrees(first.children[0], second.children[0]);
  EXPECT_FALSE(model->Geometry(1).isCentred);
  EXPECT_EQ(model->Geometry(1).vertexData, built);
  EXPECT_EQ(processor.CacheEntryCount(), 1u);

  uint64_t size = 0;
  std::vector<reader::ExpressID> ids;
  ASSERT_TRUE(meshing::MeasureCacheEntry(first.children[0], processor.geometryMap, size, ids));
  EXPECT_EQ(ids, std::vector<reader::ExpressID>{1});
  // Three nodes (map, representation, block) and the block's buffers.
  const geometry::ShapeMesh& block = model->Geometry(1);
  // For a block of 12 triangles the 36 indices add 144 bytes to the 3 * 192 + 360 = 936 of nodes
  // and fixed charge. The factors are literals, so a change to the cache's charges has to be
  // repeated here.
  EXPECT_EQ(size, 3 * 192 + 360 + 40 * block.planes.size() + 8 * block.vertexData.size() +
                      4 * block.indexData.size() + 4 * block.planeIds.size());
  EXPECT_EQ(processor.CacheBytes(), size);
}

TEST(RepresentationMapCache, TreesWithPartsAreMeshedEveryTime) {
  auto model = MeshingModel::FromData(
      "#3=IFCCARTESIANPOINT((0.,0.,0.));\n#2=IFCAXIS2PLACEMENT3D(#3,$,$);\n"
      "#10=IFCRECTANGLEPROFILEDEF(.AREA.,$,#11,2.,3.);\n#11=IFCAXIS2PLACEMENT2D(#12,$);\n"
      "#12=IFCCARTESIANPOINT((0.,0.));\n#13=IFCDIRECTION((0.,0.,1.));\n"
      "#20=IFCCOMPOSITEPROFILEDEF(.AREA.,$,(#10,#10),$);\n"
      "#1=IFCEXTRUDEDAREASOLID(#20,$,#13,1.);\n"
      "#30=IFCREPRESENTATIONMAP(#2,#35);\n#35=IFCSHAPEREPRESENTATION($,'Body','SweptSolid',(#1));\n"
      "#31=IFCMAPPEDITEM(#30,#32);\n#32=IFCCARTESIANTRANSFORMATIONOPERATOR3D($,$,#3,$,$);\n");
  test_support::LogCapture log;
  model->Mesh(31);
  model->Mesh(31);
  // The composite profile names #10 twice, which gives the solid parts, so the second use logs the
  // map again.
  EXPECT_EQ(CountLines(log, "[GetMesh(30)]"), 2u);
  EXPECT_EQ(model->Processor().CacheEntryCount(), 0u);
}

TEST(RepresentationMapCache, EntryCountLimitEmptiesTheWholeCache) {
  constexpr uint32_t kMaps = 4097;
  std::string lines =
      "#1=IFCCARTESIANPOINT((0.,0.,0.));\n#2=IFCAXIS2PLACEMENT3D(#1,$,$);\n"
      "#3=IFCSHAPEREPRESENTATION($,'Body','PointCloud',(#1));\n";
  for (uint32_t k = 0; k < kMaps; ++k) {
    lines += "#" + std::to_string(100 + k) + "=IFCREPRESENTATIONMAP(#2,#3);\n";
  }
  auto model = MeshingModel::FromData(lines);
  meshing::ShapeProcessor& processor = model->Processor();
  // Ids 100 to 4195 fill the cache to exactly 4096 entries; #4196 is kept back for the call that
  // goes over.
  for (uint32_t k = 0; k < kMaps - 1; ++k) processor.GetMeshCached(100 + k);
  EXPECT_EQ(processor.CacheEntryCount(), 4096u);
  const uint64_t fullBytes = processor.CacheBytes();
  processor.GetMeshCached(100 + kMaps - 1);
  EXPECT_EQ(processor.CacheEntryCount(), 1u);
  // The maps share placement #2 and representation #3, so their entries weigh the same and a
  // 4096th of the full total is the one entry left.
  EXPECT_EQ(processor.CacheBytes(), fullBytes / 4096);
  // The dropped maps are meshed again when asked for.
  test_support::LogCapture log;
  // The capture starts after the filling, so the first meshing of #100 is not counted.
  processor.GetMeshCached(100);
  EXPECT_EQ(CountLines(log, "[GetMesh(100)]"), 1u);
}

TEST(RepresentationMapCache, GeometryAboveTheByteLimitIsNeverCached) {
  meshing::GeometryMap map;
  geometry::ShapeMesh& big = map[5];
  big.vertexData.assign(meshing::kCacheByteLimit / 8, 0.0);
  meshing::MeshNode node;
  node.expressID = 5;
  node.hasGeometry = true;
  uint64_t size = 0;
  std::vector<reader::ExpressID> ids;
  EXPECT_FALSE(meshing::MeasureCacheEntry(node, map, size, ids));

  // Just below the limit with its node and fixed charge, it is cacheable.
  map[5].vertexData.assign((meshing::kCacheByteLimit - 192 - 360) / 8, 0.0);
  size = 0;
  ids.clear();
  EXPECT_TRUE(meshing::MeasureCacheEntry(node, map, size, ids));
  // The 192 + 360 = 552 bytes of charges cost 69 doubles; the division rounds down, so the size
  // can reach the limit but not pass it.
  EXPECT_LE(size, meshing::kCacheByteLimit);

  // A node whose geometry is missing makes the tree uncacheable.
  meshing::MeshNode parent;
  parent.children.push_back(node);
  parent.children.push_back(node);
  parent.children[1].expressID = 6;
  size = 0;
  ids.clear();
  EXPECT_FALSE(meshing::MeasureCacheEntry(parent, map, size, ids));
}

}  // namespace
