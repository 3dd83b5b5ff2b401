// SPDX-License-Identifier: MIT
// A preload library that makes one stdio stream of a program fail after a
// given number of bytes, as a full disk or a failing device would.
//
// glibc's stdio calls its own internal write and read, which an interposed
// write(2) or read(2) never sees; so the faults are made at the stdio calls
// the programs use: fread, fwrite, fflush and fclose (and fopen, to find a
// stream opened by name). Configured by the environment:
//
//   IO_FAULT_STREAM  "stdin", "stdout", or a file name exactly as the program
//                    passes it to fopen
//   IO_FAULT_AFTER   bytes that pass before the fault (decimal)
//   IO_FAULT_ERRNO   "EIO", "ENOSPC" or a number; EIO by default
//   IO_FAULT_AT      where the fault shows:
//     "call"   the fread or fwrite that crosses the limit moves the bytes up
//              to it, then returns short with errno set and the stream's
//              error indicator on (an unbuffered device);
//     "flush"  fwrite takes every byte but keeps only those up to the limit;
//              the next fflush or fclose fails, or a later fwrite once a
//              buffer's worth has piled up (a buffered stream whose write
//              fails when the buffer is emptied);
//     "close"  every byte is written; fclose closes the stream and fails.
//   IO_FAULT_BUFFER  the size of the program's stdio buffer on that stream
//                    (decimal, 65536 by default): a "flush" fault shows in
//                    fwrite once this many bytes beyond the limit are pending.
//
// Without IO_FAULT_STREAM the library changes nothing.
#include <dlfcn.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

enum class FaultAt { call, flush, close };

struct FaultPlan {
  bool active = false;
  const char* stream_name = nullptr;
  unsigned long long after = 0;
  int error = EIO;
  FaultAt at = FaultAt::call;
  unsigned long long buffer = 64 * 1024;
  FILE* stream = nullptr;          // the stream, once known
  unsigned long long passed = 0;   // bytes moved so far
  unsigned long long dropped = 0;  // bytes taken and thrown away ("flush")
  bool failed = false;             // the fault has shown
};

template <typename Function>
Function next_symbol(const char* name) {
  void* symbol = dlsym(RTLD_NEXT, name);
  if (symbol == nullptr) {
    std::fprintf(stderr, "io_faults: no %s after the preload library\n", name);
    std::abort();
  }
  Function function;
  static_assert(sizeof function == sizeof symbol, "function and object pointers differ in size");
  std::memcpy(&function, &symbol, sizeof function);
  return function;
}

FaultPlan read_plan() {
  FaultPlan plan;
  plan.stream_name = std::getenv("IO_FAULT_STREAM");
  if (plan.stream_name == nullptr || *plan.stream_name == '\0') return plan;
  plan.active = true;
  if (const char* after = std::getenv("IO_FAULT_AFTER")) plan.after = std::strtoull(after, nullptr, 10);
  if (const char* error = std::getenv("IO_FAULT_ERRNO")) {
    if (std::strcmp(error, "ENOSPC") == 0) {
      plan.error = ENOSPC;
    } else if (std::strcmp(error, "EIO") == 0) {
      plan.error = EIO;
    } else {
      plan.error = std::atoi(error);
    }
  }
  if (const char* buffer = std::getenv("IO_FAULT_BUFFER")) plan.buffer = std::strtoull(buffer, nullptr, 10);
  if (const char* at = std::getenv("IO_FAULT_AT")) {
    if (std::strcmp(at, "flush") == 0) plan.at = FaultAt::flush;
    if (std::strcmp(at, "close") == 0) plan.at = FaultAt::close;
  }
  if (std::strcmp(plan.stream_name, "stdin") == 0) plan.stream = stdin;
  if (std::strcmp(plan.stream_name, "stdout") == 0) plan.stream = stdout;
  return plan;
}

FaultPlan& plan() {
  static FaultPlan the_plan = read_plan();
  return the_plan;
}

