// vantrel_tile MODEL COPIES OUTPUT: writes a large model made of COPIES copies of MODEL, side by
// side.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "tile.h"

// Checks the three arguments, has tile::TileFile write the tiled model into the opened output and
// prints the line and byte counts. Exit code 2 stands for a bad argument or an output that won't
// open, 1 for a failure while tiling or writing.
int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: vantrel_tile MODEL.ifc COPIES OUTPUT.ifc\n");
    return 2;
  }
  char* end = nullptr;
  unsigned long copies = std::strtoul(argv[2], &end, 10);
  if (!end || *end != '\0' || copies == 0 || copies > 0xFFFFFFFFul) {
    std::fprintf(stderr, "COPIES must be a positive number: %s\n", argv[2]);
    return 2;
  }
  std::ofstream out(argv[3], std::ios::binary);
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", argv[3]);
    return 2;
  }
  tile::TileStats stats;
  std::string error;
  if (!tile::TileFile(argv[1], static_cast<uint32_t>(copies), out, stats, error)) {
    std::fprintf(stderr, "%s: %s\n", argv[1], error.c_str());
    return 1;
  }
  // Closing flushes what is still buffered, so a full disk may show only now; the stream has to be
  // tested after this.
  out.close();
  if (!out) {
    std::fprintf(stderr, "writing %s failed\n", argv[3]);
    return 1;
  }
  std::printf("kept %llu lines, repeated %llu lines %lu times, wrote %.1f MB\n",
              static_cast<unsigned long long>(stats.keptLines),
              static_cast<unsigned long long>(stats.repeatedLines), copies,
              stats.bytesWritten / 1e6);
  return 0;
}
