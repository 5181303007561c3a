#pragma once

// Owners for GLib's C handles, for the Linux pieces built on GLib (the window shell, the Secret
// Service backend). Each is a unique_ptr whose deleter is the one release function GLib documents
// for that handle, so a handle is released exactly once whatever path the code takes:
//
//   GBytesPtr owned(g_bytes_new(data, size));
#include <glib-object.h>

#include <memory>

namespace vantrell {

template <auto Release>
struct GReleaser {
  template <typename T>
  void operator()(T* handle) const noexcept {
    Release(handle);
  }
};

using GBytesPtr = std::unique_ptr<GBytes, GReleaser<g_bytes_unref>>;
using GErrorPtr = std::unique_ptr<GError, GReleaser<g_error_free>>;
using GHashTablePtr = std::unique_ptr<GHashTable, GReleaser<g_hash_table_unref>>;
// A string GLib hands over with g_free() as its release.
using GCharPtr = std::unique_ptr<gchar, GReleaser<g_free>>;
// A NULL-terminated array of strings, released with g_strfreev().
using GStrvPtr = std::unique_ptr<gchar*, GReleaser<g_strfreev>>;
// Any GObject: the pointer holds one reference.
template <typename T>
using GObjectPtr = std::unique_ptr<T, GReleaser<g_object_unref>>;

// Takes an extra reference for an owner of its own.
template <typename T>
GObjectPtr<T> g_object_ref_owned(T* object) {
  return GObjectPtr<T>(static_cast<T*>(g_object_ref(object)));
}

}  // namespace vantrell
