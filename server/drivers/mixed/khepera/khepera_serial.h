// The serial link to a Khepera robot, which speaks a line-based ASCII
// protocol: a command is an upper-case letter followed by comma-separated
// integers and a newline; its reply starts with the same letter in lower
// case, followed by comma-separated integers. Whole exchanges are
// serialised by a lock, so several threads of a driver may share a link.
#ifndef DRAVEX_DRIVERS_KHEPERA_SERIAL_H
#define DRAVEX_DRIVERS_KHEPERA_SERIAL_H

#include <pthread.h>
#include <termios.h>

#include <functional>

#define KHEPERA_BUFFER_SIZE 256

class KheperaSerial {
 public:
  // Opens and prepares the line at the terminal speed code, then greets
  // the robot; fd is -1 after any failure.
  KheperaSerial(char* port, int speed);
  ~KheperaSerial();
  KheperaSerial(const KheperaSerial&) = delete;
  KheperaSerial& operator=(const KheperaSerial&) = delete;

  void Lock();
  void Unlock();
  // One command line; 0, or -1 (the link is then closed for good).
  int WriteInts(char command, int count, int* values);
  // One reply line starting with the letter reply and holding at least
  // count integers; 0, or -1 after 100 ms without a whole line.
  int ReadInts(char reply, int count, int* values);
  // One exchange under the lock: the smaller of the two results above.
  int KheperaCommand(char command, int count, int* values, int reply_count, int* reply_values);

  // Called while ReadInts waits: the owner's test for cancellation (a
  // driver's TestCancel, which throws to stop its worker). The lock of an
  // exchange is released when it throws.
  void SetCancelHook(std::function<void()> hook) { cancel_hook_ = std::move(hook); }

  int fd;

 private:
  void Disable();

  struct termios saved_termios;
  char buffer[KHEPERA_BUFFER_SIZE];
  pthread_mutex_t lock;
  std::function<void()> cancel_hook_;
};

#endif
