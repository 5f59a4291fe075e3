/*
 * Carries bytes between a line and the device's subscribers in one worker loop. Main opens the
 * line through the subclass's OpenLine, publishes what it reads, then handles queued commands,
 * which ProcessMessage writes to the line. A failed read or write ends in LineLost, which closes
 * the line and sets next_try_, so Main's next pass waits in WaitForRetry before TryOpen runs
 * again.
 */
#include "streampump.h"

#include <errno.h>
#include <string.h>

#include "dravex/catalogue.h"
#include "dravex/clock.h"
#include "dravex/error.h"
#include "lineio.h"

namespace {
// The longest a worker waits on the line before it looks at its queue: the
// delay a command can see while the line is silent.
const double kPollSlice = 0.01;
const double kRetryPeriod = 1.0;
}  // namespace

StreamPump::StreamPump(ConfigFile* cf, int section, const char* name)
    : ThreadedDriver(cf, section, false, DRAVEX_MSGQUEUE_DEFAULT_MAXLEN,
                     DRAVEX_OPAQUE_CODE),
      name_(name) {}

int StreamPump::ProcessMessage(QueuePointer& resp_queue, dravex_msghdr_t* hdr,
                               void* data) {
  (void)resp_queue;
  if (!Message::MatchMessage(hdr, DRAVEX_MSGTYPE_CMD, DRAVEX_OPAQUE_CMD_DATA,
                             provided_addr))
    return -1;
  dravex_opaque_data_t* cmd = (dravex_opaque_data_t*)data;
  // A count of 0 may come with a null pointer; a count above 0 may not.
  if (!cmd || hdr->size < sizeof(*cmd) || (cmd->data_count && !cmd->data)) {
    DRAVEX_WARN("warning : %s: command without bytes ignored\n", name_);
    return 0;
  }
  // WaitForRetry handles messages too, so commands do arrive here while the line is closed. They
  // are not kept for the next connection.
  if (LineFd() < 0) {
    DRAVEX_MSG(2, "%s: line down, %u command bytes dropped\n", name_,
               cmd->data_count);
    return 0;
  }
  if (cmd->data_count &&
      line_write_all(LineFd(), cmd->data, cmd->data_count) != 0)
    LineLost(strerror(errno));
  return 0;
}

void StreamPump::TryOpen() {
  if (LineFd() >= 0 || dravex_monotonic_seconds() < next_try_) return;
  std::string why;
  if (OpenLine(&why) == 0) {
    if (warned_)
      DRAVEX_MSG(1, "%s: %s is back\n", name_, LineName().c_str());
    warned_ = false;
    return;
  }
  // warned_ stays set until an open succeeds or Main restarts, so an outage that began in LineLost
  // gets no second warning here.
  if (!warned_)
    DRAVEX_WARN("warning : %s: cannot open %s: %s; trying again every second\n",
                name_, LineName().c_str(), why.c_str());
  warned_ = true;
  // Counted from the end of the attempt: one that starts at 10 s and takes 3 s is followed by the
  // next at 14 s.
  next_try_ = dravex_monotonic_seconds() + kRetryPeriod;
}

void StreamPump::LineLost(const char* why) {
  CloseLine();
  if (!warned_)
    DRAVEX_WARN("warning : %s: lost %s (%s); trying again every second\n",
                name_, LineName().c_str(), why);
  warned_ = true;
  next_try_ = dravex_monotonic_seconds() + kRetryPeriod;
}

void StreamPump::WaitForRetry() {
  for (;;) {
    // Worked out afresh on each turn, as a message can end Wait early.
    double left = next_try_ - dravex_monotonic_seconds();
    if (left <= 0) return;
    Wait(left);
    ProcessMessages();
  }
}

void StreamPump::Main() {
  warned_ = false;
  next_try_ = 0;
  for (;;) {
    TestCancel();
    TryOpen();
    if (LineFd() < 0) {
      WaitForRetry();
      continue;
    }
    // Cleared so that a loss without an error code reads as "end of stream" and not as some older
    // error.
    errno = 0;
    ssize_t n = line_read(LineFd(), buf_, sizeof buf_, kPollSlice);
    if (n > 0) {
      dravex_opaque_data_t chunk;
      chunk.data_count = (uint32_t)n;
      chunk.data = buf_;
      Publish(provided_addr, DRAVEX_MSGTYPE_DATA, DRAVEX_OPAQUE_DATA_STATE,
              &chunk, sizeof chunk, NULL, true);
    } else if (n == DRAVEX_LINE_LOST) {
      LineLost(errno ? strerror(errno) : "end of stream");
    }
    ProcessMessages();
  }
}

void StreamPump::MainQuit() {
  // Commands queued before the last unsubscription (a device's stop command
  // sent on its way out) still reach the line; none waits for the next
  // connection.
  ProcessMessages(-1);
  // Must come last: with the line closed, ProcessMessage would drop the commands handled above.
  CloseLine();
}
