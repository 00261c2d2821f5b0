#include "keystore/keystore.h"

namespace tarnwick::keystore {

std::optional<std::filesystem::path> key_file_path() { return std::nullopt; }
std::optional<std::string> lookup_key() { return std::nullopt; }
Status save_key(std::string_view) { return Failure{"Saving a key is not available yet."}; }
bool has_key() { return lookup_key().has_value(); }

}  // namespace tarnwick::keystore
