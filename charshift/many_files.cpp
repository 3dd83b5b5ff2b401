// SPDX-License-Identifier: MIT
#include "many_files.h"

#include <fcntl.h>
#include <pthread.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "conversion_run.h"
#include "encoding_detection.h"
#include "engine.h"
#include "failure_report.h"
#include "message_arguments.h"
#include "messages/catalog.h"
#include "progress.h"
#include "quoted_name.h"
#include "tapped_input.h"
#include "temporary_files.h"

namespace {

// Why a file was not even read.
enum class Refusal {
  none,
  empty_name,      // emptyFileName
  standard_input,  // "-" in a list: standardInputOperand
  outside,         // absolute, or climbing out of the output folder: outsideOutputDir
  not_regular,     // in place, a file that is not a regular one: notRegularFile
  link,            // a symbolic link in the output folder's part of the path: linkInOutputDir
};

// One file of the run, and what became of it.
struct FileTask {
  const std::string* name = nullptr;
  int64_t size = 0;  // bytes, when a regular file

  Refusal refusal = Refusal::none;
  std::string shown_path;   // link: the link; create_error: the output
  int open_error = 0;       // cantOpenInputF
  int read_error = 0;       // cantRead (of the head taken for detection)
  bool undetected = false;  // cantDetectCodeset
  Detection detection;      // -f auto
  Outcome outcome;
  int create_error = 0;  // cantCreateOutputF
  int write_error = 0;   // cantWrite

  bool failed() const {
    return refusal != Refusal::none || open_error != 0 || read_error != 0 || undetected || !outcome.succeeded() ||
           create_error != 0 || write_error != 0;
  }
};

struct Run {
  Run(const RunOptions& run_options, const EngineSettings& engine_settings)
      : options(run_options), settings(engine_settings) {}

  const RunOptions& options;
  EngineSettings settings;
  bool detects = false;
  int output_folder = -1;  // --output-dir, open
  std::vector<FileTask> tasks;

  std::atomic<size_t> next{0};
  std::mutex mutex;
  std::condition_variable finished_one;
  std::vector<char> finished;  // by task, under the mutex
};

// Bytes of a file from which its conversion may use the engine's workers:
// below, the start alone would be converted before they would begin.
constexpr int64_t large_file_bytes = int64_t{1} << 21;

constexpr size_t stream_buffer_bytes = size_t{64} << 10;

// A descriptor that closes itself.
struct Descriptor {
  int fd = -1;
  Descriptor() = default;
  explicit Descriptor(int descriptor) : fd(descriptor) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd >= 0) close(fd);
  }
};

// Whether `name` is relative and no part of it is "..".
bool stays_inside(const std::string& name) {
  if (name.empty() || name[0] == '/') return false;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    if (name.compare(start, end - start, "..") == 0 && end - start == 2) return false;
    start = end + 1;
  }
  return true;
}

