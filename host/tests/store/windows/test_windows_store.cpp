// The key-value stores on Windows (atomic replacement, UTF-16 paths, known folders), run under
// Wine. GoogleTest is not packaged for MinGW, so this is a plain program: each case reports
// itself, and the last line is the count.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../../windows_check.h"
#include "platform/atomic_file.h"
#include "platform/folders.h"
#include "store/kv_store.h"
#include "store/store_service.h"

namespace {

using namespace vantrell;
using namespace vantrell::store;
using namespace vantrell::platform;
namespace fs = std::filesystem;

using windows_check::describe;

std::string describe(const std::vector<std::string>& names) {
  std::string text = "[";
  for (const auto& name : names) text += (text.size() > 1 ? ", " : "") + name;
  return text + "]";
}

// A folder with a non-ASCII name under the system's temporary folder, removed with everything in
// it. Every case runs below a name like this, as a user profile outside the ANSI code page would.
class TempFolder {
 public:
  TempFolder() {
    static int count = 0;
    path_ = fs::temp_directory_path() /
            (L"vantrell-Zo\u00eb-\u6771\u4eac-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
             std::to_wstring(++count));
    fs::create_directories(path_);
  }
  ~TempFolder() {
    // A read-only file cannot be deleted on Windows; a case may have left one.
    std::error_code ignored;
    for (const auto& entry : fs::recursive_directory_iterator(path_, ignored)) {
      ::SetFileAttributesW(entry.path().c_str(), FILE_ATTRIBUTE_NORMAL);
    }
    fs::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const fs::path& path() const { return path_; }
  fs::path operator/(const fs::path& name) const { return path_ / name; }

 private:
  fs::path path_;
};

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_text(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string utf8(const std::wstring& text) {
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size,
                        nullptr, nullptr);
  return bytes;
}

// Every name in the folder as the system spells it (read as UTF-16, shown as UTF-8), for checking
// both the names and that no temporary is left behind.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(utf8(entry.path().filename().native()));
  }
  return names;
}

