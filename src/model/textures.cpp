// Textures: every IfcIndexedTriangleTextureMap of the model gathered with its image (a file
// beside the model or an archive member, an encoded blob, or a pixel grid), then applied to
// the meshes of its face set: texture coordinates per vertex, vertices split where corners
// disagree, and the image decoded once per load and attached as RGBA.
#include <spdlog/spdlog.h>

#include <cmath>
#include <optional>
#include <unordered_map>

#include "model_internal.h"

namespace model {

namespace {

using reader::TokenKind;

constexpr uint32_t kNoVertex = 0xFFFFFFFFu;

int HexDigitValue(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  return -1;
}

// Appends the bytes of the hex pairs of `text`; a pair with another character is skipped, an
// odd last character ignored.
void AppendHexBytes(std::string_view text, std::vector<uint8_t>& out) {
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    const int high = HexDigitValue(text[i]);
    const int low = HexDigitValue(text[i + 1]);
    if (high >= 0 && low >= 0) out.push_back(static_cast<uint8_t>(high * 16 + low));
  }
}

bool IsLine(const reader::LineStore& store, ExpressID id) {
  return id != 0 && id <= store.MaxId() && store.HasLine(id);
}

// The texture's lookup keys in the archive: the lower-cased, slash-normalised URL and its part
// after the last slash.
std::string NormalisedMemberName(std::string_view url) {
  std::string name(url);
  for (char& ch : name) {
    if (ch == '\\') ch = '/';
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
  }
  return name;
}

class TextureCollector {
 public:
  TextureCollector(reader::LineStore& store, std::string_view folder, const ZipMemberMap* members)
      : store_(store), members_(members) {
    set_.folder = folder;
  }

  TextureSet Collect() {
    for (ExpressID map : store_.IdsOfType(ifc::IFCINDEXEDTRIANGLETEXTUREMAP)) CollectMapping(map);
    return std::move(set_);
  }

 private:
  void CollectMapping(ExpressID mapId) {
    TextureMapping mapping;
    ExpressID textureId = 0;
    store_.SeekLineArgument(mapId, 0);
    if (store_.ReadTokenKind() == TokenKind::SET_BEGIN &&
        store_.ReadTokenKind() == TokenKind::REF) {
      textureId = store_.Tape().ReadUInt32();
    }
    store_.SeekLineArgument(mapId, 1);
    if (store_.ReadTokenKind() == TokenKind::REF) mapping.geometryId = store_.Tape().ReadUInt32();
    store_.SeekLineArgument(mapId, 2);
    if (store_.ReadTokenKind() != TokenKind::REF) return;
    const ExpressID vertexList = store_.Tape().ReadUInt32();
    if (!IsLine(store_, vertexList)) return;
    // Inner lists of other than two coordinates, or three indices, drop the map.
    store_.SeekLineArgument(vertexList, 0);
    if (!ReadRealTuples(store_, 2, mapping.texCoords) || mapping.texCoords.empty()) return;
    store_.SeekLineArgument(mapId, 3);
    if (!ReadIndexTuples(store_, 3, mapping.texCoordIndex) || mapping.texCoordIndex.empty()) {
      return;
    }
    const std::optional<uint32_t> image = ImageOf(textureId);
    if (!image) return;
    mapping.image = *image;
    set_.mappings.push_back(std::move(mapping));
  }

  std::optional<uint32_t> ImageOf(ExpressID textureId) {
    if (!IsLine(store_, textureId)) return std::nullopt;
    const TypeCode type = store_.GetLineType(textureId);
    if (type == ifc::IFCIMAGETEXTURE) return ImageFileOf(textureId);
    if (type != ifc::IFCBLOBTEXTURE && type != ifc::IFCPIXELTEXTURE) return std::nullopt;
    // Maps that share a blob or pixel texture share its image.
    if (const std::optional<uint32_t>* known = byTexture_.find(textureId)) return *known;
    TextureImage image;
    if (type == ifc::IFCBLOBTEXTURE) {
      image.source = TextureSource::kBlob;
      image.encoded = DecodeHexBytes(FindBlobRasterCode(store_, textureId));
      if (image.encoded.empty()) return Remember(byTexture_, textureId, std::nullopt);
    } else {
      image.source = TextureSource::kPixels;
      try {
        if (!ParsePixelTexture(store_, textureId, image.decoded)) image.decoded = {};
      } catch (...) {
        // Out of memory on a grid of the model's size: that texture gets no image.
        image.decoded = {};
      }
      if (image.decoded.pixels.empty()) return Remember(byTexture_, textureId, std::nullopt);
      image.decodeTried = true;
    }
    return Remember(byTexture_, textureId, AddImage(std::move(image)));
  }

