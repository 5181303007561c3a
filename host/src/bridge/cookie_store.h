#pragma once

#include <curl/curl.h>

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bridge/cookie_jar.h"
#include "bridge/curl_handles.h"
#include "lib/result.h"

namespace vantrell::bridge {

// The one cookie jar of all bridge requests: a libcurl share that every transfer attaches to, and
// the file that keeps it between runs. Safe to use from any thread: curl takes the share's locks
// itself, and reading or writing the file is serialised here.
class CookieStore {
 public:
  // Loads the jar from `file` (none: the jar lives in memory only). A missing, unreadable or
  // malformed file gives an empty jar; only a failure of curl itself fails.
  static Result<std::unique_ptr<CookieStore>> open(std::optional<CookieJarFile> file);

  CookieStore(const CookieStore&) = delete;
  CookieStore& operator=(const CookieStore&) = delete;

  // Attach to a transfer's handle with CURLOPT_SHARE.
  CURLSH* share() const { return share_.get(); }

  // Binds a store opened without a file to `file` and loads it. Meant for a store that has not
  // been used yet; cookies already in the jar stay and are written with the file's.
  void attach_file(CookieJarFile file);

  // Writes the file when the cookies differ from what was last written.
  void save_if_changed();
  // Writes the file now.
  void save();

  // Every cookie, one Netscape line each, as curl lists them.
  std::vector<std::string> cookies() const;

 private:
  CookieStore() = default;
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* store);
  static void unlock(CURL*, curl_lock_data data, void* store);
  std::vector<std::string> cookies_locked() const;
  void write_locked(std::vector<std::string> lines);

  std::array<std::mutex, CURL_LOCK_DATA_LAST> share_locks_;
  CurlShare share_;
  // A handle that never transfers: it loads lines into the shared jar and lists them.
  CurlEasy jar_handle_;
  std::optional<CookieJarFile> file_;
  mutable std::mutex file_mutex_;  // guards jar_handle_ and last_written_
  std::vector<std::string> last_written_;
};

}  // namespace vantrell::bridge
