// Files handed over through the window are not built for Windows yet (the window shell there is
// still to come), so nothing is ever chosen here. The real one would open with CreateFileW and
// take the identity from GetFileInformationByHandle (volume serial number and file index).
#include "lib/result.h"
#include "platform/chosen_file.h"

namespace vantrell::platform {

Result<ChosenFile> take_as_chosen(const std::filesystem::path&) {
  return fail("files handed over are not supported on this platform yet");
}

Result<OpenChosenFile> OpenChosenFile::open(const ChosenFile&) {
  return fail(FailureKind::kFileChanged);
}

OpenChosenFile::OpenChosenFile(OpenChosenFile&& other) noexcept
    : handle_(other.handle_), chosen_(std::move(other.chosen_)) {}

OpenChosenFile& OpenChosenFile::operator=(OpenChosenFile&& other) noexcept {
  chosen_ = std::move(other.chosen_);
  return *this;
}

OpenChosenFile::~OpenChosenFile() = default;

Status OpenChosenFile::read_exact(std::uint64_t, std::span<char>) const {
  return fail(FailureKind::kFileChanged);
}

bool OpenChosenFile::ends_as_chosen() const { return false; }

}  // namespace vantrell::platform
