# The kinds of failure the host names beside its text, so that the interface decides by a kind and
# never by matching words. One list serves both sides: the interface imports the JSON file itself,
# and the host's header is written from it here, when the build is configured.
#
#   vantrell_failure_kinds(<source json> <header to write>)
function(vantrell_failure_kinds source header)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${source}")
  file(READ "${source}" json)
  string(JSON count LENGTH "${json}")
  math(EXPR last "${count} - 1")
  set(enumerators "")
  set(names "")
  set(texts "")
  set(all "")
  foreach(index RANGE ${last})
    string(JSON name MEMBER "${json}" ${index})
    if(NOT name MATCHES "^[a-z]+(_[a-z]+)*$")
      message(FATAL_ERROR "${source}: a kind is lower-case words joined by '_', not '${name}'")
    endif()
    # file_changed → kFileChanged
    string(REPLACE "_" ";" words "${name}")
    set(enumerator "k")
    foreach(word IN LISTS words)
      string(SUBSTRING "${word}" 0 1 first)
      string(SUBSTRING "${word}" 1 -1 rest)
      string(TOUPPER "${first}" first)
      string(APPEND enumerator "${first}${rest}")
    endforeach()
    string(JSON means GET "${json}" ${name} means)
    string(JSON text_type TYPE "${json}" ${name} text)
    set(text "")
    if(text_type STREQUAL "STRING")
      string(JSON text GET "${json}" ${name} text)
    elseif(NOT text_type STREQUAL "NULL")
      message(FATAL_ERROR "${source}: the text of '${name}' is a string, or null for none")
    endif()
    string(REPLACE "\\" "\\\\" text "${text}")
    string(REPLACE "\"" "\\\"" text "${text}")
    string(APPEND enumerators "  // ${means}\n  ${enumerator},\n")
    string(APPEND names "    case FailureKind::${enumerator}:\n      return \"${name}\";\n")
    string(APPEND texts "    case FailureKind::${enumerator}:\n      return \"${text}\";\n")
    string(APPEND all "    FailureKind::${enumerator},\n")
  endforeach()
  get_filename_component(repository "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/.." ABSOLUTE)
  file(RELATIVE_PATH relative_source "${repository}" "${source}")
  set(content "#pragma once
// Written by CMake from ${relative_source}, the one list of failure kinds that the host and the
// interface share. Edit that file, not this one.

#include <string_view>

namespace vantrell {

enum class FailureKind {
  // A failure the interface decides nothing by: its text is all there is.
  kNone,
${enumerators}};

// Every kind but kNone.
inline constexpr FailureKind kFailureKinds[] = {
${all}};

// The kind's name as the interface knows it; empty for kNone.
constexpr std::string_view failure_kind_name(FailureKind kind) {
  switch (kind) {
    case FailureKind::kNone:
      return \"\";
${names}  }
  return \"\";
}

// The host's words for a failure of this kind; empty for a kind whose words come from elsewhere
// (the HTTP client's, say).
constexpr std::string_view failure_kind_text(FailureKind kind) {
  switch (kind) {
    case FailureKind::kNone:
      return \"\";
${texts}  }
  return \"\";
}

}  // namespace vantrell
")
  # Written only when it changes, so a reconfigure rebuilds nothing that did not change.
  file(CONFIGURE OUTPUT "${header}" CONTENT "${content}" @ONLY)
endfunction()