  std::optional<uint32_t> ImageFileOf(ExpressID textureId) {
    store_.SeekLineArgument(textureId, 5);
    if (store_.ReadTokenKind() != TokenKind::STRING) return std::nullopt;
    const std::string url = reader::DecodeStepString(store_.Tape().ReadText());
    if (url.empty()) return std::nullopt;
    if (members_ != nullptr) {
      const std::string name = NormalisedMemberName(url);
      auto member = members_->find(name.substr(name.rfind('/') + 1));
      if (member == members_->end()) member = members_->find(name);
      if (member != members_->end()) {
        auto known = byMember_.find(member->first);
        if (known != byMember_.end()) return known->second;
        TextureImage image;
        image.source = TextureSource::kMember;
        image.member = &member->second;
        return byMember_[member->first] = AddImage(std::move(image));
      }
    }
    const std::optional<std::string> path = platform::ResolvePathInFolder(set_.folder, url);
    if (!path) return std::nullopt;
    auto known = byPath_.find(*path);
    if (known != byPath_.end()) return known->second;
    // Only probed here; the file is read when its image is first needed, so files that
    // several maps share, or that no mesh takes, are not held meanwhile.
    std::optional<uint32_t> index;
    if (platform::ReadFileInsideFolder(set_.folder, *path, kMaxTextureFileBytes, nullptr)) {
      TextureImage image;
      image.source = TextureSource::kFile;
      image.path = *path;
      index = AddImage(std::move(image));
    }
    return byPath_[*path] = index;
  }

  uint32_t AddImage(TextureImage image) {
    set_.images.push_back(std::move(image));
    return static_cast<uint32_t>(set_.images.size() - 1);
  }

  static std::optional<uint32_t> Remember(IdMap<std::optional<uint32_t>>& known, ExpressID id,
                                          std::optional<uint32_t> index) {
    known.insert(id, index);
    return index;
  }

  reader::LineStore& store_;
  const ZipMemberMap* members_;
  TextureSet set_;
  IdMap<std::optional<uint32_t>> byTexture_;
  std::unordered_map<std::string, std::optional<uint32_t>> byPath_;
  std::unordered_map<std::string, std::optional<uint32_t>> byMember_;
};

// Gives the mesh a texture coordinate per vertex from the mapping, splitting a vertex that
// corners want with different coordinates; each distinct (vertex, u, v) is made once.
void AssignTextureCoordinates(const TextureMapping& mapping, RenderMesh& mesh) {
  const size_t vertexCount = mesh.vertices.size() / 6;
  const size_t textureVertices = mapping.texCoords.size() / 2;
  const bool withColours = mesh.vertexColours.size() == 4 * vertexCount;
  std::vector<float> uvs(2 * vertexCount, 0.0f);
  std::vector<uint8_t> assigned(vertexCount, 0);
  // Split vertices of each original vertex as a chain: first, then next per split vertex.
  std::vector<uint32_t> firstSplit(vertexCount, kNoVertex);
  std::vector<uint32_t> nextSplit;
  for (size_t corner = 0; corner < mapping.texCoordIndex.size(); ++corner) {
    const size_t j = size_t{mapping.texCoordIndex[corner]} - 1;
    const uint32_t i = mesh.indices[corner];
    if (mapping.texCoordIndex[corner] == 0 || j >= textureVertices || i >= vertexCount) continue;
    const float u = mapping.texCoords[2 * j];
    const float v = 1.0f - mapping.texCoords[2 * j + 1];
    if (!std::isfinite(u) || !std::isfinite(v)) continue;
    if (!assigned[i]) {
      assigned[i] = 1;
      uvs[2 * size_t{i}] = u;
      uvs[2 * size_t{i} + 1] = v;
      continue;
    }
    if (uvs[2 * size_t{i}] == u && uvs[2 * size_t{i} + 1] == v) continue;
    uint32_t split = firstSplit[i];
    while (split != kNoVertex &&
           !(uvs[2 * size_t{split}] == u && uvs[2 * size_t{split} + 1] == v)) {
      split = nextSplit[split - vertexCount];
    }
    if (split == kNoVertex) {
      split = static_cast<uint32_t>(uvs.size() / 2);
      const size_t from = 6 * size_t{i};
      for (size_t k = 0; k < 6; ++k) mesh.vertices.push_back(mesh.vertices[from + k]);
      if (withColours) {
        for (size_t k = 0; k < 4; ++k) mesh.vertexColours.push_back(mesh.vertexColours[4 * i + k]);
      }
      uvs.push_back(u);
      uvs.push_back(v);
      nextSplit.push_back(firstSplit[i]);
      firstSplit[i] = split;
    }
    mesh.indices[corner] = split;
  }
  mesh.uvs = std::move(uvs);
}

class TextureApplier {
 public:
  TextureApplier(TextureSet& set, uint64_t maxPixelBytes)
      : set_(set), maxPixelBytes_(maxPixelBytes) {}

