/* What the library's files share and do not export (the library is built
 * with hidden visibility; only DRAVEXC_EXPORT declarations leave it): the
 * printing helpers of the error module, the clock of time-outs, the timed
 * receive and the limits of the packet layer. */
#ifndef DRAVEXC_INTERNAL_H
#define DRAVEXC_INTERNAL_H

#include "dravex/dravexc.h"

/* The largest encoded body that can be sent. */
#define DRAVEXC_MAX_WRITE_BODY (DRAVEXC_DATA_BUFFER_SIZE - DRAVEX_MSGHDR_WIRE_SIZE)
/* The largest body a received message may announce. */
#define DRAVEXC_MAX_READ_BODY (DRAVEXC_XDR_BUFFER_SIZE - DRAVEX_MSGHDR_WIRE_SIZE)
/* Room beyond DRAVEXC_XDR_BUFFER_SIZE in the read buffer, so that a whole
 * datagram always fits behind the bytes of a message of the largest size. */
#define DRAVEXC_READ_SLACK 65536
/* The largest message one UDP datagram carries. */
#define DRAVEXC_MAX_DATAGRAM 65507
/* Bytes and time limit of the banner. */
#define DRAVEXC_BANNER_LEN 32
#define DRAVEXC_BANNER_TIMEOUT_MS 2000

/* Formats into the error module's buffer and prints it on standard error as
 * an error or a warning. */
void dravexc__error(const char* fmt, ...)
    __attribute__((format(printf, 1, 2)));
void dravexc__warning(const char* fmt, ...)
    __attribute__((format(printf, 1, 2)));

/* Seconds on CLOCK_MONOTONIC, for time-outs. */
double dravexc__monotonic(void);

/* Whole seconds of the request time-out, in ms, for one receive. */
int dravexc__request_timeout_ms(const dravexc_client_t* client);

/* poll, then recv: the recv result when the socket became ready (*eof set
 * when it returned 0), 0 after a time-out of ms milliseconds (errno
 * ETIMEDOUT) or an interrupted poll (errno EINTR), -1 when poll failed. */
int dravexc__timed_recv(int sock, void* buf, size_t len, int flags, int ms,
                        int* eof);

/* readpacket with one deadline (CLOCK_MONOTONIC seconds, 0: none) for the
 * whole message, however many receives it takes. */
int dravexc__readpacket_until(dravexc_client_t* client, dravex_msghdr_t* header,
                              void* data, double deadline);

/* Releases what decoding allocated inside a body of this header's kind. */
void dravexc__release(const dravex_msghdr_t* header, void* data);

#endif
