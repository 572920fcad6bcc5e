#include "platform/iconservices/GioLibrary.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "platform/core/LibrarySymbol.h"

namespace glyphmint::gio {

namespace {

// GLib's types, as far as these calls need them: pointers only.
using GFile = void;
using GFileInfo = void;
using GIcon = void;
using GError = void;
using GSettings = void;
using GSettingsSchema = void;
using GSettingsSchemaSource = void;
using GType = unsigned long;
using gboolean = int;

constexpr int kQueryInfoNone = 0;  // G_FILE_QUERY_INFO_NONE: links followed

struct Functions {
  GFile* (*g_file_new_for_path)(const char*);
  GFileInfo* (*g_file_query_info)(GFile*, const char*, int, void*, GError**);
  const char* (*g_file_info_get_attribute_string)(GFileInfo*, const char*);
  const char* (*g_file_info_get_content_type)(GFileInfo*);
  GIcon* (*g_content_type_get_icon)(const char*);
  GType (*g_themed_icon_get_type)();
  gboolean (*g_type_check_instance_is_a)(void*, GType);
  const char* const* (*g_themed_icon_get_names)(void*);
  char* (*g_filename_from_uri)(const char*, char**, GError**);
  void (*g_free)(void*);
  void (*g_error_free)(GError*);
  void (*g_object_unref)(void*);
  GSettingsSchemaSource* (*g_settings_schema_source_get_default)();
  GSettingsSchema* (*g_settings_schema_source_lookup)(GSettingsSchemaSource*, const char*,
                                                      gboolean);
  gboolean (*g_settings_schema_has_key)(GSettingsSchema*, const char*);
  void (*g_settings_schema_unref)(GSettingsSchema*);
  GSettings* (*g_settings_new_full)(GSettingsSchema*, void*, const char*);
  char* (*g_settings_get_string)(GSettings*, const char*);
};

// True when a desktop session bus is there to be asked.
bool sessionBusReachable() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return false;
  struct stat status {};
  return ::stat((std::string(runtime) + "/bus").c_str(), &status) == 0 && S_ISSOCK(status.st_mode);
}

const Functions* open() {
  static const Functions* functions = []() -> const Functions* {
    // Without a session bus the desktop's virtual file systems cannot answer
    // (and their module says so on standard error); GIO's own local file
    // system then reads the same files. A choice the user made stays.
    // The choice is made when GIO first needs its file system, here, and the
    // variable is then taken away again so that no child process inherits it.
    const bool quiet = !sessionBusReachable() && !std::getenv("GIO_USE_VFS");
    if (quiet) ::setenv("GIO_USE_VFS", "local", 0);
    void* library = ::dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
      if (quiet) ::unsetenv("GIO_USE_VFS");
      return nullptr;
    }
    void* (*getDefaultVfs)() = nullptr;
    if (BindLibrarySymbol(library, "g_vfs_get_default", &getDefaultVfs)) getDefaultVfs();
    if (quiet) ::unsetenv("GIO_USE_VFS");
    static Functions f;
    const bool complete =
        BindLibrarySymbol(library, "g_file_new_for_path", &f.g_file_new_for_path) &&
        BindLibrarySymbol(library, "g_file_query_info", &f.g_file_query_info) &&
        BindLibrarySymbol(library, "g_file_info_get_attribute_string",
                          &f.g_file_info_get_attribute_string) &&
        BindLibrarySymbol(library, "g_file_info_get_content_type",
                          &f.g_file_info_get_content_type) &&
        BindLibrarySymbol(library, "g_content_type_get_icon", &f.g_content_type_get_icon) &&
        BindLibrarySymbol(library, "g_themed_icon_get_type", &f.g_themed_icon_get_type) &&
        BindLibrarySymbol(library, "g_type_check_instance_is_a", &f.g_type_check_instance_is_a) &&
        BindLibrarySymbol(library, "g_themed_icon_get_names", &f.g_themed_icon_get_names) &&
        BindLibrarySymbol(library, "g_filename_from_uri", &f.g_filename_from_uri) &&
        BindLibrarySymbol(library, "g_free", &f.g_free) &&
        BindLibrarySymbol(library, "g_error_free", &f.g_error_free) &&
        BindLibrarySymbol(library, "g_object_unref", &f.g_object_unref) &&
        BindLibrarySymbol(library, "g_settings_schema_source_get_default",
                          &f.g_settings_schema_source_get_default) &&
        BindLibrarySymbol(library, "g_settings_schema_source_lookup",
                          &f.g_settings_schema_source_lookup) &&
        BindLibrarySymbol(library, "g_settings_schema_has_key", &f.g_settings_schema_has_key) &&
        BindLibrarySymbol(library, "g_settings_schema_unref", &f.g_settings_schema_unref) &&
        BindLibrarySymbol(library, "g_settings_new_full", &f.g_settings_new_full) &&
        BindLibrarySymbol(library, "g_settings_get_string", &f.g_settings_get_string);
    // The library stays open for the process: GLib cannot be unloaded.
    return complete ? &f : nullptr;
  }();
  return functions;
}