template <typename Condition>
bool eventually(Condition condition) {
  // Only there so that a broken build fails instead of hanging; nothing depends on the time.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// The service's first run in a profile where nothing exists yet: the folder and the file appear
// after the first change, written by the autosave on the stores' worker thread.
void first_run_creates_folder_and_file() {
  TempFolder root;
  const fs::path folder = root / L"Roaming" / L"co.vantrell.uploader";
  StoreService service(folder);
  auto id = service.open("settings.json");
  CHECK(id.ok());
  if (!id) return;
  const auto store = service.store(*id);
  CHECK(!store->get("email").has_value());
  CHECK(!fs::exists(folder));

  store->set("email", "jane@clinic.example");
  service.changed(*id);
  CHECK(eventually([&] { return store->saves() == 1; }));
  CHECK_EQ(read_text(folder / L"settings.json"), "{\n  \"email\": \"jane@clinic.example\"\n}");
  CHECK_EQ(names_in(folder), std::vector<std::string>{"settings.json"});
}

void replaced_file_reads_back() {
  TempFolder folder;
  const fs::path file = folder / L"file-cache.json";
  const std::string big(3 << 20, 'x');  // several WriteFile calls' worth in the cache
  for (const std::string& text : {std::string("{\"a\": 1}"), big, std::string("{}")}) {
    const Status written = replace_file_atomically(file, text);
    CHECK(written.ok());
    if (!written) std::printf("    %s\n", written.error().message.c_str());
    CHECK(read_text(file) == text);
    CHECK_EQ(names_in(folder.path()), std::vector<std::string>{"file-cache.json"});
  }

  write_text(file, R"({"p:1:20:": {"data": []}})");
  const auto store = KvStore::open(file, Json::object());
  CHECK_EQ(store->get("p:1:20:").value_or(Json()).dump(), R"({"data":[]})");
}

void invalid_json_opens_as_defaults_and_is_replaced() {
  TempFolder folder;
  const fs::path file = folder / L"patient-cache.json";
  write_text(file, R"({"p:1:20:": )");
  const auto store = KvStore::open(file, {{"kept", true}});
  CHECK_EQ(store->serialise(), "{\n  \"kept\": true\n}");
  store->set("p:1:20:", 1);
  CHECK(store->save().ok());
  CHECK_EQ(read_text(file), "{\n  \"kept\": true,\n  \"p:1:20:\": 1\n}");
}

// Another program holds the file open without letting it be renamed over, as a virus scanner or
// a backup tool may. (A read-only file would do on Windows, but Wine renames over it.)
void failed_write_leaves_the_old_file() {
  TempFolder folder;
  const fs::path file = folder / L"settings.json";
  const auto store = KvStore::open(file, Json::object());
  store->set("email", "old@clinic.example");
  CHECK(store->save().ok());
  const std::string old_text = read_text(file);

  const HANDLE held = ::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  CHECK(held != INVALID_HANDLE_VALUE);
  store->set("email", "new@clinic.example");
  const Status written = store->save();
  ::CloseHandle(held);
  CHECK(!written.ok());
  CHECK(!written.ok() && written.error().message.rfind("cannot replace", 0) == 0);
  CHECK_EQ(read_text(file), old_text);
  CHECK_EQ(names_in(folder.path()), std::vector<std::string>{"settings.json"});

  // The contents stay in memory and reach the file at the next write.
  CHECK(store->save().ok());
  CHECK_EQ(KvStore::open(file, Json::object())->get("email").value_or(Json()).dump(),
           "\"new@clinic.example\"");
}

// Names the file system refuses: the write fails, an old file stays, and nothing else is left.
void refused_names_fail_cleanly() {
  TempFolder folder;
  for (const wchar_t* name : {L"a<b>.json", L"what?.json", L"star*.json"}) {
    const Status written = replace_file_atomically(folder / name, "{}");
    CHECK(!written.ok());
    CHECK(!written.ok() &&
          written.error().message.rfind("cannot create a temporary file in", 0) == 0);
  }
  CHECK(names_in(folder.path()).empty());

  // A file name of 250 characters is allowed, but its temporary's name is past the limit of 255.
  const std::string long_name = std::string(245, 's') + ".json";
  const fs::path file = folder / std::wstring(long_name.begin(), long_name.end());
  write_text(file, "old");
  CHECK(!replace_file_atomically(file, "new").ok());
  CHECK_EQ(read_text(file), "old");
  CHECK_EQ(names_in(folder.path()), std::vector<std::string>{long_name});

  // The folder cannot be made because a file takes its name.
  write_text(folder / L"taken", "");
  CHECK(!replace_file_atomically(folder / L"taken" / L"s.json", "{}").ok());
}

// A folder and a file name outside the ANSI code page: on disk they are the same characters in
// UTF-16, and the store opened again finds its contents.
void non_ascii_name_round_trips() {
  TempFolder root;
  const fs::path folder = root / L"J\u00f8rgen \u00c6r\u00f8" / L"co.vantrell.uploader";
  const std::wstring name = L"gr\u00f6\u00dfe-\u03a9\u03bc\u03ad\u03b3\u03b1-\U0001F600.json";
  const auto store = KvStore::open(folder / name, Json::object());
  store->set("\u540d\u524d", "Zo\u00eb");
  CHECK(store->save().ok());
  CHECK_EQ(names_in(folder), std::vector<std::string>{
                                 "gr\u00f6\u00dfe-\u03a9\u03bc\u03ad\u03b3\u03b1-\U0001F600.json"});

  const auto again = KvStore::open(folder / name, Json::object());
  CHECK_EQ(again->get("\u540d\u524d").value_or(Json()).dump(), "\"Zo\u00eb\"");

  // The interface names a store in UTF-8; the service must reach the same file.
  StoreService service(folder);
  auto id = service.open("gr\u00f6\u00dfe-\u03a9\u03bc\u03ad\u03b3\u03b1-\U0001F600.json");
  CHECK(id.ok());
  if (!id) return;
  CHECK_EQ(service.store(*id)->get("\u540d\u524d").value_or(Json()).dump(), "\"Zo\u00eb\"");
}

// A write killed midway leaves its temporary; an old one goes at the next open, a young one may
// belong to another instance writing right now and stays.
void stale_temporaries_are_removed() {
  TempFolder folder;
  const fs::path file = folder / L"s\u00e9.json";
  const fs::path stale = folder / L".s\u00e9.json.tmp-AbC123";
  const fs::path young = folder / L".s\u00e9.json.tmp-XyZ789";
  write_text(stale, "{");
  write_text(young, "{");
  fs::last_write_time(stale, fs::file_time_type::clock::now() - std::chrono::hours(1));
  CHECK(is_temporary_of(file, utf8(stale.filename().native())));
  CHECK(!is_temporary_of(file, "s\u00e9.json"));

  KvStore::open(file, Json::object());
  CHECK(!fs::exists(stale));
  CHECK(fs::exists(young));
}

void known_folders_exist() {
  auto folders = platform::app_data_folders();
  CHECK(folders.ok());
  if (!folders) {
    std::printf("    %s\n", folders.error().message.c_str());
    return;
  }
  for (const fs::path& folder : {folders->roaming, folders->local}) {
    std::printf("    %s\n", utf8(folder.native()).c_str());
    CHECK(folder.is_absolute());
    CHECK(fs::is_directory(folder));
  }
  CHECK(folders->roaming != folders->local);

  auto stores = default_store_folder();
  CHECK(stores.ok() && *stores == folders->roaming / L"co.vantrell.uploader");
}

}  // namespace

int main() {
  struct Case {
    const char* name;
    void (*run)();
  };
  const Case cases[] = {
      {"first run: the folder and the file appear after the first change",
       first_run_creates_folder_and_file},
      {"a file is replaced with new contents and reads back", replaced_file_reads_back},
      {"a file with invalid JSON opens as the defaults and is replaced at the next write",
       invalid_json_opens_as_defaults_and_is_replaced},
      {"a failed write leaves the old file and no temporary", failed_write_leaves_the_old_file},
      {"names the file system refuses fail and leave the old file", refused_names_fail_cleanly},
      {"a non-ASCII name and folder round-trip", non_ascii_name_round_trips},
      {"old temporaries are removed at open, young ones stay", stale_temporaries_are_removed},
      {"the known folders are absolute and exist", known_folders_exist},
  };
  return windows_check::run_cases(cases);
}