bool targeted(FILE* stream) { return plan().active && stream != nullptr && stream == plan().stream; }

void fail_stream(FILE* stream) {
  plan().failed = true;
  // The indicator that ferror reads, as glibc's public header defines it.
  stream->_flags |= _IO_ERR_SEEN;
  errno = plan().error;
}

unsigned long long room() { return plan().after > plan().passed ? plan().after - plan().passed : 0; }

FILE* remember_if_named(FILE* stream, const char* path) {
  if (stream != nullptr && plan().active && path != nullptr && std::strcmp(path, plan().stream_name) == 0) {
    plan().stream = stream;
    plan().passed = 0;
    plan().dropped = 0;
    plan().failed = false;
  }
  return stream;
}

}  // namespace

extern "C" {

FILE* fopen(const char* path, const char* mode) {
  static auto real = next_symbol<FILE* (*)(const char*, const char*)>("fopen");
  return remember_if_named(real(path, mode), path);
}

FILE* fopen64(const char* path, const char* mode) {
  static auto real = next_symbol<FILE* (*)(const char*, const char*)>("fopen64");
  return remember_if_named(real(path, mode), path);
}

size_t fread(void* buffer, size_t size, size_t count, FILE* stream) {
  static auto real = next_symbol<size_t (*)(void*, size_t, size_t, FILE*)>("fread");
  if (!targeted(stream) || size == 0) return real(buffer, size, count, stream);
  if (plan().failed) {
    fail_stream(stream);
    return 0;
  }
  const unsigned long long wanted = static_cast<unsigned long long>(size) * count;
  if (wanted <= room()) {
    const size_t got = real(buffer, size, count, stream);
    plan().passed += static_cast<unsigned long long>(got) * size;
    return got;
  }
  const size_t allowed = static_cast<size_t>(room() / size);
  const size_t got = allowed > 0 ? real(buffer, size, allowed, stream) : 0;
  plan().passed += static_cast<unsigned long long>(got) * size;
  // An input that ends before the limit ends normally.
  if (got == allowed && !std::feof(stream)) fail_stream(stream);
  return got;
}

size_t fwrite(const void* buffer, size_t size, size_t count, FILE* stream) {
  static auto real = next_symbol<size_t (*)(const void*, size_t, size_t, FILE*)>("fwrite");
  if (!targeted(stream) || size == 0 || plan().at == FaultAt::close) return real(buffer, size, count, stream);
  const unsigned long long wanted = static_cast<unsigned long long>(size) * count;
  if (plan().failed) {
    fail_stream(stream);
    return 0;
  }
  if (wanted <= room()) {
    const size_t put = real(buffer, size, count, stream);
    plan().passed += static_cast<unsigned long long>(put) * size;
    return put;
  }
  const size_t allowed = static_cast<size_t>(room() / size);
  const size_t put = allowed > 0 ? real(buffer, size, allowed, stream) : 0;
  plan().passed += static_cast<unsigned long long>(put) * size;
  if (plan().at == FaultAt::call || plan().dropped + wanted - put > plan().buffer) {
    fail_stream(stream);
    return put;
  }
  plan().dropped += wanted - put;
  return count;
}

int fflush(FILE* stream) {
  static auto real = next_symbol<int (*)(FILE*)>("fflush");
  const int result = real(stream);
  if (targeted(stream) && plan().at == FaultAt::flush && plan().dropped > 0) {
    fail_stream(stream);
    return EOF;
  }
  return result;
}

int fclose(FILE* stream) {
  static auto real = next_symbol<int (*)(FILE*)>("fclose");
  if (!targeted(stream)) return real(stream);
  const bool fault = plan().at == FaultAt::close || (plan().at == FaultAt::flush && plan().dropped > 0);
  plan().stream = nullptr;
  const int result = real(stream);
  if (fault) {
    plan().failed = true;
    errno = plan().error;
    return EOF;
  }
  return result;
}

}  // extern "C"
