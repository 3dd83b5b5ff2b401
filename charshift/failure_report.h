// SPDX-License-Identifier: MIT
// The engine's failures told to the user: one keyed message each on standard
// error, with positions, the offending bytes or characters in lowercase
// hexadecimal, and the words for the status or the system's reason.
#pragma once

#include "outcome.h"
#include "settings.h"

// The message of one failure of a conversion run with `settings`.
void report_failure(const char* program_name, const EngineSettings& settings, const Failure& failure);

// Every failure of `outcome`, in order.
void report_outcome(const char* program_name, const EngineSettings& settings, const Outcome& outcome);

// cantWrite (or another key that quotes the system's reason) with the
// system's text for `error_number`.
void report_system_error(const char* program_name, const char* key, int error_number);
