// SPDX-License-Identifier: MIT
// The engine's one way in: one input stream converted onto one output stream.
#pragma once

#include <cstdio>
#include <memory>

#include "outcome.h"
#include "settings.h"

// Converts everything `input` holds from settings.from_code to
// settings.to_code through the transliteration, and appends the bytes to
// `output`, up to the end of the input or the first failure; what was
// converted before a failure has been handed to `output`. `buffers` must be
// equipped for settings.block_size (otherwise they are, and FailureKind::buffers
// tells when they cannot be). Opens no file, prints nothing, and neither
// flushes nor closes either stream.
//
// A large input is converted by up to settings.threads workers at once (see
// settings.h). For ICU's rule-based transliterations (rules, or ids such as
// Any-Latin) the workers are processes forked from the calling one, which
// end before transcode returns. Forking is safe only while no other thread
// of the process runs (the child would inherit locks held for ever), so
// the caller must start none during the call; when another thread is
// running when the workers would start (or that cannot be told), such a
// transliteration is converted on the calling thread alone.
// Signals stay blocked in the workers, so the caller's handlers run only in
// the caller.
Outcome transcode(const EngineSettings& settings, EngineBuffers& buffers, FILE* input, FILE* output);

// What transcode opens for each stream (the transliterator or the normaliser
// that does its work, the decoder and the encoder with their error actions),
// opened once for many streams of the same settings. A thread of its own
// for each set.
struct ConversionTools;
struct ConversionToolsDeleter {
  void operator()(ConversionTools* tools) const;
};
using ReusableTools = std::unique_ptr<ConversionTools, ConversionToolsDeleter>;

// The tools of `settings`, or null with `failure` saying what could not be
// had (the failure transcode would give for every stream).
ReusableTools open_reusable_tools(const EngineSettings& settings, Failure& failure);

// transcode with `tools` opened for `settings`: they are reset first, so
// that the stream is converted exactly as transcode would convert it.
Outcome transcode_with(const EngineSettings& settings, EngineBuffers& buffers, ConversionTools& tools, FILE* input,
                       FILE* output);
