/*
 * Serves the scanner as a laser device from a single worker: MainSetup connects and sends the
 * configured settings, Main takes turns between queued requests and reading one scan to publish,
 * and MainQuit stops the scanner and signs off. Requests reach the scanner through the same cola_
 * as the scans, so they run between two reads and need no lock. Those that change or query it with
 * measuring stopped end in Restart, which resumes only if measuring_ is set. Angles are held in
 * degrees here and in radians in the messages.
 */
#include "sicklms400.h"

#include <ctype.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "dravex/configfile.h"
#include "dravex/drivertable.h"
#include "dravex/error.h"
#include "dravex/requestrelay.h"
#include "pause.h"

namespace {

// A link found down is tried again after this long.
const double kReconnectPause = 1.0;
// The worker's pass while measuring is off.
const double kIdlePass = 0.1;

// Only the first four characters are compared, so every password that begins with NULL, the
// default among them, counts as not given.
bool NoPassword(const std::string& p) { return p.empty() || p.compare(0, 4, "NULL") == 0; }

}  // namespace

// When set, MainSetup gets its protocol object here instead of making an lms400_cola; cola_ then
// owns what the factory returns.
SickLMS400::ProtocolFactory SickLMS400::protocol_factory;

// The text must be six pairs of hex digits joined by colons, 6 * 2 + 5 = 17 characters. The serial
// number is the last three pairs: an ending of 01:02:03 gives 0x010203, or 66051. *serial is
// written only on success.
bool lms400_serial_from_mac(const char* mac, uint32_t* serial) {
  if (!mac || strlen(mac) != 17) return false;
  char digits[13];
  for (int g = 0; g < 6; ++g) {
    const char* p = mac + 3 * g;
    if (!isxdigit((unsigned char)p[0]) || !isxdigit((unsigned char)p[1])) return false;
    // The last pair has no colon after it, only the end of the string.
    if (g < 5 && p[2] != ':') return false;
    digits[2 * g] = p[0];
    digits[2 * g + 1] = p[1];
  }
  digits[12] = '\0';
  *serial = (uint32_t)strtoul(digits + 6, nullptr, 16);
  return true;
}

SickLMS400::SickLMS400(ConfigFile* cf, int section)
    : ThreadedDriver(cf, section, true, DRAVEX_MSGQUEUE_DEFAULT_MAXLEN, DRAVEX_LASER_CODE) {
  pose_[0] = cf->ReadTupleLength(section, "pose", 0, 0);
  pose_[1] = cf->ReadTupleLength(section, "pose", 1, 0);
  pose_[2] = cf->ReadTupleLength(section, "pose", 2, 0);
  hostname_ = cf->ReadString(section, "hostname", "192.168.0.1");
  port_ = cf->ReadInt(section, "port", 2111);
  // The defaults of 0 for the mean filter and the range bounds lie outside the limits MainSetup
  // checks, so neither is sent unless configured.
  filter_ = cf->ReadInt(section, "filter", 0);
  mean_filter_parameter_ = cf->ReadInt(section, "mean_filter_parameter", 0);
  range_filter_parameters_[0] = (float)cf->ReadTupleFloat(section, "range_filter_parameters", 0, 0);
  range_filter_parameters_[1] = (float)cf->ReadTupleFloat(section, "range_filter_parameters", 1, 0);
  angular_resolution_ = cf->ReadFloat(section, "angular_resolution", 0.25);
  scanning_frequency_ = cf->ReadFloat(section, "scanning_frequency", 360);
  min_angle_ = cf->ReadFloat(section, "min_angle", 55);
  max_angle_ = cf->ReadFloat(section, "max_angle", 125);
  enable_eris_ = cf->ReadInt(section, "enable_eRIS", 1);
  password_ = cf->ReadString(section, "password", "NULL");
  debug_ = cf->ReadInt(section, "debug", 0);
}

SickLMS400::~SickLMS400() {
  // The worker uses the protocol object: it goes first.
  Terminate();
  cola_.reset();
}

