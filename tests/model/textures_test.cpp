// Textures: pixel grids, blobs and image files found through the tape and the model's folder,
// texture coordinates with split vertices, and images decoded once and capped.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <tuple>

#include "fixtures.h"
#include "log_capture.h"
#include "scene_pass_support.h"

namespace {

using test_support::MakeBmp;
using test_support::MakeMesh;
using test_support::ParsedModel;
using test_support::StepFile;
using test_support::TempFolder;

// The text is cut into fixed pairs, and a pair with a character that is no hex digit gives no
// byte. "-1FF" splits into "-1" and "FF" and yields only FF; "abC" gives AB and drops the odd last
// digit. A general number parser would take the sign in "+1" or the blank in " 2", which is what
// those cases guard against.
TEST(TexturesTest, HexBytesAreTakenInPairsOfHexDigitsOnly) {
  const std::pair<const char*, std::vector<uint8_t>> cases[] = {
      {"0FF0", {0x0F, 0xF0}}, {"abC", {0xAB}},  {"", {}},
      {"+1 2", {}},           {"zz10", {0x10}}, {"-1FF", {0xFF}},
  };
  for (const auto& [text, bytes] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(model::DecodeHexBytes(text), bytes);
  }
}

// Whatever the number of components, the result has four bytes per pixel. The first digit of a
// STEP binary counts unused bits and is no part of the data, so "0FF0000" means FF 00 00 and
// becomes 255, 0, 0 with alpha 255. One component is repeated as grey, and a second one is the
// alpha.
TEST(TexturesTest, PixelTexturesAreReadInTheirLayoutWithTheFirstListedRowLast) {
  struct Case {
    const char* name;
    const char* sizesAndPixels;  // Width, Height, ColourComponents, Pixel
    uint32_t width;
    uint32_t height;
    std::vector<uint8_t> pixels;  // empty: refused
  };
  // A string that is too short only turns its own pixel into opaque black, whereas a list with too
  // few strings refuses the texture. The declared size must be checked before memory is taken for
  // it: 8192 x 8192 is within the side limit but would need 256 MiB for a single listed pixel.
  // 65536 x 8192 is 2^29 pixels, above the limit of 2^28.
  const Case cases[] = {
      {"two RGB pixels", "2,1,3,(\"0FF0000\",\"000FF00\")", 2, 1, {255, 0, 0, 255, 0, 255, 0, 255}},
      {"the first listed pixel in the second row",
       "1,2,3,(\"0FF0000\",\"000FF00\")",
       1,
       2,
       {0, 255, 0, 255, 255, 0, 0, 255}},
      {"grey", "1,1,1,(\"080\")", 1, 1, {128, 128, 128, 255}},
      {"grey and alpha", "1,1,2,(\"08040\")", 1, 1, {128, 128, 128, 64}},
      {"RGBA", "1,1,4,(\"001020304\")", 1, 1, {1, 2, 3, 4}},
      {"a string too short for its components",
       "2,1,3,(\"0FF\",\"000FF00\")",
       2,
       1,
       {0, 0, 0, 255, 0, 255, 0, 255}},
      {"fewer strings than pixels", "2,2,3,(\"0FF0000\",\"000FF00\")", 0, 0, {}},
      {"width 0", "0,1,3,(\"0FF0000\")", 0, 0, {}},
      {"five components", "1,1,5,(\"0FF000000FF\")", 0, 0, {}},
      {"a declared size far beyond the strings", "40000,40000,3,(\"0FF0000\")", 0, 0, {}},
      {"8192 x 8192 declared with one string", "8192,8192,3,(\"0FF0000\")", 0, 0, {}},
      {"more than 2^28 pixels", "65536,8192,3,(\"0FF0000\")", 0, 0, {}},
      {"a side beyond 8192", "8193,1,3,(\"0FF0000\")", 0, 0, {}},
      {"a size beyond 64 bits", "99999999999999999999,1,3,(\"0FF0000\")", 0, 0, {}},
      {"a negative size", "-1,1,3,(\"0FF0000\")", 0, 0, {}},
      {"no pixel list", "1,1,3,$", 0, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The five attributes before the width are the same throughout; a case supplies the text from
    // the width to the end of the line.
    ParsedModel model(StepFile(std::string("#5 = IFCPIXELTEXTURE(.T.,.T.,'MODULATE',$,$,") +
                               c.sizesAndPixels + ");\n"));
    ASSERT_TRUE(model.Tokenized());
    platform::DecodedImage image;
    const bool read = model::ParsePixelTexture(model.Store(), 5, image);
    // A refusal shows in the return value and must also leave the image empty with both sides 0,
    // so no half-filled result gets out.
    EXPECT_EQ(read, !c.pixels.empty());
    EXPECT_EQ(image.pixels, c.pixels);
    EXPECT_EQ(image.width, c.width);
    EXPECT_EQ(image.height, c.height);
  }
}

// The code comes back without its quotes and without the leading digit, so "089AB" gives 89AB. A
// search of the text for `#12=IFCBLOBTEXTURE(` would hit the label in #11 and return FFFF. An
// unset code and an id that does not exist both give an empty string.
TEST(TexturesTest, BlobRasterCodesComeFromTheTextureLineItself) {
  // The line written with blanks around "=", a string elsewhere that reads like the line's
  // start, and an IFC2X3 blob whose raster code sits one slot earlier.
  ParsedModel model(
      StepFile("#11=IFCLABEL('#12=IFCBLOBTEXTURE(\"0FFFF\")');\n"
               "#12 = IFCBLOBTEXTURE(.T.,.T.,'DIFFUSE',$,$,'PNG',\"089AB\");\n"
               "#13=IFCBLOBTEXTURE(.T.,.T.,'x',$,'PNG',\"0CDEF\");\n"
               "#14=IFCBLOBTEXTURE(.T.,.T.,'x',$,$,'PNG',$);\n"));
  ASSERT_TRUE(model.Tokenized());
  EXPECT_EQ(model::FindBlobRasterCode(model.Store(), 12), "89AB");
  EXPECT_EQ(model::FindBlobRasterCode(model.Store(), 13), "CDEF");
  EXPECT_EQ(model::FindBlobRasterCode(model.Store(), 14), "");
  EXPECT_EQ(model::FindBlobRasterCode(model.Store(), 99), "");
}

// A cube of 8 shared corners and 12 triangles as face set #10; each face maps the image
// whole, so corners shared by faces need other coordinates and are split.
model::RenderMesh Cube(reader::ExpressID elementId = 1) {
  // Two consecutive triangles form one face. CubeMap depends on this order, because entry n of a
  // texture map belongs to triangle n of the mesh.
  return MakeMesh(
      elementId, 10,
      {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}},
      {0, 2, 1, 0, 3, 2, 4, 5, 6, 4, 6, 7, 0, 1, 5, 0, 5, 4,
       1, 2, 6, 1, 6, 5, 2, 3, 7, 2, 7, 6, 3, 0, 4, 3, 4, 7});
}

// The map of the cube: texture vertices (0,0) (1,0) (1,1) (0,1), every face's two triangles
// taking (1,3,2) and (1,4,3) (or the index list given).
std::string CubeMap(const std::string& texture, const std::string& indices = "") {
  // `texture` has to define #30, and the map names face set #10, so only meshes with geometry id
  // 10 take it. The vertex indices count from 1, as STEP lists do.
  std::string list = indices;
  if (list.empty()) {
    // Writes twelve index triples, one per cube triangle, with no comma before the first.
    for (int face = 0; face < 6; ++face) list += std::string(face ? "," : "") + "(1,3,2),(1,4,3)";
  }
  return texture +
         "#40=IFCTEXTUREVERTEXLIST(((0.,0.),(1.,0.),(1.,1.),(0.,1.)));\n"
         "#41=IFCINDEXEDTRIANGLETEXTUREMAP((#30),#10,#40,(" +
         list + "));\n";
}

// One red pixel, listed in the model text itself, for tests that need an image but no file.
const std::string kPixelTexture = "#30=IFCPIXELTEXTURE(.T.,.T.,'M',$,$,1,1,3,(\"0FF0000\"));\n";

// Runs both passes in their order: the mappings and their images are collected from the tokenized
// model, then laid onto the meshes by geometry id. `folder` and `members` are the places where
// image files may be found, and `collected` hands the texture set back to tests that look into it.
model::RenderScene Apply(const std::string& lines, std::vector<model::RenderMesh> meshes,
                         const std::string& folder = "",
                         const model::ZipMemberMap* members = nullptr,
                         model::TextureSet* collected = nullptr) {
  // Windows decodes images through COM, as the load does inside its apartment.
  const platform::ComApartment apartment;
  ParsedModel model(StepFile(lines));
  EXPECT_TRUE(model.Tokenized());
  model::RenderScene scene;
  for (model::RenderMesh& mesh : meshes) scene.meshes.push_back(std::move(mesh));
  model::TextureSet textures = model::CollectTextureMappings(model.Store(), folder, members);
  model::ApplyTextureMappings(textures, scene);
  // Handed over only after the apply pass has used it, so a caller sees the set as that pass left
  // it.
  if (collected) *collected = std::move(textures);
  return scene;
}

// Filled with push_back because a vector built from a braced list copies its elements instead of
// moving them.
std::vector<model::RenderMesh> One(model::RenderMesh mesh) {
  std::vector<model::RenderMesh> meshes;
  meshes.push_back(std::move(mesh));
  return meshes;
}

// The coordinate each corner of the mesh now reads.
std::vector<std::pair<float, float>> CornerCoordinates(const model::RenderMesh& mesh) {
  // Reading through the indices gives three entries per triangle in corner order, so the result
  // does not depend on how splitting renumbered the vertices.
  std::vector<std::pair<float, float>> corners;
  for (uint32_t i : mesh.indices) corners.emplace_back(mesh.uvs[2 * i], mesh.uvs[2 * i + 1]);
  return corners;
}

// A vertex holds a single coordinate pair, so a corner whose faces want different pairs has to be
// duplicated and the indices redirected.
TEST(TexturesTest, ACubeSplitsTheCornersThatNeedTwoCoordinates) {
  const model::RenderScene scene = Apply(CubeMap(kPixelTexture), One(Cube()));
  const model::RenderMesh& cube = scene.meshes[0];
  // A vertex takes six floats, the first three being its position, while `uvs` has two floats per
  // vertex and must grow along with it.
  const size_t vertexCount = cube.vertices.size() / 6;
  ASSERT_EQ(cube.uvs.size(), 2 * vertexCount);
  // Each corner is used by three faces with three different coordinates: 8 become 24 at most,
  // one vertex per distinct (corner, coordinate).
  std::set<std::tuple<float, float, float, float, float>> distinct;
  for (uint32_t i : cube.indices) {
    // Fatal, since the index is used to read both arrays in the next statement.
    ASSERT_LT(i, vertexCount);
    distinct.insert({cube.vertices[6 * i], cube.vertices[6 * i + 1], cube.vertices[6 * i + 2],
                     cube.uvs[2 * i], cube.uvs[2 * i + 1]});
  }
  // Equality rules out two faults at once: duplicates made where a vertex could have been shared,
  // and leftover vertices that no index uses.
  EXPECT_EQ(vertexCount, distinct.size());
  EXPECT_GT(vertexCount, 8u);
  // Every face's corners read (0,1) (1,0) (1,1) and (0,1) (1,1) (0,0): v flipped.
  const std::vector<std::pair<float, float>> corners = CornerCoordinates(cube);
  for (size_t t = 0; t < 12; ++t) {
    SCOPED_TRACE(t);
    // The triple (1,3,2) picks (0,0), (1,1), (1,0), which become (0,1), (1,0), (1,1) once v is
    // stored as 1 - v. In the same way (1,4,3) gives (0,1), (0,0), (1,0). Even triangles take the
    // first row and odd ones the second.
    const std::pair<float, float> expected[2][3] = {{{0, 1}, {1, 0}, {1, 1}},
                                                    {{0, 1}, {0, 0}, {1, 0}}};
    for (size_t c = 0; c < 3; ++c) EXPECT_EQ(corners[3 * t + c], expected[t % 2][c]);
  }
  EXPECT_EQ(cube.texturePixels, (std::vector<uint8_t>{255, 0, 0, 255}));
  EXPECT_EQ(cube.textureWidth, 1);
  EXPECT_EQ(cube.textureHeight, 1);
}

// Separates faults of one corner from faults of the whole map. An index out of range or an
// unusable coordinate costs only its own corner, but an index list of the wrong shape or type
// drops the map and leaves the mesh without coordinates.
TEST(TexturesTest, CornersWithBadIndicesOrCoordinatesKeepWhatTheyHad) {
  // Vertex 2 of the list has 1.E400, which is beyond the range of a double, so its coordinate is
  // not finite.
  const std::string texture =
      "#30=IFCPIXELTEXTURE(.T.,.T.,'M',$,$,1,1,3,(\"0FF0000\"));\n"
      "#40=IFCTEXTUREVERTEXLIST(((0.25,0.75),(1.E400,0.),(0.5,0.5)));\n";
  struct Case {
    const char* name;
    const char* indices;
    std::vector<float> uvs;  // empty: the map is dropped
  };
  // In (1,3,1) the first corner reads (0.25, 0.75) and stores 1 - 0.75 = 0.25 as v. The mesh had
  // no coordinates before, so a corner that is skipped ends up as plain (0, 0) and not as a
  // flipped (0, 1).
  const Case cases[] = {
      {"v is stored as 1 - v", "(1,3,1)", {0.25f, 0.25f, 0.5f, 0.5f, 0.25f, 0.25f}},
      {"index 0 and one past the list", "(0,4,3)", {0, 0, 0, 0, 0.5f, 0.5f}},
      {"a non-finite coordinate", "(2,2,1)", {0, 0, 0, 0, 0.25f, 0.25f}},
      {"an index beyond 64 bits", "(99999999999999999999,1,1)", {0, 0, 0.25f, 0.25f, 0.25f, 0.25f}},
      {"an inner list of two drops the map", "(1,2)", {}},
      {"a real index drops the map", "(1.,2,3)", {}},
      {"no indices", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    model::RenderMesh mesh = MakeMesh(1, 10, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2});
    const model::RenderScene scene =
        Apply(texture + "#41=IFCINDEXEDTRIANGLETEXTUREMAP((#30),#10,#40,(" + c.indices + "));\n",
              One(std::move(mesh)));
    EXPECT_EQ(scene.meshes[0].uvs, c.uvs);
    // Three vertices of six floats: no corner is shared by two triangles, so nothing may be split,
    // not even next to a bad index.
    EXPECT_EQ(scene.meshes[0].vertices.size(), 18u);
  }
  // A mesh whose triangle count differs is left untextured; the map itself is kept.
  model::TextureSet kept;
  // The map lists two triangles and the mesh has one. The counts are compared when the map is
  // applied, so the mapping survives in the set although this mesh takes nothing from it, neither
  // coordinates nor pixels.
  const model::RenderScene scene =
      Apply(texture + "#41=IFCINDEXEDTRIANGLETEXTUREMAP((#30),#10,#40,((1,2,3),(1,2,3)));\n",
            One(MakeMesh(1, 10, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2})), "", nullptr, &kept);
  EXPECT_EQ(kept.mappings.size(), 1u);
  EXPECT_TRUE(scene.meshes[0].uvs.empty());
  EXPECT_TRUE(scene.meshes[0].texturePixels.empty());
}

