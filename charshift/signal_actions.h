// SPDX-License-Identifier: MIT
// Handlers that clean up before a signal ends the process, installed over
// the actions the signals had and put back afterwards.
#pragma once

#include <csignal>

// The signals whose default action ends the process without a chance to
// clean up, and that a user or the system sends to a running conversion.
// (SIGKILL cannot be caught.)
extern const int ending_signals[];
extern const int ending_signal_count;

// The actions a set of signals had before handlers of ours took them.
struct SavedSignalActions {
  static constexpr int capacity = 8;
  int signals[capacity] = {};
  int count = 0;
  struct sigaction before[capacity] = {};
  bool installed[capacity] = {};
};

// The set of the `count` signals `signals`.
sigset_t signal_set(const int* signals, int count);

// Makes `handler` the action of each of the `count` (at most
// SavedSignalActions::capacity) signals `signals`, with every one of them
// blocked while it runs and `flags` added, and keeps the actions they had
// in `saved`. A signal ignored by whoever started the process stays ignored.
void install_signal_handlers(SavedSignalActions& saved, const int* signals, int count, void (*handler)(int), int flags);

// Puts back every action `saved` kept.
void restore_signal_actions(SavedSignalActions& saved);

// Puts back the action `signal_number` had before; safe in a signal handler.
void restore_signal_action(const SavedSignalActions& saved, int signal_number);
