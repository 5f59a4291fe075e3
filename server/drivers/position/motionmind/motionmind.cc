// The MotionMind driver's cycle: reads of position and status, commands
// and the set-odometry request, over the opaque device.
#include "motionmind.h"

#include <stdio.h>
#include <string.h>

#include <chrono>
#include <thread>

#include "dravex/clock.h"
#include "dravex/configfile.h"
#include "dravex/drivertable.h"
#include "dravex/error.h"
#include "dravex/requestrelay.h"
#include "helpers.h"
#include "motionmind_packet.h"
#include "pause.h"

namespace {

// Polls a motor controller through another device's byte stream and publishes what it learns. Read
// sends a request, and AwaitReply then runs queued messages, through which ProcessMessage appends
// incoming bytes to rx, until MotionMindTakeReply finds the answer there. Both kinds of answer
// share rx, so position and status are asked for one after the other. Move and set-odometry
// messages are handled by the same ProcessMessage and can go out while a read is waiting. Senders
// call MsgWait before Send, and the two work together through last_send.
const double kSpacing = 0.020;
const double kReplyTimeout = 0.250;
const double kAfterRequest = 0.0025;
const double kRetryPause = 0.010;
const double kCyclePause = 0.010;

double Now() { return dravex_monotonic_seconds(); }

}  // namespace

Driver* MotionMind_Init(ConfigFile* cf, int section) { return new MotionMind(cf, section); }

void motionmind_Register(DriverTable* table) { table->AddDriver("motionmind", MotionMind_Init); }

MotionMind::MotionMind(ConfigFile* cf, int section)
    : ThreadedDriver(cf, section, false, DRAVEX_MSGQUEUE_DEFAULT_MAXLEN, DRAVEX_POSITION1D_CODE),
      pos_request_pending(false),
      status_request_pending(false),
      last_send(0),
      last_pos_request(0),
      last_status_request(0),
      opaque(NULL),
      address(1),
      cpr(500),
      gear_ratio(1.0) {
  memset(&opaque_id, 0, sizeof opaque_id);
  memset(&data, 0, sizeof data);
  // The base class may already have failed; the configuration is then left unread and the defaults
  // stand.
  if (GetError() != 0) return;
  if (cf->ReadDeviceAddr(&opaque_id, section, "requires", DRAVEX_OPAQUE_CODE, -1, NULL) != 0) {
    puts("No Opaque driver specified");
    fflush(stdout);
    SetError(-1);
    return;
  }
  address = (uint8_t)cf->ReadInt(section, "address", 1);
  int buffer_size = cf->ReadInt(section, "buffer_size", 128);
  // A position reply is 6 bytes: a smaller buffer could never hold one.
  if (buffer_size < MOTIONMIND_POSITION_REPLY_SIZE) {
    fputs("buffer_size must be at least 6", stderr);
    SetError(-1);
    return;
  }
  rx.Resize(buffer_size);
  cpr = cf->ReadInt(section, "cpr", 500);
  // Counts are divided by gear_ratio * cpr to give a position, so neither factor may be zero.
  if (cpr == 0) {
    fputs("cpr cannot be 0: adjust your cpr value", stderr);
    SetError(-1);
    return;
  }
  gear_ratio = cf->ReadFloat(section, "gear_ratio", 1.0);
  if (gear_ratio == 0.0) {
    fputs("gear_ratio cannot be 0.0: adjust your gear_ratio value", stderr);
    SetError(-1);
    return;
  }
  // The spacing counts from construction too, so even the first packet waits if it comes within 20
  // ms.
  last_send = Now();
}

MotionMind::~MotionMind() {}

int MotionMind::MainSetup() {
  puts("Setting up MotionMind driver");
  fflush(stdout);
  // Requiring its own address would make the driver subscribe to itself and send its packets to
  // its own queue.
  if (Device::MatchDeviceAddress(opaque_id, provided_addr)) {
    DRAVEX_ERROR("error   : attempt to subscribe to self\n");
    return -1;
  }
  opaque = SubscribeRequired(this, opaque_id, "opaque");
  if (!opaque) return -1;
  pos_request_pending = status_request_pending = false;
  puts("MotionMind driver ready");
  fflush(stdout);
  return 0;
}