// Splitting has to copy the other vertex data as well, and a colour map applied later must reach
// the vertices that splitting added.
TEST(TexturesTest, SplitVerticesCarryTheirColoursAndTakeTheColourMap) {
  model::RenderMesh cube = Cube();
  // Four values for each of the eight corners, as they are before the split.
  cube.vertexColours.assign(4 * 8, 0.5f);
  // A single blue colour, with one index per triangle for the twelve triangles of the cube.
  const std::string lines = CubeMap(kPixelTexture) +
                            "#50=IFCCOLOURRGBLIST(((0.,0.,1.)));\n"
                            "#51=IFCINDEXEDCOLOURMAP(#10,$,#50,(1,1,1,1,1,1,1,1,1,1,1,1));\n";
  ParsedModel model(StepFile(lines));
  model::RenderScene scene;
  scene.meshes.push_back(std::move(cube));
  model::TextureSet textures = model::CollectTextureMappings(model.Store(), "", nullptr);
  model::ApplyTextureMappings(textures, scene);
  // The reference also shows what the colour pass does below, since that pass changes the meshes
  // inside the same scene.
  const model::RenderMesh& mesh = scene.meshes[0];
  const size_t vertexCount = mesh.vertices.size() / 6;
  ASSERT_EQ(mesh.vertexColours.size(), 4 * vertexCount);
  EXPECT_TRUE(std::all_of(mesh.vertexColours.begin(), mesh.vertexColours.end(),
                          [](float v) { return v == 0.5f; }));
  // Runs after the texture pass, so it works on the split vertices and the redirected indices.
  model::ApplyIndexedColourMaps(model::CollectIndexedColourMaps(model.Store(), scene), scene);
  for (size_t v = 0; v < vertexCount; ++v) {
    // Blue 1 and red 0 on the whole range proves that no vertex kept the 0.5 it started with.
    EXPECT_EQ(mesh.vertexColours[4 * v + 2], 1.0f) << v;
    EXPECT_EQ(mesh.vertexColours[4 * v], 0.0f) << v;
  }
}

