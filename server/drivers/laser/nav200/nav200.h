// Nav200: the serial command protocol of a SICK NAV200 laser positioning
// system, spoken through an opaque byte-stream device. The class frames a
// command, sends it, waits for the matching reply and decodes it; it opens
// no port and has no thread. It runs in the thread of the driver that owns
// it and borrows that driver's queue: while a command is in flight the
// owner's incoming queue is filtered to the device's opaque data, and the
// owner's message processing appends those bytes to the receive buffer
// (AppendReceived). Every method blocks its caller until the reply, an
// error reply or its time-out.
#ifndef DRAVEX_DRIVERS_NAV200_H
#define DRAVEX_DRIVERS_NAV200_H

#include <stdint.h>

#include "dravex/dravex.h"

class Device;
class Driver;

#define NAV200_BUFFER_SIZE 256
#define NAV200_MAX_DATA 250

typedef struct PositionXY {
  int32_t x;
  int32_t y;
} PositionXY;

typedef struct LaserPos {
  PositionXY pos;
  int16_t orientation;
  uint8_t quality;
  uint8_t number;
} LaserPos;

typedef struct ReflectorData {
  uint8_t layer;
  uint8_t number;
  int32_t x;
  int32_t y;
} ReflectorData;

class Nav200 {
 public:
  Nav200();
  ~Nav200();

  // Called by the owner once it has subscribed to the opaque device;
  // empties the receive buffer. Returns 0.
  int Initialise(Driver* owner, Device* opaque, dravex_devaddr_t opaque_addr);
  int Terminate();

  // For the owner's message processing: appends the bytes of one opaque
  // chunk of the device, as many as fit in the buffer; the rest is dropped.
  void AppendReceived(const uint8_t* bytes, uint32_t count);

  int EnterStandby();
  int GetVersionNumber();
  // The text is held in the reply record until the next command; NULL on
  // failure.
  char* GetVersionString();
  short GetDeviceSerial();
  bool rotateDirection(uint8_t direction);
  bool GetReflectorPosition(uint8_t layer, uint8_t number, PositionXY& reflector);
  bool ChangeReflectorPosition(uint8_t layer, uint8_t number, int newX, int newY);
  bool InsertReflectorPosition(uint8_t layer, uint8_t number, int X, int Y);
  bool DeleteReflectorPosition(uint8_t layer, uint8_t number, PositionXY& reflector);
  int GetReflectorRadius(uint8_t layer);
  bool SetReflectorRadius(uint8_t layer, uint8_t radius);
  bool EnterMapping();
  int StartMapping(uint8_t layer, int X, int Y, short orientation, uint8_t radius);
  int StartMappingMeasurement(uint8_t layer, uint8_t scans, int X, int Y, short orientation,
                              uint8_t radius);
  int StartNegativeMappingMeasurement(uint8_t layer, uint8_t scans, int X, int Y,
                                      short orientation, uint8_t radius);
  bool MappingPosition(uint8_t layer, uint8_t number, PositionXY& reflector);
  bool EnterPositioning();
  bool EnterPositioningInput(uint8_t NumberOfMeasurements);
  bool GetPositionAuto(LaserPos& laserPosition);
  bool GetPositionSpeed(short speedX, short speedY, LaserPos& laserPosition);
  bool GetPositionSpeedVelocity(short speedX, short speedY, short velocity,
                                LaserPos& laserPosition);
  bool GetPositionSpeedVelocityAbsolute(short speedX, short speedY, short velocity,
                                        LaserPos& laserPosition);
  bool ChangeLayer(uint8_t layer);
  bool ChangeLayerDefPosition(uint8_t layer, int X, int Y, short orientation);
  bool SetActionRadii(int min, int max);
  bool SelectNearest(uint8_t N_nearest);
  bool EnterUpload();
  bool GetUploadTrans(uint8_t layer, ReflectorData& reflector);
  bool EnterDownload();
  bool DownloadReflector(uint8_t layer, uint8_t number, int X, int Y);

  // Builds and sends one frame; returns 0.
  int WriteCommand(char mode, char function, int dataLength, unsigned char* data);
  // The next frame within timeout microseconds: 1 for a reply, -2 for an
  // error reply, -1 at the time-out.
  int ReadFromNav200(int timeout_usec);
  static uint8_t CreateCRC(const uint8_t* data, int len);
  void PrintErrorMsg();

  // The last reply taken.
  struct Packet {
    uint8_t header;
    uint8_t length;
    uint8_t mode;
    uint8_t function;
    uint8_t data[NAV200_MAX_DATA + 1];
    int dataLength;
    uint8_t BCC;
  } packet;
  // The last error reply: the failed command's letter, class, group and
  // specific error.
  struct ErrorCodes {
    uint8_t F0;
    uint8_t F1;
    uint8_t F2;
    uint8_t F3;
  } error;

 protected:
  // Whether the last reply has these letters and length and echoes the
  // first n bytes sent.
  bool Accepted(char mode, char function, int length, const uint8_t* echo = NULL, int n = 0);
  // Sends the command and reads one reply: true for a reply (not an error
  // reply) with the letters, length and echo given.
  bool Exchange(char mode, char function, const uint8_t* sent, int sent_len, char reply_mode,
                char reply_function, int reply_length, int echo_len, int timeout_usec);
  bool PositionReply(LaserPos& laserPosition);
  // The owner's messages for up to seconds (at least one pass).
  void LetOwnerProcess(double seconds);
  // Drops the bytes before the next start byte after offset 0 (all of them
  // when there is none).
  void SkipToNextStart();

  Driver* owner;
  Device* opaque;
  dravex_devaddr_t opaque_addr;
  uint8_t receivedBuffer[NAV200_BUFFER_SIZE];
  int bytesReceived;
};

#endif
