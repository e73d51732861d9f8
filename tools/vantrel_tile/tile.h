// Makes a large model from a real one for benchmarks: the project and every line it reaches
// stay once, every other data line is repeated with renumbered ids.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

namespace tile {

struct TileStats {
  uint64_t keptLines = 0;      // the IfcProject and the lines it references, written once
  uint64_t repeatedLines = 0;  // data lines per copy
  uint64_t bytesWritten = 0;
};

// Writes `copies` copies of the model `text` to `out`. Copy k adds k times the largest id to
// every id that is not kept; references to kept lines stay unchanged, so the result holds one
// IfcProject. False with `error` set when the text has no data section or no IfcProject, or
// when the ids would pass 32 bits.
[[nodiscard]] bool TileModel(std::string_view text, uint32_t copies, std::ostream& out,
                             TileStats& stats, std::string& error);

}  // namespace tile