void MotionMind::MainQuit() {
  puts("MotionMind driver down");
  if (opaque) opaque->Unsubscribe(incoming_queue);
  // Cleared so that Send does nothing until a later setup subscribes again.
  opaque = NULL;
  puts("MotionMind driver has been shutdown");
  fflush(stdout);
}

void MotionMind::makeAbsolutePositionCommand(uint8_t* buffer, uint8_t addr, int32_t position) {
  MotionMindMove(buffer, addr, position);
}

void MotionMind::makeReadPositionCommand(uint8_t* buffer, uint8_t addr) {
  MotionMindReadPosition(buffer, addr);
}

void MotionMind::makeReadStatusCommand(uint8_t* buffer, uint8_t addr) {
  MotionMindReadStatus(buffer, addr);
}

void MotionMind::makeSetOdomReq(uint8_t* buffer, uint8_t addr, double position) {
  int32_t counts = robot2abspos(position);
  printf("Setting position register to %0.6f : %d\n", position, counts);
  fflush(stdout);
  MotionMindSetPosition(buffer, addr, counts);
}

int32_t MotionMind::robot2abspos(double position) {
  int32_t counts = 0;
  MotionMindCounts(position, cpr, gear_ratio, &counts);
  return counts;
}

void MotionMind::MsgWait() {
  // A pause of its own: running messages here could send another packet
  // inside this one's spacing.
  for (;;) {
    // The time left is measured again after each wait, so one that ends early cannot shorten the
    // gap. A packet sent 5 ms ago leaves 15 ms.
    double left = kSpacing - (Now() - last_send);
    if (left <= 0) return;
    WorkerWait(left, [](double slice) {
      std::this_thread::sleep_for(std::chrono::duration<double>(slice));
      return false;
    });
  }
}

void MotionMind::Send(uint8_t* packet, int size) {
  if (!opaque) return;
  // The message carries this small record, which points to the packet bytes; sizeof cmd is the
  // record's size, not the packet's.
  dravex_opaque_data_t cmd{(uint32_t)size, packet};
  opaque->PutMsg(incoming_queue, DRAVEX_MSGTYPE_CMD, DRAVEX_OPAQUE_CMD_DATA, &cmd, sizeof cmd,
                 NULL);
  // Noted only for a packet that was handed over; without a device the earlier time stands.
  last_send = Now();
}

bool MotionMind::AwaitReply(int length, double requested_at, uint8_t* reply,
                            const char* timeout_text) {
  for (;;) {
    // Messages run before the search, because this is how newly arrived bytes get into rx.
    ProcessMessages();
    double elapsed = Now() - requested_at;
    // The limit is tested before the search and counts from the request, so commands handled
    // during the wait do not extend it.
    if (elapsed > kReplyTimeout) {
      printf(timeout_text, opaque_id.index, (long)(elapsed * 1e6));
      fflush(stdout);
      return false;
    }
    if (MotionMindTakeReply(&rx, address, length, reply)) return true;
    // Wakes as soon as the controller's next bytes arrive.
    Wait(kRetryPause);
  }
}

bool MotionMind::Read(const uint8_t* packet, bool* pending, double* requested_at, int length,
                      uint8_t* reply, const char* timeout_text) {
  // Send takes a writable pointer, so the constant packet is copied; the caller must supply all 7
  // bytes.
  uint8_t bytes[MOTIONMIND_READ_SIZE];
  memcpy(bytes, packet, sizeof bytes);
  MsgWait();
  Send(bytes, sizeof bytes);
  *pending = true;
  *requested_at = Now();
  Wait(kAfterRequest);
  bool found = AwaitReply(length, *requested_at, reply, timeout_text);
  *pending = false;
  return found;
}

