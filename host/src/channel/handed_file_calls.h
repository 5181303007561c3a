#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "channel/body_stream.h"
#include "files/handed_files.h"
#include "lib/call_dispatch.h"

namespace vantrell {

class CallResponder;

// The interface's side of the files the user handed over: `handed_files` lists the files of the
// latest drop on the window (as JSON, each with the platform's media type), `handed_file_type`
// gives the platform's media type of a file handed over, `handed_file_read` streams one of them
// to the page at its own pace. The disk is touched only on two workers: one looks files up
// (drops listed, picks recorded, types found), the other reads them to the page, so that a file
// slow to look at never holds the reading of another. Answers come back to the window's thread.
class HandedFileCalls {
 public:
  using RunOnWorker = std::function<void(std::function<void()>)>;

  HandedFileCalls(files::HandedFiles& files, RunOnWorker look_up_on, RunOnWorker read_on,
                  Poster post)
      : files_(files),
        look_up_on_(std::move(look_up_on)),
        read_on_(std::move(read_on)),
        post_(std::move(post)) {}

  void register_calls(CallDispatcher& dispatcher);
  // Window's thread. Answers with the file's bytes as a stream, or with the reason it cannot.
  void read(std::uint64_t id, std::shared_ptr<CallResponder> responder);
  // The user chose these files in the open-file dialog; they are recorded away from the window,
  // before any type asked for after this.
  void picked(std::vector<std::filesystem::path> paths);

 private:
  struct Reading;
  void pump(const std::shared_ptr<Reading>& reading);

  files::HandedFiles& files_;
  RunOnWorker look_up_on_;
  RunOnWorker read_on_;
  Poster post_;
  // Tells a stream that outlives this object that there is no one left to read for it.
  std::shared_ptr<HandedFileCalls*> alive_ = std::make_shared<HandedFileCalls*>(this);
};

}  // namespace vantrell
