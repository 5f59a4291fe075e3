// Runs the real server program for end-to-end tests: the configuration is
// written to a file of the test's own, the output is collected, and the
// process is stopped (SIGINT, then SIGKILL) on every path.
#ifndef DRAVEX_TEST_SERVER_PROCESS_H
#define DRAVEX_TEST_SERVER_PROCESS_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace dravex_test {

class ServerProcess {
 public:
  ServerProcess();
  // Interrupts the server if it still runs and waits for it.
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // Starts the server with the configuration text and extra arguments
  // (given before the configuration file's name). An empty config runs the
  // program with `args` only.
  bool Start(const std::string& config, const std::vector<std::string>& args = {});
  // Waits until standard output has the "Listening on ports: " line.
  bool WaitListening(double timeout = 5.0);
  // Sends a signal.
  void Signal(int sig);
  // Waits for the process to end; its exit status (0-255), or -1 on time-out
  // or when it died by a signal.
  int WaitExit(double timeout = 5.0);
  bool Running();

  std::string Stdout();  // everything written so far
  std::string Stderr();
  const std::string& ConfigPath() const { return config_path_; }
  pid_t pid() const { return pid_; }

 private:
  void Drain();
  pid_t pid_ = -1;
  int out_fd_ = -1, err_fd_ = -1;
  std::string out_, err_;
  std::string dir_, config_path_;
  int status_ = -1;
};

// The text of a file, such as a configuration shipped in the source tree;
// empty when it cannot be read.
std::string ReadTextFile(const std::string& path);

}  // namespace dravex_test

#endif
