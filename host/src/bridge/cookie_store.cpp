/*
 * Holds the bridge's cookies in one libcurl share and mirrors them to an encrypted file. Lines
 * travel from the file through jar_handle_ into the share, and are listed back through the same
 * handle for writing. Once the store is built, methods using that handle take file_mutex_ first
 * and curl takes a share lock inside the call, so code holding a share lock must not wait for
 * file_mutex_.
 */
#include "bridge/cookie_store.h"

namespace vantrell::bridge {

Result<std::unique_ptr<CookieStore>> CookieStore::open(std::optional<CookieJarFile> file) {
  std::unique_ptr<CookieStore> store(new CookieStore());
  store->share_.reset(curl_share_init());
  if (!store->share_) return fail("cannot create the cookie jar: out of memory");
  CURLSH* share = store->share_.get();
  CURLSHcode rc = curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &CookieStore::lock);
  if (rc == CURLSHE_OK) rc = curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &CookieStore::unlock);
  // The lock callbacks are static and find share_locks_ through this pointer. The store lives on
  // the heap, so its address stays valid when the unique_ptr is returned.
  if (rc == CURLSHE_OK) rc = curl_share_setopt(share, CURLSHOPT_USERDATA, store.get());
  if (rc == CURLSHE_OK) rc = curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
  if (rc != CURLSHE_OK)
    return fail(std::string("cannot create the cookie jar: ") + curl_share_strerror(rc));

  store->jar_handle_.reset(curl_easy_init());
  if (!store->jar_handle_) return fail("cannot create the cookie jar: out of memory");
  CURL* jar = store->jar_handle_.get();
  CURLcode code = curl_easy_setopt(jar, CURLOPT_SHARE, share);
  if (code == CURLE_OK) code = curl_easy_setopt(jar, CURLOPT_COOKIEFILE, "");
  if (code != CURLE_OK)
    return fail(std::string("cannot create the cookie jar: ") + curl_easy_strerror(code));

  // Comes last because loading feeds lines through jar_handle_, which must already be attached to
  // the share.
  if (file) store->attach_file(std::move(*file));
  return store;
}

void CookieStore::attach_file(CookieJarFile file) {
  std::lock_guard guard(file_mutex_);
  file_ = std::move(file);
  for (const std::string& line : file_->load()) {
    // A line curl does not take is skipped; the rest of the jar still loads.
    curl_easy_setopt(jar_handle_.get(), CURLOPT_COOKIELIST, line.c_str());
  }
  // The baseline is curl's own listing, not the lines read, so later comparisons see the same form
  // and order.
  last_written_ = cookies_locked();
}

// Each kind of shared data has its own mutex. The access kind is ignored, so readers exclude each
// other too.
void CookieStore::lock(CURL*, curl_lock_data data, curl_lock_access, void* store) {
  static_cast<CookieStore*>(store)->share_locks_.at(data).lock();
}

void CookieStore::unlock(CURL*, curl_lock_data data, void* store) {
  static_cast<CookieStore*>(store)->share_locks_.at(data).unlock();
}

std::vector<std::string> CookieStore::cookies() const {
  std::lock_guard guard(file_mutex_);
  return cookies_locked();
}

// The caller holds file_mutex_: an easy handle must not be used by two threads at once.
std::vector<std::string> CookieStore::cookies_locked() const {
  curl_slist* raw = nullptr;
  if (curl_easy_getinfo(jar_handle_.get(), CURLINFO_COOKIELIST, &raw) != CURLE_OK) return {};
  CurlOwnedSlist list(raw);
  std::vector<std::string> lines;
  for (curl_slist* item = list.get(); item != nullptr; item = item->next) {
    lines.emplace_back(item->data);
  }
  return lines;
}

void CookieStore::write_locked(std::vector<std::string> lines) {
  // A failed write keeps last_written_ as it was, so the next change or flush tries again.
  if (file_ && file_->save(lines).ok()) last_written_ = std::move(lines);
}

void CookieStore::save_if_changed() {
  std::lock_guard guard(file_mutex_);
  std::vector<std::string> lines = cookies_locked();
  if (lines != last_written_) write_locked(std::move(lines));
}

void CookieStore::save() {
  std::lock_guard guard(file_mutex_);
  write_locked(cookies_locked());
}

}  // namespace vantrell::bridge
