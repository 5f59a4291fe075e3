/*
 * Captures the library's diagnostics by putting a recording function in ErrorPrint for as long as
 * a CapturedDiagnostics lives. The lines sit in variables of this file under one mutex, so
 * captures share them: creating or destroying one empties the list. Searches work on a copy of it.
 */
#include "dravex_test/diagnostics.h"

#include <stdarg.h>
#include <stdio.h>

#include <mutex>

#include "dravex/error.h"
#include "dravex_test/wait.h"

namespace dravex_test {

namespace {

std::mutex lines_mutex;
std::vector<std::string> lines;
dravex_error_print_fn previous = nullptr;
bool echo_lines = false;

void Record(int kind, int level, const char* file, int line, const char* fmt, ...) {
  char buf[4096];
  va_list ap;
  va_start(ap, fmt);
  // Text beyond 4095 characters is cut off.
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  {
    std::lock_guard<std::mutex> g(lines_mutex);
    lines.push_back(buf);
  }
  // Passed on through "%s" because the text is already formatted; a percent sign in it must not be
  // read again.
  if (echo_lines && previous) previous(kind, level, file, line, "%s", buf);
}

}  // namespace

CapturedDiagnostics::CapturedDiagnostics(bool echo) {
  std::lock_guard<std::mutex> g(lines_mutex);
  lines.clear();
  echo_lines = echo;
  previous = ErrorPrint;
  ErrorPrint = Record;
}

CapturedDiagnostics::~CapturedDiagnostics() {
  std::lock_guard<std::mutex> g(lines_mutex);
  // Put back what was installed before; captures must therefore end in reverse order.
  ErrorPrint = previous;
  lines.clear();
}

std::vector<std::string> CapturedDiagnostics::Lines() const {
  std::lock_guard<std::mutex> g(lines_mutex);
  return lines;
}

int CapturedDiagnostics::Count(const std::string& fragment) const {
  int n = 0;
  for (const std::string& l : Lines())
    if (l.find(fragment) != std::string::npos) n++;
  return n;
}

int CapturedDiagnostics::CountPrefix(const std::string& prefix) const {
  int n = 0;
  for (const std::string& l : Lines())
    if (l.compare(0, prefix.size(), prefix) == 0) n++;
  return n;
}

// Also true for a line recorded before the call; Clear first to wait for a new one.
bool CapturedDiagnostics::WaitFor(const std::string& fragment, double timeout) const {
  return dravex_test::WaitFor([&] { return Count(fragment) > 0; }, timeout);
}

void CapturedDiagnostics::Clear() {
  std::lock_guard<std::mutex> g(lines_mutex);
  lines.clear();
}

}  // namespace dravex_test
