// Makes a large model from a real one for benchmarks: the project and every line it reaches
// stay once, every other data line is repeated with renumbered ids, and each copy stands beside
// the others on a grid, so that nothing gains from copies lying on one another.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

namespace tile {

struct TileStats {
  uint64_t keptLines = 0;      // the IfcProject and the lines it references, written once
  uint64_t repeatedLines = 0;  // data lines per copy
  uint64_t idShift = 0;        // copy k adds k times this to every id that is not kept
  uint64_t bytesWritten = 0;
};

// Where the copies stand: copy k in column k % columns and row k / columns of a grid of
// ceil(sqrt(copies)) columns, its cells `stepX` and `stepY` apart along the model's X and Y
// axes, in the model's length units.
struct Grid {
  double stepX = 0;
  double stepY = 0;
};

// Writes `copies` copies of the model `text` to `out`. Copy k adds k * idShift to every id that
// is not kept (references to kept lines stay unchanged, so the result holds one IfcProject), and
// its root IfcLocalPlacements are made relative to a placement of its own at its grid cell. False
// with `error` set when the text has no data section, no IfcProject or no root placement among
// the repeated lines, or when the ids would pass 32 bits.
[[nodiscard]] bool TileModel(std::string_view text, uint32_t copies, const Grid& grid,
                             std::ostream& out, TileStats& stats, std::string& error);

// Reads the model at `source` and writes `copies` copies to `out`, on a grid of the model's
// extent along X and Y as a load meshes it and a tenth of the larger one (at least a metre)
// between them. False with `error` set as TileModel, or when the model loads no geometry.
[[nodiscard]] bool TileFile(const std::string& source, uint32_t copies, std::ostream& out,
                            TileStats& stats, std::string& error);

}  // namespace tile
