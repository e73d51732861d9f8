// Fuzzes the STEP string decoder on raw STRING payloads.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view raw(reinterpret_cast<const char*>(data), size);
  fuzz_support::MemoryWatch watch;
  std::string decoded = reader::DecodeStepString(raw);
  // No escape is longer decoded than written, which the caller-buffer overload relies on.
  FUZZ_CHECK(decoded.size() <= raw.size());

  std::string buffer = "previous text";
  bool ok = reader::DecodeStepString(raw, buffer);
  FUZZ_CHECK(buffer == decoded);
  FUZZ_CHECK(ok || decoded.empty());

  // Text without quotes, backslashes and zero bytes is copied unchanged.
  if (raw.find_first_of(std::string_view("'\\\0", 3)) == std::string_view::npos) {
    FUZZ_CHECK(ok && decoded == raw);
  }
  // Two outputs no longer than the input, and the UTF-16 or UTF-32 units of one group.
  watch.Check(8 * size + 4096, "decoding");
  return 0;
}
