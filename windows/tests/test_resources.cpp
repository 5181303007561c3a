// The program's Windows resources, read back from this test program's own executable under Wine,
// the way Explorer and the loader read them: the version resource through GetFileVersionInfoW and
// VerQueryValueW, the manifest and the icon group through the resource calls.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "lib/identity.h"
#include "windows_check.h"

namespace {

using windows_check::describe;
// Serves DWORD directly; WORD and unsigned int values convert to it.
std::string describe(unsigned long value) { return std::to_string(value); }

// Makes version strings comparable with the narrow constants. Anything outside ASCII becomes "?",
// so such a character shows up as a mismatch. The pointer must not be null.
std::string narrow(const wchar_t* text) {
  std::string out;
  for (; *text != 0; ++text) out += *text < 128 ? static_cast<char>(*text) : '?';
  return out;
}

std::wstring own_path() {
  std::wstring path(MAX_PATH, L'\0');
  // The call returns the length without the terminator, and resizing to it drops the unused tail.
  // On failure it returns 0, which leaves an empty path.
  path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return path;
}

// Returns the raw version block, or an empty vector if there is none or it cannot be read. The
// pointers VerQueryValueW hands out lead into this block, so callers keep it alive while they use
// them.
std::vector<std::uint8_t> version_info() {
  const std::wstring path = own_path();
  DWORD ignored = 0;
  std::vector<std::uint8_t> block(GetFileVersionInfoSizeW(path.c_str(), &ignored));
  if (block.empty() ||
      !GetFileVersionInfoW(path.c_str(), 0, static_cast<DWORD>(block.size()), block.data())) {
    return {};
  }
  return block;
}

// A string of the version resource, in the language and code page its translation table names.
std::string version_string(std::vector<std::uint8_t>& block, const char* name) {
  // One entry of the translation table; the first entry is the one used.
  struct Translation {
    WORD language, code_page;
  }* translation = nullptr;
  UINT size = 0;
  // For this query the size is in bytes, so the comparison makes sure that a whole entry is there
  // before it is read.
  if (!VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation",
                      reinterpret_cast<void**>(&translation), &size) ||
      size < sizeof(Translation)) {
    // The failure texts are returned like values, so CHECK_EQ prints them as the actual string and
    // shows which lookup failed.
    return "(no translation table)";
  }
  wchar_t query[128];
  // The key is the language and code page as four hex digits each: 0x0409 and 0x04b0 give
  // "\StringFileInfo\040904b0\FileVersion". The zero padding matters, since the block is named by
  // all eight digits. %hs inserts a narrow string into the wide format.
  swprintf(query, 128, L"\\StringFileInfo\\%04x%04x\\%hs", translation->language,
           translation->code_page, name);
  wchar_t* value = nullptr;
  if (!VerQueryValueW(block.data(), query, reinterpret_cast<void**>(&value), &size)) {
    return "(missing)";
  }
  return narrow(value);
}

// Copies a resource of this executable, or returns an empty string if it is not found. Note that
// FindResourceW takes the name before the type, the reverse of this function.
std::string resource_text(LPCWSTR type, LPCWSTR name) {
  HRSRC found = FindResourceW(nullptr, name, type);
  if (found == nullptr) return {};
  const auto* bytes = static_cast<const char*>(LockResource(LoadResource(nullptr, found)));
  // The length comes from the resource itself: the data need not end in NUL, and the icon group
  // contains zero bytes that would cut a C string short.
  return std::string(bytes, SizeofResource(nullptr, found));
}

void version_numbers_are_the_projects() {
  auto block = version_info();
  CHECK(!block.empty());
  if (block.empty()) return;
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT size = 0;
  CHECK(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &size));
  // CHECK only counts the failure, so the null pointer has to be stopped here.
  if (fixed == nullptr) return;
  CHECK_EQ(fixed->dwSignature, 0xFEEF04BDu);
  // MAKELONG takes the low word first, so major lands in the high half. Version 1.2.3 gives
  // 0x00010002 here and 0x00030000 below, where the low word is the fourth number, 0.
  const DWORD high = MAKELONG(VANTRELL_VERSION_MINOR, VANTRELL_VERSION_MAJOR);
  const DWORD low = MAKELONG(0, VANTRELL_VERSION_PATCH);
  CHECK_EQ(fixed->dwFileVersionMS, high);
  CHECK_EQ(fixed->dwFileVersionLS, low);
  CHECK_EQ(fixed->dwProductVersionMS, high);
  CHECK_EQ(fixed->dwProductVersionLS, low);
  CHECK_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
}

