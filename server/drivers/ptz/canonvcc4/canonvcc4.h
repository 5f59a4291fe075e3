// "canonvcc4": a Canon VC-C4 pan-tilt-zoom camera head on a serial line,
// served as a ptz device. The worker sets the head up, polls its pan, tilt
// and zoom, publishes them, and turns each ptz command into an absolute zoom
// command and an absolute pan-and-tilt command. The driver's pan runs in the
// opposite sense to the camera's own.
#ifndef DRAVEX_DRIVERS_CANONVCC4_H
#define DRAVEX_DRIVERS_CANONVCC4_H

#include <string>

#include "dravex/catalogue.h"
#include "dravex/driver.h"
#include "serialline.h"

class ConfigFile;
class DriverTable;

class canonvcc4 : public ThreadedDriver {
 public:
  // How often a step of the set-up is tried while the head answers busy.
  static constexpr int kBusyTries = 20;

  canonvcc4(ConfigFile* cf, int section);
  ~canonvcc4() override;
  int ProcessMessage(QueuePointer& resp_queue, dravex_msghdr_t* hdr, void* data) override;

  // Pan and tilt in the camera's whole degrees, zoom as its count; 0, or -1
  // when the exchange failed.
  virtual int SendAbsPanTilt(int pan, int tilt);
  virtual int SendAbsZoom(int zoom);
  virtual int GetAbsZoom(int* zoom);
  virtual int GetAbsPanTilt(int* pan, int* tilt);
  virtual void PrintPacket(const char* label, unsigned char* packet, int length);

  // An answer is complete when the line has been silent this long after
  // it (1 s; tests make it shorter).
  void SetAnswerSilence(double seconds) { answer_silence_ = seconds; }

 private:
  void Main() override;
  int MainSetup() override;
  void MainQuit() override;

  int setPower(int on);
  int setControlMode();
  int setDefaultTiltRange();
  int SendCommand(unsigned char* packet, int length);
  int SendRequest(unsigned char* packet, int length);
  int read_ptz(unsigned char* buffer, int length);
  int ReceiveCommandAnswer();
  int ReceiveRequestAnswer(unsigned char* reply);
  // The answer reader both share: keep bytes are kept (reply), request
  // tells which lengths and texts apply. The answer's length, or -1.
  int ReceiveAnswer(unsigned char* reply, int keep, bool request);
  // Repeats step while the head answers busy, at most kBusyTries times;
  // busy_text (a format of the kept status) is printed for each busy
  // answer. The last result.
  int WhileBusy(int (canonvcc4::*step)(), const char* busy_text);
  int PowerOn() { return setPower(1); }
  // Powers off and closes the port after a failed step; -1.
  int FailSetup();

  std::string port_;
  int fov_[2];
  SerialLine line_;
  // The status byte of the last answer received; 0 when the last exchange
  // brought none.
  int error_code_ = 0;
  double answer_silence_ = 1.0;
  // Answers are not waited for past this monotonic time (the shutdown
  // does not wait long for a head that has gone quiet).
  double answer_deadline_ = 0;
  // A command failed: the worker ends.
  bool bail_ = false;
};

Driver* canonvcc4_Init(ConfigFile* cf, int section);
void canonvcc4_Register(DriverTable* table);

#endif
