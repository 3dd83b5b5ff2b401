// SPDX-License-Identifier: MIT
#include "progress.h"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "quoted_name.h"
#include "signal_actions.h"

namespace {

constexpr auto first_showing = std::chrono::seconds(1);
constexpr auto redraw_interval = std::chrono::milliseconds(250);

const char erasure[] = "\r\x1b[K";

// Whether a line is on the screen, for the signal handler below.
volatile sig_atomic_t line_on_screen = 0;

// The signals that end a run from its terminal or its user, after which the
// line would stay on the screen, and the actions they had before the run.
const int erasure_signals[] = {SIGHUP, SIGINT, SIGTERM};
constexpr int erasure_signal_count = sizeof erasure_signals / sizeof erasure_signals[0];
SavedSignalActions actions_before;

// Erases the line, puts back the action the signal had before (the default,
// or the removal of an in-place temporary file) and raises the signal again:
// it is blocked until this handler returns, then taken by that action.
void erase_and_pass_on(int signal_number) {
  if (line_on_screen != 0) {
    // A terminal that sends SIGINT for a typed ^C discards the output it
    // still holds just after it sends the signal, which may be this
    // erasure: it is written again once that is done.
    const ssize_t written = write(STDERR_FILENO, erasure, sizeof erasure - 1);
    const timespec pause = {0, 20 * 1000 * 1000};
    nanosleep(&pause, nullptr);
    const ssize_t again = write(STDERR_FILENO, erasure, sizeof erasure - 1);
    (void)written;
    (void)again;
    line_on_screen = 0;
  }
  restore_signal_action(actions_before, signal_number);
  raise(signal_number);
}

// Signals ignored by whoever started the run stay ignored.
void install_erasure_handlers() {
  install_signal_handlers(actions_before, erasure_signals, erasure_signal_count, erase_and_pass_on, 0);
}

// Whether descriptors `a` and `b` are the same terminal.
bool same_terminal(int a, int b) {
  struct stat first;
  struct stat second;
  return isatty(a) != 0 && isatty(b) != 0 && fstat(a, &first) == 0 && fstat(b, &second) == 0 &&
         first.st_rdev == second.st_rdev;
}

// Bytes in binary units, one decimal from KiB on: "512 B", "3.4 MiB".
std::string amount(double bytes) {
  static const char* const units[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB"};
  size_t unit = 0;
  while (bytes >= 1024 && unit + 1 < sizeof units / sizeof units[0]) {
    bytes /= 1024;
    ++unit;
  }
  char text[32];
  if (unit == 0) {
    std::snprintf(text, sizeof text, "%.0f %s", bytes, units[unit]);
  } else {
    std::snprintf(text, sizeof text, "%.1f %s", bytes, units[unit]);
  }
  return text;
}

// Seconds as "42s", "3:07" or "1:02:03".
std::string duration(double seconds) {
  const long long whole = static_cast<long long>(seconds + 0.5);
  char text[48];
  if (whole < 60) {
    std::snprintf(text, sizeof text, "%llds", whole);
  } else if (whole < 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
  }
  return text;
}

// The columns of the terminal on standard error, or 0 when it cannot be told.
size_t terminal_width() {
  winsize size{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

void put(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stderr); }

}  // namespace

bool progress_wanted(FILE* output) {
  const char* setting = std::getenv("CHARSHIFT_PROGRESS");
  if (setting != nullptr && std::strcmp(setting, "0") == 0) return false;
  if (setting != nullptr && std::strcmp(setting, "1") == 0) return true;
  // A dumb terminal cannot erase the rest of a line.
  const char* terminal = std::getenv("TERM");
  if (terminal != nullptr && std::strcmp(terminal, "dumb") == 0) return false;
  return isatty(STDERR_FILENO) != 0 && (output == nullptr || !same_terminal(fileno(output), STDERR_FILENO));
}

void start_progress(ProgressLine& line) {
  line.run_start = ProgressLine::Clock::now();
  install_erasure_handlers();
}

void begin_progress_input(ProgressLine& line, const char* name, int fd) {
  line.name = name == nullptr ? "-" : quoted_name(name);
  struct stat status;
  line.size = fstat(fd, &status) == 0 && S_ISREG(status.st_mode) ? static_cast<int64_t>(status.st_size) : -1;
  line.done = 0;
  line.input_start = ProgressLine::Clock::now();
}

void advance_progress(ProgressLine& line, size_t bytes) {
  line.done += static_cast<int64_t>(bytes);
  const ProgressLine::Clock::time_point now = ProgressLine::Clock::now();
  if (now - line.run_start < first_showing || (line.shown && now - line.last_drawn < redraw_interval)) return;
  const double seconds = std::chrono::duration<double>(now - line.input_start).count();
  const size_t width = terminal_width();
  // The last column stays free: a line that fills it would wrap on some
  // terminals, and a wrapped line cannot be erased with one return.
  // Set first: a signal that comes while the line is being drawn erases it.
  line_on_screen = 1;
  put("\r" +
      progress_text(line.name, line.done, line.size, seconds, width > 1 ? width - 1 : 0, line.files_done,
                    line.files_total) +
      "\x1b[K");
  std::fflush(stderr);
  line.shown = true;
  line.last_drawn = now;
}

void erase_progress(ProgressLine& line) {
  if (!line.shown) return;
  put(erasure);
  std::fflush(stderr);
  line_on_screen = 0;
  line.shown = false;
}

std::string progress_text(const std::string& name, int64_t done, int64_t size, double seconds, size_t width,
                          int64_t files_done, int64_t files_total) {
  const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
  std::string figures;
  if (files_total >= 0) figures = std::to_string(files_done) + " of " + std::to_string(files_total) + " files, ";
  figures += amount(static_cast<double>(done));
  if (size >= 0) {
    const int percent = size > 0 ? static_cast<int>(done * 100 / size) : 100;
    figures += " of " + amount(static_cast<double>(size)) + " (" + std::to_string(percent) + "%)";
  }
  figures += ", " + amount(rate) + "/s";
  if (size >= 0 && rate > 0 && done <= size) {
    figures += ", " + duration(static_cast<double>(size - done) / rate) + " left";
  }
  std::string shown_name = name;
  if (width > 0 && shown_name.size() + 2 + figures.size() > width) {
    const size_t room = width > figures.size() + 2 ? width - figures.size() - 2 : 0;
    // Cut at a character boundary of a UTF-8 name, and mark the cut.
    size_t keep = room > 3 ? room - 3 : 0;
    while (keep > 0 && (static_cast<unsigned char>(shown_name[keep]) & 0xc0) == 0x80) --keep;
    shown_name = room > 3 ? shown_name.substr(0, keep) + "..." : std::string();
  }
  std::string text = shown_name.empty() ? figures : shown_name + ": " + figures;
  if (width > 0 && text.size() > width) text.resize(width);
  return text;
}
