/*
 * Keeps a list of uploads not sent yet, one file on disk per account, and answers the page's calls
 * on it. The open call must come first: it sets the list that add, remove, clear and hand-back
 * work on, and without it they are refused. Arguments are checked for their outer shape as the
 * call arrives; the list and the disk are touched only in tasks on the worker, and each answer is
 * posted back through `post_`. Files enter as references to handed files and leave, after a
 * restart too, as newly handed ones.
 */
#include "channel/unsent_calls.h"

#include <openssl/evp.h>

#include <set>

#include "files/content_type.h"
#include "lib/commands.h"
#include "lib/hex.h"
#include "platform/private_folder.h"

namespace vantrell {
namespace {

constexpr std::string_view kNotBound = "no account is signed in";

// EVP_Digest sets `size` to the digest's true length, 32 bytes for SHA-256, so only that part of
// the larger buffer is turned into hex.
std::string sha256_hex(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr);
  return to_hex({reinterpret_cast<const char*>(digest), size});
}

Json kept_json(const std::vector<files::UnsentItem>& items) {
  Json out = Json::array();
  for (const auto& item : items) {
    out.push_back({{"key", item.key},
                   {"patient", item.patient},
                   {"name", item.file.path.filename().string()},
                   {"size", item.file.size},
                   {"queuedAt", item.queued_ms}});
  }
  return out;
}

// One key that is not a string refuses the whole call, so nothing is removed or handed back for
// half a request. An empty array passes and names no item.
Result<std::vector<std::string>> keys_of(const Json& args) {
  const Json keys = TRY(required_arg(args, "keys", Json::value_t::array));
  std::vector<std::string> out;
  out.reserve(keys.size());
  for (const auto& key : keys) {
    if (!key.is_string()) return fail("keys must be strings");
    out.push_back(key.get<std::string>());
  }
  return out;
}

}  // namespace

// The name must come out the same for an account on every run, or its list would not be found
// again. The first 32 hex digits kept here are 128 bits of the digest.
std::filesystem::path UnsentCalls::file_of(const std::filesystem::path& folder,
                                           std::string_view account) {
  // A digest, not the account's own text: no account can name a path, nor be read off the name.
  return folder / ("unsent-" + sha256_hex(account).substr(0, 32) + ".jsonl");
}

// Whether a list is open is asked inside the task, not when the call arrives: an add sent right
// after an open is queued behind it and finds the list. The task holds `this`, so the object must
// outlive the worker's tasks.
void UnsentCalls::on_worker(Reply reply, std::function<Result<Json>(files::UnsentList&)> work) {
  worker_->post([this, reply = std::move(reply), work = std::move(work)]() mutable {
    Result<Json> answer = list_ ? work(*list_) : Result<Json>(fail(std::string(kNotBound)));
    post_([reply = std::move(reply), answer = std::move(answer)] { reply(answer); });
  });
}

