#pragma once

#include <filesystem>

#include "base/result.h"

// The scratch crate's folder. Failures carry a description for the user.
namespace tarnwick::translate {

// Makes sure `dir` exists as a folder that only this user can change, creating it and any
// missing parents owner-only, and that every folder above it belongs to this user or root and
// is writable by nobody else: cargo runs build scripts and reads configuration found in the
// crate's folder and in every folder above it. Answers the folder's real path.
Result<std::filesystem::path> ensure_private_dir(const std::filesystem::path& dir);

}  // namespace tarnwick::translate
