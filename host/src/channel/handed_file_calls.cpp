#include "channel/handed_file_calls.h"

#include <atomic>

#include "channel/call_channel.h"
#include "lib/commands.h"

namespace vantrell {
namespace {

constexpr std::size_t kPiece = 256 * 1024;

Json to_json(const std::vector<files::HandedFile>& listed) {
  Json out = Json::array();
  for (const auto& file : listed) {
    out.push_back({{"id", file.id},
                   {"name", file.name},
                   {"size", file.size},
                   {"lastModified", file.modified_ms}});
  }
  return out;
}

}  // namespace

struct HandedFileCalls::Reading {
  std::uint64_t id = 0;
  files::OpenedFile file;
  std::uint64_t remaining = 0;
  std::shared_ptr<BodyStream> body;
  std::atomic<bool> stopped{false};
};

void HandedFileCalls::register_calls(CallDispatcher& dispatcher) {
  dispatcher.add(commands::kHandedFiles, [this](const Json&, Reply reply) {
    run_on_worker_([&files = files_, post = post_, reply = std::move(reply)]() mutable {
      auto listed = files.take_drop();
      Result<Json> answer = listed ? Result<Json>(to_json(*listed)) : Result<Json>(listed.error());
      post([reply = std::move(reply), answer = std::move(answer)] { reply(answer); });
    });
  });
}

void HandedFileCalls::read(std::uint64_t id, std::shared_ptr<CallResponder> responder) {
  run_on_worker_([this, id, responder = std::move(responder), weak = std::weak_ptr(alive_)] {
    auto opened = files_.open(id);
    if (!opened) {
      post_([responder, error = opened.error()] { responder->answer(error); });
      return;
    }
    auto reading = std::make_shared<Reading>();
    reading->id = id;
    reading->remaining = opened->size;
    reading->file = std::move(opened).value();
    // The page's reads resume a paused stream; the next pieces are read on the worker again.
    reading->body =
        std::make_shared<BodyStream>(post_, [weak, weak_reading = std::weak_ptr(reading)] {
          auto alive = weak.lock();
          auto again = weak_reading.lock();
          if (!alive || !again) return;
          (*alive)->run_on_worker_([calls = *alive, again] { calls->pump(again); });
        });
    post_([responder, reading] {
      responder->stream(reading->body, [reading](std::optional<std::string> error) {
        if (error) reading->stopped = true;
      });
    });
    pump(reading);
  });
}

// Reads on until the stream asks for a pause, the page stops reading, or the file is over. The
// file must give exactly the bytes it had when it was listed, no fewer and no more.
void HandedFileCalls::pump(const std::shared_ptr<Reading>& reading) {
  std::vector<std::uint8_t> piece(kPiece);
  while (!reading->stopped) {
    if (reading->remaining == 0) {
      const bool longer = reading->file.stream->peek() != std::char_traits<char>::eof();
      const bool same = !longer && files_.unchanged(reading->id).ok();
      reading->body->finish(same ? std::nullopt : std::optional<std::string>(kFileChanged));
      reading->file.stream.reset();
      return;
    }
    const auto want =
        static_cast<std::streamsize>(std::min<std::uint64_t>(kPiece, reading->remaining));
    reading->file.stream->read(reinterpret_cast<char*>(piece.data()), want);
    const auto got = reading->file.stream->gcount();
    if (got <= 0) {
      reading->body->finish(std::string(kFileChanged));
      reading->file.stream.reset();
      return;
    }
    reading->remaining -= static_cast<std::uint64_t>(got);
    if (!reading->body->push({piece.data(), static_cast<std::size_t>(got)})) return;
  }
  reading->file.stream.reset();
}

}  // namespace vantrell
