#pragma once

namespace skyloom::app {

inline constexpr const char* app_name = "Skyloom";
inline constexpr const char* app_id = "skyloom";
// The name on the session bus, as in the software centre's metadata.
inline constexpr const char* app_dbus_id = "org.skyloom.skyloom";
// The project's version, from the build.
inline constexpr int app_version_major = SKYLOOM_VERSION_MAJOR;
inline constexpr int app_version_minor = SKYLOOM_VERSION_MINOR;
inline constexpr int app_version_micro = SKYLOOM_VERSION_PATCH;

}  // namespace skyloom::app
