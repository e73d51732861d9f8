// Fuzzes the zip reader on archives in memory: the walk, the size query and extraction.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "fuzz_support.h"
#include "model_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  model::ZipReader zip;
  if (zip.OpenMemory(bytes) != model::ZipOpenResult::kOpened) {
    FUZZ_CHECK(!zip.Error().empty());
    return 0;
  }
  // Entries cannot outnumber the bytes that hold them.
  FUZZ_CHECK(zip.EntryCount() <= size / 22 + 1);
  if (!zip.GoToFirstEntry()) return 0;
  do {
    const model::ZipEntryInfo* info = zip.EntryInfo();
    FUZZ_CHECK(info != nullptr);
    int32_t length = zip.EntryBufferLength();
    if (length < 0) continue;
    // The size query already refused what the member's bytes cannot hold.
    FUZZ_CHECK(static_cast<uint64_t>(length) <= (info->compressedSize + 1) * 1032);
    if (length > (64 << 20)) continue;
    auto buffer = std::make_unique<uint8_t[]>(static_cast<size_t>(length) + 1);
    if (zip.ExtractEntry(buffer.get(), length)) {
      FUZZ_CHECK(crc32_z(0, buffer.get(), static_cast<size_t>(length)) == info->crc);
    } else {
      FUZZ_CHECK(!zip.Error().empty());
    }
  } while (zip.GoToNextEntry());
  return 0;
}
