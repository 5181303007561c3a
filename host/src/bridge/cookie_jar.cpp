#include "bridge/cookie_jar.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <utility>

#include "platform/atomic_file.h"
#include "platform/private_folder.h"

namespace vantrell::bridge {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kHttpOnlyPrefix = "#HttpOnly_";
constexpr std::string_view kFileHeader = "# Netscape HTTP Cookie File\n";
constexpr std::string_view kMagic = "VCJAR\x01\r\n";
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
// What a sealed file holds besides the encrypted text.
constexpr std::size_t kSealedOverhead = kMagic.size() + kNonceSize + kTagSize;

// Text that holds cookies; wiped when released.
class PlainText {
 public:
  PlainText() = default;
  PlainText(const PlainText&) = delete;
  PlainText& operator=(const PlainText&) = delete;
  ~PlainText() { OPENSSL_cleanse(text.data(), text.size()); }
  std::string text;
};

struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* context) const noexcept { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

const unsigned char* bytes_of(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

// magic | nonce | AES-256-GCM(plain) | tag, with the magic as authenticated data.
std::optional<std::string> seal(const CookieKey& key, std::string_view plain) {
  std::string sealed(kMagic);
  sealed.resize(kMagic.size() + kNonceSize + plain.size() + kTagSize);
  auto* nonce = reinterpret_cast<unsigned char*>(sealed.data() + kMagic.size());
  auto* out = nonce + kNonceSize;
  if (RAND_bytes(nonce, kNonceSize) != 1) return std::nullopt;
  CipherContext context(EVP_CIPHER_CTX_new());
  int length = 0;
  int final_length = 0;
  const bool ok = context &&
                  EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.bytes().data(),
                                     nonce) == 1 &&
                  EVP_EncryptUpdate(context.get(), nullptr, &length, bytes_of(kMagic),
                                    static_cast<int>(kMagic.size())) == 1 &&
                  EVP_EncryptUpdate(context.get(), out, &length, bytes_of(plain),
                                    static_cast<int>(plain.size())) == 1 &&
                  EVP_EncryptFinal_ex(context.get(), out + length, &final_length) == 1 &&
                  EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kTagSize,
                                      out + length + final_length) == 1;
  if (!ok) return std::nullopt;
  return sealed;
}

// The plain text of a sealed file, or nothing when it is not ours or was not made with this key.
bool open_sealed(const CookieKey& key, std::string_view sealed, PlainText& plain) {
  if (sealed.size() < kMagic.size() + kNonceSize + kTagSize || !sealed.starts_with(kMagic)) {
    return false;
  }
  const auto* nonce = bytes_of(sealed) + kMagic.size();
  const auto* cipher = nonce + kNonceSize;
  const std::size_t cipher_size = sealed.size() - kMagic.size() - kNonceSize - kTagSize;
  std::array<unsigned char, kTagSize> tag;
  std::copy_n(cipher + cipher_size, kTagSize, tag.begin());
  plain.text.resize(cipher_size);
  CipherContext context(EVP_CIPHER_CTX_new());
  int length = 0;
  int final_length = 0;
  return context &&
         EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.bytes().data(), nonce) ==
             1 &&
         EVP_DecryptUpdate(context.get(), nullptr, &length, bytes_of(kMagic),
                           static_cast<int>(kMagic.size())) == 1 &&
         EVP_DecryptUpdate(context.get(), reinterpret_cast<unsigned char*>(plain.text.data()),
                           &length, cipher, static_cast<int>(cipher_size)) == 1 &&
         EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) == 1 &&
         EVP_DecryptFinal_ex(context.get(),
                             reinterpret_cast<unsigned char*>(plain.text.data()) + length,
                             &final_length) == 1;
}

// Far above what a jar of any real site's cookies holds, and small enough for OpenSSL's int sizes.
constexpr std::uintmax_t kMaxJarBytes = 16 << 20;

