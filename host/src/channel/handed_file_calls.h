#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "channel/body_stream.h"
#include "files/handed_files.h"
#include "lib/call_dispatch.h"

namespace vantrell {

class CallResponder;

// The interface's side of the files the user handed over: `handed_files` lists the files of the
// latest drop on the window (as JSON, each with the platform's media type), `handed_file_type`
// gives the platform's media type of a file picked in the dialog, `handed_file_read` streams one
// of them to the page at its own pace. The disk is touched only on the files worker; answers come
// back to the window's thread.
class HandedFileCalls {
 public:
  using RunOnWorker = std::function<void(std::function<void()>)>;

  HandedFileCalls(files::HandedFiles& files, RunOnWorker run_on_worker, Poster post)
      : files_(files), run_on_worker_(std::move(run_on_worker)), post_(std::move(post)) {}

  void register_calls(CallDispatcher& dispatcher);
  // Window's thread. Answers with the file's bytes as a stream, or with the reason it cannot.
  void read(std::uint64_t id, std::shared_ptr<CallResponder> responder);

 private:
  struct Reading;
  void pump(const std::shared_ptr<Reading>& reading);

  files::HandedFiles& files_;
  RunOnWorker run_on_worker_;
  Poster post_;
  // Tells a stream that outlives this object that there is no one left to read for it.
  std::shared_ptr<HandedFileCalls*> alive_ = std::make_shared<HandedFileCalls*>(this);
};

}  // namespace vantrell
