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
Outcome transcode(const EngineSettings& settings, EngineBuffers& buffers, FILE* input, FILE* output);
