// SPDX-License-Identifier: MIT
// The engine's one way in: one input stream converted onto one output stream.
#pragma once

#include <cstdio>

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
