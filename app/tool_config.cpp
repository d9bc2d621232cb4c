/*
 * Builds, resets and tears down the converter's configuration, and looks up passwords by key.
 * tool_config_new zeroes the memory, resets it through tool_config_init, then installs the
 * program's hook table; tool_config_cleanup runs any hook cleanup before dropping strings, maps
 * and file systems, and tool_config_free adds the release of the memory.
 */
#include "app/tool_config.h"

#include <cstdlib>

namespace {
// Two tables, as the configuration installs them: neither has an entry.
const tool_config_hooks default_hooks = {nullptr, nullptr, nullptr};
const tool_config_hooks program_hooks = {nullptr, nullptr, nullptr};

}  // namespace

tool_config* tool_config_new() {
  auto* config = static_cast<tool_config*>(calloc(1, sizeof(tool_config)));
  if (config == nullptr) return nullptr;
  tool_config_init(config);
  // Set after init, which installs default_hooks.
  config->hooks = &program_hooks;
  return config;
}

bool tool_config_init(tool_config* config) {
  if (config == nullptr) return false;
  *config = tool_config{};
  config->hooks = &default_hooks;
  config->options.buffer_size = -1;
  return true;
}

void tool_config_cleanup(tool_config* config) {
  if (config == nullptr) return;
  if (config->hooks != nullptr && config->hooks->cleanup != nullptr) config->hooks->cleanup(config);
  sso_string_map_drop(&config->passwords);  // keys and passwords with it
  sso_string_drop(&config->common_root);
  sso_string_vector_drop(&config->input_paths);
  sso_string_vector_drop(&config->password_file_args);
  sso_string_vector_drop(&config->output_directory_args);
  // Both roots may be one file system; freeing it once avoids a double free.
  if (config->output_root != config->input_root) file_system_free(config->output_root);
  file_system_free(config->input_root);
  config->output_root = nullptr;
  config->input_root = nullptr;
}

void tool_config_free(tool_config* config) {
  tool_config_cleanup(config);
  free(config);
}

const sso_string* password_map_find(const password_map* map, const char* key, int64_t length) {
  sso_string wanted{};
  // The key is copied into an owned string only to hash it; a failed copy finds nothing.
  if (sso_string_assign_n(&wanted, key, length) == nullptr) return nullptr;
  const hash_bucket b = sso_string_map_bucket(map, &wanted);
  sso_string_drop(&wanted);
  // A negative index or an empty control byte means the key is absent.
  if (b.index < 0 || map->controls[b.index] == 0) return nullptr;
  return &map->slots[b.index].value;
}
