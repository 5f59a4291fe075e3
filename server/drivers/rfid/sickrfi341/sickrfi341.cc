// The SICK RFI341 driver: connection, the change of rate and back, and the
// cycle of tag reads.
#include "sickrfi341.h"

#include "dravex/configfile.h"
#include "dravex/drivertable.h"
#include "dravex/error.h"

SickRFI341::SickRFI341(ConfigFile* cf, int section)
    : ThreadedDriver(cf, section, true, DRAVEX_MSGQUEUE_DEFAULT_MAXLEN, DRAVEX_RFID_CODE) {
  port_ = cf->ReadString(section, "port", "/dev/ttyS0");
  connect_rate_ = cf->ReadInt(section, "connect_rate", 9600);
  transfer_rate_ = cf->ReadInt(section, "transfer_rate", 9600);
  debug_ = cf->ReadInt(section, "debug", 0);
}

SickRFI341::~SickRFI341() = default;

Driver* SickRFI341_Init(ConfigFile* cf, int section) { return new SickRFI341(cf, section); }

void sickRFI341_Register(DriverTable* table) { table->AddDriver("sickrfi341", SickRFI341_Init); }

int SickRFI341::ProcessMessage(QueuePointer&, dravex_msghdr_t*, void*) { return -1; }

int SickRFI341::MainSetup() {
  rfi341_.reset(new rfi341_protocol(port_.c_str(), debug_));
  current_rate_ = 0;
  // A failure or a stop of the worker during the set-up releases the line
  // (MainQuit runs only after a set-up that succeeded).
  struct ReleaseUnlessDone {
    std::unique_ptr<rfi341_protocol>& p;
    bool done = false;
    ~ReleaseUnlessDone() {
      if (!done) p.reset();
    }
  } guard{rfi341_};
  if (rfi341_->Connect(connect_rate_) != 0) return -1;
  current_rate_ = connect_rate_;
  if (transfer_rate_ != connect_rate_) {
    if (rfi341_->SetupSensor(transfer_rate_) != 0) return -1;
    current_rate_ = transfer_rate_;
  }
  guard.done = true;
  return 0;
}

void SickRFI341::Main() {
  for (;;) {
    TestCancel();
    ProcessMessages();
    dravex_rfid_data_t data = rfi341_->ReadTags();
    Publish(provided_addr, DRAVEX_MSGTYPE_DATA, DRAVEX_RFID_DATA_TAGS, &data, sizeof data);
    dravex_rfid_data_t_cleanup(&data);
  }
}

void SickRFI341::MainQuit() {
  // One try only: a reader that no longer answers must not hold the
  // shutdown.
  if (rfi341_ && current_rate_ != connect_rate_) rfi341_->SetupSensor(connect_rate_, 1);
  rfi341_.reset();
  current_rate_ = 0;
  DRAVEX_MSG(1, "> SICK RFI341 driver shutting down... [done]\n");
}
