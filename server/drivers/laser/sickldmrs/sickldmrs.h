// "sickLDMRS": the measurement stream of a SICK LD-MRS multi-layer scanner,
// read from an opaque byte-stream device, served as laser scans with an
// angle per reading. The driver writes the scanner's start command through
// the same device when it is set up and the stop command when it shuts
// down. Points can be kept by scan layer and echo; the intensities come from
// one of three sources. Everything runs in the worker.
#ifndef DRAVEX_DRIVERS_SICKLDMRS_H
#define DRAVEX_DRIVERS_SICKLDMRS_H

#include <stdint.h>

#include "dravex/catalogue.h"
#include "dravex/device.h"
#include "dravex/driver.h"
#include "streambuffer.h"

class ConfigFile;
class DriverTable;

// Bytes of the start and stop commands.
#define SICKLDMRS_COMMAND_SIZE 38

class sickLDMRS : public ThreadedDriver {
 public:
  sickLDMRS(ConfigFile* cf, int section);
  ~sickLDMRS() override;

  int ProcessMessage(QueuePointer& reply_queue, dravex_msghdr_t* hdr, void* data) override;
  void Main() override;
  int MainSetup() override;
  void MainQuit() override;

  // The start (start true) or stop command into buffer, which holds
  // SICKLDMRS_COMMAND_SIZE bytes.
  static void makeStartStopCommand(unsigned char* buffer, bool start);

 private:
  // Publishes every scan message the buffer holds and drops what cannot
  // start a message. Runs after each appended chunk, so a backlog of chunks
  // never piles up in the buffer.
  void ProcessLaserData();
  void PublishScan(const unsigned char* body, int points);
  void SendCommand(bool start);

  StreamBuffer rx;
  int buffer_size;
  int layer;
  int echo;
  int intensity;

  dravex_devaddr_t opaque_id;
  Device* opaque;
};

Driver* sickLDMRS_Init(ConfigFile* cf, int section);
void sickLDMRS_Register(DriverTable* table);

#endif
