// SPDX-License-Identifier: MIT
#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "message_arguments.h"
#include "messages/catalog.h"
#include "signal_actions.h"

namespace {

// The temporary file a signal must remove. Written only while the signals
// below are blocked; the handler reads it and nothing else.
char removal_path[PATH_MAX + 32];
volatile sig_atomic_t removal_armed = 0;

SavedSignalActions saved_actions;

// SA_RESETHAND has put back the default action: once the handler returns, the
// raised signal ends the process as it would have without the handler.
void remove_temporary_and_die(int signal_number) {
  if (removal_armed != 0) unlink(removal_path);
  raise(signal_number);
}

void install_removal_handlers() {
  install_signal_handlers(saved_actions, ending_signals, ending_signal_count, remove_temporary_and_die, SA_RESETHAND);
}

void restore_removal_actions() {
  removal_armed = 0;
  restore_signal_actions(saved_actions);
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether the existing regular file `output` is also read by the run.
bool read_by_run(const struct stat& output, const std::vector<const char*>& inputs) {
  struct stat input;
  bool standard_input = inputs.empty();
  for (const char* name : inputs) {
    if (std::strcmp(name, "-") == 0) {
      standard_input = true;
    } else if (stat(name, &input) == 0 && same_file(input, output)) {
      return true;
    }
  }
  return standard_input && fstat(STDIN_FILENO, &input) == 0 && same_file(input, output);
}

void report_create_failure(const char* program_name, const char* name, int error) {
  icu::UnicodeString name_text = decoded_argument(name);
  icu::UnicodeString reason = decoded_argument(std::strerror(error));
  print_message(stderr, program_name, "cantCreateOutputF", {name_text, reason});
}

// Creates the temporary file beside `target` with the mode and owner of
// `original`, and arms its removal by signal. Returns the descriptor, or -1
// with errno set; nothing is left behind on failure.
int create_temporary(const std::string& target, const struct stat& original) {
  const std::string::size_type slash = target.rfind('/');
  const std::string directory = target.substr(0, slash + 1);
  static const char pattern[] = ".charshift-XXXXXX";
  if (directory.size() + sizeof pattern > sizeof removal_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(removal_path, directory.data(), directory.size());
  std::memcpy(removal_path + directory.size(), pattern, sizeof pattern);

  // A signal between the creation and the arming would leave the file.
  const sigset_t set = signal_set(ending_signals, ending_signal_count);
  sigset_t previous;
  sigprocmask(SIG_BLOCK, &set, &previous);
  install_removal_handlers();
  const int descriptor = mkostemp(removal_path, O_CLOEXEC);
  const int error = errno;
  if (descriptor >= 0) removal_armed = 1;
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  if (descriptor < 0) {
    restore_removal_actions();
    errno = error;
    return -1;
  }
  // The owner first: a change of owner may clear mode bits. Only root, or an
  // owner who is in the file's group, can keep them; the text matters more.
  if (fchown(descriptor, original.st_uid, original.st_gid) != 0) {
    // Left with the user's own owner and group.
  }
  if (fchmod(descriptor, original.st_mode & 0777) != 0) {
    const int chmod_error = errno;
    close(descriptor);
    unlink(removal_path);
    restore_removal_actions();
    errno = chmod_error;
    return -1;
  }
  return descriptor;
}

// Ends the temporary file's life by `step` (its removal, or its rename over
// the target) with the signals blocked, so that no handler can remove the
// name once it is gone, or another file that takes the name later.
template <typename Step>
void release_temporary(OutputFile& file, Step step) {
  const sigset_t set = signal_set(ending_signals, ending_signal_count);
  sigset_t previous;
  sigprocmask(SIG_BLOCK, &set, &previous);
  step(file.temporary.c_str());
  restore_removal_actions();
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  file.temporary.clear();
}

void discard_temporary(OutputFile& file) {
  release_temporary(file, [](const char* path) { unlink(path); });
}

bool open_in_place(const char* name, const struct stat& original, const char* program_name, OutputFile& file) {
  char* resolved = realpath(name, nullptr);
  if (resolved == nullptr) {
    report_create_failure(program_name, name, errno);
    return false;
  }
  file.target = resolved;
  std::free(resolved);
  const int descriptor = create_temporary(file.target, original);
  if (descriptor < 0) {
    report_create_failure(program_name, name, errno);
    return false;
  }
  file.temporary = removal_path;
  file.sync_descriptor = fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
  file.stream = file.sync_descriptor < 0 ? nullptr : fdopen(descriptor, "wb");
  if (file.stream == nullptr) {
    const int error = errno;
    close(descriptor);
    if (file.sync_descriptor >= 0) close(file.sync_descriptor);
    file.sync_descriptor = -1;
    discard_temporary(file);
    report_create_failure(program_name, name, error);
    return false;
  }
  return true;
}

}  // namespace

bool open_output_file(const char* name, const std::vector<const char*>& inputs, const char* program_name,
                      OutputFile& file) {
  file.name = name;
  struct stat output;
  if (stat(name, &output) == 0 && S_ISREG(output.st_mode) && read_by_run(output, inputs)) {
    return open_in_place(name, output, program_name, file);
  }
  file.stream = std::fopen(name, "wb");
  if (file.stream == nullptr) {
    report_create_failure(program_name, name, errno);
    return false;
  }
  return true;
}

bool finish_output_file(OutputFile& file, bool succeeded, const char* program_name) {
  if (file.temporary.empty()) return true;
  // Synced before the rename: otherwise a crash soon after it can leave the
  // name on a file whose text never reached the disk, the very loss that
  // writing beside the original is there to prevent.
  const bool synced = !succeeded || fsync(file.sync_descriptor) == 0;
  const int sync_error = errno;
  close(file.sync_descriptor);
  file.sync_descriptor = -1;
  if (!succeeded) {
    discard_temporary(file);
    return true;
  }
  if (!synced) {
    discard_temporary(file);
    icu::UnicodeString reason = decoded_argument(std::strerror(sync_error));
    print_message(stderr, program_name, "cantWrite", {reason});
    return false;
  }
  int rename_error = 0;
  release_temporary(file, [&](const char* path) {
    if (rename(path, file.target.c_str()) == 0) return;
    rename_error = errno;
    unlink(path);
  });
  if (rename_error != 0) {
    report_create_failure(program_name, file.name, rename_error);
    return false;
  }
  return true;
}
