/*
 * Splits and joins paths by looking for slashes, without asking the file system whether anything
 * exists. The splitting functions strip trailing slashes first, so "a/b/" and "a/b" behave alike,
 * and treat "/" as its own parent. Only a relative path makes AbsoluteNormalPath call
 * CurrentDirectoryPath.
 */
#include "platform/files/PathUtilities.h"

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <vector>

namespace glyphmint {

namespace {

// The path without trailing slashes, keeping a lone "/".
std::string_view withoutTrailingSlashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

}  // namespace

bool IsAbsolutePath(std::string_view path) { return !path.empty() && path.front() == '/'; }

std::string LastPathComponent(std::string_view path) {
  path = withoutTrailingSlashes(path);
  if (path == "/") return "/";
  std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string DeletingLastPathComponent(std::string_view path) {
  path = withoutTrailingSlashes(path);
  if (path == "/") return "/";
  std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return "";
  // For "/a" this is empty and becomes "/" below; for "a//b" it is "a/", which the loop trims to
  // "a".
  std::string_view parent = path.substr(0, slash);
  while (parent.size() > 1 && parent.back() == '/') parent.remove_suffix(1);
  return parent.empty() ? "/" : std::string(parent);
}

std::string AppendingPathComponent(std::string_view path, std::string_view component) {
  if (component.empty()) return std::string(path);
  if (path.empty()) return std::string(component);
  std::string joined(path);
  if (joined.back() != '/') joined.push_back('/');
  while (!component.empty() && component.front() == '/') component.remove_prefix(1);
  // Leading slashes of the component are gone by now, so "a/" and "/b" give "a/b" and cannot
  // restart at the root.
  joined.append(component);
  return joined;
}

std::string CurrentDirectoryPath() {
  std::vector<char> buffer(4096);
  // Bounded: PATH_MAX is 4096 on Linux, but a deeper current folder is
  // possible; give up beyond 1 MiB.
  while (buffer.size() <= (1u << 20)) {
    if (getcwd(buffer.data(), buffer.size())) return std::string(buffer.data());
    // ERANGE alone means the buffer was too small; another error would not be cured by a larger
    // one.
    if (errno != ERANGE) return "";
    buffer.resize(buffer.size() * 2);
  }
  return "";
}

std::string AbsoluteNormalPath(std::string_view path) {
  if (path.empty()) return "";
  std::filesystem::path full;
  if (IsAbsolutePath(path)) {
    full = std::filesystem::path(path);
  } else {
    std::string current = CurrentDirectoryPath();
    if (current.empty()) return "";
    full = std::filesystem::path(current) / std::filesystem::path(path);
  }
  // lexically_normal keeps a trailing slash, so from "/home" the path "x/../y/" becomes "/home/y/"
  // and then "/home/y".
  std::string normal = full.lexically_normal().string();
  while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  return normal;
}

}  // namespace glyphmint
