// Reading a model from an .ifczip against reading the same text as a plain .ifc: prints MB/s
// of model text for each, and the inflate and CRC-32 shares of the archive read.
//   zip_inflate_bench [MEGABYTES] [FOLDER]   defaults: 256 MB of text, the benchmark's folder
// The data are made on first use in FOLDER and kept for later runs.
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "model.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Text shaped like an IFC model's DATA section: numbered lines of points, references and
// names, with numbers that vary so that it compresses about as well as real models (4-6x).
std::string MakeModelText(size_t bytes) {
  std::string text = "ISO-10303-21;\r\nHEADER;\r\nFILE_SCHEMA(('IFC4'));\r\nENDSEC;\r\nDATA;\r\n";
  text.reserve(bytes + 256);
  uint32_t state = 12345;
  auto next = [&state] {
    // Unsigned arithmetic wraps at 32 bits, which serves as the modulus of this linear
    // congruential generator. The low bits of such a generator repeat soonest, so eight are
    // shifted out, leaving values below 2^24.
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  };
  char line[256];
  for (uint32_t id = 1; text.size() < bytes; ++id) {
    int length = 0;
    // The kinds repeat every four lines: 1 is a loop, 2 a wall, 3 a direction, 4 a point. A
    // reference made with next() % id + 1 lies in 1 to id, so it does not point past the current
    // line.
    switch (id % 4) {
      case 0:
        length = std::snprintf(
            line, sizeof line, "#%u=IFCCARTESIANPOINT((%u.%04u,%u.%04u,%u.));\r\n", id,
            next() % 10000, next() % 10000, next() % 10000, next() % 10000, next() % 100);
        break;
      case 1:
        length = std::snprintf(line, sizeof line, "#%u=IFCPOLYLOOP((#%u,#%u,#%u,#%u));\r\n", id,
                               id - 1, next() % id + 1, next() % id + 1, next() % id + 1);
        break;
      case 2:
        length = std::snprintf(
            line, sizeof line,
            "#%u=IFCWALL('%08X%06X',#%u,'Wall-%u',$,$,#%u,#%u,$,.STANDARD.);\r\n", id, next(),
            next() & 0xFFFFFF, next() % id + 1, next() % 9000, id - 1, id - 2);
        break;
      default:
        length = std::snprintf(line, sizeof line, "#%u=IFCDIRECTION((0.,0.,1.));\r\n", id);
        break;
    }
    text.append(line, static_cast<size_t>(length));
  }
  text += "ENDSEC;\r\nEND-ISO-10303-21;\r\n";
  return text;
}

// Writes the low byte first, the byte order of ZIP whatever the host's is. Put32 builds on it:
// 0x04034b50 goes out as 50 4b 03 04.
void Put16(std::string& out, uint16_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}
void Put32(std::string& out, uint32_t v) {
  Put16(out, static_cast<uint16_t>(v));
  Put16(out, static_cast<uint16_t>(v >> 16));
}

