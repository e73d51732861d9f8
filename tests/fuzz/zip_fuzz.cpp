// Fuzzes the zip reader on any bytes: as an archive in memory, every member is walked, sized
// and extracted; cut at each part marker, the bytes become the parts of a split archive
// (m.z01, m.z02, ..., m.ifczip) on disk, read through the file path in the same way and then
// through the model-member search of ReadZippedModel.
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "model_internal.h"

namespace {

// Splits the input into parts; in the dictionary, so the fuzzer makes and keeps split archives.
constexpr std::string_view kPartMarker = "-zippart-";
constexpr size_t kMaxParts = 8;
// Members are extracted up to this size and this total per walk; the others are only sized.
// A small archive may declare and truly hold far more (deflate packs 1032 bytes into one), and
// inflating it all three times would only spend the time limit.
constexpr int32_t kMaxExtract = 8 << 20;
constexpr uint64_t kMaxExtractTotal = 32u << 20;
// Deflate's largest expansion: the bound the size query holds a member to.
constexpr uint64_t kMaxDeflateRatio = 1032;
// The end-record search reads the last 64 KiB, a damaged directory is scanned through a window
// of up to 1 MiB (never more than the archive) and a header of up to 128 KiB is looked at whole.
constexpr size_t kOpenFixedBytes = 512u << 10;
// Inflating holds zlib's state and window and a 64 KiB input block.
constexpr size_t kExtractFixedBytes = 256u << 10;

struct WalkResult {
  uint64_t sizedBytes = 0;  // the lengths of every member that passed the size query
  int32_t largest = 0;
};

bool FitsExtraction(const WalkResult& walked) {
  return walked.largest <= kMaxExtract && walked.sizedBytes <= kMaxExtractTotal;
}

// Every member in order: its information, the directory test, the size query and, while
// the walk stays within kMaxExtract and kMaxExtractTotal, the extraction into a buffer
// of exactly that length.
WalkResult WalkMembers(model::ZipReader& zip, uint64_t archiveBytes) {
  WalkResult result;
  // Each entry is at least a 30-byte local header or a 46-byte directory record.
  FUZZ_CHECK(zip.EntryCount() <= archiveBytes / 30 + 1);
  if (!zip.GoToFirstEntry()) {
    FUZZ_CHECK(!zip.Error().empty());
    return result;
  }
  do {
    const model::ZipEntryInfo* info = zip.EntryInfo();
    FUZZ_CHECK(info != nullptr);
    (void)zip.EntryIsDirectory();
    int32_t length = zip.EntryBufferLength();
    if (length < 0) {
      FUZZ_CHECK(!zip.Error().empty());
      continue;
    }
    // A size that passed the query is one the archive's own bytes can hold.
    FUZZ_CHECK(info->compressedSize <= archiveBytes);
    FUZZ_CHECK(static_cast<uint64_t>(length) <= (info->compressedSize + 1) * kMaxDeflateRatio);
    result.sizedBytes += static_cast<uint64_t>(length);
    if (length > result.largest) result.largest = length;
    if (!FitsExtraction(result)) continue;
    auto buffer = std::make_unique<uint8_t[]>(static_cast<size_t>(length) + 1);
    fuzz_support::MemoryWatch watch;
    if (zip.ExtractEntry(buffer.get(), length)) {
      FUZZ_CHECK(crc32_z(0, buffer.get(), static_cast<size_t>(length)) == info->crc);
    } else {
      FUZZ_CHECK(!zip.Error().empty());
    }
    watch.Check(kExtractFixedBytes, "extracting a member");
  } while (zip.GoToNextEntry());
  return result;
}

std::string PartPath(const std::string& folder, size_t disk) {
  std::string last = folder + "/m.ifczip";
  return disk == 0 ? last : model::SplitPartPath(last, static_cast<uint32_t>(disk));
}

// Where the parts are written: a folder of this process's own, in memory when there is one,
// removed when the run ends.
const std::string& PartFolder() {
  // Never destroyed: the exit handler below still needs it.
  static const std::string* folder = [] {
    const char* base = std::getenv("TMPDIR");
    std::string root = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : (base ? base : "/tmp");
    std::string path = root + "/vantrel-zip-fuzz-" + std::to_string(getpid());
    if (mkdir(path.c_str(), 0700) != 0 && access(path.c_str(), W_OK) != 0) {
      std::fprintf(stderr, "cannot make %s\n", path.c_str());
      std::abort();
    }
    std::atexit([] {
      const std::string& folder = PartFolder();
      for (size_t disk = 0; disk < kMaxParts; ++disk) std::remove(PartPath(folder, disk).c_str());
      rmdir(folder.c_str());
    });
    return new std::string(path);
  }();
  return *folder;
}

bool WriteFile(const std::string& path, std::string_view bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && ok;
}

// Writes the parts cut at the markers and returns the path of the last one (the archive the
// reader is given); parts left from an earlier input with more parts are removed.
std::string WriteParts(std::string_view bytes) {
  std::vector<std::string_view> parts;
  size_t from = 0;
  for (;;) {
    size_t marker = bytes.find(kPartMarker, from);
    if (marker == std::string_view::npos || parts.size() + 1 == kMaxParts) break;
    parts.push_back(bytes.substr(from, marker - from));
    from = marker + kPartMarker.size();
  }
  parts.push_back(bytes.substr(from));

  const std::string& folder = PartFolder();
  std::string last = PartPath(folder, 0);
  for (size_t disk = 1; disk < kMaxParts; ++disk) {
    std::string path = PartPath(folder, disk);
    if (disk < parts.size()) {
      FUZZ_CHECK(WriteFile(path, parts[disk - 1]));
    } else {
      std::remove(path.c_str());
    }
  }
  FUZZ_CHECK(WriteFile(last, parts.back()));
  return last;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_support::QuietLogger();
  std::string_view bytes(reinterpret_cast<const char*>(data), size);

  {
    model::ZipReader zip;
    fuzz_support::MemoryWatch watch;
    model::ZipOpenResult opened = zip.OpenMemory(bytes);
    watch.Check(kOpenFixedBytes + 16 * size, "opening the archive in memory");
    if (opened == model::ZipOpenResult::kOpened) {
      WalkMembers(zip, size);
    } else {
      FUZZ_CHECK(!zip.Error().empty());
    }
  }

  std::string path = WriteParts(bytes);
  WalkResult walked;
  {
    model::ZipReader zip;
    fuzz_support::MemoryWatch watch;
    model::ZipOpenResult opened = zip.Open(path);
    watch.Check(kOpenFixedBytes + 16 * size, "opening the archive's parts");
    if (opened != model::ZipOpenResult::kOpened) {
      FUZZ_CHECK(!zip.Error().empty());
      return 0;
    }
    walked = WalkMembers(zip, size);
  }
  // The model search extracts what the walk sized; an archive of members too large to extract
  // here has been sized already.
  if (!FitsExtraction(walked)) return 0;
  std::string modelText;
  model::ZipMemberMap members;
  fuzz_support::MemoryWatch watch;
  bool found = model::ReadZippedModelWithCap(path, modelText, members, 16u << 20);
  FUZZ_CHECK(found == !modelText.empty());
  FUZZ_CHECK(found || members.empty());
  watch.Check(kOpenFixedBytes + kExtractFixedBytes + 16 * size + walked.sizedBytes,
              "reading the model member");
  return 0;
}