void MotionMind::FindCurrentPos() {
  uint8_t packet[MOTIONMIND_READ_SIZE];
  makeReadPositionCommand(packet, address);
  uint8_t reply[MOTIONMIND_POSITION_REPLY_SIZE];
  // On a timeout data.position keeps its last value.
  if (Read(packet, &pos_request_pending, &last_pos_request, sizeof reply, reply,
           "%d %ld mm pos request message timeout triggered\n"))
    data.position = (float)(MotionMindReplyCounts(reply) / (gear_ratio * cpr));
}

void MotionMind::FindCurrentStatus() {
  uint8_t packet[MOTIONMIND_READ_SIZE];
  makeReadStatusCommand(packet, address);
  uint8_t reply[MOTIONMIND_STATUS_REPLY_SIZE];
  if (Read(packet, &status_request_pending, &last_status_request, sizeof reply, reply,
           "%d %ld mm status message request timeout triggered\n"))
    data.status = MotionMindStatusBits(MotionMindReplyStatus(reply));
}

void MotionMind::Main() {
  for (;;) {
    ProcessMessages();
    FindCurrentPos();
    FindCurrentStatus();
    // Published whether or not the reads succeeded: a field whose read timed out repeats its last
    // value, or the initial zero.
    Publish(provided_addr, DRAVEX_MSGTYPE_DATA, DRAVEX_POSITION1D_DATA_STATE, &data, sizeof data,
            NULL);
    PauseProcessing(this, kCyclePause);
  }
}

int MotionMind::ProcessMessage(QueuePointer& reply_queue, dravex_msghdr_t* hdr, void* body) {
  if (Message::MatchMessage(hdr, DRAVEX_MSGTYPE_DATA, DRAVEX_OPAQUE_DATA_STATE, opaque_id)) {
    auto* chunk = RecordOf<dravex_opaque_data_t>(hdr, body);
    // An empty chunk may come without a data pointer, but a chunk that claims bytes must have one.
    if (!chunk || (chunk->data_count && !chunk->data)) return 0;
    if (!rx.Append(chunk->data, chunk->data_count))
      DRAVEX_WARN("warning : MotionMind driver Buffer Full\n");
    return 0;
  }
  if (Message::MatchMessage(hdr, DRAVEX_MSGTYPE_CMD, DRAVEX_POSITION1D_CMD_POS, provided_addr)) {
    // The size must match exactly before the body is read as this record.
    if (!body || hdr->size != sizeof(dravex_position1d_cmd_pos_t)) return -1;
    auto* cmd = static_cast<dravex_position1d_cmd_pos_t*>(body);
    int32_t counts = 0;
    // Infinity and NaN are dropped with a warning, yet the message counts as handled; a finite
    // position that is too large is clamped and still moves the motor.
    if (!MotionMindCounts(cmd->position, cpr, gear_ratio, &counts)) {
      DRAVEX_WARN("warning : MotionMind: a position that is no number is not obeyed\n");
      return 0;
    }
    uint8_t packet[MOTIONMIND_MOVE_SIZE];
    makeAbsolutePositionCommand(packet, address, counts);
    MsgWait();
    Send(packet, sizeof packet);
    return 0;
  }
  if (Message::MatchMessage(hdr, DRAVEX_MSGTYPE_REQ, DRAVEX_POSITION1D_REQ_SET_ODOM,
                            provided_addr)) {
    if (!body || hdr->size != sizeof(dravex_position1d_set_odom_req_t)) return -1;
    auto* req = static_cast<dravex_position1d_set_odom_req_t*>(body);
    // These counts serve only as the check; makeSetOdomReq converts the position again for the
    // packet.
    int32_t counts = 0;
    // A position that is no number is refused, not written.
    if (!MotionMindCounts(req->position, cpr, gear_ratio, &counts)) return -1;
    uint8_t packet[MOTIONMIND_SET_ODOM_SIZE];
    makeSetOdomReq(packet, address, req->position);
    MsgWait();
    Send(packet, sizeof packet);
    // The acknowledgement says that the packet was handed to the opaque device; no answer from the
    // controller is awaited.
    Publish(provided_addr, reply_queue, DRAVEX_MSGTYPE_RESP_ACK, DRAVEX_POSITION1D_REQ_SET_ODOM,
            NULL, 0, NULL);
    return 0;
  }
  return -1;
}
