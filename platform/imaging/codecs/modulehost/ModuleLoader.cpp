#include "platform/imaging/codecs/modulehost/ModuleLoader.h"
#include "platform/imaging/codecs/modulehost/ModuleSandbox.h"

#include <dlfcn.h>

#include <array>
#include <mutex>
#include <string_view>
#include <system_error>

#include "platform/core/LibrarySymbol.h"

namespace glyphmint {
namespace {

#ifndef GLYPHMINT_MODULE_DIR
#define GLYPHMINT_MODULE_DIR ""
#endif
#ifndef GLYPHMINT_BUILD_TREE
#define GLYPHMINT_BUILD_TREE ""
#endif
#ifndef GLYPHMINT_MODULES_FROM_LIBRARY
#define GLYPHMINT_MODULES_FROM_LIBRARY ""
#endif
constexpr std::string_view kBuildModuleDir = GLYPHMINT_MODULE_DIR;
#ifndef GLYPHMINT_INSTALLED_MODULE_DIR
#define GLYPHMINT_INSTALLED_MODULE_DIR ""
#endif
// Where the installed modules lie from the installed shared library's folder,
// and where the install prefix puts them.
constexpr std::string_view kModulesFromLibrary = GLYPHMINT_MODULES_FROM_LIBRARY;
constexpr std::string_view kInstalledModuleDir = GLYPHMINT_INSTALLED_MODULE_DIR;
constexpr std::string_view kBuildTree = GLYPHMINT_BUILD_TREE;

// True when `path` lies inside `folder` (both absolute and normalised).
bool IsInside(const std::filesystem::path& path, const std::filesystem::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

constexpr std::array<const char*, 3> kFileNames = {
    "glyphmint-svg.so",
    "glyphmint-heif.so",
    "glyphmint-jpeg2000.so",
};

const gm_module_v1* Open(const std::filesystem::path& file) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(file, error)) return nullptr;
  // Loaded for good: the table is used for the life of the process, and the
  // libraries behind it (glib among them) are not made to be unloaded.
  void* library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) return nullptr;
  gm_module_entry entry = nullptr;
  const gm_module_v1* table =
      BindLibrarySymbol(library, GLYPHMINT_MODULE_ENTRY, &entry) ? entry() : nullptr;
  if (!table || table->abi_version != GLYPHMINT_MODULE_ABI_VERSION ||
      table->struct_size < sizeof(gm_module_v1)) {
    dlclose(library);
    return nullptr;
  }
  return table;
}

const gm_module_v1* Find(DecoderModule module) {
  for (const auto& folder : DecoderModuleFolders())
    if (const gm_module_v1* table = Open(folder / DecoderModuleFileName(module))) return table;
  return nullptr;
}

}  // namespace

const char* DecoderModuleFileName(DecoderModule module) {
  return kFileNames[static_cast<std::size_t>(module)];
}

std::vector<std::filesystem::path> DecoderModuleFolders() {
  std::vector<std::filesystem::path> folders;
  std::error_code error;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || !exe.has_parent_path()) return folders;
  folders.push_back(exe.parent_path());
  folders.push_back(exe.parent_path().parent_path() / "lib" / "glyphmint");
  // The build tree's folder only serves programs run from that build tree, and
  // they use no installed module: an installed program never loads code from
  // where it happened to be built, nor a test an older installed module.
  if (!kBuildModuleDir.empty() && !kBuildTree.empty() &&
      IsInside(exe.lexically_normal(), std::filesystem::path(kBuildTree).lexically_normal())) {
    folders.emplace_back(kBuildModuleDir);
    return folders;
  }
  // Programs of other projects that link the installed shared library live
  // elsewhere than its tools: the modules are found from the library itself.
  Dl_info self{};
  if (!kModulesFromLibrary.empty() &&
      dladdr(reinterpret_cast<const void*>(&DecoderModuleFolders), &self) != 0 && self.dli_fname &&
      self.dli_fname[0] == '/') {
    const std::filesystem::path library(self.dli_fname);
    if (library != exe) folders.push_back(library.parent_path() / kModulesFromLibrary);
  }
  // A program that links the static library finds them only where the
  // install prefix puts them.
  if (!kInstalledModuleDir.empty()) folders.emplace_back(kInstalledModuleDir);
  return folders;
}

const gm_module_v1* OpenDecoderModule(DecoderModule module) {
  struct Slot {
    std::once_flag once;
    const gm_module_v1* table = nullptr;
  };
  static std::array<Slot, kFileNames.size()> slots;
  Slot& slot = slots[static_cast<std::size_t>(module)];
  std::call_once(slot.once, [&] {
    std::lock_guard<std::mutex> opening(codecs::ModuleForkLock());
    slot.table = Find(module);
  });
  return slot.table;
}

}  // namespace glyphmint
