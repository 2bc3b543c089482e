/*
 * Turns fatal toolkit errors during start-up into a prefixed message on standard error and exit
 * code 101. begin_stage stores the stage's prefix in an atomic and, on its first call with a
 * prefix, installs a GLib log writer and a SIGABRT handler. Both read that prefix and take the
 * usual path when it is null, which is what end brings back.
 */
#include "platform/gtk_startup.h"

#include <glib.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <string>

namespace zandrel::gtk_startup {
namespace {

std::atomic<const char*> startup_prefix{nullptr};

// Without a prefix, the default action is restored and the signal raised again, so the abort ends
// the process as it would have without this handler.
void on_startup_abort(int signal_number) {
  const char* prefix = startup_prefix.load();
  if (!prefix) {
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
    return;
  }
  static const char kText[] = "the toolkit stopped while starting (a thread or helper process could not be created)\n";
  write_stderr(prefix, std::strlen(prefix));
  write_stderr(kText, sizeof kText - 1);
  ::_exit(101);
}

GLogWriterOutput startup_log_writer(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer data) {
  const char* prefix = startup_prefix.load();
  if ((level & G_LOG_LEVEL_ERROR) && prefix) {
    std::string message;
    for (gsize i = 0; i < count; ++i) {
      if (std::strcmp(fields[i].key, "MESSAGE") != 0 || !fields[i].value) continue;
      const char* value = static_cast<const char*>(fields[i].value);
      // A negative length means the value is NUL-terminated.
      message = fields[i].length < 0 ? std::string(value) : std::string(value, std::size_t(fields[i].length));
    }
    std::string line = prefix + message + "\n";
    write_stderr(line.data(), line.size());
    ::_exit(101);
  }
  return g_log_writer_default(level, fields, count, data);
}

}  // namespace

void write_stderr(const char* text, std::size_t length) {
  while (length > 0) {
    ssize_t written = ::write(STDERR_FILENO, text, length);
    if (written <= 0) return;
    text += written;
    length -= std::size_t(written);
  }
}

void begin_stage(const char* prefix) {
  static bool installed = false;
  startup_prefix.store(prefix);
  // The writer and the handler are installed only once; later calls just change the prefix.
  if (installed || !prefix) return;
  installed = true;
  g_log_set_writer_func(startup_log_writer, nullptr, nullptr);
  struct sigaction action {};
  action.sa_handler = on_startup_abort;
  sigemptyset(&action.sa_mask);
  sigaction(SIGABRT, &action, nullptr);
}

void end() {
  startup_prefix.store(nullptr);
  std::signal(SIGABRT, SIG_DFL);
}

const char* current_prefix() { return startup_prefix.load(); }

}  // namespace zandrel::gtk_startup
