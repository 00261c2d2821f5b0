#pragma once

// The application's identity, compiled in.
namespace tarnwick {

inline constexpr const char* PRODUCT_NAME = "Tarnwick";  // window title, prompts, file header
inline constexpr const char* PACKAGE_NAME = "tarnwick";  // executable, data folder, update member
inline constexpr const char* VERSION = "0.1.1";

}  // namespace tarnwick
