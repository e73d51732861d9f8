// The models the benchmarks load: a real model and tiled copies of it, made once in a folder.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tile.h"

namespace bench {

// "10,50,200" as numbers.
inline std::vector<uint32_t> ParseList(const char* text) {
  std::vector<uint32_t> values;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) values.push_back(static_cast<uint32_t>(std::stoul(item)));
  return values;
}

// The arguments of a benchmark over a model and its tiled copies: "--copies 10,50",
// "--repeat N" and the model's path, each replacing the default given in `arguments`.
struct ModelBenchArguments {
  std::vector<uint32_t> copies;
  uint32_t repeat = 3;
  std::string source;
};
// False, after printing `usage` to standard error, for anything else.
inline bool ParseModelBenchArguments(int argc, char** argv, const char* usage,
                                     ModelBenchArguments& arguments) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--copies") == 0 && i + 1 < argc) {
      arguments.copies = ParseList(argv[++i]);
    } else if (std::strcmp(argv[i], "--repeat") == 0 && i + 1 < argc) {
      arguments.repeat = std::max(1u, static_cast<uint32_t>(std::stoul(argv[++i])));
    } else if (argv[i][0] != '-') {
      arguments.source = argv[i];
    } else {
      std::fprintf(stderr, "%s\n", usage);
      return false;
    }
  }
  return true;
}

// The path of `copies` tiled copies of `source` in `folder`, written when it is not there yet.
// The copies are named after their source and as spread side by side, so that neither the tiles
// of another model nor copies laid out otherwise ever stand in for them.
inline std::string TiledModel(const std::string& source, uint32_t copies,
                              const std::string& folder) {
  const std::string path = folder + "/" + std::filesystem::path(source).stem().string() + "_x" +
                           std::to_string(copies) + "_spread.ifc";
  if (std::filesystem::exists(path)) return path;
  std::ofstream out(path + ".part", std::ios::binary);
  tile::TileStats stats;
  std::string error;
  if (!tile::TileFile(source, copies, out, stats, error)) throw std::runtime_error(error);
  out.close();
  std::filesystem::rename(path + ".part", path);
  return path;
}

// `copies` tiled copies of `source` as text. The tiler's load sets the logger up as loads do:
// tile before setting the log up.
inline std::string TiledText(const std::string& source, uint32_t copies) {
  std::ostringstream tiled;
  tile::TileStats stats;
  std::string error;
  if (!tile::TileFile(source, copies, tiled, stats, error)) {
    throw std::runtime_error("tiling failed: " + error);
  }
  return tiled.str();
}

// The source model and its tiled copies, named "source" and "x<copies>", made in `folder`.
inline std::vector<std::pair<std::string, std::string>> BenchModels(
    const std::string& source, const std::vector<uint32_t>& copies, const std::string& folder) {
  std::filesystem::create_directories(folder);
  std::vector<std::pair<std::string, std::string>> models = {{"source", source}};
  for (uint32_t n : copies)
    models.emplace_back("x" + std::to_string(n), TiledModel(source, n, folder));
  return models;
}

}  // namespace bench
