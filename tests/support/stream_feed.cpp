// SPDX-License-Identifier: MIT
#include "stream_feed.h"

// Packs its arguments into a SpawnRequest, leaves the whole run to spawn_and_wait, and moves or
// copies the fields of its result into a StreamResult.
StreamResult run_with_stream(const std::string& path, const std::vector<std::string>& args,
                             const std::vector<std::string>& env,
                             const std::function<bool(std::string& chunk)>& next_chunk, int seconds) {
  SpawnRequest request;
  request.path = path;
  request.args = args;
  request.env = env;
  request.next_chunk = next_chunk;
  request.keep_out = false;
  request.seconds = seconds;
  SpawnResult run = spawn_and_wait(request);
  StreamResult result;
  result.status = run.status;
  result.signal = run.signal;
  result.err = std::move(run.err);
  result.fed = run.fed;
  // With keep_out false, run.out holds only the tail, so the total comes from out_size.
  result.out = run.out_size;
  result.out_tail = std::move(run.out);
  result.peak_kib = run.peak_kib;
  return result;
}