bool read_all(const std::string& path, std::string& out) {
  std::error_code error;
  // A larger file is no jar of ours: it is not read whole, and the jar starts afresh.
  if (const auto size = fs::file_size(path, error); error || size > kMaxJarBytes) return false;
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  // A read error (a folder in the file's place, say) sets a failure bit here rather than throwing.
  if (!in || !(text << in.rdbuf())) return false;
  out = std::move(text).str();
  return true;
}

bool is_flag(std::string_view field) { return field == "TRUE" || field == "FALSE"; }

bool is_integer(std::string_view field) {
  if (!field.empty() && field.front() == '-') field.remove_prefix(1);
  return !field.empty() &&
         std::all_of(field.begin(), field.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_blank(std::string_view line) {
  return line.find_first_not_of(" \t") == std::string_view::npos;
}

}  // namespace

CookieKey::CookieKey(std::span<const std::uint8_t, kSize> bytes) {
  std::copy(bytes.begin(), bytes.end(), bytes_.begin());
}

CookieKey& CookieKey::operator=(const CookieKey& other) {
  bytes_ = other.bytes_;
  return *this;
}

CookieKey::~CookieKey() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }

CookieJarFile CookieJarFile::at(std::string path, CookieKey key) {
  platform::create_private_folders(fs::path(path).parent_path());
  return CookieJarFile(std::move(path), std::move(key));
}

bool CookieJarFile::is_cookie_line(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  while (true) {
    std::size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string_view::npos ? tab : tab - start));
    if (tab == std::string_view::npos) break;
    start = tab + 1;
  }
  if (fields.size() != 7) return false;
  bool controls = std::any_of(line.begin(), line.end(), [](char c) {
    return (static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F;
  });
  if (controls) return false;
  std::string_view domain = fields[0];
  if (domain.starts_with(kHttpOnlyPrefix)) domain.remove_prefix(kHttpOnlyPrefix.size());
  if (domain.empty() || domain.front() == '#' || domain.find(' ') != std::string_view::npos) {
    return false;
  }
  return is_flag(fields[1]) && fields[2].starts_with('/') && is_flag(fields[3]) &&
         is_integer(fields[4]);
}

std::vector<std::string> CookieJarFile::load() const {
  std::string sealed;
  PlainText plain;
  if (path_.empty() || !read_all(path_, sealed) || !open_sealed(key_, sealed, plain)) return {};
  const std::string& text = plain.text;
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    start = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (is_blank(line)) continue;
    if (line.starts_with('#') && !line.starts_with(kHttpOnlyPrefix)) continue;
    // A line that cannot be used is left out; the others are still good. (The file is sealed, so
    // it is damaged only by what wrote it.)
    if (!is_cookie_line(line)) continue;
    lines.emplace_back(line);
  }
  return lines;
}

Status CookieJarFile::save(const std::vector<std::string>& lines) const {
  if (path_.empty()) return fail("the cookie jar has no file");
  PlainText plain;
  std::size_t size = kFileHeader.size();
  for (const std::string& line : lines) size += line.size() + 1;
  plain.text.reserve(size);  // grown in place, so no unwiped copy is left behind
  plain.text = kFileHeader;
  for (const std::string& line : lines) {
    // Only what the loader takes back is written (curl lists a cookie set with "Path=x" as it
    // came), so what one run keeps the next one finds.
    if (!is_cookie_line(line)) continue;
    plain.text += line;
    plain.text += '\n';
  }
  // The limit is the loader's, on the file as written: a jar that is kept can be read again.
  if (plain.text.size() > kMaxJarBytes - kSealedOverhead) {
    return fail("the cookie jar is too large to keep");
  }
  const std::optional<std::string> text = seal(key_, plain.text);
  if (!text) return fail("cannot encrypt the cookie jar");

  // The stores' atomic replacement: a crash leaves the old or the new jar, and the file it
  // creates is owner-only.
  if (auto written = platform::replace_file_atomically(path_, *text); !written) {
    return fail("cannot write " + path_ + ": " + written.error().message);
  }
  return Unit{};
}

}  // namespace vantrell::bridge
