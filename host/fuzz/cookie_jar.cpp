// The cookie jar's file, damaged or hostile. The first byte picks how the rest reaches the disk:
//   even: as the plain text of a jar, sealed with the jar's key as the bridge seals it, so the
//         line reader behind the decryption sees any text. Every line it gives back is a cookie
//         line of that text; the jar loads into curl, and what curl then holds is kept and
//         found again by the next run.
//   odd:  as the file itself. Bytes not sealed with the key never give cookies.
#include "bridge/cookie_jar.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/cookie_store.h"
#include "fuzz_folder.h"
#include "fuzz_support.h"

namespace {

using namespace vantrell::bridge;
using vantrell::fuzz::require;

constexpr std::string_view kMagic = "VCJAR\x01\r\n";

const CookieKey& key() {
  static const CookieKey key = [] {
    std::array<std::uint8_t, CookieKey::kSize> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(7 * i + 1);
    return CookieKey(bytes);
  }();
  return key;
}

struct CipherFree {
  void operator()(EVP_CIPHER_CTX* context) const noexcept { EVP_CIPHER_CTX_free(context); }
};

// The jar's file layout, written here from its description: magic | nonce | AES-256-GCM | tag,
// with the magic as authenticated data.
std::string sealed(std::string_view plain) {
  std::string out(kMagic);
  unsigned char nonce[12];
  require(RAND_bytes(nonce, sizeof nonce) == 1);
  out.append(reinterpret_cast<const char*>(nonce), sizeof nonce);
  std::vector<unsigned char> cipher(plain.size() + 16);
  unsigned char tag[16];
  std::unique_ptr<EVP_CIPHER_CTX, CipherFree> context(EVP_CIPHER_CTX_new());
  int length = 0;
  int final_length = 0;
  require(context &&
          EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key().bytes().data(),
                             nonce) == 1 &&
          EVP_EncryptUpdate(context.get(), nullptr, &length,
                            reinterpret_cast<const unsigned char*>(kMagic.data()),
                            static_cast<int>(kMagic.size())) == 1 &&
          EVP_EncryptUpdate(context.get(), cipher.data(), &length,
                            reinterpret_cast<const unsigned char*>(plain.data()),
                            static_cast<int>(plain.size())) == 1 &&
          EVP_EncryptFinal_ex(context.get(), cipher.data() + length, &final_length) == 1 &&
          EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, 16, tag) == 1);
  out.append(reinterpret_cast<const char*>(cipher.data()), length + final_length);
  out.append(reinterpret_cast<const char*>(tag), sizeof tag);
  return out;
}

void write_file(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  require(out.good());
}

// The cookies that will still be there a moment later: one that expires about now may be gone
// by the time the jar loads again.
std::vector<std::string> lasting(std::vector<std::string> lines) {
  const long long now = static_cast<long long>(std::time(nullptr));
  std::erase_if(lines, [&](const std::string& line) {
    std::size_t at = 0;
    for (int field = 0; field < 4 && at != std::string::npos; ++field) {
      at = line.find('\t', at);
      if (at != std::string::npos) ++at;
    }
    if (at == std::string::npos) return false;
    const long long expiry = std::atoll(line.c_str() + at);
    return expiry != 0 && expiry < now + 5;
  });
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Loads the jar into curl, writes what curl then holds, and gives that back without the lines
// the writer leaves out (those the loader would refuse).
std::vector<std::string> resave(const std::string& path) {
  auto store = CookieStore::open(CookieJarFile::at(path, key()));
  require(store.ok());
  std::vector<std::string> held = store.value()->cookies();
  store.value()->save();
  std::erase_if(held, [](const std::string& line) { return !CookieJarFile::is_cookie_line(line); });
  return held;
}

std::vector<std::string> open_store_cookies(const std::string& path) {
  auto store = CookieStore::open(CookieJarFile::at(path, key()));
  require(store.ok());
  return store.value()->cookies();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string path = (vantrell::fuzz::run_folder() / "cookies.jar").string();
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const CookieJarFile file = CookieJarFile::at(path, key());

  if (data[0] % 2 == 1) {
    write_file(path, rest);
    require(file.load().empty());
    return 0;
  }

  write_file(path, sealed(rest));
  for (const std::string& line : file.load()) {
    require(CookieJarFile::is_cookie_line(line));
    require(rest.find(line) != std::string_view::npos);
  }

  // The hostile text is read once; from then on the jar holds what curl lists, and that must
  // survive being kept and read again unchanged. (curl reads a few lines it would never write in
  // its own form, a domain with two leading dots say, so the first reading may change them.)
  resave(path);
  const std::vector<std::string> kept = resave(path);
  require(lasting(open_store_cookies(path)) == lasting(kept));
  return 0;
}
