// Hand-made icns data for tests: icns data assembled element by element, with
// lengths that can be made to lie.
#pragma once

#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/MacTypes.h"
#include "platform/core/BytesAndSizes.h"
#include "platform/icons/IcnsContainer.h"
#include "platform/memory/Handle.h"

namespace glyphmint {

// Container statuses print by name in test failures.
inline void PrintTo(IcnsStatus status, std::ostream* out) { *out << ToString(status); }

}  // namespace glyphmint

namespace glyphmint::testing {

inline void AppendBE32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(std::uint8_t(v >> 24));
  out.push_back(std::uint8_t(v >> 16));
  out.push_back(std::uint8_t(v >> 8));
  out.push_back(std::uint8_t(v));
}

inline std::uint32_t ReadBE32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return LoadBE32(bytes.data() + at);
}

// 'icns', the true total length, then each element with its true length.
inline std::vector<std::uint8_t> MakeIcns(
    const std::vector<std::pair<OSType, std::vector<std::uint8_t>>>& elements) {
  std::vector<std::uint8_t> out;
  AppendBE32(out, fourCC("icns"));
  AppendBE32(out, 0);
  for (const auto& [type, data] : elements) {
    AppendBE32(out, type);
    AppendBE32(out, std::uint32_t(data.size() + 8));
    out.insert(out.end(), data.begin(), data.end());
  }
  const auto total = std::uint32_t(out.size());
  out[4] = std::uint8_t(total >> 24);
  out[5] = std::uint8_t(total >> 16);
  out[6] = std::uint8_t(total >> 8);
  out[7] = std::uint8_t(total);
  return out;
}

inline Handle HandleOf(std::span<const std::uint8_t> bytes) { return NewHandleWithBytes(bytes); }

inline std::vector<std::uint8_t> BytesOf(const Handle& h) {
  return std::vector<std::uint8_t>(h.bytes().begin(), h.bytes().end());
}

// The (type, length) of each element of well-formed icns data, in order.
inline std::vector<std::pair<std::string, std::uint32_t>> ElementList(
    std::span<const std::uint8_t> icnsData) {
  std::vector<std::pair<std::string, std::uint32_t>> list;
  for (std::size_t at = 8; at + 8 <= icnsData.size();) {
    const std::uint32_t length = ReadBE32(icnsData, at + 4);
    list.emplace_back(fourCCString(ReadBE32(icnsData, at)), length);
    if (length < 8) break;
    at += length;
  }
  return list;
}

}  // namespace glyphmint::testing
