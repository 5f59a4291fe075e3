// The drive arithmetic and the bounded sensor read of the iRobot serial
// libraries.
#include "irobot_link.h"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "dravex/driver.h"
#include "lineio.h"
#include "serialline.h"

namespace {

double Clamp(double v, double limit) { return v > limit ? limit : (v < -limit ? -limit : v); }

}  // namespace

int irobot_drive_bytes(double tv, double rv, uint8_t out[5]) {
  if (!isfinite(tv) || !isfinite(rv)) return -1;
  // Every value is limited while it is still a double, before it is stored
  // in 16 bits.
  double speed = Clamp(rint(tv * 1000.0), IROBOT_MAX_SPEED);
  double radius;
  if (rv == 0) {
    radius = IROBOT_STRAIGHT_RADIUS;
  } else if (tv == 0) {
    // Spin in place: the wheels' speed from the turn rate. It is not held
    // to the speed limit, only to what 16 bits carry.
    radius = rv > 0 ? 1 : -1;
    speed = Clamp(rint(fabs(rv) * IROBOT_AXLE_LENGTH * 1000.0), 32767);
  } else {
    radius = trunc(rint(speed / rv) / 2.0);
    radius = Clamp(radius, IROBOT_MAX_RADIUS);
  }
  uint16_t s = (uint16_t)(int16_t)speed;
  uint16_t r = radius == IROBOT_STRAIGHT_RADIUS ? (uint16_t)IROBOT_STRAIGHT_RADIUS
                                                : (uint16_t)(int16_t)radius;
  out[0] = 137;
  out[1] = (uint8_t)(s >> 8);
  out[2] = (uint8_t)s;
  out[3] = (uint8_t)(r >> 8);
  out[4] = (uint8_t)r;
  return 0;
}

int irobot_write(int fd, const uint8_t* bytes, size_t len) {
  return line_write_all(fd, bytes, len);
}

void irobot_pause(double seconds) {
  ThreadedDriver::WorkerWait(seconds, [](double slice) {
    std::this_thread::sleep_for(std::chrono::duration<double>(slice));
    return false;
  });
}

int irobot_get_sensors(int fd, uint8_t* buf, size_t len, int timeout_ms,
                       int attempts, const irobot_poll_texts& texts) {
  static const uint8_t request[2] = {142, 0};
  if (irobot_write(fd, request, sizeof request) != 0) {
    perror(texts.write);
    return -1;
  }
  double timeout = timeout_ms < 0 ? 0 : (timeout_ms < 1 ? 1 : timeout_ms) / 1000.0;
  size_t got = 0;
  int empty = 0;
  while (got < len) {
    int ready = SerialLine::WaitInput(fd, timeout);
    if (ready < 0) {
      perror(texts.poll);
      return -1;
    }
    if (ready == 0) {
      if (++empty < attempts) continue;
      puts(texts.timeout);
      return -1;
    }
    ssize_t n = read(fd, buf + got, len - got);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      perror(texts.read);
      return -1;
    }
    if (n == 0) {
      // A line that reports input but has none has ended; polling it again
      // would never stop.
      puts(texts.end);
      return -1;
    }
    got += (size_t)n;
    empty = 0;
  }
  return 0;
}

int irobot_send(int fd, const uint8_t* bytes, size_t len, const char* failure) {
  if (irobot_write(fd, bytes, len) != 0) {
    perror(failure);
    return -1;
  }
  return 0;
}

int irobot_set_song(int fd, uint8_t song, uint8_t len, const uint8_t* notes,
                    const uint8_t* note_lengths, const char* failure) {
  uint8_t cmd[3 + 2 * 255];
  cmd[0] = 140;
  cmd[1] = song;
  cmd[2] = len;
  for (int i = 0; i < len; ++i) {
    cmd[3 + 2 * i] = notes[i];
    cmd[4 + 2 * i] = note_lengths[i];
  }
  return irobot_send(fd, cmd, 3 + 2 * (size_t)len, failure);
}

int irobot_set_leds(int fd, uint8_t dirt_detect, uint8_t max, uint8_t clean,
                    uint8_t spot, uint8_t status, uint8_t power_color,
                    uint8_t power_intensity, const char* failure) {
  uint8_t bits = (uint8_t)(dirt_detect | max << 1 | clean << 2 | spot << 3 | status << 4);
  printf("Set LEDS[%d][%d][%d]\n", bits, power_color, power_intensity);
  const uint8_t cmd[4] = {139, bits, power_color, power_intensity};
  return irobot_send(fd, cmd, sizeof cmd, failure);
}
