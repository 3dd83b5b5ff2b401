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

#include "signal_actions.h"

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

SavedSignalActions saved_actions;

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

// Runs `step` with the removal signals blocked in this thread.
template <typename Step>
auto with_signals_blocked(Step step) {
  const sigset_t set = signal_set(ending_signals, ending_signal_count);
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
  install_signal_handlers(saved_actions, ending_signals, ending_signal_count, remove_temporaries_and_die, SA_RESETHAND);
  return true;
}

void end_temporary_files() {
  restore_signal_actions(saved_actions);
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
