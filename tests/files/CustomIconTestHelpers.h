// Fixtures for the tests of custom icons on files and folders: icon sets made
// by hand, and reading back what was stored, without going through the
// Resource Manager that wrote it.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "emblemset/Emblemset.h"
#include "platform/files/AppleDouble.h"
#include "platform/files/CatalogInfo.h"
#include "platform/files/ResourceFork.h"
#include "tests/files/FilesTestHelpers.h"

namespace glyphmint::testing {

inline std::unique_ptr<Emblemset> emblemsetOf(const Bytes& icns) {
  auto set = Emblemset::emblemsetWithEmblemsetHandle(NewHandleWithBytes(icns));
  EXPECT_TRUE(set);
  return set;
}

// The sidecar of `item`, parsed; empty when there is none.
inline std::optional<AppleDoubleFile> sidecarOf(const std::filesystem::path& item) {
  std::optional<AppleDoubleFile> file;
  EXPECT_EQ(ReadAppleDouble(AppleDoublePathFor(item.string()), &file), noErr);
  return file;
}

// The resources stored for `item`.
inline ResourceForkContents resourcesOf(const std::filesystem::path& item) {
  ResourceForkContents contents;
  auto file = sidecarOf(item);
  EXPECT_TRUE(file) << "no sidecar for " << item;
  if (file) {
    EXPECT_EQ(ParseResourceFork(file->resourceFork(), &contents), ResourceForkStatus::kOk);
  }
  return contents;
}

inline std::size_t countOf(const ResourceForkContents& contents, ResType type, ResID id) {
  std::size_t n = 0;
  for (const auto& group : contents.types) {
    if (group.type != type) continue;
    for (const auto& r : group.resources) n += r->id == id;
  }
  return n;
}

inline std::optional<Bytes> resourceBytes(const std::filesystem::path& item, ResType type,
                                          ResID id) {
  ResourceForkContents contents = resourcesOf(item);
  ResourceEntry* r = contents.find(type, id);
  if (!r) return std::nullopt;
  return Bytes(r->data.bytes().begin(), r->data.bytes().end());
}

inline FileInfo finderInfoOf(const std::filesystem::path& item) {
  auto file = sidecarOf(item);
  std::array<std::uint8_t, 16> info{};
  if (file) {
    auto all = file->finderInfo();
    std::copy_n(all.begin(), 16, info.begin());
  }
  return FileInfo::from(info);
}

// The bytes of the first `data 'TYPE' (ID)` block of DeRez text, from its
// $"..." lines.
inline Bytes derezData(const std::string& text, const std::string& header) {
  Bytes bytes;
  std::size_t at = text.find(header);
  if (at == std::string::npos) return bytes;
  std::size_t end = text.find("};", at);
  std::istringstream lines(text.substr(at, end - at));
  std::string line;
  while (std::getline(lines, line)) {
    std::size_t open = line.find("$\"");
    if (open == std::string::npos) continue;
    std::size_t close = line.find('"', open + 2);
    std::string hex;
    for (char c : line.substr(open + 2, close - open - 2)) {
      if (std::isxdigit(static_cast<unsigned char>(c))) hex.push_back(c);
    }
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
      bytes.push_back(std::uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
  }
  return bytes;
}

inline constexpr ResType kIcns = fourCC("icns");
inline constexpr ResID kCustomIcon = -16455;

}  // namespace glyphmint::testing
