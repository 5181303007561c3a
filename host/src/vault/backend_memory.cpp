/*
 * Keeps credentials in a mutex-guarded map and returns a planned error on demand. Write, read and
 * remove first pass through one gate that counts the call and may return that error before the map
 * is touched. The methods that plant, look up or count entries bypass the gate, so a test can set
 * up and check state while failures are on.
 */
#include "vault/backend_memory.h"

namespace vantrell::vault {

// Folds byte by byte: "Mail" and "MAIL" with type 1 share one entry, while type 2 gets its own.
// Bytes outside a to z stay as they are.
MemoryBackend::Key MemoryBackend::key(std::string_view target_name, std::uint32_t type) {
  std::string folded(target_name);
  for (char& c : folded) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return {std::move(folded), type};
}

// The caller must already hold mutex_, which is not recursive. Counting comes first, so calls made
// to fail count too.
std::optional<Error> MemoryBackend::begin_call_locked(Operation operation) {
  ++calls_;
  if (failing_ != Operation::kAll && failing_ != operation) return std::nullopt;
  return failure_;
}

Status MemoryBackend::write(const Credential& credential) {
  std::lock_guard guard(mutex_);
  if (auto failure = begin_call_locked(Operation::kWrite)) return *failure;
  // A write in another case replaces the whole entry, and target_name then holds the newest
  // spelling.
  credentials_.insert_or_assign(
      key(credential.target_name, credential.type),
      Stored{credential.type, credential.target_name, credential.user_name, credential.comment,
             credential.target_alias, credential.persist,
             SecretBytes(credential.blob.begin(), credential.blob.end())});
  return Unit{};
}

Result<SecretBytes> MemoryBackend::read(std::string_view target_name, std::uint32_t type) {
  std::lock_guard guard(mutex_);
  if (auto failure = begin_call_locked(Operation::kRead)) return *failure;
  const auto it = credentials_.find(key(target_name, type));
  if (it == credentials_.end()) return fail(windows_error_text(kErrorNotFound), kErrorNotFound);
  return it->second.blob;
}

Status MemoryBackend::remove(std::string_view target_name, std::uint32_t type) {
  std::lock_guard guard(mutex_);
  if (auto failure = begin_call_locked(Operation::kRemove)) return *failure;
  if (credentials_.erase(key(target_name, type)) == 0) {
    return fail(windows_error_text(kErrorNotFound), kErrorNotFound);
  }
  return Unit{};
}

void MemoryBackend::fail_with(int code, std::optional<std::string> text, Operation only) {
  std::lock_guard guard(mutex_);
  failure_ = Error{code, text.value_or(windows_error_text(code))};
  failing_ = only;
}

void MemoryBackend::succeed() {
  std::lock_guard guard(mutex_);
  // failing_ keeps its value, but with failure_ empty the gate lets every operation through.
  failure_.reset();
}

void MemoryBackend::put(std::string_view target_name, std::uint32_t type,
                        std::span<const std::uint8_t> blob) {
  std::lock_guard guard(mutex_);
  Stored stored;
  stored.type = type;
  stored.target_name = std::string(target_name);
  stored.blob.assign(blob.begin(), blob.end());
  // Replaces any earlier entry whole, so its user name, comment and alias become empty and persist
  // 0.
  credentials_.insert_or_assign(key(target_name, type), std::move(stored));
}

std::optional<MemoryBackend::Stored> MemoryBackend::find(std::string_view target_name,
                                                         std::uint32_t type) const {
  std::lock_guard guard(mutex_);
  const auto it = credentials_.find(key(target_name, type));
  if (it == credentials_.end()) return std::nullopt;
  return it->second;
}

std::size_t MemoryBackend::size() const {
  std::lock_guard guard(mutex_);
  return credentials_.size();
}

int MemoryBackend::calls() const {
  std::lock_guard guard(mutex_);
  return calls_;
}

}  // namespace vantrell::vault
