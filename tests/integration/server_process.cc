#include "server_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "dravex/clock.h"

namespace dravex_test {

ServerProcess::ServerProcess() {
  char tmpl[] = "/tmp/dravex-e2e-XXXXXX";
  if (mkdtemp(tmpl)) dir_ = tmpl;
}

ServerProcess::~ServerProcess() {
  if (Running()) {
    Signal(SIGINT);
    if (WaitExit(3.0) < 0 && Running()) {
      Signal(SIGKILL);
      WaitExit(3.0);
    }
  }
  if (out_fd_ >= 0) close(out_fd_);
  if (err_fd_ >= 0) close(err_fd_);
  if (!config_path_.empty()) unlink(config_path_.c_str());
  if (!dir_.empty()) rmdir(dir_.c_str());
}

bool ServerProcess::Start(const std::string& config,
                          const std::vector<std::string>& args) {
  if (!config.empty()) {
    config_path_ = dir_ + "/server.cfg";
    std::ofstream f(config_path_);
    f << config;
    if (!f) return false;
  }
  int out[2], err[2];
  if (pipe(out) < 0 || pipe(err) < 0) return false;
  pid_ = fork();
  if (pid_ < 0) return false;
  if (pid_ == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]);
    close(err[0]);
    close(out[1]);
    close(err[1]);
    std::vector<char*> argv;
    argv.push_back((char*)DRAVEX_SERVER_PATH);
    for (const std::string& a : args) argv.push_back((char*)a.c_str());
    if (!config_path_.empty()) argv.push_back((char*)config_path_.c_str());
    argv.push_back(nullptr);
    execv(DRAVEX_SERVER_PATH, argv.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  out_fd_ = out[0];
  err_fd_ = err[0];
  fcntl(out_fd_, F_SETFL, O_NONBLOCK);
  fcntl(err_fd_, F_SETFL, O_NONBLOCK);
  return true;
}

void ServerProcess::Drain() {
  char buf[4096];
  for (int* fd : {&out_fd_, &err_fd_}) {
    if (*fd < 0) continue;
    for (;;) {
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
    if (Stdout().find("Listening on ports: ") != std::string::npos &&
        out_.find('\n', out_.find("Listening on ports: ")) != std::string::npos)
      return true;
    if (!Running()) return false;
    struct pollfd p = {out_fd_, POLLIN, 0};
    poll(&p, 1, 20);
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
  Drain();
  return status_;
}

}  // namespace dravex_test
