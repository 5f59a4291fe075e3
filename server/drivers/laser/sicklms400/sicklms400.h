// "sicklms400": a SICK LMS400 scanner reached over TCP, served as a laser
// device. The worker reads one measurement after the other and publishes
// each; between them it turns the client's requests (geometry, power,
// configuration, identity, filters) into calls on the scanner's protocol.
#ifndef DRAVEX_DRIVERS_SICKLMS400_H
#define DRAVEX_DRIVERS_SICKLMS400_H

#include <functional>
#include <memory>
#include <string>

#include "dravex/catalogue.h"
#include "dravex/driver.h"
#include "lms400_cola.h"

class ConfigFile;
class DriverTable;

class SickLMS400 : public ThreadedDriver {
 public:
  SickLMS400(ConfigFile* cf, int section);
  ~SickLMS400() override;
  int ProcessMessage(QueuePointer& resp_queue, dravex_msghdr_t* hdr, void* data) override;

  // Makes the protocol object of each set-up (host, port, debug level);
  // tests put a fake of their own here. Empty: lms400_cola.
  using ProtocolFactory = std::function<Lms400Protocol*(const char*, int, int)>;
  static ProtocolFactory protocol_factory;

 private:
  void Main() override;
  int MainSetup() override;
  void MainQuit() override;
  // Measuring again, when it is on.
  void Restart();
  // An answer without body.
  void Ack(QueuePointer& q, dravex_msghdr_t* hdr);
  void Nack(QueuePointer& q, dravex_msghdr_t* hdr);
  void SetConfiguration(QueuePointer& q, dravex_msghdr_t* hdr, const dravex_laser_config_t* c);
  void GetIdentity(QueuePointer& q, dravex_msghdr_t* hdr);
  void SetFilter(QueuePointer& q, dravex_msghdr_t* hdr, const dravex_laser_filter_req_t* f);

  double pose_[3];
  std::string hostname_;
  int port_;
  int debug_;
  std::unique_ptr<Lms400Protocol> cola_;
  int filter_;
  int mean_filter_parameter_;
  float range_filter_parameters_[2];
  double angular_resolution_;
  double scanning_frequency_;
  double min_angle_;
  double max_angle_;
  int enable_eris_;
  std::string password_;
  bool intensity_ = true;
  bool measuring_ = true;
  bool service_level_ = false;
};

// The serial number in a MAC address text (six two-digit hexadecimal
// groups separated by ':'): its last three bytes as one number. False for
// any other text.
bool lms400_serial_from_mac(const char* mac, uint32_t* serial);

Driver* SickLMS400_Init(ConfigFile* cf, int section);
void sicklms400_Register(DriverTable* table);

#endif