// The image of a 2 x 2 BMP: red, green on top; blue, white below.
std::string QuadBmp() {
  // The return type is spelled out because the branches build arrays that have to agree on one
  // type; y counts from the top row.
  return MakeBmp(2, 2, [](int x, int y) -> std::array<uint8_t, 3> {
    if (y == 0)
      return x == 0 ? std::array<uint8_t, 3>{255, 0, 0} : std::array<uint8_t, 3>{0, 255, 0};
    return x == 0 ? std::array<uint8_t, 3>{0, 0, 255} : std::array<uint8_t, 3>{255, 255, 255};
  });
}
// The same four pixels as decoded: RGBA with the top row first and alpha 255, since the BMP's
// colours come without one.
const std::vector<uint8_t> kQuadPixels = {255, 0, 0,   255, 0,   255, 0,   255,
                                          0,   0, 255, 255, 255, 255, 255, 255};

// The URL as a STEP string: backslashes and quotes doubled.
std::string ImageTexture(const std::string& url, int id = 30) {
  // A path such as Textures\Brick.bmp is written as Textures\\Brick.bmp, which the STEP reader
  // turns back into a single backslash. The default id is the one CubeMap refers to.
  std::string quoted;
  for (char ch : url) {
    quoted += ch;
    if (ch == '\\' || ch == '\'') quoted += ch;
  }
  return "#" + std::to_string(id) + "=IFCIMAGETEXTURE(.T.,.T.,'M',$,$,'" + quoted + "');\n";
}