// Only a failed connection makes the set-up fail. Refused settings are reported or passed over,
// and the scanner then runs with what it has.
int SickLMS400::MainSetup() {
  cola_.reset(protocol_factory ? protocol_factory(hostname_.c_str(), port_, debug_)
                               : new lms400_cola(hostname_.c_str(), port_, debug_));
  if (cola_->Connect() != 0) {
    DRAVEX_ERROR("error   : > Connecting to SICK LMS400 on [%s:%d]...[failed!]\n",
                 hostname_.c_str(), port_);
    // Without cola_, ProcessMessage turns every request away and MainQuit has nothing to stop.
    cola_.reset();
    return -1;
  }
  DRAVEX_MSG(1, "> Connecting to SICK LMS400 on [%s:%d]... [done]\n", hostname_.c_str(), port_);
  // The settings below are sent with measuring off; Main turns it on again.
  cola_->StopMeasurement();

  if (NoPassword(password_)) {
    DRAVEX_WARN("warning : > Userlevel 3 password not given. Filter(s) disabled!\n");
  } else if (cola_->SetUserLevel(4, password_.c_str()) != 0) {
    DRAVEX_WARN("warning : > Unable to change userlevel to 'Service' using the given "
                "password. Filter(s) disabled!\n");
  } else {
    // SetFilter checks this flag and refuses its request when the level was never granted.
    service_level_ = true;
    if (mean_filter_parameter_ >= 2 && mean_filter_parameter_ <= 200)
      cola_->SetMeanFilterParameters(mean_filter_parameter_);
    // Bounds are in millimetres and must satisfy 700 <= lower < upper <= 3000; an equal pair such
    // as 700 and 700 is not sent. EnableFilters goes out below whether or not the parameters did.
    if (range_filter_parameters_[0] >= 700 &&
        range_filter_parameters_[0] < range_filter_parameters_[1] &&
        range_filter_parameters_[1] <= 3000)
      cola_->SetRangeFilterParameters(range_filter_parameters_);
    cola_->EnableFilters(filter_);
    DRAVEX_MSG(1, "> Enabling selected filters... [done]\n");
  }

  if (enable_eris_ != 0) {
    cola_->EnableRIS(1);
    DRAVEX_MSG(1, "> Enabling extended RIS detectivity... [done]\n");
  }

  // The scanner takes a start angle and a width, not two ends: the defaults 55 and 125 become
  // start 55 and range 70.
  if (cola_->SetResolutionAndFrequency((float)scanning_frequency_, (float)angular_resolution_,
                                       (float)min_angle_, (float)(max_angle_ - min_angle_)) != 0)
    DRAVEX_ERROR("error   : > Couldn't set values for resolution, frequency, and min/max angle. "
                 "Using previously set values.\n");
  else
    DRAVEX_MSG(1, "> Enabling user values for resolution, frequency and min/max angle... "
                  "[done]\n");
  return 0;
}

void SickLMS400::MainQuit() {
  // cola_ is empty when the connection failed. Disconnect has to come last because it closes the
  // socket the other two commands need.
  if (cola_) {
    cola_->StopMeasurement();
    cola_->TerminateConfiguration();
    cola_->Disconnect();
  }
  DRAVEX_MSG(1, "> SICK LMS400 driver shutting down... [done]\n");
}

// Called after a request has stopped the scanner. The test of measuring_ keeps such a request from
// switching on a scanner that was powered off.
void SickLMS400::Restart() {
  if (measuring_) cola_->StartMeasurement(intensity_);
}

void SickLMS400::Main() {
  cola_->StartMeasurement(intensity_);
  for (;;) {
    TestCancel();
    // Comes before the test of measuring_, so a power request takes effect in the same pass.
    ProcessMessages();
    if (!measuring_) {
      // Nothing to read: the queue is all there is to wait for.
      Wait(kIdlePass);
      continue;
    }
    // Returns after about a second even without a scan, which limits how long a queued request
    // waits while the link is up.
    dravex_laser_data_t scan = cola_->ReadMeasurement();
    bool none = scan.ranges_count == LMS400_NO_SCAN;
    if (!none)
      Publish(provided_addr, DRAVEX_MSGTYPE_DATA, DRAVEX_LASER_DATA_SCAN, &scan, sizeof scan);
    else
      scan.ranges_count = 0;
    // The arrays belong to this loop and are released on each pass, published or not.
    // LMS400_NO_SCAN was replaced by 0 above so that the clean-up never sees it as the length of
    // an array.
    dravex_laser_data_t_cleanup(&scan);
    // A link that is down is brought back by the next read; until then the
    // requests are still served.
    if (none && !cola_->IsConnected()) PauseProcessing(this, kReconnectPause);
  }
}