// One deflated member "model.ifc" in a plain (non-ZIP64) archive.
std::string MakeArchive(const std::string& text) {
  z_stream stream = {};
  // Negative window bits ask for raw deflate data without the zlib header and checksum, which is
  // what a ZIP member holds. The inflate in main must use the same setting.
  deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // deflateBound gives the worst case for the settings just initialised, so one deflate call with
  // Z_FINISH has room for everything, and total_out then gives the size to cut to.
  std::string deflated(deflateBound(&stream, text.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  // This counter and the archive's size fields have 32 bits, so the text must stay under 4 GiB.
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(deflated.data());
  stream.avail_out = static_cast<uInt>(deflated.size());
  deflate(&stream, Z_FINISH);
  deflated.resize(stream.total_out);
  deflateEnd(&stream);
  uint32_t crc =
      static_cast<uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(text.data()), text.size()));
  const std::string name = "model.ifc";

  std::string out;
  Put32(out, 0x04034b50);
  // Method 8 is deflate. Flags of 0 mean that the CRC and sizes stand in this header and not after
  // the data.
  Put16(out, 20), Put16(out, 0), Put16(out, 8), Put16(out, 0), Put16(out, 0x21);
  Put32(out, crc), Put32(out, static_cast<uint32_t>(deflated.size()));
  Put32(out, static_cast<uint32_t>(text.size()));
  Put16(out, static_cast<uint16_t>(name.size())), Put16(out, 0);
  out += name;
  out += deflated;
  // Taken before the first directory byte is written, because the end record needs the directory's
  // offset from the start of the archive. The size is taken before the end record for the same
  // reason.
  uint32_t directoryStart = static_cast<uint32_t>(out.size());
  Put32(out, 0x02014b50);
  Put16(out, 20), Put16(out, 20), Put16(out, 0), Put16(out, 8), Put16(out, 0), Put16(out, 0x21);
  Put32(out, crc), Put32(out, static_cast<uint32_t>(deflated.size()));
  Put32(out, static_cast<uint32_t>(text.size()));
  Put16(out, static_cast<uint16_t>(name.size())), Put16(out, 0), Put16(out, 0), Put16(out, 0);
  // The last zero is the offset of the local header, which is the first thing in the archive.
  Put16(out, 0), Put32(out, 0x20), Put32(out, 0);
  out += name;
  uint32_t directorySize = static_cast<uint32_t>(out.size()) - directoryStart;
  Put32(out, 0x06054b50);
  Put16(out, 0), Put16(out, 0), Put16(out, 1), Put16(out, 1);
  Put32(out, directorySize), Put32(out, directoryStart), Put16(out, 0);
  return out;
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  // Binary mode keeps the CRLF line ends and the archive bytes unchanged on Windows.
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

template <typename Body>
double BestSeconds(int runs, Body body) {
  // The start value gives way to the first run. The minimum is kept because other load on the
  // machine tends to lengthen a run.
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    body();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  size_t megabytes = argc > 1 ? static_cast<size_t>(std::stoul(argv[1])) : 256;
  fs::path folder = argc > 2 ? fs::path(argv[2]) : fs::path(VANTREL_BENCH_DATA_DIR);
  fs::create_directories(folder);
  fs::path plainPath = folder / ("zip_bench_" + std::to_string(megabytes) + "mb.ifc");
  fs::path zipPath = folder / ("zip_bench_" + std::to_string(megabytes) + "mb.ifczip");

  // Both files are made again if either is missing, so that the archive and the plain file come
  // from the same text.
  if (!fs::exists(plainPath) || !fs::exists(zipPath)) {
    std::printf("making %zu MB of model text in %s\n", megabytes, folder.string().c_str());
    // A megabyte here is 2^20 bytes, while the printed figures use 10^6: the default 256 shows as
    // about 268.4 MB.
    std::string text = MakeModelText(megabytes << 20);
    WriteFile(plainPath, text);
    WriteFile(zipPath, MakeArchive(text));
  }
  double textMb = static_cast<double>(fs::file_size(plainPath)) / 1e6;
  double zipMb = static_cast<double>(fs::file_size(zipPath)) / 1e6;
  std::printf("model text %.1f MB, archive %.1f MB (%.2fx)\n", textMb, zipMb, textMb / zipMb);

  std::string text;
  model::ZipMemberMap members;
  bool ok = true;
  // The first read of each warms the page cache, so every figure is of a cached file.
  double plainSeconds =
      BestSeconds(4, [&] { ok = ok && model::ReadModelFile(plainPath.string(), text, members); });
  double zipSeconds =
      BestSeconds(4, [&] { ok = ok && model::ReadModelFile(zipPath.string(), text, members); });
  if (!ok) {
    std::fprintf(stderr, "a read failed\n");
    return 1;
  }

  // The archive read's parts: inflating the member in memory, and its CRC-32.
  std::string archive(fs::file_size(zipPath), '\0');
  std::ifstream(zipPath, std::ios::binary).read(archive.data(), archive.size());
  std::string inflated(text.size(), '\0');
  double inflateSeconds = BestSeconds(3, [&] {
    z_stream stream = {};
    inflateInit2(&stream, -MAX_WBITS);
    // Skips the local header: 30 fixed bytes and the 9 of the name model.ifc, with no extra field.
    // The input length also covers the directory behind the data, but inflate stops at the end of
    // its stream.
    stream.next_in = reinterpret_cast<Bytef*>(archive.data() + 30 + 9);
    stream.avail_in = static_cast<uInt>(archive.size() - 39);
    stream.next_out = reinterpret_cast<Bytef*>(inflated.data());
    stream.avail_out = static_cast<uInt>(inflated.size());
    inflate(&stream, Z_FINISH);
    inflateEnd(&stream);
  });
  uLong crc = 0;
  double crcSeconds = BestSeconds(
      3, [&] { crc = crc32_z(0, reinterpret_cast<const Bytef*>(text.data()), text.size()); });

  // Each rate divides the model text, not the archive's bytes, by the time, so the lines compare
  // directly: 268.4 MB in 0.5 s is 536.8 MB/s.
  std::printf("plain .ifc read      %8.1f MB/s  (%.3f s)\n", textMb / plainSeconds, plainSeconds);
  std::printf(".ifczip read         %8.1f MB/s  (%.3f s, %.2fx the plain read)\n",
              textMb / zipSeconds, zipSeconds, zipSeconds / plainSeconds);
  std::printf("  inflate in memory  %8.1f MB/s  (%.3f s)\n", textMb / inflateSeconds,
              inflateSeconds);
  std::printf("  CRC-32             %8.1f MB/s  (%.3f s, crc %08lx)\n", textMb / crcSeconds,
              crcSeconds, static_cast<unsigned long>(crc));
  return 0;
}
