#pragma once

// The application's identity, compiled in.
namespace tarnwick {

inline constexpr const char* PRODUCT_NAME = "Tarnwick";  // window title, prompts, file header
inline constexpr const char* PACKAGE_NAME = "tarnwick";  // executable, data folder, update member
inline constexpr const char* VERSION = "0.1.1";
// The desktop's name for the application: its desktop entry, icon and metainfo.
inline constexpr const char* APP_ID = "org.tarnwick.Tarnwick";

}  // namespace tarnwick