void SickLMS400::Ack(QueuePointer& q, dravex_msghdr_t* hdr) {
  Publish(provided_addr, q, DRAVEX_MSGTYPE_RESP_ACK, hdr->subtype);
}

void SickLMS400::Nack(QueuePointer& q, dravex_msghdr_t* hdr) {
  Publish(provided_addr, q, DRAVEX_MSGTYPE_RESP_NACK, hdr->subtype);
}

void SickLMS400::SetConfiguration(QueuePointer& q, dravex_msghdr_t* hdr,
                                  const dravex_laser_config_t* c) {
  // Set before Restart, which passes intensity_ to the scanner. The angles are turned from radians
  // into degrees, so a min_angle of 0.96 is kept as about 55.
  intensity_ = c->intensity != 0;
  min_angle_ = c->min_angle * 180 / M_PI;
  max_angle_ = c->max_angle * 180 / M_PI;
  angular_resolution_ = c->resolution * 180 / M_PI;
  scanning_frequency_ = c->scanning_frequency;
  cola_->StopMeasurement();
  if (cola_->SetUserLevel(4, password_.c_str()) != 0) {
    DRAVEX_WARN("warning : > Unable to change userlevel to 'Service' using the given "
                "password\n");
    Restart();
    Nack(q, hdr);
    return;
  }
  int r = cola_->SetResolutionAndFrequency((float)scanning_frequency_, (float)angular_resolution_,
                                           (float)min_angle_, (float)(max_angle_ - min_angle_));
  // Measuring resumes before the answer goes out, on this path and on the refused one above, so
  // neither leaves the scanner stopped.
  Restart();
  if (r == 0)
    Ack(q, hdr);
  else
    Nack(q, hdr);
}

// Asks for the address with measuring stopped and derives the serial number from it. An address
// that does not arrive or has the wrong form is answered with a NACK.
void SickLMS400::GetIdentity(QueuePointer& q, dravex_msghdr_t* hdr) {
  cola_->StopMeasurement();
  char* mac = (char*)calloc(1, LMS400_MAC_TEXT_SIZE);
  int r = mac ? cola_->GetMACAddress(&mac) : -1;
  Restart();
  dravex_laser_id_req_t id{};
  // The order of the test protects against a failed calloc: r is then -1 and mac is not looked at.
  bool ok = r == 0 && lms400_serial_from_mac(mac, &id.serial_number);
  free(mac);
  if (!ok) {
    Nack(q, hdr);
    return;
  }
  Publish(provided_addr, q, DRAVEX_MSGTYPE_RESP_ACK, hdr->subtype, &id, sizeof id);
}

// The number of parameters decides their meaning: one is the mean filter's depth, two are the
// range bounds, three are the bounds and then the depth. {800, 2500, 9.6} sets the bounds 800 and
// 2500 mm and a depth of 10. Values outside the limits are not sent, but the filter selection
// still is, and its result alone decides the answer.
void SickLMS400::SetFilter(QueuePointer& q, dravex_msghdr_t* hdr,
                           const dravex_laser_filter_req_t* f) {
  if (!service_level_) {
    DRAVEX_WARN("warning : > Userlevel 3 password not given or invalid. Filter(s) disabled!\n");
    Nack(q, hdr);
    return;
  }
  cola_->StopMeasurement();
  uint32_t n = f->parameters_count;
  const float* p = f->parameters;
  if (n > 3) {
    DRAVEX_WARN("warning : > LMS400 doesn't support more than 3 filter parameters.\n");
  } else if (n == 1) {
    // Parameters arrive as floats, so the depth is rounded before the check: 1.6 becomes 2 and is
    // sent, 1.4 becomes 1 and is not.
    long depth = lroundf(p[0]);
    if (depth >= 2 && depth <= 200) cola_->SetMeanFilterParameters((int)depth);
  } else if (n == 2 || n == 3) {
    if (p[0] >= 700 && p[0] < p[1] && p[1] <= 3000) {
      float bounds[2] = {p[0], p[1]};
      cola_->SetRangeFilterParameters(bounds);
    }
    if (n == 2) {
      if (mean_filter_parameter_ != 0) cola_->SetMeanFilterParameters(mean_filter_parameter_);
    } else {
      long depth = lroundf(p[2]);
      if (depth >= 2 && depth <= 200) cola_->SetMeanFilterParameters((int)depth);
    }
  }
  int r = cola_->EnableFilters(f->filter_type);
  Restart();
  if (r > 0)
    Ack(q, hdr);
  else
    Nack(q, hdr);
}

