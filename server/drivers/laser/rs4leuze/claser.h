// The line protocol of the Leuze RS4 scanner. The scanner sends its
// measurement telegrams on its own; Claser opens the serial line, waits for
// the start of a telegram and reads one, keeping its readings in metres.
//
// A telegram: three zero bytes (the synchronisation), two more zero bytes
// (the header), one byte, a flags byte F, one byte when (F & 3) is 2 or 3,
// another when it is 3, eight bytes when F & 0x20, the scan number as four
// bytes each followed by the separator 0xFE, five bytes, then two bytes per
// reading (high, low; the lowest bit of the low byte is not part of the
// value, in millimetres) and a closing byte.
#ifndef DRAVEX_DRIVERS_CLASER_H
#define DRAVEX_DRIVERS_CLASER_H

#include <termios.h>

#include "serialline.h"

#define RS4_MAX_READINGS 529

class Claser {
 public:
  explicit Claser(int count);
  ~Claser();
  Claser(const Claser&) = delete;
  Claser& operator=(const Claser&) = delete;

  // Opens path at the terminal speed code, 8N1 raw, and discards what is
  // pending; *ok is cleared on failure.
  void openSerial(bool* ok, int speed, const char* path);
  void closeSerial();
  bool isOpen() const { return line_.IsOpen(); }
  // Waits up to a second for the line, then reads one telegram: 0 when a
  // whole telegram was read (its readings are then in scanData), 1 when
  // none came or it was abandoned.
  int runLaser();
  // Reads up to three zero bytes in a row; 0 when seen, 1 when the line
  // gave out or too many bytes went by without them.
  int sync();
  // The rest of the telegram after the synchronisation: 0, or 1 on a
  // header error or when the line gave out.
  int scanRead();
  // One byte (0 to 255), or -1 when none came within a second or the line
  // is gone (lineLost then tells).
  int readByte();
  // The last read found the line gone (end of file, device removed), not
  // just silent.
  bool lineLost() const { return lost_; }

  int count() const { return count_; }
  // The readings of the last whole telegram, in metres (0 before the
  // first).
  const double* scanData() const { return scan_data_; }

 private:
  SerialLine line_;
  int count_;
  bool lost_ = false;
  double scan_data_[RS4_MAX_READINGS];
};

#endif
