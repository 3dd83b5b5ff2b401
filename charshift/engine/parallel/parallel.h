// SPDX-License-Identifier: MIT
// One large input converted by several workers: cut into chunks at block
// ends where the conversion is likely to go on from no state but a held-back
// paragraph, each chunk converted by a worker with converters of its own,
// and the results put on the output in input order only where the state
// checks out, so that bytes, failures and their positions are exactly those
// of one thread converting the whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "outcome.h"
#include "settings.h"
#include "stream/block.h"

// Whether the conversion may be cut into chunks at all: more than one worker
// asked for, and both encodings of a kind whose converters carry nothing
// from one character to the next but the bytes of an unfinished one.
bool chunks_possible(const EngineSettings& settings, const Conversion& c);

// The input bytes of a chunk before a cut may end it: settings.chunk_size
// in whole blocks.
size_t least_chunk_size(const EngineSettings& settings);

// Converts the rest of `input` as `c` would, block after block, with the
// chunks after the first converted by up to settings.threads workers (as
// parallel/start_policy.h allows). `c` must be
// at a clean cut and at a block boundary of the stream.
Outcome convert_in_chunks(const EngineSettings& settings, Conversion& c, FILE* input);
