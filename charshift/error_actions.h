// SPDX-License-Identifier: MIT
// The named error actions: pairs of ICU converter error callbacks.
#pragma once

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

struct ErrorAction {
  const char* name;
  UConverterFromUCallback from_unicode_callback;
  const void* from_unicode_context;
  UConverterToUCallback to_unicode_callback;
  const void* to_unicode_context;
};

constexpr int error_action_count = 11;

// The fixed table, in the order the help screen lists it.
extern const ErrorAction error_actions[error_action_count];

// The row whose name equals `name` with ASCII letters compared without case,
// or null when there is none.
const ErrorAction* find_error_action(const char* name);