// The info of `attributes` of the item at `path`, or null; the caller
// unrefs it.
GFileInfo* queryInfo(const Functions& f, const std::string& path, const char* attributes) {
  GFile* file = f.g_file_new_for_path(path.c_str());
  if (!file) return nullptr;
  GError* error = nullptr;
  GFileInfo* info = f.g_file_query_info(file, attributes, kQueryInfoNone, nullptr, &error);
  if (error) f.g_error_free(error);
  f.g_object_unref(file);
  return info;
}

}  // namespace

bool Available() { return open() != nullptr; }

std::vector<std::string> ContentTypeIconNames(const std::string& path) {
  std::vector<std::string> names;
  const Functions* f = open();
  if (!f) return names;
  GFileInfo* info = queryInfo(*f, path, "standard::content-type");
  if (!info) return names;
  if (const char* type = f->g_file_info_get_content_type(info)) {
    if (GIcon* icon = f->g_content_type_get_icon(type)) {
      if (f->g_type_check_instance_is_a(icon, f->g_themed_icon_get_type())) {
        const char* const* list = f->g_themed_icon_get_names(icon);
        for (; list && *list; ++list) names.emplace_back(*list);
      }
      f->g_object_unref(icon);
    }
  }
  f->g_object_unref(info);
  return names;
}

std::optional<DesktopCustomIcon> CustomIconOf(const std::string& path) {
  const Functions* f = open();
  if (!f) return std::nullopt;
  GFileInfo* info = queryInfo(*f, path, "metadata::custom-icon,metadata::custom-icon-name");
  if (!info) return std::nullopt;
  std::optional<DesktopCustomIcon> custom;
  if (const char* uri = f->g_file_info_get_attribute_string(info, "metadata::custom-icon")) {
    // Only local files: a remote picture would need a network round trip.
    GError* error = nullptr;
    if (char* file = f->g_filename_from_uri(uri, nullptr, &error)) {
      custom = DesktopCustomIcon{file, ""};
      f->g_free(file);
    }
    if (error) f->g_error_free(error);
  }
  if (!custom) {
    if (const char* name = f->g_file_info_get_attribute_string(info, "metadata::custom-icon-name"))
      if (*name) custom = DesktopCustomIcon{"", name};
  }
  f->g_object_unref(info);
  return custom;
}

std::optional<std::string> IconThemeSetting() {
  const Functions* f = open();
  if (!f) return std::nullopt;
  GSettingsSchemaSource* source = f->g_settings_schema_source_get_default();
  if (!source) return std::nullopt;
  // Looked up first: GSettings ends the process for a schema or key that is
  // not installed.
  GSettingsSchema* schema =
      f->g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", 1);
  if (!schema) return std::nullopt;
  std::optional<std::string> theme;
  if (f->g_settings_schema_has_key(schema, "icon-theme")) {
    if (GSettings* settings = f->g_settings_new_full(schema, nullptr, nullptr)) {
      if (char* name = f->g_settings_get_string(settings, "icon-theme")) {
        if (*name) theme = name;
        f->g_free(name);
      }
      f->g_object_unref(settings);
    }
  }
  f->g_settings_schema_unref(schema);
  return theme;
}

}  // namespace glyphmint::gio
