#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>

#include "lib/allow_list.h"

// Owners for libcurl's C handles. unique_ptr gives moves and forbids copies; each deleter is the
// one cleanup function curl documents for that handle.
namespace vantrell::bridge {

struct CurlEasyFree {
  void operator()(CURL* easy) const noexcept { curl_easy_cleanup(easy); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyFree>;

struct CurlMultiFree {
  void operator()(CURLM* multi) const noexcept { curl_multi_cleanup(multi); }
};
using CurlMulti = std::unique_ptr<CURLM, CurlMultiFree>;

struct CurlShareFree {
  void operator()(CURLSH* share) const noexcept { curl_share_cleanup(share); }
};
using CurlShare = std::unique_ptr<CURLSH, CurlShareFree>;

// A header list. Appending can fail (allocation), so it reports it instead of losing the list.
class CurlSlist {
 public:
  CurlSlist() = default;
  CurlSlist(CurlSlist&& other) noexcept : head_(other.head_) { other.head_ = nullptr; }
  CurlSlist& operator=(CurlSlist&& other) noexcept {
    if (this != &other) {
      curl_slist_free_all(head_);
      head_ = other.head_;
      other.head_ = nullptr;
    }
    return *this;
  }
  CurlSlist(const CurlSlist&) = delete;
  CurlSlist& operator=(const CurlSlist&) = delete;
  ~CurlSlist() { curl_slist_free_all(head_); }

  bool append(const std::string& line) {
    curl_slist* grown = curl_slist_append(head_, line.c_str());
    if (grown == nullptr) return false;
    head_ = grown;
    return true;
  }
  curl_slist* get() const { return head_; }

 private:
  curl_slist* head_ = nullptr;
};

// A list that curl handed over (CURLINFO_COOKIELIST); the caller must free it.
struct CurlSlistFree {
  void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
using CurlOwnedSlist = std::unique_ptr<curl_slist, CurlSlistFree>;

// A string that curl allocated.
struct CurlTextFree {
  void operator()(char* text) const noexcept { curl_free(text); }
};
using CurlText = std::unique_ptr<char, CurlTextFree>;

}  // namespace vantrell::bridge
