// Records what the server side prints through ErrorPrint, so that tests can
// look for exact error and warning lines.
#ifndef DRAVEX_TEST_DIAGNOSTICS_H
#define DRAVEX_TEST_DIAGNOSTICS_H

#include <string>
#include <vector>

namespace dravex_test {

// Replaces ErrorPrint for its lifetime (one at a time). Every diagnostic is
// recorded as formatted, whatever its level; with echo they also go to the
// printer that was installed before. Make it before the harness (and so
// before any driver thread) and let it go after.
class CapturedDiagnostics {
 public:
  explicit CapturedDiagnostics(bool echo = false);
  ~CapturedDiagnostics();
  CapturedDiagnostics(const CapturedDiagnostics&) = delete;
  CapturedDiagnostics& operator=(const CapturedDiagnostics&) = delete;

  std::vector<std::string> Lines() const;
  // Diagnostics that contain fragment.
  int Count(const std::string& fragment) const;
  // Diagnostics that begin with prefix ("error   : ", "warning : ").
  int CountPrefix(const std::string& prefix) const;
  // Waits until a diagnostic contains fragment (other threads print too).
  bool WaitFor(const std::string& fragment, double timeout = 5.0) const;
  void Clear();
};

}  // namespace dravex_test

#endif
