// The models the benchmarks load: a real model and tiled copies of it, made once in a folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "tile.h"

namespace bench {

// The path of `copies` tiled copies of `source` in `folder`, written when it is not there yet.
inline std::string TiledModel(const std::string& source, uint32_t copies,
                              const std::string& folder) {
  const std::string path = folder + "/tiled_" + std::to_string(copies) + ".ifc";
  if (std::filesystem::exists(path)) return path;
  std::ifstream in(source, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::ofstream out(path + ".part", std::ios::binary);
  tile::TileStats stats;
  std::string error;
  if (!tile::TileModel(text, copies, out, stats, error)) throw std::runtime_error(error);
  out.close();
  std::filesystem::rename(path + ".part", path);
  return path;
}

}  // namespace bench
