#pragma once

namespace skyloom::app {

inline constexpr const char* app_name = "Skyloom";
inline constexpr const char* app_id = "skyloom";
inline constexpr const char* app_version = "8.0.1";
inline constexpr int app_version_major = 8;
inline constexpr int app_version_minor = 0;
inline constexpr int app_version_micro = 1;
inline constexpr const char* app_description =
    "Encrypted file transfer over ad hoc WiFi between Android, iOS, Linux, macOS, and Windows";

}  // namespace skyloom::app