void UnsentCalls::register_calls(CallDispatcher& dispatcher) {
  dispatcher.add(commands::kUnsentOpen, [this](const Json& args, Reply reply) {
    auto account = required_arg(args, "account", Json::value_t::string);
    if (!account || account->get_ref<const std::string&>().empty()) {
      return reply(fail("account must be a non-empty string"));
    }
    worker_->post([this, account = account->get<std::string>(), reply = std::move(reply)] {
      platform::create_private_folders(folder_);
      // Opening for another account replaces the list in place. Tasks queued before this one have
      // worked on the former list, and those after it work on the new one.
      list_.emplace(files::UnsentList::open(file_of(folder_, account)));
      Json kept = kept_json(list_->items());
      post_([reply, kept = std::move(kept)] { reply(kept); });
    });
  });

  dispatcher.add(commands::kUnsentAdd, [this](const Json& args, Reply reply) {
    auto items = required_arg(args, "items", Json::value_t::array);
    if (!items) return reply(items.error());
    on_worker(std::move(reply),
              [this, items = std::move(items).value()](files::UnsentList& list) -> Result<Json> {
                std::vector<files::UnsentItem> kept;
                Json not_kept = Json::array();
                for (const auto& item : items) {
                  // An item without a string key is passed over and not reported, since there is
                  // no key to report it by.
                  if (!item.is_object() || !item.contains("key") || !item["key"].is_string())
                    continue;
                  const std::string key = item["key"].get<std::string>();
                  const auto reference = item.find("file");
                  const auto patient = item.find("patient");
                  const auto queued = item.find("queuedAt");
                  // A file the host was not handed (or cannot tell from another) cannot be found
                  // again after a restart; the page is told which.
                  auto file = reference != item.end() ? files_.resolve(*reference)
                                                      : Result<std::optional<platform::ChosenFile>>(
                                                            std::optional<platform::ChosenFile>());
                  // The order matters: `file` and `queued` are looked into only once they are
                  // known to hold something. A `queuedAt` of 1.5 or "1" is no integer, so its item
                  // goes to `notKept`, while the others are still added.
                  if (!file || !file->has_value() || patient == item.end() ||
                      queued == item.end() || !queued->is_number_integer()) {
                    not_kept.push_back(key);
                    continue;
                  }
                  kept.push_back({key, std::move(**file), *patient, queued->get<std::int64_t>()});
                }
                // The items are added in one go; if that fails, the error is the whole answer and
                // the page gets no `notKept`.
                TRY(list.add(std::move(kept)));
                return Result<Json>(Json{{"notKept", std::move(not_kept)}});
              });
  });

  dispatcher.add(commands::kUnsentRemove, [this](const Json& args, Reply reply) {
    auto keys = keys_of(args);
    if (!keys) return reply(keys.error());
    on_worker(std::move(reply),
              [keys = std::move(keys).value()](files::UnsentList& list) -> Result<Json> {
                TRY(list.remove(keys));
                return Result<Json>(Json(nullptr));
              });
  });

  dispatcher.add(commands::kUnsentClear, [this](const Json&, Reply reply) {
    on_worker(std::move(reply), [](files::UnsentList& list) -> Result<Json> {
      // The list is emptied but stays open, so later adds need no new open.
      TRY(list.clear());
      return Result<Json>(Json(nullptr));
    });
  });

  // Each kept item asked for, in the list's order: the file listed again under a new id, or
  // what became of it ("changed", "gone"). An item not kept is left out.
  dispatcher.add(commands::kUnsentHandBack, [this](const Json& args, Reply reply) {
    auto keys = keys_of(args);
    if (!keys) return reply(keys.error());
    on_worker(std::move(reply),
              [this, keys = std::move(keys).value()](files::UnsentList& list) -> Result<Json> {
                // As a set, a key asked for twice still gives its item only one entry.
                const std::set<std::string> wanted(keys.begin(), keys.end());
                Json out = Json::array();
                for (const auto& item : list.items()) {
                  if (!wanted.contains(item.key)) continue;
                  // `kept` matters only when no file comes back: kGone is told as "gone", any
                  // other value as "changed".
                  auto [kept, file] = files_.hand_back(item.file);
                  Json entry = {{"key", item.key},
                                {"patient", item.patient},
                                {"name", item.file.path.filename().string()},
                                {"queuedAt", item.queued_ms}};
                  if (file) {
                    // Looking up the type can read the disk, which is why it is done here on the
                    // worker. Null means the platform gave no type.
                    auto type = files::platform_media_type(item.file);
                    entry["file"] = {{"id", file->id},
                                     {"name", file->name},
                                     {"size", file->size},
                                     {"lastModified", file->modified_ms},
                                     {"type", type ? Json(std::move(*type)) : Json(nullptr)}};
                  } else {
                    entry["problem"] = kept == files::HandedFiles::Kept::kGone ? "gone" : "changed";
                  }
                  out.push_back(std::move(entry));
                }
                return Result<Json>(std::move(out));
              });
  });
}

}  // namespace vantrell
