/*
 * Runs the server as a child process whose output goes to files, and reads those files back
 * through descriptors of their own. Running reaps the child: it stores the exit status and clears
 * the process id, after which Signal does nothing and WaitExit returns the stored status. Drain
 * appends what is new to the collected text, so Stdout and Stderr return everything since the
 * start. Call Start once per object, since it overwrites the descriptors and the process id.
 */
#include "server_process.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "dravex/clock.h"

namespace dravex_test {

ServerProcess::ServerProcess() {
  // mkdtemp writes the final name into this buffer, so it must be a writable array and not a
  // pointer to a literal.
  char tmpl[] = "/tmp/dravex-e2e-XXXXXX";
  if (mkdtemp(tmpl)) dir_ = tmpl;
}

ServerProcess::~ServerProcess() {
  if (Running()) {
    Signal(SIGINT);
    // WaitExit gives -1 both on time-out and after death by a signal; Running tells the two apart,
    // so SIGKILL goes only to a live process.
    if (WaitExit(3.0) < 0 && Running()) {
      Signal(SIGKILL);
      WaitExit(3.0);
    }
  }
  if (out_fd_ >= 0) close(out_fd_);
  if (err_fd_ >= 0) close(err_fd_);
  // rmdir removes only an empty directory, so the configuration goes first; the output files were
  // unlinked in Start.
  if (!config_path_.empty()) unlink(config_path_.c_str());
  if (!dir_.empty()) rmdir(dir_.c_str());
}

bool ServerProcess::Start(const std::string& config,
                          const std::vector<std::string>& args) {
  if (!config.empty()) {
    config_path_ = dir_ + "/server.cfg";
    // The stream closes at the end of this block, before the fork, so the server finds the
    // complete text.
    std::ofstream f(config_path_);
    f << config;
    if (!f) return false;
  }
  // Files, not pipes: a server whose output nobody reads for a while must
  // never block on it.
  std::string out_path = dir_ + "/stdout", err_path = dir_ + "/stderr";
  int out_w = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  int err_w = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // A second open has its own file offset. A duplicate of the write descriptor would share one
  // offset with the server.
  out_fd_ = open(out_path.c_str(), O_RDONLY);
  err_fd_ = open(err_path.c_str(), O_RDONLY);
  // The files live on through the open descriptors, and their names need no clean-up later.
  unlink(out_path.c_str());
  unlink(err_path.c_str());
  if (out_w < 0 || err_w < 0 || out_fd_ < 0 || err_fd_ < 0) return false;
  pid_ = fork();
  if (pid_ < 0) return false;
  if (pid_ == 0) {
    dup2(out_w, 1);
    dup2(err_w, 2);
    close(out_w);
    close(err_w);
    std::vector<char*> argv;
    argv.push_back((char*)DRAVEX_SERVER_PATH);
    for (const std::string& a : args) argv.push_back((char*)a.c_str());
    if (!config_path_.empty()) argv.push_back((char*)config_path_.c_str());
    argv.push_back(nullptr);
    execv(DRAVEX_SERVER_PATH, argv.data());
    // Leaves the child without running the test program's exit handlers; a failed exec shows as
    // status 127.
    _exit(127);
  }
  close(out_w);
  close(err_w);
  return true;
}

void ServerProcess::Drain() {
  char buf[4096];
  for (int* fd : {&out_fd_, &err_fd_}) {
    if (*fd < 0) continue;
    for (;;) {
      // At the current end of a regular file read returns 0 instead of blocking, and the next call
      // goes on from the same offset.
      ssize_t n = read(*fd, buf, sizeof buf);
      if (n <= 0) break;
      (fd == &out_fd_ ? out_ : err_).append(buf, (size_t)n);
    }
  }
}

std::string ServerProcess::Stdout() {
  Drain();
  return out_;
}

std::string ServerProcess::Stderr() {
  Drain();
  return err_;
}

bool ServerProcess::WaitListening(double timeout) {
  double end = dravex_monotonic_seconds() + timeout;
  while (dravex_monotonic_seconds() < end) {
    // The newline is required too, so that a caller never sees a half-written list of ports.
    if (Stdout().find("Listening on ports: ") != std::string::npos &&
        out_.find('\n', out_.find("Listening on ports: ")) != std::string::npos)
      return true;
    if (!Running()) return false;
    usleep(10000);
  }
  return false;
}

void ServerProcess::Signal(int sig) {
  if (pid_ > 0) kill(pid_, sig);
}

bool ServerProcess::Running() {
  if (pid_ <= 0) return false;
  int st;
  pid_t r = waitpid(pid_, &st, WNOHANG);
  if (r == pid_) {
    // Death by a signal is recorded as -1, the same value WaitExit gives on time-out.
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    pid_ = -1;
    return false;
  }
  return r == 0;
}

int ServerProcess::WaitExit(double timeout) {
  double end = dravex_monotonic_seconds() + timeout;
  while (Running()) {
    if (dravex_monotonic_seconds() > end) return -1;
    Drain();
    usleep(5000);
  }
  // Picks up what the server wrote between the last pass of the loop and its end.
  Drain();
  return status_;
}

std::string ReadTextFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace dravex_test