  void Apply(RenderScene& scene) {
    const IdMap<std::vector<uint32_t>> meshesByGeometry = MeshesByGeometry(scene);
    for (const RenderMesh& mesh : scene.meshes) attachedBytes_ += mesh.texturePixels.size();
    // Each image's last mesh takes its pixels over instead of a copy.
    for (const TextureMapping& mapping : set_.mappings) {
      ForEachMesh(mapping, meshesByGeometry, scene,
                  [&](RenderMesh&) { ++set_.images[mapping.image].pendingUses; });
    }
    for (const TextureMapping& mapping : set_.mappings) {
      ForEachMesh(mapping, meshesByGeometry, scene, [&](RenderMesh& mesh) {
        AssignTextureCoordinates(mapping, mesh);
        AttachImage(set_.images[mapping.image], mesh);
      });
    }
    if (untextured_ > 0) {
      spdlog::warn(
          "[ApplyTextureMappings()] texture memory limit reached, {} meshes left untextured",
          untextured_);
    }
  }

 private:
  template <typename Visit>
  static void ForEachMesh(const TextureMapping& mapping,
                          const IdMap<std::vector<uint32_t>>& meshesByGeometry, RenderScene& scene,
                          const Visit& visit) {
    const std::vector<uint32_t>* meshes = meshesByGeometry.find(mapping.geometryId);
    if (meshes == nullptr) return;
    for (uint32_t index : *meshes) {
      RenderMesh& mesh = scene.meshes[index];
      if (mesh.indices.size() / 3 == mapping.texCoordIndex.size() / 3) visit(mesh);
    }
  }

  void AttachImage(TextureImage& image, RenderMesh& mesh) {
    --image.pendingUses;
    if (limitReached_) {
      ++untextured_;
      return;
    }
    const uint64_t budget = maxPixelBytes_ - std::min(attachedBytes_, maxPixelBytes_);
    if (!image.decodeTried) {
      image.decodeTried = true;
      const platform::ImageDecodeStatus status = Decode(image, budget);
      if (status == platform::ImageDecodeStatus::kOverBudget) {
        // Decoded later for no mesh: the limit holds for the rest of the load.
        limitReached_ = true;
        ++untextured_;
        return;
      }
    }
    const size_t bytes = image.decoded.pixels.size();
    if (bytes == 0) return;  // the image did not decode: coordinates only
    if (bytes > budget) {
      limitReached_ = true;
      ++untextured_;
      return;
    }
    if (image.pendingUses == 0) {
      mesh.texturePixels = std::move(image.decoded.pixels);
      image.decoded.pixels = {};
    } else {
      mesh.texturePixels = image.decoded.pixels;
    }
    mesh.textureWidth = static_cast<int32_t>(image.decoded.width);
    mesh.textureHeight = static_cast<int32_t>(image.decoded.height);
    attachedBytes_ += bytes;
  }

  platform::ImageDecodeStatus Decode(TextureImage& image, uint64_t budget) {
    std::span<const uint8_t> bytes;
    std::string fileBytes;
    switch (image.source) {
      case TextureSource::kMember:
        bytes = *image.member;
        break;
      case TextureSource::kBlob:
        bytes = image.encoded;
        break;
      case TextureSource::kFile:
        if (!platform::ReadFileInsideFolder(set_.folder, image.path, kMaxTextureFileBytes,
                                            &fileBytes)) {
          return platform::ImageDecodeStatus::kFailed;
        }
        bytes = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(fileBytes.data()),
                                         fileBytes.size());
        break;
      case TextureSource::kPixels:
        return platform::ImageDecodeStatus::kDecoded;
    }
    // COM only once an image is to be decoded: opening it is dear in a Wine process, and most
    // models have no image.
    if (!apartment_) apartment_.emplace();
    if (!apartment_->Ok()) return platform::ImageDecodeStatus::kFailed;
    const platform::ImageDecodeStatus status = platform::DecodeImage(bytes, budget, image.decoded);
    std::vector<uint8_t>().swap(image.encoded);
    return status;
  }

  TextureSet& set_;
  const uint64_t maxPixelBytes_;
  uint64_t attachedBytes_ = 0;
  bool limitReached_ = false;
  size_t untextured_ = 0;
  std::optional<platform::ComApartment> apartment_;  // this thread's, for the image decoder
};

}  // namespace