void version_strings_name_the_product() {
  auto block = version_info();
  const std::string version(vantrell::identity::kVersion);
  const std::string product(vantrell::identity::kProductName);
  struct Row {
    const char* name;
    std::string expected;
  };
  // Apart from the company, the expected texts come from the identity constants, so a resource
  // that falls out of step with them fails here.
  const Row rows[] = {
      {"CompanyName", "vantrell"}, {"FileDescription", product}, {"ProductName", product},
      {"FileVersion", version},    {"ProductVersion", version},
  };
  for (const auto& row : rows) CHECK_EQ(version_string(block, row.name), row.expected);
}

void manifest_asks_for_common_controls_6_dpi_and_utf8() {
  // Resource ID 1 is where Windows looks for the manifest of an executable.
  const std::string manifest = resource_text(RT_MANIFEST, MAKEINTRESOURCEW(1));
  CHECK(!manifest.empty());
  // Matched as plain text, not parsed as XML, so a change in attribute order or spacing fails the
  // check even if the meaning is the same.
  const char* needed[] = {
      "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"",
      ">PerMonitorV2</dpiAwareness>",
      ">UTF-8</activeCodePage>",
  };
  for (const char* text : needed) {
    CHECK(manifest.find(text) != std::string::npos);
    // CHECK prints only its expression, which is identical for each pass, so the missing text is
    // printed separately.
    if (manifest.find(text) == std::string::npos) std::printf("    manifest lacks: %s\n", text);
  }
}

// The icon group's directory as the resource compiler stores it (GRPICONDIR / GRPICONDIRENTRY).
#pragma pack(push, 2)
struct GroupEntry {
  // Packing to 2 bytes keeps an entry at 14 bytes, as stored. With default alignment the DWORD
  // would pad it to 16, and every entry after the first would be read from the wrong place.
  BYTE width, height, colours, reserved;
  WORD planes, bit_count;
  DWORD bytes;
  WORD id;
};
struct GroupHeader {
  // Three WORDs, 6 bytes, with the entries following directly; count says how many.
  WORD reserved, type, count;
};
#pragma pack(pop)

void icon_group_holds_every_size_in_32_bit_colour() {
  const std::string group = resource_text(RT_GROUP_ICON, MAKEINTRESOURCEW(1));
  CHECK(group.size() >= sizeof(GroupHeader));
  if (group.size() < sizeof(GroupHeader)) return;
  GroupHeader header;
  // Copied out with memcpy because a character buffer promises no alignment or object of this
  // type.
  std::memcpy(&header, group.data(), sizeof header);
  // With five entries the group needs 6 + 5 × 14 = 76 bytes.
  CHECK(group.size() >= sizeof header + header.count * sizeof(GroupEntry));
  std::set<int> sizes;
  // The second condition repeats the size check for each entry, so a count larger than the data
  // ends the loop and does not read past the buffer.
  for (WORD i = 0; i < header.count && sizeof header + (i + 1) * sizeof(GroupEntry) <= group.size();
       ++i) {
    GroupEntry entry;
    std::memcpy(&entry, group.data() + sizeof header + i * sizeof entry, sizeof entry);
    sizes.insert(entry.width == 0 ? 256 : entry.width);  // 0 stands for 256
    CHECK_EQ(entry.bit_count, WORD{32});
  }
  // The set compares distinct widths: a missing or an extra size fails, while a repeated one goes
  // unnoticed. Heights are not looked at.
  CHECK(sizes == (std::set<int>{16, 32, 48, 128, 256}));
  // The loader can make an icon of it, as Explorer and the taskbar do.
  HICON icon = static_cast<HICON>(
      LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1), IMAGE_ICON, 32, 32, 0));
  CHECK(icon != nullptr);
  // Loaded without LR_SHARED, so the icon belongs to this case and must be destroyed.
  if (icon != nullptr) DestroyIcon(icon);
}

}  // namespace

int main() {
  struct Case {
    const char* name;
    void (*run)();
  };
  const Case cases[] = {
      {"the version numbers are the project's, with 0 as the fourth",
       version_numbers_are_the_projects},
      {"the version strings name the product, company and version",
       version_strings_name_the_product},
      {"the manifest asks for common controls 6, per-monitor DPI v2 and UTF-8",
       manifest_asks_for_common_controls_6_dpi_and_utf8},
      {"the icon group holds 16, 32, 48, 128 and 256 px in 32-bit colour",
       icon_group_holds_every_size_in_32_bit_colour},
  };
  // These cases take no argument, so run_cases gets the table alone; its result, 0 only if no case
  // failed, becomes the exit status.
  return windows_check::run_cases(cases);
}