// Opens the folder of `name` under the output folder, each part of its path
// without following a symbolic link and created when missing. Returns the
// descriptor, or -1 with the task's failure set.
int output_folder_of(const Run& run, const std::string& name, FileTask& task) {
  const std::string base = run.options.output_dir;
  int folder = fcntl(run.output_folder, F_DUPFD_CLOEXEC, 0);
  if (folder < 0) {
    task.create_error = errno;
    task.shown_path = base;
    return -1;
  }
  std::string path = base;
  size_t start = 0;
  for (size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', start)) {
    const std::string part = name.substr(start, slash - start);
    start = slash + 1;
    if (part.empty() || part == ".") continue;
    path += "/" + part;
    int next = openat(folder, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0 && errno == ENOENT) {
      if (mkdirat(folder, part.c_str(), 0777) != 0 && errno != EEXIST) {
        task.create_error = errno;
        task.shown_path = path;
        close(folder);
        return -1;
      }
      next = openat(folder, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (next < 0) {
      const int error = errno;
      struct stat status;
      if (fstatat(folder, part.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode)) {
        task.refusal = Refusal::link;
      } else {
        task.create_error = error;
      }
      task.shown_path = path;
      close(folder);
      return -1;
    }
    close(folder);
    folder = next;
  }
  return folder;
}

// The per-thread means of converting files, made once.
struct Worker {
  size_t slot = 0;
  EngineBuffers buffers;
  ReusableTools tools;  // null with -f auto: each file's decoder differs
  std::unique_ptr<char[]> input_buffer{new char[stream_buffer_bytes]};
  std::unique_ptr<char[]> output_buffer{new char[stream_buffer_bytes]};
};

// Converts `input` (open on `fd`) into `output` for the task.
void convert_stream_of(const Run& run, Worker& worker, FileTask& task, int fd, FILE* output) {
  EngineSettings settings = run.settings;
  if (task.size < large_file_bytes) settings.threads = 1;
  if (run.detects) {
    TappedInput tapped;
    tapped.fd = fd;
    bool whole = false;
    if (!take_head(tapped, detection_head_size, whole)) {
      task.read_error = errno;
      return;
    }
    task.detection = detect_encoding(tapped.head.data(), tapped.head.size(), whole);
    if (!task.detection.confident()) {
      task.undetected = true;
      return;
    }
    settings.from_code = task.detection.answer.name.c_str();
    FILE* stream = open_tapped_input(tapped);
    if (stream == nullptr) {
      task.read_error = errno;
      return;
    }
    task.outcome = transcode(settings, worker.buffers, stream, output);
    std::fclose(stream);
    return;
  }
  FILE* stream = fdopen(dup(fd), "rb");
  if (stream == nullptr) {
    task.read_error = errno;
    return;
  }
  setvbuf(stream, worker.input_buffer.get(), _IOFBF, stream_buffer_bytes);
  task.outcome = transcode_with(settings, worker.buffers, *worker.tools, stream, output);
  std::fclose(stream);
}

// Everything of one file: checks, input, temporary output, conversion, and
// the rename.
void convert_file(const Run& run, Worker& worker, FileTask& task) {
  const std::string& name = *task.name;
  const bool in_place = run.options.in_place;
  if (name.empty()) {
    task.refusal = Refusal::empty_name;
    return;
  }
  if (name == "-") {
    task.refusal = Refusal::standard_input;
    return;
  }
  if (!in_place && !stays_inside(name)) {
    task.refusal = Refusal::outside;
    return;
  }
  const Descriptor input(open(name.c_str(), O_RDONLY | O_CLOEXEC));
  if (input.fd < 0) {
    task.open_error = errno;
    return;
  }
  struct stat original;
  if (fstat(input.fd, &original) != 0) {
    task.open_error = errno;
    return;
  }
  if (S_ISDIR(original.st_mode)) {
    task.open_error = EISDIR;
    return;
  }
  if (in_place && !S_ISREG(original.st_mode)) {
    task.refusal = Refusal::not_regular;
    return;
  }
  task.size = S_ISREG(original.st_mode) ? static_cast<int64_t>(original.st_size) : 0;

  // The folder the output goes to, and its name there.
  std::string target;
  Descriptor folder;
  if (in_place) {
    // A symbolic link keeps pointing at the file, which gets the new text.
    std::unique_ptr<char, decltype(&std::free)> resolved(realpath(name.c_str(), nullptr), &std::free);
    if (!resolved) {
      task.create_error = errno;
      task.shown_path = name;
      return;
    }
    const std::string path = resolved.get();
    const size_t slash = path.rfind('/');
    target = path.substr(slash + 1);
    folder.fd = open(slash == 0 ? "/" : path.substr(0, slash).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder.fd < 0) {
      task.create_error = errno;
      task.shown_path = name;
      return;
    }
  } else {
    folder.fd = output_folder_of(run, name, task);
    if (folder.fd < 0) return;
    const size_t slash = name.rfind('/');
    target = slash == std::string::npos ? name : name.substr(slash + 1);
    task.shown_path = std::string(run.options.output_dir) + "/" + name;
    struct stat existing;
    if (target.empty() || target == ".") {
      task.open_error = EISDIR;
      return;
    }
    if (fstatat(folder.fd, target.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(existing.st_mode)) {
      task.refusal = Refusal::link;
      return;
    }
  }

  std::string temporary;
  const int descriptor =
      create_temporary_file(worker.slot, folder.fd, in_place ? (original.st_mode & 0777) : 0666, temporary);
  if (descriptor < 0) {
    task.create_error = errno;
    if (task.shown_path.empty()) task.shown_path = name;
    return;
  }
  if (in_place) {
    // The owner first: a change of owner may clear mode bits. Only root, or
    // an owner who is in the file's group, can keep them; the text matters
    // more.
    if (fchown(descriptor, original.st_uid, original.st_gid) != 0) {
      // Left with the user's own owner and group.
    }
    if (fchmod(descriptor, original.st_mode & 07777) != 0 && fchmod(descriptor, original.st_mode & 0777) != 0) {
      task.create_error = errno;
      task.shown_path = name;
      close(descriptor);
      finish_temporary_file(worker.slot, false, nullptr);
      return;
    }
  }
  const Descriptor sync_copy(fcntl(descriptor, F_DUPFD_CLOEXEC, 0));
  FILE* output = sync_copy.fd < 0 ? nullptr : fdopen(descriptor, "wb");
  if (output == nullptr) {
    task.create_error = errno;
    if (task.shown_path.empty()) task.shown_path = name;
    close(descriptor);
    finish_temporary_file(worker.slot, false, nullptr);
    return;
  }
  setvbuf(output, worker.output_buffer.get(), _IOFBF, stream_buffer_bytes);
  convert_stream_of(run, worker, task, input.fd, output);

  const bool converted = !task.failed();
  // A loss the engine has told (a failed write) is not told twice.
  if (std::fflush(output) != 0 && converted) task.write_error = errno;
  if (std::fclose(output) != 0 && converted && task.write_error == 0) task.write_error = errno;
  // Synced before the rename: otherwise a crash soon after could leave the
  // name on a file whose text never reached the disk.
  if (!task.failed() && fsync(sync_copy.fd) != 0) task.write_error = errno;
  if (!finish_temporary_file(worker.slot, !task.failed(), target.c_str())) {
    task.create_error = errno;
    if (task.shown_path.empty()) task.shown_path = name;
  }
}

void work(Run& run, Worker& worker) {
  for (;;) {
    const size_t index = run.next.fetch_add(1);
    if (index >= run.tasks.size()) return;
    convert_file(run, worker, run.tasks[index]);
    {
      const std::lock_guard<std::mutex> lock(run.mutex);
      run.finished[index] = 1;
    }
    run.finished_one.notify_all();
  }
}

// The messages of a finished task, on standard error.
void report_task(const Run& run, const FileTask& task) {
  const char* program = run.options.program_name;
  const std::string& name = *task.name;
  if (run.options.verbose) {
    std::fprintf(stderr, "%s:\n", quoted_name(name).c_str());
    if (run.detects && task.detection.confident()) {
      const icu::UnicodeString encoding = widened_argument(task.detection.answer.name.c_str());
      const icu::UnicodeString confidence = widened_argument(std::to_string(task.detection.answer.confidence).c_str());
      print_message(stderr, program, "detectedCodeset", {decoded_argument(name.c_str()), encoding, confidence});
    }
  }
  if (!task.failed()) return;
  print_message(stderr, program, "fileNotConverted", {decoded_argument(quoted_name(name).c_str())});
  switch (task.refusal) {
    case Refusal::none:
      break;
    case Refusal::empty_name:
      print_message(stderr, program, "emptyFileName");
      return;
    case Refusal::standard_input:
      print_message(stderr, program, "standardInputOperand");
      return;
    case Refusal::outside:
      print_message(stderr, program, "outsideOutputDir");
      return;
    case Refusal::not_regular:
      print_message(stderr, program, "notRegularFile");
      return;
    case Refusal::link:
      print_message(stderr, program, "linkInOutputDir", {decoded_argument(quoted_name(task.shown_path).c_str())});
      return;
  }
  if (task.open_error != 0) {
    const icu::UnicodeString reason = decoded_argument(std::strerror(task.open_error));
    print_message(stderr, program, "cantOpenInputF", {decoded_argument(name.c_str()), reason});
    return;
  }
  if (task.read_error != 0) report_system_error(program, "cantRead", task.read_error);
  if (task.undetected) {
    std::string list;
    for (const EncodingCandidate& candidate : task.detection.candidates) {
      if (!list.empty()) list += ", ";
      list += candidate.name + " (" + std::to_string(candidate.confidence) + "%)";
    }
    print_message(stderr, program, "cantDetectCodeset",
                  {decoded_argument(name.c_str()), widened_argument(list.empty() ? "-" : list.c_str())});
  }
  EngineSettings settings = run.settings;
  if (run.detects) settings.from_code = task.detection.answer.name.c_str();
  report_outcome(program, settings, task.outcome);
  if (task.write_error != 0) report_system_error(program, "cantWrite", task.write_error);
  if (task.create_error != 0) {
    const icu::UnicodeString reason = decoded_argument(std::strerror(task.create_error));
    print_message(stderr, program, "cantCreateOutputF", {decoded_argument(task.shown_path.c_str()), reason});
  }
}

// Opens the output folder, made when missing.
int open_output_folder(const char* path) {
  int folder = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0 && errno == ENOENT && mkdir(path, 0777) == 0) folder = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return folder;
}

}  // namespace

bool read_name_list(const char* list, std::vector<std::string>& names) {
  const bool standard_input = std::strcmp(list, "-") == 0;
  FILE* stream = standard_input ? stdin : std::fopen(list, "rb");
  if (stream == nullptr) return false;
  std::string name;
  int c;
  bool pending = false;
  while ((c = std::getc(stream)) != EOF) {
    if (c == '\0') {
      names.push_back(name);
      name.clear();
      pending = false;
    } else {
      name += static_cast<char>(c);
      pending = true;
    }
  }
  const bool read = std::ferror(stream) == 0;
  const int error = errno;
  if (!standard_input) std::fclose(stream);
  if (pending) names.push_back(name);
  errno = error;
  return read;
}

int convert_files_apart(const RunOptions& options, const std::vector<std::string>& names) {
  Run run(options, engine_settings(options));
  run.detects = strcasecmp(options.from_code, "auto") == 0;
  const char* program = options.program_name;

  // What every file needs is had before any file is touched.
  Worker main_worker;
  if (!equip_buffers(main_worker.buffers, options.block_size)) {
    print_message(stderr, program, "badBlockSize", {decoded_argument(options.block_size_text)});
    return 3;
  }
  if (!run.detects) {
    Failure failure{FailureKind::decoder};
    main_worker.tools = open_reusable_tools(run.settings, failure);
    if (!main_worker.tools) {
      Outcome outcome;
      outcome.failures.push_back(failure);
      report_outcome(program, run.settings, outcome);
      return 1;
    }
  }
  Descriptor output_folder;
  if (options.output_dir != nullptr) {
    output_folder.fd = open_output_folder(options.output_dir);
    if (output_folder.fd < 0) {
      const icu::UnicodeString reason = decoded_argument(std::strerror(errno));
      print_message(stderr, program, "cantCreateOutputF", {decoded_argument(options.output_dir), reason});
      return 1;
    }
    run.output_folder = output_folder.fd;
  }

  run.tasks.resize(names.size());
  run.finished.assign(names.size(), 0);
  int64_t total = 0;
  for (size_t i = 0; i < names.size(); ++i) {
    run.tasks[i].name = &names[i];
    struct stat status;
    if (stat(names[i].c_str(), &status) == 0 && S_ISREG(status.st_mode)) total += status.st_size;
  }

  // The workers: as many as the engine would use for one input, no more than
  // the files. The calling thread converts too when none can be started.
  const size_t wanted = std::min<size_t>(static_cast<size_t>(std::max(run.settings.threads, 1)), names.size());
  if (!prepare_temporary_files(wanted + 1)) {
    print_message(stderr, program, "cantWrite", {decoded_argument(std::strerror(ENOMEM))});
    return 1;
  }
  std::vector<std::unique_ptr<Worker>> workers;
  std::vector<std::thread> threads;
  {
    // The workers never take the signals: the calling thread removes the
    // temporary files of all of them.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    for (size_t i = 0; i < wanted && names.size() > 1; ++i) {
      std::unique_ptr<Worker> worker(new (std::nothrow) Worker);
      if (!worker || !equip_buffers(worker->buffers, options.block_size)) break;
      worker->slot = i;
      if (!run.detects) {
        Failure failure{FailureKind::decoder};
        worker->tools = open_reusable_tools(run.settings, failure);
        if (!worker->tools) break;
      }
      try {
        threads.emplace_back(work, std::ref(run), std::ref(*worker));
      } catch (const std::exception&) {
        break;
      }
      workers.push_back(std::move(worker));
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  }
  main_worker.slot = wanted;

  ProgressLine line;
  const bool progress = progress_wanted(nullptr);
  if (progress) {
    start_progress(line);
    line.input_start = line.run_start;
    line.size = total;
    line.files_total = static_cast<int64_t>(names.size());
    line.files_done = 0;
  }

  int status = 0;
  for (size_t index = 0; index < run.tasks.size(); ++index) {
    if (threads.empty()) {
      // No worker: this thread takes every file in turn.
      run.next.fetch_add(1);
      convert_file(run, main_worker, run.tasks[index]);
    } else {
      std::unique_lock<std::mutex> lock(run.mutex);
      run.finished_one.wait(lock, [&] { return run.finished[index] != 0; });
    }
    const FileTask& task = run.tasks[index];
    if (progress) erase_progress(line);
    report_task(run, task);
    if (task.failed()) status = 1;
    if (progress) {
      line.name = quoted_name(*task.name);
      ++line.files_done;
      advance_progress(line, static_cast<size_t>(task.size));
    }
  }
  for (std::thread& thread : threads) thread.join();
  if (progress) erase_progress(line);
  end_temporary_files();
  return status;
}
