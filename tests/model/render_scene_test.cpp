/*
 * Checks how placed geometry becomes the meshes of a scene. AppendRenderMesh turns double vertices
 * and a placement into float vertices, picks the colour and grows the scene's box; the other
 * functions pack and unpack those meshes, merge worker scenes, and derive boxes, centre and
 * radius. The tests build small geometries by hand, append them and look at the mesh and at the
 * scene around it. The scene box comes from the double positions while a mesh box comes from the
 * float ones and is set in a later step, so the two are tested apart. Packing and threaded work
 * must reproduce the plain one-thread result exactly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <glm/gtc/matrix_transform.hpp>
#include <limits>
#include <thread>
#include <vector>

#include "ifc_shared.h"
#include "log_capture.h"
#include "model.h"
#include "model_internal.h"

namespace {

using model::CachedGeometry;
using model::GeometryPlacement;
using model::kEmptyBound;
using model::RenderScene;
using reader::TypeCodeOf;

// A unit right triangle in the z = 0 plane facing +z, plus one vertex off the plane.
CachedGeometry Triangle() {
  CachedGeometry g;
  // Six numbers per vertex: the position, then the normal. The float meshes use the same layout.
  g.vertexData = {0, 0, 0, 0, 0, 1,  //
                  1, 0, 0, 0, 0, 1,  //
                  0, 1, 0, 0, 0, 1};
  g.indices = {0, 1, 2};
  return g;
}

// Reads at six floats per vertex without a range check, so `vertex` must be below vertices.size()
// / 6.
glm::vec3 Position(const model::RenderMesh& mesh, size_t vertex) {
  return {mesh.vertices[6 * vertex], mesh.vertices[6 * vertex + 1], mesh.vertices[6 * vertex + 2]};
}
glm::vec3 Normal(const model::RenderMesh& mesh, size_t vertex) {
  return {mesh.vertices[6 * vertex + 3], mesh.vertices[6 * vertex + 4],
          mesh.vertices[6 * vertex + 5]};
}

// The state that a new scene and a reset one share. The empty box is inverted, with its minimum at
// the large bound and its maximum at the negative one, so the first point added replaces both. The
// radius is 1 and not 0 even with nothing in the scene.
void ExpectEmptyScene(const RenderScene& scene) {
  EXPECT_TRUE(scene.meshes.empty());
  EXPECT_TRUE(scene.propertySets.empty());
  EXPECT_TRUE(scene.elementInfo.empty());
  EXPECT_TRUE(scene.unitTexts.empty());
  EXPECT_TRUE(scene.unitTypeTexts.empty());
  EXPECT_TRUE(scene.elementBounds.empty());
  EXPECT_TRUE(scene.spatialTree.roots.empty());
  EXPECT_TRUE(scene.spatialTree.unassigned.empty());
  EXPECT_FALSE(scene.spatialTree.hasUnassigned);
  EXPECT_EQ(scene.boxMin, glm::dvec3(kEmptyBound));
  EXPECT_EQ(scene.boxMax, glm::dvec3(-kEmptyBound));
  EXPECT_EQ(scene.centre, glm::dvec3(0.0));
  EXPECT_EQ(scene.radius, 1.0);
}

TEST(RenderSceneTest, NewAndResetScenesAreEmpty) {
  RenderScene scene = model::MakeRenderScene();
  ExpectEmptyScene(scene);

  // Fills the fields that ExpectEmptyScene looks at, so that one missed by the reset shows up.
  model::AppendRenderMesh(Triangle(), GeometryPlacement{}, reader::ifc::IFCWALL, 7, "IfcWall",
                          scene);
  scene.propertySets.try_emplace(7).first->push_back({"Pset", {{"a", "1", "m", {}}}});
  scene.elementInfo.try_emplace(7, model::ElementInfo{"Wall", "guid", "GUID"});
  scene.unitTexts.try_emplace(3, "mm");
  scene.unitTypeTexts["LENGTHUNIT"] = "mm";
  scene.elementBounds.try_emplace(7);
  scene.spatialTree.roots.push_back({1, 2, "Project", {}});
  scene.spatialTree.unassigned.push_back({7, 2, "Wall", {}});
  scene.spatialTree.hasUnassigned = true;
  scene.centre = glm::dvec3(1.0);
  scene.radius = 5.0;

  model::ResetRenderScene(scene);
  ExpectEmptyScene(scene);
}

TEST(RenderSceneTest, DefaultColourByType) {
  struct Case {
    const char* type;
    glm::vec4 colour;
  };
  // The match is on the exact type: a standard-case wall has a row of its own, while a
  // standard-case slab falls to the last one. The window is the one see-through default, with an
  // alpha of 0.3.
  const Case cases[] = {
      {"IFCWALL", {0.9f, 0.9f, 0.9f, 1.0f}},
      {"IFCWALLSTANDARDCASE", {0.9f, 0.9f, 0.9f, 1.0f}},
      {"IFCDOOR", {0.55f, 0.3f, 0.15f, 1.0f}},
      {"IFCBEAM", {0.75f, 0.7f, 0.7f, 1.0f}},
      {"IFCMEMBER", {0.65f, 0.6f, 0.6f, 1.0f}},
      {"IFCRAILING", {0.65f, 0.6f, 0.6f, 1.0f}},
      {"IFCSLAB", {0.4f, 0.4f, 0.4f, 1.0f}},
      {"IFCPLATE", {0.8f, 0.8f, 0.8f, 1.0f}},
      {"IFCWINDOW", {0.75f, 0.8f, 0.75f, 0.3f}},
      {"IFCSITE", {0.75f, 0.8f, 0.65f, 1.0f}},
      // Subtypes and other kinds take the last row; so does the representation-map pass.
      {"IFCCOLUMN", {0.7f, 0.7f, 0.7f, 1.0f}},
      {"IFCSLABSTANDARDCASE", {0.7f, 0.7f, 0.7f, 1.0f}},
      {"IFCREPRESENTATIONMAP", {0.7f, 0.7f, 0.7f, 1.0f}},
      {"IfcWall", {0.7f, 0.7f, 0.7f, 1.0f}},  // codes are of the upper-case names only
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(model::DefaultElementColour(TypeCodeOf(c.type)), c.colour);

    // The same colour has to arrive in the mesh when the placement brings none of its own.
    RenderScene scene;
    model::AppendRenderMesh(Triangle(), GeometryPlacement{}, TypeCodeOf(c.type), 1, "", scene);
    ASSERT_EQ(scene.meshes.size(), 1u);
    EXPECT_EQ(scene.meshes[0].colour, c.colour);
  }
}

TEST(RenderSceneTest, PlacedColourWinsOverTheTypeDefault) {
  // A window is used because its default alpha of 0.3 differs from the placed 0.4, so a default
  // that leaked through in any channel would show.
  GeometryPlacement placement;
  placement.hasColour = true;
  placement.colour = {0.1, 0.2, 0.3, 0.4};
  RenderScene scene;
  model::AppendRenderMesh(Triangle(), placement, reader::ifc::IFCWINDOW, 1, "IfcWindow", scene);
  ASSERT_EQ(scene.meshes.size(), 1u);
  EXPECT_EQ(scene.meshes[0].colour, glm::vec4(0.1f, 0.2f, 0.3f, 0.4f));
}

TEST(RenderSceneTest, DrawableGeometryAndKindFlags) {
  struct Case {
    const char* name;
    bool isLine, isPoints, withIndices, withVertices;
    bool drawable, polyline, points;
  };
  // Triangles need both vertices and indices, curves need vertices alone. The point flag has a
  // meaning only together with the line flag, and then the geometry counts as points and not as a
  // polyline.
  const Case cases[] = {
      {"triangles", false, false, true, true, true, false, false},
      {"triangle geometry without indices", false, false, false, true, false, false, false},
      {"no vertices", false, false, true, false, false, false, false},
      {"polyline without indices", true, false, false, true, true, true, false},
      {"polyline with its strip indices", true, false, true, true, true, true, false},
      {"points", true, true, false, true, true, false, true},
      {"point flag alone is triangles", false, true, true, true, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts complete; what the case leaves out is cleared below.
    CachedGeometry g = Triangle();
    g.isLine = c.isLine;
    g.isPoints = c.isPoints;
    if (!c.withIndices) g.indices.clear();
    if (!c.withVertices) g.vertexData.clear();
    EXPECT_EQ(model::IsDrawableGeometry(g), c.drawable);
    if (!c.drawable) continue;
    RenderScene scene;
    model::AppendRenderMesh(g, GeometryPlacement{}, 0, 1, "", scene);
    ASSERT_EQ(scene.meshes.size(), 1u);
    EXPECT_EQ(scene.meshes[0].isPolyline, c.polyline);
    EXPECT_EQ(scene.meshes[0].isPoints, c.points);
    // Curves are drawn over their vertices in order and carry no triangle indices.
    EXPECT_EQ(scene.meshes[0].indices, c.isLine ? std::vector<uint32_t>{} : g.indices);
  }
}

TEST(RenderSceneTest, FreshMeshFieldsAndIds) {
  GeometryPlacement placement;
  placement.geometryId = 42;
  RenderScene scene;
  model::AppendRenderMesh(Triangle(), placement, reader::ifc::IFCSLAB, 9, "IfcSlab", scene);
  ASSERT_EQ(scene.meshes.size(), 1u);
  const model::RenderMesh& mesh = scene.meshes[0];
  EXPECT_EQ(mesh.geometryId, 42u);
  EXPECT_EQ(mesh.elementId, 9u);
  EXPECT_EQ(mesh.typeName, "IfcSlab");
  // Three vertices of six floats.
  EXPECT_EQ(mesh.vertices.size(), 18u);
  EXPECT_TRUE(mesh.uvs.empty());
  EXPECT_TRUE(mesh.vertexColours.empty());
  EXPECT_TRUE(mesh.sharpEdges.empty());
  EXPECT_TRUE(mesh.allEdges.empty());
  EXPECT_TRUE(mesh.texturePixels.empty());
  EXPECT_EQ(mesh.textureName, 0u);
  EXPECT_EQ(mesh.textureWidth, 0);
  EXPECT_EQ(mesh.textureHeight, 0);
  // The mesh box is set at the end of a load, not here.
  EXPECT_EQ(mesh.boxMin, glm::dvec3(kEmptyBound));
  EXPECT_EQ(mesh.boxMax, glm::dvec3(-kEmptyBound));
}

TEST(RenderSceneTest, OneGeometryPlacedTwiceKeepsIndicesAndMovesVertices) {
  const CachedGeometry g = Triangle();
  GeometryPlacement first;
  first.geometryId = 5;
  // Copied from the first, so both placements name the same geometry and differ in their transform
  // alone.
  GeometryPlacement second = first;
  second.transform = glm::translate(glm::dmat4(1.0), glm::dvec3(10, 20, 30));
  RenderScene scene;
  model::AppendRenderMesh(g, first, 0, 1, "", scene);
  model::AppendRenderMesh(g, second, 0, 2, "", scene);
  ASSERT_EQ(scene.meshes.size(), 2u);
  EXPECT_EQ(scene.meshes[0].indices, scene.meshes[1].indices);
  for (size_t v = 0; v < 3; ++v) {
    // Exact equality is fair here because all the coordinates are small whole numbers, which
    // floats hold without rounding.
    EXPECT_EQ(Position(scene.meshes[1], v), Position(scene.meshes[0], v) + glm::vec3(10, 20, 30));
    EXPECT_EQ(Normal(scene.meshes[1], v), Normal(scene.meshes[0], v));
  }
  // The union of the boxes (0,0,0) to (1,1,0) and (10,20,30) to (11,21,30).
  EXPECT_EQ(scene.boxMin, glm::dvec3(0, 0, 0));
  EXPECT_EQ(scene.boxMax, glm::dvec3(11, 21, 30));
}

// A normal moved like a position leans off its surface under scale or shear. Take the slanted
// triangle's normal (-1,-2,1) and the scale (2,5,0.5): the inverse transpose gives (-0.5,-0.4,2),
// whose product with the scaled edge (2,0,0.5) is -1 + 1 = 0. Scaling the normal directly gives
// (-2,-10,0.5) and a product of -3.75.
TEST(RenderSceneTest, NormalsFollowTheInverseTransposeAndStayUnit) {
  struct Case {
    const char* name;
    glm::dmat4 transform;
  };
  const Case cases[] = {
      {"identity", glm::dmat4(1.0)},
      {"rotation", glm::rotate(glm::dmat4(1.0), 0.7, glm::dvec3(1, 2, 3))},
      {"non-uniform scale", glm::scale(glm::dmat4(1.0), glm::dvec3(2, 5, 0.5))},
      {"mirror", glm::scale(glm::dmat4(1.0), glm::dvec3(-1, 1, 1))},
      {"sheared mirror", glm::dmat4(glm::dvec4(-1, 0, 0, 0), glm::dvec4(0.5, 1, 0, 0),
                                    glm::dvec4(0, 0.3, 2, 0), glm::dvec4(1, 2, 3, 1))},
  };
  // A slanted triangle so that shear and scale turn its normal.
  CachedGeometry g;
  const glm::dvec3 a(0, 0, 0), b(1, 0, 1), c(0, 1, 2);
  // The edges (1,0,1) and (0,1,2) give (-1,-2,1) before it is brought to unit length.
  const glm::dvec3 n = glm::normalize(glm::cross(b - a, c - a));
  for (const glm::dvec3& p : {a, b, c})
    g.vertexData.insert(g.vertexData.end(), {p.x, p.y, p.z, n.x, n.y, n.z});
  g.indices = {0, 1, 2};
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.name);
    GeometryPlacement placement;
    placement.transform = cs.transform;
    RenderScene scene;
    model::AppendRenderMesh(g, placement, 0, 1, "", scene);
    ASSERT_EQ(scene.meshes.size(), 1u);
    const model::RenderMesh& mesh = scene.meshes[0];
    // The edges are taken from the mesh's own float positions, so the normal is tested against the
    // surface that will be drawn. This is why the tolerances are wider than double precision would
    // need.
    const glm::dvec3 e1 = glm::dvec3(Position(mesh, 1) - Position(mesh, 0));
    const glm::dvec3 e2 = glm::dvec3(Position(mesh, 2) - Position(mesh, 0));
    for (size_t v = 0; v < 3; ++v) {
      const glm::dvec3 normal(Normal(mesh, v));
      EXPECT_NEAR(glm::length(normal), 1.0, 1e-6);
      EXPECT_NEAR(glm::dot(normal, e1), 0.0, 1e-5);
      EXPECT_NEAR(glm::dot(normal, e2), 0.0, 1e-5);
      // Still on the side the untransformed normal pointed to, mirror or not.
      const glm::dvec3 transformedOutside =
          glm::dvec3(cs.transform * glm::dvec4(a + n, 1.0)) - glm::dvec3(Position(mesh, 0));
      // The inverse transpose keeps this product positive for any invertible transform. A normal
      // rebuilt from the mirrored edges would point the other way and fail here.
      EXPECT_GT(glm::dot(normal, transformedOutside), 0.0);
    }
  }
}

TEST(RenderSceneTest, NormalWithoutDirectionStaysZeroInsteadOfNaN) {
  CachedGeometry zeroNormals = Triangle();
  // Steps by whole vertices and clears the three numbers behind the position.
  for (size_t i = 0; i < zeroNormals.vertexData.size(); i += 6) {
    zeroNormals.vertexData[i + 3] = zeroNormals.vertexData[i + 4] = zeroNormals.vertexData[i + 5] =
        0.0;
  }
  GeometryPlacement flatten;  // singular: squashes z, so the inverse has no finite entries
  flatten.transform = glm::scale(glm::dmat4(1.0), glm::dvec3(1, 1, 0));
  struct Case {
    const char* name;
    CachedGeometry geometry;
    GeometryPlacement placement;
  };
  const Case cases[] = {{"zero normal", zeroNormals, GeometryPlacement{}},
                        {"singular transform", Triangle(), flatten}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RenderScene scene;
    model::AppendRenderMesh(c.geometry, c.placement, 0, 1, "", scene);
    ASSERT_EQ(scene.meshes.size(), 1u);
    // Dividing a normal of length zero by its length gives values that are not numbers, which
    // would then reach the viewer; both cases have to avoid that division.
    for (size_t v = 0; v < 3; ++v) {
      const glm::vec3 normal = Normal(scene.meshes[0], v);
      EXPECT_TRUE(std::isfinite(normal.x) && std::isfinite(normal.y) && std::isfinite(normal.z));
    }
  }
}

TEST(RenderSceneTest, IndicesTheViewerCannotDrawGiveNoMesh) {
  // With three vertices the highest valid index is 2, and four indices do not form whole
  // triangles.
  const std::vector<uint32_t> cases[] = {{0, 1, 3}, {0, 1, 2, 0}};  // past the end, not whole
  for (const std::vector<uint32_t>& indices : cases) {
    test_support::LogCapture log;
    CachedGeometry g = Triangle();
    g.indices = indices;
    RenderScene scene;
    GeometryPlacement placement;
    placement.geometryId = 12;
    model::AppendRenderMesh(g, placement, 0, 4, "", scene);
    // The geometry is refused as a whole: no mesh, no growth of the scene's box, and one error.
    // The box must therefore not be grown before the indices have been checked.
    EXPECT_TRUE(scene.meshes.empty());
    EXPECT_EQ(scene.boxMin, glm::dvec3(kEmptyBound));
    EXPECT_EQ(log.ErrorCount(), 1u);
  }
}

TEST(RenderSceneTest, BoxGrowsInDoublePrecision) {
  // 1e8 + 0.25 is not a float; the scene box keeps it, the float vertex does not.
  CachedGeometry g = Triangle();
  GeometryPlacement placement;
  placement.transform = glm::translate(glm::dmat4(1.0), glm::dvec3(1e8 + 0.25, 0, 0));
  RenderScene scene;
  model::AppendRenderMesh(g, placement, 0, 1, "", scene);
  // Floats near 1e8 lie 8 apart, so a box built from the float vertices would give 1e8 here and
  // lose the quarter.
  EXPECT_EQ(scene.boxMin.x, 1e8 + 0.25);
  EXPECT_EQ(scene.boxMax.x, 1e8 + 1.25);
}

// `faces` flat faces of `perFace` triangles, each face with a normal of its own, the triangles'
// vertices unshared; the first `zeroNormals` faces have zero normals.
CachedGeometry Faces(size_t faces, size_t perFace, size_t zeroNormals = 0) {
  CachedGeometry g;
  for (size_t f = 0; f < faces; ++f) {
    const double angle = 0.001 * static_cast<double>(f);
    const glm::dvec3 n =
        f < zeroNormals ? glm::dvec3(0.0) : glm::dvec3(std::cos(angle), std::sin(angle), 0.3);
    for (size_t t = 0; t < perFace; ++t) {
      for (size_t c = 0; c < 3; ++c) {
        const double x = static_cast<double>(f) + 0.1 * static_cast<double>(t);
        // Taken before the vertex is added, so it is the number that the new vertex is about to
        // get.
        g.indices.push_back(static_cast<uint32_t>(g.vertexData.size() / 6));
        g.vertexData.insert(g.vertexData.end(),
                            {x, 0.37 * static_cast<double>(c), 1e3 + x / 7, n.x, n.y, n.z});
      }
    }
  }
  return g;
}

// A load's packed meshes unpack to the very floats, indices and box of the meshes they were
// packed from: over faces of many normals, corners shared by faces, more than the 16-bit
// numbers or indices reach, zero normals, lines, and a singular transform.
TEST(RenderSceneTest, PackedMeshesUnpackToTheUnpackedFloats) {
  // A curve keeps no indices in its mesh, so packing has to cope with vertices alone.
  CachedGeometry line = Faces(3, 1);
  line.isLine = true;
  CachedGeometry interleaved = Faces(40, 1);
  // Normals that come back after others (a cube's faces shared round a vertex fan).
  for (size_t k = 0; k < 3 * 40; ++k) {
    // 7 and 120 have no common factor, so the 120 rounds reach every original vertex once. They
    // jump between faces: vertices 0, 7 and 14 belong to faces 0, 2 and 4, which makes a normal
    // return long after its face was first met.
    const size_t from = 6 * ((k * 7) % (3 * 40));
    interleaved.vertexData.insert(interleaved.vertexData.end(),
                                  interleaved.vertexData.begin() + static_cast<long>(from),
                                  interleaved.vertexData.begin() + static_cast<long>(from + 6));
    interleaved.indices.push_back(static_cast<uint32_t>(interleaved.vertexData.size() / 6 - 1));
  }
  // A box's corners, each shared by three faces of other normals; the far corner's last
  // double lies below a float's precision beyond the others, so it shares their float
  // position but still widens the box.
  CachedGeometry box;
  for (int axis = 0; axis < 3; ++axis) {
    for (int side = 0; side < 2; ++side) {
      glm::dvec3 normal(0.0);
      normal[axis] = side == 0 ? -1.0 : 1.0;
      const uint32_t base = static_cast<uint32_t>(box.vertexData.size() / 6);
      // The two bits of `corner` pick the sides along the other two axes, so six faces of four
      // corners give 24 vertices at eight places.
      for (int corner = 0; corner < 4; ++corner) {
        glm::dvec3 p(0.0);
        p[axis] = side;
        p[(axis + 1) % 3] = corner & 1;
        p[(axis + 2) % 3] = corner >> 1;
        // 1 + 1e-8 differs from 1 as a double and rounds to 1 as a float, whose steps just above 1
        // are about 1.2e-7.
        if (axis == 2 && p == glm::dvec3(1.0)) p.x += 1e-8;
        box.vertexData.insert(box.vertexData.end(), {p.x, p.y, p.z, normal.x, normal.y, normal.z});
      }
      // Corners 0, 1, 3, 2 go round the square, so these two triangles share the diagonal from 0
      // to 3.
      box.indices.insert(box.indices.end(), {base, base + 1, base + 3, base, base + 3, base + 2});
    }
  }
  GeometryPlacement turned;
  turned.transform = glm::rotate(glm::translate(glm::dmat4(1.0), glm::dvec3(3e5, -2, 0.125)), 0.7,
                                 glm::dvec3(0.2, 1, 0.4));
  // The negative factor mirrors, so packed normals are tested with a flipped, unevenly scaled and
  // far-moved placement in one.
  turned.transform = glm::scale(turned.transform, glm::dvec3(1, -2, 0.5));
  GeometryPlacement flat;
  flat.transform = glm::scale(glm::dmat4(1.0), glm::dvec3(1, 1, 0));
  struct Case {
    const char* name;
    CachedGeometry geometry;
    GeometryPlacement placement;
    // Whether the packer takes the mesh; if it does not, the mesh must keep its vertices.
    bool packs;
  };
  // The sizes stand around the limits: Faces(5, 4400) has 66000 vertices, more than 16 bits can
  // number, and is still packed. Faces(70000, 1) has 70000 normals and is turned down.
  const Case cases[] = {
      {"faces", Faces(10, 4), turned, true},
      {"box corners shared by faces", box, GeometryPlacement{}, true},
      {"normals met again", interleaved, turned, true},
      {"more than 64 normals", Faces(500, 2), turned, true},
      {"more vertices than 16-bit indices", Faces(5, 4400), turned, true},
      {"more normals than 16-bit numbers", Faces(70000, 1), turned, false},
      {"zero normals", Faces(4, 2, 2), turned, true},
      {"line", line, turned, true},
      {"singular transform", Faces(3, 2), flat, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RenderScene plain;
    model::AppendRenderMesh(c.geometry, c.placement, 0, 1, "", plain);
    // Appended a second time from the same input, so `plain` stays as the reference while this
    // copy is packed and unpacked.
    RenderScene packing;
    model::AppendRenderMesh(c.geometry, c.placement, 0, 1, "", packing);
    ASSERT_EQ(plain.meshes.size(), 1u);
    ASSERT_EQ(packing.meshes.size(), 1u);
    model::ComputeMeshBox(plain.meshes[0]);
    model::RenderMesh& mesh = packing.meshes[0];
    model::PackedMesh packed;
    // The result and the state have to agree: after packing, the mesh's vertices are gone and the
    // bytes are there; after a refusal it is the other way round.
    EXPECT_EQ(model::PackMeshVertices(mesh, packed), c.packs);
    EXPECT_EQ(mesh.vertices.empty(), c.packs);
    EXPECT_EQ(packed.bytes.empty(), !c.packs);
    if (c.packs) {
      const model::RenderMesh& unpacked = plain.meshes[0];
      EXPECT_LT(packed.bytes.size() + 4 * packed.normals.size(),
                4 * (unpacked.vertices.size() + unpacked.indices.size()));
      EXPECT_TRUE(mesh.indices.empty());
    }
    EXPECT_EQ(packing.boxMin, plain.boxMin);
    EXPECT_EQ(packing.boxMax, plain.boxMax);
    // Recognises the box case by its vertices. Its 24 corners must shrink to 8 stored positions of
    // three numbers; comparing doubles instead of floats would find a ninth.
    if (c.geometry.vertexData == box.vertexData) {
      EXPECT_EQ(packed.positions.size(), 3u * 8u);
    }
    if (c.packs) {
      // Unpacking also sets the mesh's box, which is compared below. A mesh that was refused has
      // to be boxed separately.
      model::UnpackMeshVertices(packed, mesh);
    } else {
      model::ComputeMeshBox(mesh);
    }
    EXPECT_TRUE(packed.bytes.empty());
    EXPECT_TRUE(packed.positions.empty());
    EXPECT_TRUE(packed.normals.empty());
    const std::vector<float>& want = plain.meshes[0].vertices;
    ASSERT_EQ(mesh.vertices.size(), want.size());
    // Compares bits and not values, so a zero that changed its sign in the packing would be
    // noticed.
    EXPECT_EQ(std::memcmp(mesh.vertices.data(), want.data(), want.size() * sizeof(float)), 0);
    EXPECT_EQ(mesh.indices, plain.meshes[0].indices);
    EXPECT_EQ(mesh.boxMin, plain.meshes[0].boxMin);
    EXPECT_EQ(mesh.boxMax, plain.meshes[0].boxMax);
  }
}

// The load's one place that gives its meshes their vertices: the packed ones back in place
// among meshes that kept theirs, every mesh boxed, on one thread or in shares on several.
TEST(RenderSceneTest, UnpackAndBoxMeshesRestoresEveryMeshInPlace) {
  GeometryPlacement shifted;
  shifted.transform = glm::translate(glm::dmat4(1.0), glm::dvec3(2, -1, 5));
  // The mix matters: mesh 0 is left out by the start index below, mesh 1 cannot be packed, and
  // meshes 2 and 3 are packed.
  const CachedGeometry geometries[] = {Faces(3, 2), Faces(70000, 1), Triangle(), Faces(8, 3)};
  RenderScene plain;
  for (const CachedGeometry& g : geometries) model::AppendRenderMesh(g, shifted, 0, 1, "", plain);
  for (model::RenderMesh& mesh : plain.meshes) model::ComputeMeshBox(mesh);
  for (uint32_t threads : {1u, 3u}) {
    SCOPED_TRACE(threads);
    RenderScene scene;
    for (const CachedGeometry& g : geometries) model::AppendRenderMesh(g, shifted, 0, 1, "", scene);
    std::vector<model::PackedMesh> packed;
    // Packs from mesh 1 onwards. The `mesh` number kept with each result is the place in the scene
    // to which its vertices return, since the list of packed meshes has gaps.
    model::PackMeshesFrom(1, scene, packed);
    // The first mesh was left out, the second has too many normals to pack.
    ASSERT_EQ(packed.size(), 2u);
    EXPECT_EQ(packed[0].mesh, 2u);
    EXPECT_EQ(packed[1].mesh, 3u);
    // Starts a thread for each task and joins them all before it returns, so the tasks are
    // finished when the caller goes on and may refer to its local data.
    const reader::PassThreads passThreads{threads, [](std::vector<std::function<void()>> tasks) {
                                            std::vector<std::thread> running;
                                            for (std::function<void()>& task : tasks)
                                              running.emplace_back(std::move(task));
                                            for (std::thread& thread : running) thread.join();
                                          }};
    // Also boxes the two meshes that were never packed, which is why all four boxes are compared,
    // and leaves the packed list empty.
    model::UnpackAndBoxMeshes(scene, packed, passThreads);
    EXPECT_TRUE(packed.empty());
    ASSERT_EQ(scene.meshes.size(), plain.meshes.size());
    for (size_t i = 0; i < scene.meshes.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(scene.meshes[i].vertices, plain.meshes[i].vertices);
      EXPECT_EQ(scene.meshes[i].indices, plain.meshes[i].indices);
      EXPECT_EQ(scene.meshes[i].boxMin, plain.meshes[i].boxMin);
      EXPECT_EQ(scene.meshes[i].boxMax, plain.meshes[i].boxMax);
    }
  }
}

TEST(RenderSceneTest, MergeMovesMeshesInOrderAndUnitesBoxes) {
  RenderScene scene;
  RenderScene workers[2];
  GeometryPlacement shifted;
  shifted.transform = glm::translate(glm::dmat4(1.0), glm::dvec3(-5, 3, 0));
  model::AppendRenderMesh(Triangle(), GeometryPlacement{}, 0, 1, "", scene);
  model::AppendRenderMesh(Triangle(), shifted, 0, 2, "", workers[0]);
  model::AppendRenderMesh(Triangle(), GeometryPlacement{}, 0, 3, "", workers[0]);
  model::AppendRenderMesh(Triangle(), GeometryPlacement{}, 0, 4, "", workers[1]);
  // The order of the calls decides the order of the meshes: the scene's own stay first, then those
  // of worker 0, then worker 1. The ids 1 to 4 follow that order.
  for (RenderScene& worker : workers) model::MergeWorkerScene(worker, scene);
  ASSERT_EQ(scene.meshes.size(), 4u);
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(scene.meshes[i].elementId, i + 1);
  EXPECT_TRUE(workers[0].meshes.empty());
  // The shifted triangle spans (-5,3,0) to (-4,4,0) and the others (0,0,0) to (1,1,0).
  EXPECT_EQ(scene.boxMin, glm::dvec3(-5, 0, 0));
  EXPECT_EQ(scene.boxMax, glm::dvec3(1, 4, 0));

  RenderScene empty;
  // Its box is still inverted, so taking the smaller minimum and the larger maximum leaves the
  // scene's box as it was.
  model::MergeWorkerScene(empty, scene);  // an empty worker changes nothing
  EXPECT_EQ(scene.meshes.size(), 4u);
  EXPECT_EQ(scene.boxMin, glm::dvec3(-5, 0, 0));
  EXPECT_EQ(scene.boxMax, glm::dvec3(1, 4, 0));
}

TEST(RenderSceneTest, CentreAndRadius) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    glm::dvec3 boxMin, boxMax;
    glm::dvec3 centre;
    double radius;
  };
  // The radius is half the box's diagonal: sides of 4, 4 and 0 give half of the root of 32, about
  // 2.83. A half diagonal below 1e-6 becomes 1 while the centre is kept, so 1e-6 wide gives 5e-7
  // and is replaced, and 2e-6 wide gives exactly 1e-6 and stays. An empty or infinite box resets
  // both values.
  const Case cases[] = {
      {"empty", glm::dvec3(kEmptyBound), glm::dvec3(-kEmptyBound), {0, 0, 0}, 1.0},
      {"box", {-1, 0, 2}, {3, 4, 2}, {1, 2, 2}, 0.5 * std::sqrt(32.0)},
      {"single point", {2, 3, 4}, {2, 3, 4}, {2, 3, 4}, 1.0},
      {"below 1e-6", {0, 0, 0}, {1e-6, 0, 0}, {5e-7, 0, 0}, 1.0},
      {"at 1e-6", {0, 0, 0}, {2e-6, 0, 0}, {1e-6, 0, 0}, 1e-6},
      {"infinite", {-inf, 0, 0}, {1, 1, 1}, {0, 0, 0}, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RenderScene scene;
    scene.boxMin = c.boxMin;
    scene.boxMax = c.boxMax;
    // Values that no case expects, so a field left unwritten is noticed.
    scene.centre = glm::dvec3(9.0);
    scene.radius = 9.0;
    model::ComputeSceneCentre(scene);
    EXPECT_EQ(scene.centre, c.centre);
    EXPECT_DOUBLE_EQ(scene.radius, c.radius);
  }
}

TEST(RenderSceneTest, MeshBoxesFromFloatPositions) {
  RenderScene scene;
  GeometryPlacement placement;
  // None of the moved x and z coordinates is exact as a float, so a box made from doubles would
  // differ from the expected one.
  placement.transform = glm::translate(glm::dmat4(1.0), glm::dvec3(0.1, -2, 1e8 + 0.25));
  model::AppendRenderMesh(Triangle(), placement, 0, 1, "", scene);
  scene.meshes.emplace_back();  // no vertices: keeps its box
  // Set to a value of its own to show that a mesh without vertices is passed over and not reset.
  scene.meshes[1].boxMin = glm::dvec3(7.0);
  for (model::RenderMesh& mesh : scene.meshes) model::ComputeMeshBox(mesh);

  const model::RenderMesh& mesh = scene.meshes[0];
  const float z = static_cast<float>(1e8 + 0.25);
  // The float 0.1f widened to double, which is not the double 0.1; the z value has lost its
  // quarter the same way.
  EXPECT_EQ(mesh.boxMin, glm::dvec3(0.1f, -2.0f, z));
  EXPECT_EQ(mesh.boxMax, glm::dvec3(static_cast<float>(1.1), -1.0f, z));
  EXPECT_EQ(scene.meshes[1].boxMin, glm::dvec3(7.0));
  EXPECT_EQ(scene.meshes[1].boxMax, glm::dvec3(-kEmptyBound));
}

// A mesh large enough to be placed in pieces by the crew: vertices, normals and the scene box
// are those of one pass to the bit, signed zeros and a value that is not a number among them.
TEST(RenderSceneTest, ALargeMeshPlacedByTheCrewIsOneThreadsMesh) {
  // The loop below makes 66667 triangles out of this count and leaves two vertices over, so
  // neither the vertices nor the work divides evenly.
  constexpr size_t kVertices = 200003;
  CachedGeometry geometry;
  for (size_t v = 0; v < kVertices; ++v) {
    const double t = static_cast<double>(v);
    // Every seventh vertex has a zero here, with a sign that depends on whether its number is
    // even. Minimum and maximum may keep either zero, so pieces joined in another order could end
    // with the other sign.
    const double x = v % 7 == 0 ? (v % 2 == 0 ? 0.0 : -0.0) : std::sin(t) * 40.0;
    // One value in the middle is not a number. Comparisons with it are false, so what a box keeps
    // depends on the order of the operands.
    const double y = v == kVertices / 2 ? std::numeric_limits<double>::quiet_NaN() : t * 1e-3;
    geometry.vertexData.insert(geometry.vertexData.end(),
                               {x, y, std::cos(t), std::cos(t), 0.0, std::sin(t)});
  }
  for (uint32_t v = 0; v + 2 < kVertices; v += 3)
    geometry.indices.insert(geometry.indices.end(), {v, v + 1, v + 2});
  GeometryPlacement placement;
  placement.transform = glm::rotate(glm::translate(glm::dmat4(1.0), glm::dvec3(3.0, -2.0, 0.5)),
                                    0.7, glm::dvec3(0.0, 0.0, 1.0));
  placement.transform = glm::scale(placement.transform, glm::dvec3(1.0, -1.0, 2.0));
  // The pieces have to grow this box and not start from an empty one and replace it.
  const glm::dvec3 earlierMin(-5.0, 0.0, -0.0);  // an earlier mesh's box, in the scene already
  const glm::dvec3 earlierMax(0.0, 1.0, 0.0);

  RenderScene one;
  one.boxMin = earlierMin;
  one.boxMax = earlierMax;
  model::AppendRenderMesh(geometry, placement, reader::ifc::IFCWALL, 7, "IfcWall", one);
  ifc_shared::WorkerCrew crew(4);
  RenderScene lent;
  lent.boxMin = earlierMin;
  lent.boxMax = earlierMax;
  // The crew as last argument is the one difference from the call above.
  model::AppendRenderMesh(geometry, placement, reader::ifc::IFCWALL, 7, "IfcWall", lent, &crew);

  ASSERT_EQ(one.meshes.size(), 1u);
  ASSERT_EQ(lent.meshes.size(), 1u);
  const model::RenderMesh& a = one.meshes[0];
  const model::RenderMesh& b = lent.meshes[0];
  ASSERT_EQ(a.vertices.size(), 6 * kVertices);
  ASSERT_EQ(b.vertices.size(), a.vertices.size());
  // Compared as bits because a value that is not a number never equals itself and the two zeros
  // always compare equal.
  EXPECT_EQ(std::memcmp(a.vertices.data(), b.vertices.data(), a.vertices.size() * sizeof(float)),
            0);
  EXPECT_EQ(a.indices, b.indices);
  EXPECT_EQ(std::memcmp(&one.boxMin, &lent.boxMin, sizeof one.boxMin), 0);
  EXPECT_EQ(std::memcmp(&one.boxMax, &lent.boxMax, sizeof one.boxMax), 0);
  // Shows that the mesh did widen the earlier box, so the equal boxes above are not just the
  // untouched start values.
  EXPECT_LT(one.boxMin.x, earlierMin.x);
}

}  // namespace
