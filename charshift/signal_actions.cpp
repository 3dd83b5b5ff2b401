// SPDX-License-Identifier: MIT
#include "signal_actions.h"

// Puts one handler over a group of signals and later gives back their earlier actions. Installing
// fills a SavedSignalActions, whose installed flags tell both restore functions which entries to
// touch.
const int ending_signals[] = {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTERM, SIGXCPU, SIGXFSZ};
const int ending_signal_count = sizeof ending_signals / sizeof ending_signals[0];

sigset_t signal_set(const int* signals, int count) {
  sigset_t set;
  sigemptyset(&set);
  for (int i = 0; i < count; ++i) sigaddset(&set, signals[i]);
  return set;
}

void install_signal_handlers(SavedSignalActions& saved, const int* signals, int count, void (*handler)(int),
                             int flags) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = flags;
  action.sa_mask = signal_set(signals, count);
  // Keeps the loop inside the fixed arrays: with a count of 10, only the first 8 signals are
  // handled.
  saved.count = count < SavedSignalActions::capacity ? count : SavedSignalActions::capacity;
  for (int i = 0; i < saved.count; ++i) {
    saved.signals[i] = signals[i];
    saved.installed[i] = false;
    // A null new action only queries, so an ignored signal is skipped before the handler could
    // replace it.
    if (sigaction(signals[i], nullptr, &saved.before[i]) != 0) continue;
    if (saved.before[i].sa_handler == SIG_IGN) continue;
    saved.installed[i] = sigaction(signals[i], &action, nullptr) == 0;
  }
}

void restore_signal_actions(SavedSignalActions& saved) {
  for (int i = 0; i < saved.count; ++i) {
    if (saved.installed[i]) sigaction(saved.signals[i], &saved.before[i], nullptr);
    // Makes a repeated call change nothing.
    saved.installed[i] = false;
  }
}

void restore_signal_action(const SavedSignalActions& saved, int signal_number) {
  for (int i = 0; i < saved.count; ++i) {
    // The flag stays set, so restore_signal_actions will set this same action again.
    if (saved.signals[i] == signal_number && saved.installed[i]) sigaction(signal_number, &saved.before[i], nullptr);
  }
}