// Returns 0 once a request has been answered, with a NACK too, and -1 for what is not handled
// here. A request whose record RecordOf cannot provide gets a NACK.
int SickLMS400::ProcessMessage(QueuePointer& resp_queue, dravex_msghdr_t* hdr, void* data) {
  // Requests are served by the worker, once the set-up has connected.
  if (hdr->type != DRAVEX_MSGTYPE_REQ || !cola_) return -1;
  if (Message::MatchMessage(hdr, DRAVEX_MSGTYPE_REQ, DRAVEX_LASER_REQ_GET_GEOM, provided_addr)) {
    dravex_laser_geom_t g;
    memset(&g, 0, sizeof g);
    g.pose.x = pose_[0];
    g.pose.y = pose_[1];
    g.pose.yaw = pose_[2];
    g.size.width = 0.15;
    g.size.length = 0.15;
    Publish(provided_addr, resp_queue, DRAVEX_MSGTYPE_RESP_ACK, hdr->subtype, &g, sizeof g);
    return 0;
  }
  if (Message::MatchMessage(hdr, DRAVEX_MSGTYPE_REQ, DRAVEX_LASER_REQ_POWER, provided_addr)) {
    auto* power = RecordOf<dravex_laser_power_req_t>(hdr, data);
    if (!power) {
      Nack(resp_queue, hdr);
      return 0;
    }
    // measuring_ is what Main looks at: cleared, the loop idles on the queue instead of reading
    // scans; set, it reads again.
    if (power->state == 0) {
      cola_->StopMeasurement();
      measuring_ = false;
    } else {
      cola_->StartMeasurement(intensity_);
      measuring_ = true;
    }
    Ack(resp_queue, hdr);
    return 0;
  }
  if (Message::MatchMessage(hdr, DRAVEX_MSGTYPE_REQ, DRAVEX_LASER_REQ_SET_CONFIG, provided_addr)) {
    auto* c = RecordOf<dravex_laser_config_t>(hdr, data);
    if (!c)
      Nack(resp_queue, hdr);
    else
      SetConfiguration(resp_queue, hdr, c);
    return 0;
  }
  if (Message::MatchMessage(hdr, DRAVEX_MSGTYPE_REQ, DRAVEX_LASER_REQ_GET_CONFIG, provided_addr)) {
    // The protocol fills in only the frequency, resolution and angles. The rest is added here,
    // with the same maximum range of 3 m that ParseScan gives each scan.
    dravex_laser_config_t c = cola_->GetConfiguration();
    c.max_range = 3.0f;
    c.range_res = 1.0f;
    c.intensity = intensity_ ? 1 : 0;
    Publish(provided_addr, resp_queue, DRAVEX_MSGTYPE_RESP_ACK, hdr->subtype, &c, sizeof c);
    return 0;
  }
  if (Message::MatchMessage(hdr, DRAVEX_MSGTYPE_REQ, DRAVEX_LASER_REQ_GET_ID, provided_addr)) {
    GetIdentity(resp_queue, hdr);
    return 0;
  }
  if (Message::MatchMessage(hdr, DRAVEX_MSGTYPE_REQ, DRAVEX_LASER_REQ_SET_FILTER, provided_addr)) {
    auto* f = RecordOf<dravex_laser_filter_req_t>(hdr, data);
    if (!f)
      Nack(resp_queue, hdr);
    else
      SetFilter(resp_queue, hdr, f);
    return 0;
  }
  return -1;
}

Driver* SickLMS400_Init(ConfigFile* cf, int section) { return new SickLMS400(cf, section); }

// The name under which a configuration section asks for this driver.
void sicklms400_Register(DriverTable* table) { table->AddDriver("sicklms400", SickLMS400_Init); }
