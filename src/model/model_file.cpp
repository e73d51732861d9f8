// Reading a model file: plain text held open or read whole, an ".ifczip" archive through the
// zip reader with its other members kept for texture lookup.
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "model.h"
#include "model_internal.h"

namespace model {
namespace {

// Matches the extension with its leading dot, so ".IfcZip" passes and "ifczip" does not. Equal
// lengths are settled first, which keeps the loop's index inside both strings. Only A-Z is folded,
// by hand, so one body serves 8-bit and 16-bit paths without a locale.
template <typename Char>
bool IsArchiveExtension(std::basic_string_view<Char> extension) {
  constexpr std::string_view kArchive = ".ifczip";
  if (extension.size() != kArchive.size()) return false;
  for (size_t i = 0; i < kArchive.size(); ++i) {
    Char ch = extension[i];
    if (ch >= Char('A') && ch <= Char('Z')) ch = static_cast<Char>(ch - Char('A') + Char('a'));
    if (ch != static_cast<Char>(kArchive[i])) return false;
  }
  return true;
}

// Changes A-Z only; the bytes of a multi-byte UTF-8 character all lie above that range and stay as
// they are.
void LowerAscii(std::string& text) {
  for (char& ch : text) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
}

// The stored name after its last '.', lower-cased; the folder part takes part in the search.
std::string MemberExtension(const std::string& name) {
  // With no dot in the last part, a dot in a folder counts: "v1.2/model" gives "2/model", which
  // matches no extension tested here.
  size_t dot = name.rfind('.');
  std::string extension = dot == std::string::npos ? std::string() : name.substr(dot + 1);
  LowerAscii(extension);
  return extension;
}

// The stored name after its last '/', then after the last '\' of what remains, lower-cased.
std::string MemberKey(const std::string& name) {
  // For "maps/old\Brick.PNG" this leaves "old\Brick.PNG", and the steps below make it "brick.png".
  // Members of the same name in different folders therefore share one key.
  std::string key = name.substr(name.rfind('/') == std::string::npos ? 0 : name.rfind('/') + 1);
  size_t backslash = key.rfind('\\');
  if (backslash != std::string::npos) key.erase(0, backslash + 1);
  LowerAscii(key);
  return key;
}

// Whole multiples of 1,048,576 are shown in MiB, so the shift drops nothing: 67108864 gives "64
// MiB", 1000000 gives "1000000 bytes".
std::string CapText(uint64_t bytes) {
  return bytes % (1 << 20) == 0 ? std::to_string(bytes >> 20) + " MiB"
                                : std::to_string(bytes) + " bytes";
}

// One body for both ReadModelFile overloads; the type of `path` picks the matching
// ReadZippedModel. Both outputs are emptied first, so nothing of an earlier model survives a
// failed read.
template <typename Path>
bool ReadModelFileAt(Path path, std::string& modelText, ZipMemberMap& members) {
  modelText.clear();
  members.clear();
  if (IsArchiveExtension(platform::PathExtension(path))) {
    return ReadZippedModel(path, modelText, members);
  }
  return platform::ReadWholeFile(path, modelText) == platform::FileReadStatus::kRead;
}

}  // namespace

uint64_t ModelText::Length() const { return held_.IsOpen() ? held_.Size() : owned_.size(); }

// Returns the bytes copied, which may be fewer than asked. For owned text the offset is tested
// before the subtraction, which would otherwise wrap: of 10 bytes, a read of 5 at offset 8 yields
// 2.
uint64_t ModelText::ReadAt(uint64_t offset, uint8_t* dest, uint64_t count) const {
  if (held_.IsOpen()) return held_.ReadAt(offset, dest, static_cast<size_t>(count));
  if (offset >= owned_.size()) return 0;
  count = std::min<uint64_t>(count, owned_.size() - offset);
  std::memcpy(dest, owned_.data() + offset, static_cast<size_t>(count));
  return count;
}

// Text in memory no longer depends on the file, so only a held file can fail this.
bool ModelText::Intact() const { return !held_.IsOpen() || held_.Intact(); }

void ModelText::Release() {
  held_.Close();
  // The swap hands the buffer to a temporary that frees it at once; clear() would keep the
  // capacity.
  std::string().swap(owned_);
}

bool OpenModelText(std::u16string_view path, ModelText& text, ZipMemberMap& members,
                   bool holdFile) {
  // An open held file takes precedence in Length and ReadAt, so it must be closed before `owned_`
  // is filled, or it would hide the new text.
  text.Release();
  members.clear();
  if (IsArchiveExtension(platform::PathExtension(path))) {
    return ReadZippedModel(path, text.owned_, members);
  }
  if (holdFile) {
    switch (text.held_.Open(path)) {
      case platform::HoldStatus::kHeld:
        // Not read here: the tokenizer's threads read its parts side by side.
        return true;
      case platform::HoldStatus::kCannotOpen:
      case platform::HoldStatus::kEmpty:
        return false;
      case platform::HoldStatus::kInUse:
        break;
    }
  }
  // A writer holds the file: it is read whole, as ReadModelFile does.
  return platform::ReadWholeFile(path, text.owned_) == platform::FileReadStatus::kRead;
}

bool ReadModelFile(std::u16string_view path, std::string& modelText, ZipMemberMap& members) {
  return ReadModelFileAt(path, modelText, members);
}

bool ReadModelFile(std::string_view utf8Path, std::string& modelText, ZipMemberMap& members) {
  return ReadModelFileAt(utf8Path, modelText, members);
}

bool ReadZippedModel(std::u16string_view path, std::string& modelText, ZipMemberMap& members) {
  std::string utf8Path = platform::Utf16ToUtf8(path);
  if (utf8Path.empty()) return false;
  return ReadZippedModel(std::string_view(utf8Path), modelText, members);
}

bool ReadZippedModel(std::string_view utf8Path, std::string& modelText, ZipMemberMap& members) {
  return ReadZippedModelWithCap(utf8Path, modelText, members, kMaxMemberMapBytes);
}

// Walks the archive once. The first non-empty "ifc" member that extracts becomes the model text;
// the others are kept under their MemberKey while they fit in `capBytes`, which does not count the
// model text. A member that cannot be read is skipped with a warning and does not fail the load.
bool ReadZippedModelWithCap(std::string_view utf8Path, std::string& modelText,
                            ZipMemberMap& members, uint64_t capBytes) {
  modelText.clear();
  members.clear();
  if (utf8Path.empty()) return false;
  ZipReader zip;
  ZipOpenResult opened = zip.Open(utf8Path);
  if (opened == ZipOpenResult::kCannotOpenFile) return false;
  if (opened == ZipOpenResult::kBroken) {
    spdlog::error("[ReadZippedModel] cannot read the archive {}: {}", utf8Path, zip.Error());
    return false;
  }
  if (!zip.GoToFirstEntry()) {
    spdlog::error("[ReadZippedModel] cannot read the archive {}: {}", utf8Path, zip.Error());
    return false;
  }
  if (zip.Recovered()) {
    spdlog::warn(
        "[ReadZippedModel] {}: central directory missing or damaged, {} members found "
        "from their local headers",
        utf8Path, zip.EntryCount());
  }

  bool found = false;
  uint64_t heldBytes = 0;  // the bytes of every value in `members`
  // `continue` in a do-while jumps to the condition, so a skipped member still advances to the
  // next entry.
  do {
    const ZipEntryInfo* info = zip.EntryInfo();
    if (info == nullptr || info->name.empty() || zip.EntryIsDirectory()) continue;
    const std::string& name = info->name;
    int32_t length = zip.EntryBufferLength();
    if (length < 0) {
      spdlog::warn("[ReadZippedModel] member {} skipped: {}", name, zip.Error());
      continue;
    }
    // An empty "ifc" member must not count as the model: the test below takes empty `modelText` to
    // mean that none has been found yet.
    if (length == 0) continue;

    // Once a model is held, further "ifc" members fall through and are kept like any other member.
    if (MemberExtension(name) == "ifc" && modelText.empty()) {
      modelText.resize(static_cast<size_t>(length));
      if (!zip.ExtractEntry(reinterpret_cast<uint8_t*>(modelText.data()), length)) {
        spdlog::warn("[ReadZippedModel] member {} skipped: {}", name, zip.Error());
        // Emptied again so that a later "ifc" member still gets its turn.
        modelText.clear();
        modelText.shrink_to_fit();
        continue;
      }
      found = true;
      continue;
    }

    std::string key = MemberKey(name);
    auto existing = members.find(key);
    uint64_t replaced = existing == members.end() ? 0 : existing->second.size();
    // A member with a known key replaces the old value, so that size comes off first: 100 bytes
    // held, 30 replaced and 50 new make 120.
    uint64_t held = heldBytes - replaced + static_cast<uint64_t>(length);
    // Tested before the buffer is allocated. A total equal to the cap still fits, and after a skip
    // a smaller member may yet be kept.
    if (held > capBytes) {
      spdlog::warn(
          "[ReadZippedModel] member {} skipped: the members kept for textures would pass {}", name,
          CapText(capBytes));
      continue;
    }
    // Extracted into a buffer of its own, so a failure leaves the earlier value under this key,
    // and `heldBytes`, untouched.
    std::vector<uint8_t> bytes(static_cast<size_t>(length));
    if (!zip.ExtractEntry(bytes.data(), length)) {
      spdlog::warn("[ReadZippedModel] member {} skipped: {}", name, zip.Error());
      continue;
    }
    members[key] = std::move(bytes);
    heldBytes = held;
  } while (zip.GoToNextEntry());

  // Without a model the call fails as a whole, and the members gathered so far are dropped too.
  if (!found) {
    spdlog::error("[ReadZippedModel] no model member in {}", utf8Path);
    members.clear();
  }
  return found;
}

}  // namespace model
