// SPDX-License-Identifier: MIT
#include "temporary_files.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <new>
#include <random>

namespace {

// A slot's life: idle, then creating (the file may or may not exist yet:
// a handler waits until that is settled), then armed (the file exists and
// a handler removes it), then idle again once it is renamed or removed.
enum SlotState : int { idle, creating, armed };

struct Slot {
  std::atomic<int> state{idle};
  int folder = -1;
  char name[32] = {};
};

static_assert(std::atomic<int>::is_always_lock_free, "a signal handler reads the slots");

Slot* slots = nullptr;
size_t slot_count = 0;
std::atomic<bool> dying{false};

const int removal_signals[] = {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTERM, SIGXCPU, SIGXFSZ};
constexpr int signal_count = sizeof removal_signals / sizeof removal_signals[0];
struct sigaction saved_actions[signal_count];
bool handler_installed[signal_count];

// Removes every armed temporary file, then lets the signal end the process
// (SA_RESETHAND has put back its default action). No temporary file is
// created once `dying` is set (create_temporary_file looks at it after
// taking its slot), and one being created is waited for: its thread has
// these signals blocked while it creates, so it is never this one.
void remove_temporaries_and_die(int signal_number) {
  dying.store(true);
  for (size_t i = 0; i < slot_count; ++i) {
    while (slots[i].state.load() == creating) {
    }
    if (slots[i].state.load() == armed) unlinkat(slots[i].folder, slots[i].name, 0);
  }
  raise(signal_number);
}

sigset_t removal_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal_number : removal_signals) sigaddset(&set, signal_number);
  return set;
}

// Runs `step` with the removal signals blocked in this thread.
template <typename Step>
auto with_signals_blocked(Step step) {
  const sigset_t set = removal_signal_set();
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &set, &previous);
  const auto result = step();
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return result;
}

// ".charshift-" and ten random letters and digits.
void random_name(char* name, size_t size) {
  static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local std::minstd_rand generator{std::random_device{}()};
  std::snprintf(name, size, ".charshift-");
  const size_t start = std::strlen(name);
  for (size_t i = start; i < start + 10 && i + 1 < size; ++i) {
    name[i] = letters[generator() % (sizeof letters - 1)];
    name[i + 1] = '\0';
  }
}

}  // namespace

bool prepare_temporary_files(size_t count) {
  slots = new (std::nothrow) Slot[count];
  if (slots == nullptr) return false;
  slot_count = count;
  struct sigaction action {};
  action.sa_handler = remove_temporaries_and_die;
  action.sa_flags = SA_RESETHAND;
  action.sa_mask = removal_signal_set();
  for (int i = 0; i < signal_count; ++i) {
    handler_installed[i] = false;
    if (sigaction(removal_signals[i], nullptr, &saved_actions[i]) != 0) continue;
    if (saved_actions[i].sa_handler == SIG_IGN) continue;
    handler_installed[i] = sigaction(removal_signals[i], &action, nullptr) == 0;
  }
  return true;
}

void end_temporary_files() {
  for (int i = 0; i < signal_count; ++i) {
    if (handler_installed[i]) sigaction(removal_signals[i], &saved_actions[i], nullptr);
    handler_installed[i] = false;
  }
  slot_count = 0;
  delete[] slots;
  slots = nullptr;
}

int create_temporary_file(size_t slot, int folder, mode_t mode, std::string& name) {
  Slot& s = slots[slot];
  return with_signals_blocked([&] {
    for (int attempt = 0; attempt < 100; ++attempt) {
      random_name(s.name, sizeof s.name);
      s.folder = folder;
      s.state.store(creating);
      if (dying.load()) {
        s.state.store(idle);
        errno = EINTR;
        return -1;
      }
      const int descriptor = openat(folder, s.name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
      const int error = errno;
      s.state.store(descriptor >= 0 ? armed : idle);
      if (descriptor >= 0) {
        name = s.name;
        return descriptor;
      }
      if (error != EEXIST) {
        errno = error;
        return -1;
      }
    }
    errno = EEXIST;
    return -1;
  });
}

bool finish_temporary_file(size_t slot, bool keep, const char* target) {
  Slot& s = slots[slot];
  return with_signals_blocked([&] {
    int error = 0;
    if (keep && renameat(s.folder, s.name, s.folder, target) != 0) error = errno;
    if (!keep || error != 0) unlinkat(s.folder, s.name, 0);
    s.state.store(idle);
    errno = error;
    return error == 0;
  });
}
