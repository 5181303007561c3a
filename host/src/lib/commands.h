#pragma once

#include <string_view>

// The names of the operations the interface may call.
namespace vantrell::commands {

inline constexpr std::string_view kHttpCreate = "http_create";
inline constexpr std::string_view kHttpSend = "http_send";
inline constexpr std::string_view kHttpBody = "http_body";
inline constexpr std::string_view kHttpBodyError = "http_body_error";
inline constexpr std::string_view kHttpCancel = "http_cancel";

inline constexpr std::string_view kAll[] = {kHttpCreate, kHttpSend, kHttpBody, kHttpBodyError,
                                            kHttpCancel};

}  // namespace vantrell::commands
