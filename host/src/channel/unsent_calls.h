#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "channel/body_stream.h"
#include "files/handed_files.h"
#include "files/unsent_list.h"
#include "lib/call_dispatch.h"
#include "lib/serial_worker.h"

namespace vantrell {

// The interface's side of the uploads not sent yet (files/unsent_list.h). The page binds the list
// to the account signed in (`unsent_open`, which answers with what an earlier run left), tells of
// each item queued (`unsent_add`, with the file as the page knows it, which the host finds among
// the files handed over) and of each that went or was taken out (`unsent_remove`), empties it
// (`unsent_clear`), and asks for the files an earlier run left as files of a new drop
// (`unsent_hand_back`). The page never learns a path. Each account's list is a file of its own,
// named by a digest of the account, so no account sees another's. Every call runs on one worker,
// in the order the page made them.
class UnsentCalls {
 public:
  UnsentCalls(std::filesystem::path folder, files::HandedFiles& files,
              std::unique_ptr<SerialWorker> worker, Poster post)
      : folder_(std::move(folder)),
        files_(files),
        worker_(std::move(worker)),
        post_(std::move(post)) {}
  // Waits for the calls under way: the list is on disk when this returns.
  ~UnsentCalls() { worker_.reset(); }

  void register_calls(CallDispatcher& dispatcher);

  // The file that keeps the list of `account`.
  static std::filesystem::path file_of(const std::filesystem::path& folder,
                                       std::string_view account);

 private:
  // Runs `work` on the worker with the bound list and answers with its result.
  void on_worker(Reply reply, std::function<Result<Json>(files::UnsentList&)> work);

  const std::filesystem::path folder_;
  files::HandedFiles& files_;
  std::optional<files::UnsentList> list_;  // the worker's own
  std::unique_ptr<SerialWorker> worker_;
  Poster post_;
};

}  // namespace vantrell