// Each case tells apart whether the file was found, which gives the mesh coordinates, and whether
// it also decoded, which gives it pixels. broken.bmp is the case where the two differ.
TEST(TexturesTest, ImageUrlsAreFoundInTheArchiveThenOnlyInsideTheModelsFolder) {
  TempFolder temp("textures");
  const std::filesystem::path folder = temp.Path() / "model";
  temp.Write("model/Textures/Brick.bmp", QuadBmp());
  temp.Write("model/top.bmp", QuadBmp());
  temp.Write("model/broken.bmp", "BM not an image");
  temp.Write("outside.bmp", QuadBmp());
  // A real, decodable image, so a refusal of this path cannot be explained by a missing or damaged
  // file.
  const std::string outside = (temp.Path() / "outside.bmp").string();
  model::ZipMemberMap members;
  const std::string bmp = QuadBmp();
  // The key is in lower case while the URL says Brick.PNG, so the lookup must ignore case and the
  // folder part. The bytes are a BMP despite the name and must still decode.
  members["brick.png"] = std::vector<uint8_t>(bmp.begin(), bmp.end());

  struct Case {
    const char* name;
    std::string url;
    bool inArchive;
    bool coordinates;
    bool image;
  };
  // Leading dot-dot steps are dropped at the model's folder, so "../top.bmp" means top.bmp inside
  // it, and "../outside.bmp" looks for a file that is not there. Paths that start elsewhere are
  // reduced to their last name: "/elsewhere/top.bmp" finds the model's own top.bmp, but the
  // absolute path to outside.bmp finds nothing.
  const Case cases[] = {
      {"archive member by base name", "Textures\\Brick.PNG", true, true, true},
      {"not in the archive, then the folder", "top.bmp", true, true, true},
      {"a relative file", "Textures/Brick.bmp", false, true, true},
      {"backslashes", "Textures\\Brick.bmp", false, true, true},
      {"dot segments stay inside", "./Textures/../Textures/Brick.bmp", false, true, true},
      {"dot-dot at the folder stays there", "../top.bmp", false, true, true},
      {"a file beside the folder is not reached", "../outside.bmp", false, false, false},
      {"an absolute path outside, by base name", outside, false, false, false},
      {"an absolute path, found by base name inside", "/elsewhere/top.bmp", false, true, true},
      {"a drive path by base name", "C:\\img\\top.bmp", false, true, true},
      {"a UNC path by base name", "\\\\server\\share\\top.bmp", false, true, true},
      {"a device prefix by base name", "\\\\?\\C:\\top.bmp", false, true, true},
      {"a URL by base name", "file:///C:/img/top.bmp", false, true, true},
      {"a device name", "NUL.bmp", false, false, false},
      {"a stream name", "top.bmp:stream", false, false, false},
      {"a missing file", "missing.bmp", false, false, false},
      {"a file that does not decode", "broken.bmp", false, true, false},
      {"a folder", "Textures", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    model::TextureSet collected;
    const model::RenderScene scene =
        Apply(CubeMap(ImageTexture(c.url)), One(Cube()), folder.string(),
              c.inArchive ? &members : nullptr, &collected);
    const model::RenderMesh& cube = scene.meshes[0];
    EXPECT_EQ(!cube.uvs.empty(), c.coordinates);
    EXPECT_EQ(cube.texturePixels, c.image ? kQuadPixels : std::vector<uint8_t>{});
    if (c.image) {
      EXPECT_EQ(cube.textureWidth, 2);
    }
  }
  // With no model folder nothing is read from disk.
  const model::RenderScene scene =
      Apply(CubeMap(ImageTexture("top.bmp")), One(Cube()), "", nullptr);
  EXPECT_TRUE(scene.meshes[0].uvs.empty());
}

#ifndef _WIN32
// What counts is where a path ends up once its links are resolved. "up" leads to the folder above
// the model, so up/outside.bmp is refused, while up/model/inside.bmp leaves and comes back and is
// read.
TEST(TexturesTest, LinksOutOfTheFolderAreNotFollowed) {
  TempFolder temp("texture_links");
  temp.Write("outside.bmp", QuadBmp());
  temp.Write("model/inside.bmp", QuadBmp());
  std::filesystem::create_symlink(temp.Path() / "outside.bmp", temp.Path() / "model/out.bmp");
  std::filesystem::create_symlink(temp.Path() / "model/inside.bmp", temp.Path() / "model/in.bmp");
  std::filesystem::create_directory_symlink(temp.Path(), temp.Path() / "model/up");
  const std::string folder = (temp.Path() / "model").string();
  const std::pair<const char*, bool> cases[] = {{"out.bmp", false},
                                                {"up/outside.bmp", false},
                                                {"in.bmp", true},
                                                {"up/model/inside.bmp", true}};
  for (const auto& [url, read] : cases) {
    SCOPED_TRACE(url);
    const model::RenderScene scene = Apply(CubeMap(ImageTexture(url)), One(Cube()), folder);
    EXPECT_EQ(!scene.meshes[0].texturePixels.empty(), read);
  }
}
#endif

// Sharing and the limit work on different things: an image is decoded once per file, but the limit
// counts the pixels that every mesh receives as its own copy.
TEST(TexturesTest, EachImageIsDecodedOnceAndThePixelLimitLeavesLaterMeshesUntextured) {
  TempFolder temp("texture_limit");
  temp.Write("a.bmp", QuadBmp());
  // Two texture entities naming one file, and a pixel texture, over three face sets.
  const std::string lines = ImageTexture("a.bmp", 30) + ImageTexture("./a.bmp", 31) +
                            "#32=IFCPIXELTEXTURE(.T.,.T.,'M',$,$,1,1,3,(\"0FF0000\"));\n"
                            "#40=IFCTEXTUREVERTEXLIST(((0.,0.),(1.,0.),(0.,1.)));\n"
                            "#41=IFCINDEXEDTRIANGLETEXTUREMAP((#30),#10,#40,((1,2,3)));\n"
                            "#42=IFCINDEXEDTRIANGLETEXTUREMAP((#31),#11,#40,((1,2,3)));\n"
                            "#43=IFCINDEXEDTRIANGLETEXTUREMAP((#32),#12,#40,((1,2,3)));\n";
  // Builds a fresh list on each call, because the meshes are moved into a scene and are needed for
  // two runs. Geometry 10 comes twice, so one mapping serves two meshes.
  auto meshes = [] {
    std::vector<model::RenderMesh> list;
    for (reader::ExpressID geometry : {10u, 10u, 11u, 12u}) {
      list.push_back(MakeMesh(1, geometry, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2}));
    }
    return list;
  };
  model::TextureSet collected;
  model::RenderScene scene = Apply(lines, meshes(), temp.Path().string(), nullptr, &collected);
  // "a.bmp" and "./a.bmp" must be recognised as the same file, although two entities name it.
  EXPECT_EQ(collected.images.size(), 2u);  // the file once, the pixel texture once
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(scene.meshes[i].texturePixels, kQuadPixels) << i;
  EXPECT_EQ(scene.meshes[3].texturePixels, (std::vector<uint8_t>{255, 0, 0, 255}));

  // Room for two images of 16 bytes: the third mesh and the ones after keep only coordinates.
  test_support::LogCapture log(spdlog::level::warn);
  // Needed again here, because this run calls the two passes directly to set the limit instead of
  // going through Apply.
  const platform::ComApartment apartment;
  ParsedModel model(StepFile(lines));
  model::RenderScene capped;
  for (model::RenderMesh& mesh : meshes()) capped.meshes.push_back(std::move(mesh));
  model::TextureSet textures =
      model::CollectTextureMappings(model.Store(), temp.Path().string(), nullptr);
  // With 40 bytes, two copies of 16 make 32 and a third would make 48. The red pixel of the fourth
  // mesh needs only 4 bytes and would still fit at 36, yet it is left out too: once the limit is
  // hit, no later mesh gets pixels.
  model::ApplyTextureMappings(textures, capped, 40);
  EXPECT_EQ(capped.meshes[0].texturePixels, kQuadPixels);
  EXPECT_EQ(capped.meshes[1].texturePixels, kQuadPixels);
  for (size_t i = 2; i < 4; ++i) {
    EXPECT_TRUE(capped.meshes[i].texturePixels.empty()) << i;
    EXPECT_FALSE(capped.meshes[i].uvs.empty()) << i;
  }
  // One message for the whole pass, with the number of meshes concerned, rather than one per mesh.
  EXPECT_EQ(log.Texts(),
            std::vector<std::string>{
                "[ApplyTextureMappings()] texture memory limit reached, 2 meshes left untextured"});
}

// Takes the blob route from end to end, through a full load instead of the single passes, so the
// raster code has to be found, turned into bytes and decoded.
TEST(TexturesTest, TheBlobTexturedFaceSetGetsCoordinatesAndItsImage) {
  VANTREL_FIXTURE_OR_SKIP(path, "ifc/sample-models/tessellation-with-blob-texture.ifc");
  model::RenderScene scene;
  model::LoadReport report;
  ASSERT_TRUE(test_support::LoadForTest(path, scene, &report));
  EXPECT_TRUE(report.fallbackRan);  // the face set hangs under a representation map
  ASSERT_EQ(scene.meshes.size(), 1u);
  const model::RenderMesh& mesh = scene.meshes[0];
  EXPECT_EQ(mesh.uvs.size(), 2 * (mesh.vertices.size() / 6));
  EXPECT_EQ(mesh.textureWidth, 256);
  EXPECT_EQ(mesh.textureHeight, 256);
  // Four bytes for each of the 256 x 256 pixels, 262144 in total.
  EXPECT_EQ(mesh.texturePixels.size(), 256u * 256u * 4u);
}

}  // namespace
