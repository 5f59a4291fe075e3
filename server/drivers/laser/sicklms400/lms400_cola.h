// The command protocol of the SICK LMS400 scanner as the driver uses it:
// connection, measuring on and off, user level, filters, scan settings,
// measurements and identity. Lms400Protocol is what the driver calls;
// lms400_cola speaks it over TCP in the framing described in this
// directory's README. Every call waits a bounded time for its answer, so a
// silent or vanished scanner never holds the driver's worker.
#ifndef DRAVEX_DRIVERS_LMS400_COLA_H
#define DRAVEX_DRIVERS_LMS400_COLA_H

#include <stdint.h>

#include <string>
#include <vector>

#include "dravex/catalogue.h"

// A scan of ReadMeasurement whose range count is this is no scan.
#define LMS400_NO_SCAN 0xFFFFFFFFu
// Room for the MAC address text that GetMACAddress fills.
#define LMS400_MAC_TEXT_SIZE 40

class Lms400Protocol {
 public:
  virtual ~Lms400Protocol() = default;
  // 0 once connected.
  virtual int Connect() = 0;
  virtual int Disconnect() = 0;
  virtual int StopMeasurement() = 0;
  virtual int StartMeasurement(bool intensity) = 0;
  // 0 when the level is granted.
  virtual int SetUserLevel(int8_t level, const char* password) = 0;
  virtual int SetMeanFilterParameters(int depth) = 0;
  // bounds: lower, then upper (mm).
  virtual int SetRangeFilterParameters(float* bounds) = 0;
  // Above 0 when the scanner took the selection.
  virtual int EnableFilters(int selection) = 0;
  virtual int EnableRIS(int level) = 0;
  // Frequency (Hz), resolution, start angle and angular range (degrees);
  // 0 when accepted.
  virtual int SetResolutionAndFrequency(float frequency, float resolution, float start,
                                        float range) = 0;
  // The next scan, its arrays malloc'd for the caller to release; a range
  // count of LMS400_NO_SCAN when none came (at most about a second) or the
  // link is down.
  virtual dravex_laser_data_t ReadMeasurement() = 0;
  virtual dravex_laser_config_t GetConfiguration() = 0;
  // Fills *mac (LMS400_MAC_TEXT_SIZE bytes) with the address text; 0 on
  // success.
  virtual int GetMACAddress(char** mac) = 0;
  virtual int TerminateConfiguration() = 0;
  // Whether the link is up; ReadMeasurement finding it down tries once to
  // bring it back before it returns.
  virtual bool IsConnected() const = 0;
};

class lms400_cola : public Lms400Protocol {
 public:
  lms400_cola(const char* host, int port, int debug);
  ~lms400_cola() override;
  lms400_cola(const lms400_cola&) = delete;
  lms400_cola& operator=(const lms400_cola&) = delete;

  int Connect() override;
  int Disconnect() override;
  int StopMeasurement() override;
  int StartMeasurement(bool intensity) override;
  int SetUserLevel(int8_t level, const char* password) override;
  int SetMeanFilterParameters(int depth) override;
  int SetRangeFilterParameters(float* bounds) override;
  int EnableFilters(int selection) override;
  int EnableRIS(int level) override;
  int SetResolutionAndFrequency(float frequency, float resolution, float start,
                                float range) override;
  dravex_laser_data_t ReadMeasurement() override;
  dravex_laser_config_t GetConfiguration() override;
  int GetMACAddress(char** mac) override;
  int TerminateConfiguration() override;
  bool IsConnected() const override { return fd_ >= 0; }

  // A scan frame's text as a scan (arrays malloc'd); false when it is not
  // a well-formed one.
  static bool ParseScan(const std::string& text, dravex_laser_data_t* scan);

 private:
  int OpenSocket();
  void CloseSocket();
  // The connection and its greeting; measuring is resumed when it was on.
  int Reconnect();
  // Sends a command and waits for its answer: 0 with the answer's values
  // after the command's name on ACK, -1 on NAK, a time-out or a lost link.
  // shown: the text the debug output prints in place of the command.
  int Command(const std::string& text, std::vector<std::string>* values = nullptr,
              const std::string* shown = nullptr);
  int SendFrame(const std::string& text, const std::string* shown);
  // 1 with the next frame's text, 0 after timeout seconds, -1 when the link
  // is gone (it is then closed).
  int ReadFrame(std::string* text, double timeout);
  void Debug(const char* dir, const std::string& text);

  std::string host_;
  int port_;
  int debug_;
  int fd_ = -1;
  bool greeted_ = false;  // Connect succeeded once: a lost link is brought back
  bool measuring_ = false;
  bool intensity_ = false;
  std::string in_;  // bytes read and not yet framed
};

#endif