std::vector<uint8_t> DecodeHexBytes(std::string_view text) {
  std::vector<uint8_t> bytes;
  bytes.reserve(text.size() / 2);
  AppendHexBytes(text, bytes);
  return bytes;
}

std::string FindBlobRasterCode(reader::LineStore& store, ExpressID textureId) {
  if (!store.HasLine(textureId)) return std::string();
  // The raster code is the line's last binary argument (slot 6 in IFC4, 5 in IFC2X3).
  store.SeekLineArgument(textureId, 0);
  std::string code;
  WalkListTokens(store.Tape(), 1, [&code](TokenKind kind, int64_t depth, std::string_view text) {
    if (kind == TokenKind::BINARY && depth == 1) code.assign(text.empty() ? text : text.substr(1));
    return true;
  });
  return code;
}

bool ParsePixelTexture(reader::LineStore& store, ExpressID textureId, platform::DecodedImage& out) {
  out = platform::DecodedImage{};
  if (!store.HasLine(textureId)) return false;
  uint64_t sizes[3] = {0, 0, 0};  // Width, Height, ColourComponents (slots 5 to 7)
  for (uint32_t k = 0; k < 3; ++k) {
    store.SeekLineArgument(textureId, 5 + k);
    const std::optional<int64_t> value = store.ReadInteger();
    if (!value || *value < 0 || *value > int64_t{UINT32_MAX}) return false;
    sizes[k] = static_cast<uint64_t>(*value);
  }
  const uint64_t width = sizes[0];
  const uint64_t height = sizes[1];
  const uint64_t components = sizes[2];
  if (width == 0 || height == 0 || components < 1 || components > 4) return false;
  if (width > 268435456 / height) return false;
  if (width > platform::kMaxImageSide || height > platform::kMaxImageSide) return false;
  const uint64_t pixelCount = width * height;

  // The grid is allocated only when the line holds a string per pixel.
  reader::TokenTape& tape = store.Tape();
  store.SeekLineArgument(textureId, 8);
  const uint64_t listStart = tape.Position();
  if (tape.ReadTokenKind() != TokenKind::SET_BEGIN) return false;
  auto walkList = [&tape](const auto& onBinary) {
    WalkListTokens(tape, 1, [&onBinary](TokenKind kind, int64_t, std::string_view text) {
      return kind != TokenKind::BINARY || onBinary(text);
    });
  };
  uint64_t strings = 0;
  walkList([&](std::string_view) { return ++strings < pixelCount; });
  if (strings < pixelCount) return false;

  out.pixels.assign(static_cast<size_t>(pixelCount * 4), 0);
  tape.SeekTo(static_cast<reader::TapePos>(listStart));
  tape.ReadTokenKind();
  std::vector<uint8_t> bytes;
  uint64_t pixel = 0;
  walkList([&](std::string_view digits) {
    bytes.clear();
    if (!digits.empty()) AppendHexBytes(digits.substr(1), bytes);
    uint8_t rgba[4] = {0, 0, 0, 255};
    if (bytes.size() >= components) {
      switch (components) {
        case 1:
          rgba[0] = rgba[1] = rgba[2] = bytes[0];
          break;
        case 2:
          rgba[0] = rgba[1] = rgba[2] = bytes[0];
          rgba[3] = bytes[1];
          break;
        case 3:
          rgba[0] = bytes[0];
          rgba[1] = bytes[1];
          rgba[2] = bytes[2];
          break;
        default:
          rgba[0] = bytes[0];
          rgba[1] = bytes[1];
          rgba[2] = bytes[2];
          rgba[3] = bytes[3];
          break;
      }
    }
    // The model lists the bottom row first; memory holds the top row first, as a decoded
    // image does.
    const uint64_t row = height - 1 - pixel / width;
    const uint64_t column = pixel % width;
    std::copy(rgba, rgba + 4,
              out.pixels.begin() + static_cast<std::ptrdiff_t>(4 * (row * width + column)));
    return ++pixel < pixelCount;
  });
  if (pixel < pixelCount) {
    out = platform::DecodedImage{};
    return false;
  }
  out.width = static_cast<uint32_t>(width);
  out.height = static_cast<uint32_t>(height);
  return true;
}

TextureSet CollectTextureMappings(reader::LineStore& store, std::string_view modelFolder,
                                  const ZipMemberMap* members) {
  return TextureCollector(store, modelFolder, members).Collect();
}

void ApplyTextureMappings(TextureSet& textures, RenderScene& scene) {
  ApplyTextureMappings(textures, scene, kMaxScenePixelBytes);
}

void ApplyTextureMappings(TextureSet& textures, RenderScene& scene, uint64_t maxPixelBytes) {
  TextureApplier(textures, maxPixelBytes).Apply(scene);
}

}  // namespace model
