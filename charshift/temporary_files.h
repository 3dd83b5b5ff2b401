// SPDX-License-Identifier: MIT
// Temporary files written by several threads at once, each renamed over
// its target when complete, and removed by a signal that ends the process
// before that.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

// Makes room for `count` temporary files at a time (slots 0 to count - 1,
// one thread each) and installs the handlers of the hang-up, interrupt,
// quit, broken pipe, termination and limit signals that remove them (a
// signal the caller ignores stays ignored). Call once, before any thread
// uses a slot. Returns false when the memory cannot be had.
bool prepare_temporary_files(size_t count);

// Puts the signal actions back as they were. Call once no slot is in use.
void end_temporary_files();

// Creates a new file of a name no file has in the folder `folder` (an open
// descriptor), beginning with ".charshift-", with `mode` (less the umask),
// through slot `slot`, and arms its removal by signal. Returns its
// descriptor and sets `name`, or returns -1 with errno set; nothing is left
// behind then. A process being ended by a signal creates none (EINTR).
int create_temporary_file(size_t slot, int folder, mode_t mode, std::string& name);

// Ends the life of the temporary file of `slot`: renamed to `target` in its
// folder when `keep` is set, otherwise removed. Returns false with errno set
// when the rename fails; the temporary file is removed then.
bool finish_temporary_file(size_t slot, bool keep, const char* target);
