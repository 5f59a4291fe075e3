// A packet of the GRASP servo and encoder board, both ways: 0xFF, the
// command, the count of data bytes, the data, then the low byte of the sum
// of every byte after the 0xFF. The framing is this system's own (see the
// README beside this file).
#ifndef DRAVEX_DRIVERS_GRASPPACKET_H
#define DRAVEX_DRIVERS_GRASPPACKET_H

#define GRASP_MAX_DATA 32

class GRASPPacket {
 public:
  // After Build: the whole frame. After a good Receive: the reply's data
  // bytes from the first on, size their count.
  unsigned char packet[GRASP_MAX_DATA + 4] = {};
  int size = 0;

  // A command without data, or with one argument byte.
  int Build(unsigned char command);
  int Build(unsigned char command, unsigned char data);
  // Writes the frame; 0 or -1.
  int Send(int fd);
  // Reads until a good reply to command arrives: bytes before a packet
  // start, and packets that are damaged or answer something else, are
  // skipped. 0, or -1 when none came within a second or the line failed.
  // The waits are stopping points of a driver's worker.
  int Receive(int fd, unsigned char command);
  // The bytes held, in hex, on standard output.
  void PrintHex();
};

#endif
