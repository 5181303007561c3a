#pragma once

#include <string_view>

#include "build_config.h"

namespace vantrell::identity {

inline constexpr std::string_view kProductName = "Vantrell Uploader";
inline constexpr std::string_view kVersion = VANTRELL_VERSION;
inline constexpr int kVersionMajor = VANTRELL_VERSION_MAJOR;
inline constexpr int kVersionMinor = VANTRELL_VERSION_MINOR;
inline constexpr int kVersionPatch = VANTRELL_VERSION_PATCH;
inline constexpr std::string_view kIdentifier = "co.vantrell.uploader";
inline constexpr std::string_view kDescription = "Vantrell file uploader for clinics";
inline constexpr std::string_view kAuthor = "Vantrell";

// The interface is served under this origin by the host itself. It is also the Origin header that
// every bridge request carries, so the service must trust it.
inline constexpr std::string_view kAppScheme = "vantrell";
inline constexpr std::string_view kAppHost = "localhost";
inline constexpr std::string_view kAppOrigin = "vantrell://localhost";

inline constexpr std::string_view kServiceBaseUrl = VANTRELL_SERVICE_BASE_URL;
inline constexpr bool kDevServer = VANTRELL_DEV_SERVER_ENABLED;
inline constexpr std::string_view kDevServerUrl = "http://127.0.0.1:1420";
inline constexpr bool kAutomation = VANTRELL_AUTOMATION_ENABLED;

}  // namespace vantrell::identity
