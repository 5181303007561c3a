#include "channel/handed_file_calls.h"

#include <atomic>

#include "channel/call_channel.h"
#include "files/content_type.h"
#include "lib/commands.h"

namespace vantrell {
namespace {

constexpr std::size_t kPiece = 256 * 1024;

// The platform's media type of a file handed over, or null: the page's table of extensions then
// decides. Reads the disk, so it runs on the look-up worker.
Json media_type_of(const std::optional<platform::ChosenFile>& file) {
  if (!file) return nullptr;
  auto type = files::platform_media_type(*file);
  return type ? Json(std::move(*type)) : Json(nullptr);
}

Json to_json(const files::HandedFiles& files, const std::vector<files::HandedFile>& listed) {
  Json out = Json::array();
  for (const auto& file : listed) {
    auto chosen = files.find(file.id);
    out.push_back({{"id", file.id},
                   {"name", file.name},
                   {"size", file.size},
                   {"lastModified", file.modified_ms},
                   {"type", media_type_of(chosen ? std::optional(std::move(chosen).value())
                                                 : std::nullopt)}});
  }
  return out;
}

}  // namespace

struct HandedFileCalls::Reading {
  std::optional<platform::OpenChosenFile> file;  // until the reading ends
  std::uint64_t offset = 0;
  std::shared_ptr<BodyStream> body;
  std::atomic<bool> stopped{false};
};

void HandedFileCalls::register_calls(CallDispatcher& dispatcher) {
  dispatcher.add_raw(commands::kHandedFileRead,
                     [this](RawCall call, std::shared_ptr<CallResponder> responder) {
                       read(call.rid, std::move(responder));
                     });
  dispatcher.add(commands::kHandedFiles, [this](const Json&, Reply reply) {
    look_up_on_([&files = files_, post = post_, reply = std::move(reply)]() mutable {
      auto listed = files.take_drop();
      Result<Json> answer =
          listed ? Result<Json>(to_json(files, *listed)) : Result<Json>(listed.error());
      post([reply = std::move(reply), answer = std::move(answer)] { reply(answer); });
    });
  });
  // The web view gives a picked file no type when its name has no extension it knows; the host,
  // which was told of the pick, looks at the file itself. Null for a file it was not handed.
  dispatcher.add(commands::kHandedFileType, [this](const Json& args, Reply reply) {
    look_up_on_([&files = files_, post = post_, args, reply = std::move(reply)]() mutable {
      auto file = files.resolve(args);
      Result<Json> answer = file ? Result<Json>(media_type_of(*file)) : Result<Json>(file.error());
      post([reply = std::move(reply), answer = std::move(answer)] { reply(answer); });
    });
  });
}

void HandedFileCalls::picked(std::vector<std::filesystem::path> paths) {
  look_up_on_([&files = files_, paths = std::move(paths)] { files.picked(paths); });
}

void HandedFileCalls::read(std::uint64_t id, std::shared_ptr<CallResponder> responder) {
  read_on_([this, id, responder = std::move(responder), weak = std::weak_ptr(alive_)] {
    auto opened = files_.open(id);
    if (!opened) {
      post_([responder, error = opened.error()] { responder->answer(error); });
      return;
    }
    auto reading = std::make_shared<Reading>();
    reading->file.emplace(std::move(opened).value());
    // The page's reads resume a paused stream; the next pieces are read on the worker again.
    reading->body =
        std::make_shared<BodyStream>(post_, [weak, weak_reading = std::weak_ptr(reading)] {
          auto alive = weak.lock();
          auto again = weak_reading.lock();
          if (!alive || !again) return;
          (*alive)->read_on_([calls = *alive, again] { calls->pump(again); });
        });
    post_([responder, reading] {
      responder->stream(reading->body, [reading](std::optional<Error> error) {
        if (error) reading->stopped = true;
      });
    });
    pump(reading);
  });
}

// Reads on until the stream asks for a pause, the page stops reading, or the file is over. The
// file must give exactly the bytes it had when it was listed, no fewer and no more.
void HandedFileCalls::pump(const std::shared_ptr<Reading>& reading) {
  std::vector<char> piece(kPiece);
  while (!reading->stopped && reading->file) {
    const platform::OpenChosenFile& file = *reading->file;
    const std::uint64_t size = file.chosen().size;
    if (reading->offset == size) {
      const bool same = file.ends_as_chosen();
      reading->body->finish(same ? std::nullopt : std::optional(fail(FailureKind::kFileChanged)));
      reading->file.reset();
      return;
    }
    const auto want =
        static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, size - reading->offset));
    if (auto read = file.read_exact(reading->offset, std::span(piece.data(), want)); !read) {
      reading->body->finish(read.error());
      reading->file.reset();
      return;
    }
    reading->offset += want;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(piece.data());
    if (!reading->body->push({bytes, want})) return;
  }
  reading->file.reset();
}

}  // namespace vantrell
