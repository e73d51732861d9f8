// The grid a model's copies stand on, measured by a load of the model, and tiling from a file.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>

#include "geometry.h"
#include "model.h"
#include "platform.h"
#include "reader.h"
#include "tile.h"

namespace tile {

namespace {

bool MeasureGrid(const std::string& path, std::string_view text, Grid& grid, std::string& error) {
  model::RenderScene scene;
  model::LoadOptions options;
  options.use = model::SceneUse::kPicture;
  if (!model::LoadModel(platform::Utf8ToUtf16(path), scene, nullptr, options)) {
    error = "the model loads no geometry to measure its copies' grid by";
    return false;
  }
  // The scene is in metres; the copies' offsets are written in the model's length unit, the
  // one its load scales by.
  const reader::SchemaRegistry registry = reader::MakeSchemaRegistry();
  reader::TokenTape tape;
  if (!tape.TokenizeInput(reader::MemorySource(text))) {
    error = "the model's text cannot be tokenised";
    return false;
  }
  reader::LineStore store(registry, std::move(tape));
  store.ParseLines();
  const double metresPerUnit = geometry::BuildRelationMaps(store)->units.lengthScale;
  // Viewer coordinates are Y up: the model's X is their X, its Y their -Z.
  const double extentX = scene.boxMax.x - scene.boxMin.x;
  const double extentY = scene.boxMax.z - scene.boxMin.z;
  const double margin = std::max(0.1 * std::max(extentX, extentY), 1.0);
  grid.stepX = std::ceil((extentX + margin) / metresPerUnit);
  grid.stepY = std::ceil((extentY + margin) / metresPerUnit);
  return true;
}

}  // namespace

bool TileFile(const std::string& source, uint32_t copies, std::ostream& out, TileStats& stats,
              std::string& error) {
  std::ifstream in(source, std::ios::binary);
  if (!in) {
    error = "cannot read " + source;
    return false;
  }
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Grid grid;
  return MeasureGrid(source, text, grid, error) && TileModel(text, copies, grid, out, stats, error);
}

}  // namespace tile
