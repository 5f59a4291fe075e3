// The serial line of an rFLEX robot controller: opening and setting the
// device node, counting the bytes waiting, paced writes, and reading one
// framed packet (ESC STX ... ESC ETX) byte by byte.
#ifndef DRAVEX_DRIVERS_RFLEX_IO_H
#define DRAVEX_DRIVERS_RFLEX_IO_H

enum PARITY_TYPE { N, E, O };

struct RFLEX_Device {
  char port_name[256];
  int baud_rate;
  PARITY_TYPE parity;
  int fd;
  int data_bits;
  int stop_bits;
  int hardware_flow;
  int software_flow;
};

// The room waitForAnswer and waitForETX have in buf.
#define RFLEX_ANSWER_BUFFER 4096

// Opens port_name (read-write, not as the controlling terminal) into
// dev->fd and sets the line; the descriptor, or -1.
int DEVICE_connect_port(RFLEX_Device* dev);
void DEVICE_set_params(RFLEX_Device dev);
void DEVICE_set_baudrate(RFLEX_Device dev, int baud_rate);

// The bytes readable now, or -1.
int bytesWaiting(int fd);
// Every byte, 1 ms after each write call: 1, or 0 when a write failed.
int writeData(int fd, unsigned char* buf, int len);
// Skips to the next ESC STX and reads that frame whole into buf (at least
// RFLEX_ANSWER_BUFFER bytes): 1 with *len its length, or 0 after 30 idle
// polls of 100 us or once buf is full.
int waitForAnswer(int fd, unsigned char* buf, int* len);
// The rest of a frame whose ESC STX is in buf[0..1]: 1 with *len, or 0.
int waitForETX(int fd, unsigned char* buf, int* len);

// One field of the line's description as terminal flag bits.
int iParity(PARITY_TYPE par);
int iSoftControl(int flowcontrol);
int cDataSize(int numbits);
int cStopSize(int numbits);
int cFlowControl(int flowcontrol);
int cParity(PARITY_TYPE par);
int cBaudrate(int baudrate);

#endif
