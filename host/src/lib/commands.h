#pragma once

#include <string_view>

// The names of the operations the interface may call. A name is granted once a service registers
// a handler under it (lib/call_dispatch.h); the interface names the same calls in
// ui/platform/hostApi.ts.
namespace vantrell::commands {

// One HTTP exchange in one call: the request with its body (bytes, or text parts and references
// to files the user handed over, sent from disk) goes in, the response head with the body's first
// window comes back.
inline constexpr std::string_view kHttpRequest = "http_request";
// The next window of a response body.
inline constexpr std::string_view kHttpBody = "http_body";
inline constexpr std::string_view kHttpBodyError = "http_body_error";
inline constexpr std::string_view kHttpCancel = "http_cancel";

// Key-value stores.
inline constexpr std::string_view kStoreOpen = "store_open";
inline constexpr std::string_view kStoreGetOpen = "store_get_open";
inline constexpr std::string_view kStoreGet = "store_get";
inline constexpr std::string_view kStoreSet = "store_set";
inline constexpr std::string_view kStoreHas = "store_has";
inline constexpr std::string_view kStoreDelete = "store_delete";
inline constexpr std::string_view kStoreClear = "store_clear";
inline constexpr std::string_view kStoreReset = "store_reset";
inline constexpr std::string_view kStoreKeys = "store_keys";
inline constexpr std::string_view kStoreValues = "store_values";
inline constexpr std::string_view kStoreEntries = "store_entries";
inline constexpr std::string_view kStoreLength = "store_length";
inline constexpr std::string_view kStoreReload = "store_reload";
inline constexpr std::string_view kStoreSave = "store_save";

// The application's own commands: the credential vault.
inline constexpr std::string_view kStoreCredentials = "store_credentials";
inline constexpr std::string_view kGetCredentials = "get_credentials";
inline constexpr std::string_view kDeleteCredentials = "delete_credentials";

// Files the user dropped on the window: the latest drop's list, and one file's bytes.
inline constexpr std::string_view kHandedFiles = "handed_files";
inline constexpr std::string_view kHandedFileRead = "handed_file_read";
// The platform's media type of a file picked in the open-file dialog.
inline constexpr std::string_view kHandedFileType = "handed_file_type";

// The uploads not sent yet, kept for the account signed in so that a later run can offer them.
inline constexpr std::string_view kUnsentOpen = "unsent_open";
inline constexpr std::string_view kUnsentAdd = "unsent_add";
inline constexpr std::string_view kUnsentRemove = "unsent_remove";
inline constexpr std::string_view kUnsentClear = "unsent_clear";
inline constexpr std::string_view kUnsentHandBack = "unsent_hand_back";

}  // namespace vantrell::commands
