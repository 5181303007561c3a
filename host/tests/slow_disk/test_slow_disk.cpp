#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "../bridge/bridge_test_support.h"
#include "../bridge/loopback_server.h"
#include "bridge/http_bridge.h"
#include "held_reads.h"

// Uploads from a disk that is slow to give a file's bytes, as a clinic's network share can be.
namespace vantrell::bridge {
namespace {

namespace fs = std::filesystem;
using test_support::Collector;
using test_support::Exchange;
using test_support::HeldReads;
using test_support::LoopbackServer;
using test_support::make_bridge;
using test_support::Outcome;
using test_support::pattern;
using test_support::TempDir;

platform::ChosenFile write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
  auto chosen = platform::take_as_chosen(path);
  if (!chosen) throw std::runtime_error(chosen.error().message);
  return chosen.value();
}

TEST(SlowDisk, AnUploadWaitingForItsFileHoldsNoOtherRequest) {
  // Made before the bridge, so that they outlive whatever it still has under way at the end.
  Collector uploading;
  Collector listing;
  LoopbackServer server([](Exchange& exchange) {
    exchange.respond(200, "OK", {}, exchange.request().target == "/patients" ? "listed" : "stored");
  });
  auto bridge = make_bridge();
  TempDir dir;
  const std::string bytes = pattern(3 << 20);
  const platform::ChosenFile chosen = write_file(dir / "scan.dcm", bytes);
  HeldReads held(chosen.path);

  Request request;
  request.method = "POST";
  request.url = server.url("/files");
  request.body_parts = {BytesPart{{'<'}}, chosen, BytesPart{{'>'}}};
  ASSERT_TRUE(bridge->send(std::move(request), uploading.handlers()));
  ASSERT_TRUE(held.wait_until_held());

  Request list;
  list.url = server.url("/patients");
  ASSERT_TRUE(bridge->send(std::move(list), listing.handlers()));
  Outcome listed = listing.finish();
  EXPECT_TRUE(listed.head) << "answered while the upload waits for the disk: "
                           << listed.head_error.value_or("no answer");
  EXPECT_EQ(listed.body, "listed");
  EXPECT_FALSE(uploading.finished()) << "the upload still waits for its file";

  // Once the disk answers, the upload goes on where it stopped and sends the file whole.
  held.let_go();
  Outcome uploaded = uploading.finish();
  ASSERT_TRUE(uploaded.head) << uploaded.head_error.value_or("");
  EXPECT_EQ(uploaded.body, "stored");
  EXPECT_TRUE(server.requests().back().body == "<" + bytes + ">");
}

}  // namespace
}  // namespace vantrell::bridge
