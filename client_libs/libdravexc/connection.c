/* The connection object: creation and destruction, its settings, opening a
 * connection over TCP or UDP (banner and switch to pull mode), closing it,
 * and the reconnect procedure that the read and write paths run when the
 * socket fails.
 *
 * Opening never touches signals or interval timers: the connect runs on a
 * non-blocking socket and waits with poll for at most the request time-out,
 * so a program's own SIGALRM handling is left alone. The reconnect procedure
 * sets `reconnecting` while it runs (and connect does while it switches to
 * pull mode); a socket failure met meanwhile fails the operation at hand
 * instead of starting a nested procedure. */
#define _GNU_SOURCE
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <math.h>
#include <netdb.h>
#include <poll.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "internal.h"

/* The tables are built once per process; a failure is tried again by the
 * next create. */
static pthread_mutex_t init_lock = PTHREAD_MUTEX_INITIALIZER;
static int tables_ready;

static int init_tables(void) {
  pthread_mutex_lock(&init_lock);
  if (!tables_ready) {
    dravexxdr_ftable_init();
    if (itable_init() == 0) tables_ready = 1;
  }
  int ok = tables_ready;
  pthread_mutex_unlock(&init_lock);
  return ok ? 0 : -1;
}

/* The object's buffers are not optional: without them nothing works. */
static void* must_alloc(size_t n) {
  void* p = malloc(n);
  if (!p) {
    fprintf(stderr, "dravexc: failed to allocate %zu bytes\n", n);
    abort();
  }
  return p;
}

double dravexc__monotonic(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

int dravexc__request_timeout_ms(const dravexc_client_t* client) {
  double s = client->request_timeout;
  if (s <= 0) return 0;
  if (s >= INT_MAX / 1000) return INT_MAX / 1000 * 1000;
  /* Fractions of a second count: 0.2 s is 200 ms, and never 0. */
  int ms = (int)ceil(s * 1000.0);
  return ms > 0 ? ms : 1;
}

dravexc_client_t* dravexc_client_create(dravexc_mclient_t* mclient,
                                        const char* host, int port) {
  if (!host || init_tables() != 0) return NULL;
  dravexc_client_t* c = (dravexc_client_t*)calloc(1, sizeof *c);
  if (!c) {
    fprintf(stderr, "dravexc: failed to allocate the client\n");
    abort();
  }
  c->id = c;
  c->host = (char*)must_alloc(strlen(host) + 1);
  strcpy(c->host, host);
  c->port = port;
  c->transport = DRAVEXC_TRANSPORT_TCP;
  c->retry_limit = 0;
  c->retry_time = 2.0;
  c->sock = -1;
  c->data_mode = DRAVEX_DATAMODE_PUSH;
  c->queue_size = DRAVEXC_QUEUE_SIZE;
  c->data = (uint8_t*)must_alloc(DRAVEXC_DATA_BUFFER_SIZE);
  c->write_xdrdata = (uint8_t*)must_alloc(DRAVEXC_XDR_BUFFER_SIZE);
  c->read_xdrdata =
      (uint8_t*)must_alloc(DRAVEXC_XDR_BUFFER_SIZE + DRAVEXC_READ_SLACK);
  c->request_timeout = 5.0;
  if (mclient) dravexc_mclient_addclient(mclient, c);
  return c;
}

void dravexc_client_destroy(dravexc_client_t* client) {
  if (!client) return;
  dravex_msghdr_t header;
  while (dravexc_client_pop(client, &header, client->data) == 0)
    dravexc__release(&header, client->data);
  free(client->data);
  free(client->write_xdrdata);
  free(client->read_xdrdata);
  free(client->host);
  free(client);
}

void dravexc_client_set_transport(dravexc_client_t* client, int transport) {
  client->transport = transport;
}

void dravexc_client_set_request_timeout(dravexc_client_t* client,
                                        unsigned int seconds) {
  client->request_timeout = (double)seconds;
}

void dravexc_client_set_retry_limit(dravexc_client_t* client, int limit) {
  client->retry_limit = limit;
}

void dravexc_client_set_retry_time(dravexc_client_t* client, double seconds) {
  client->retry_time = seconds;
}

int dravexc__timed_recv(int sock, void* buf, size_t len, int flags, int ms,
                        int* eof) {
  struct pollfd p = {sock, POLLIN | POLLPRI | POLLERR | POLLHUP | POLLNVAL, 0};
  *eof = 0;
  int r = poll(&p, 1, ms);
  if (r < 0) {
    if (errno == EINTR) return 0;
    int e = errno;
    dravexc__error("poll call failed with error [%d:%s]", e, strerror(e));
    errno = e;
    return -1;
  }
  if (r == 0) {
    dravexc__error("poll call timed out with no data to recieve");
    errno = ETIMEDOUT;
    return 0;
  }
  ssize_t n = recv(sock, buf, len, flags);
  if (n == 0) *eof = 1;
  return (int)n;
}

static int set_nonblocking(int sock, int on) {
  int flags = fcntl(sock, F_GETFL);
  if (flags < 0) {
    dravexc__error("error getting socket flags [%s]", strerror(errno));
    return -1;
  }
  flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  if (fcntl(sock, F_SETFL, flags) < 0) {
    dravexc__error("error setting socket non-blocking [%s]", strerror(errno));
    return -1;
  }
  return 0;
}

/* connect on a non-blocking socket, waiting at most ms for it to complete.
 * 0, or -1 with errno (ETIMEDOUT after the time-out). */
static int connect_within(int sock, const struct sockaddr_in* addr, int ms) {
  if (connect(sock, (const struct sockaddr*)addr, sizeof *addr) == 0) return 0;
  if (errno != EINPROGRESS && errno != EINTR) return -1;
  double end = dravexc__monotonic() + ms / 1000.0;
  for (;;) {
    double left = (end - dravexc__monotonic()) * 1000.0;
    struct pollfd p = {sock, POLLOUT, 0};
    int r = poll(&p, 1, left > 0 ? (int)left : 0);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) {
      errno = ETIMEDOUT;
      return -1;
    }
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(sock, SOL_SOCKET, SO_ERROR, &err, &len) < 0) return -1;
    if (err) {
      errno = err;
      return -1;
    }
    return 0;
  }
}

/* The 32-byte banner within 2 s. A stream may deliver it in pieces; a
 * datagram carries it whole. Returns the bytes received. */
static int read_banner(int sock, int udp, char* banner) {
  int got = 0;
  double end = dravexc__monotonic() + DRAVEXC_BANNER_TIMEOUT_MS / 1000.0;
  int left = DRAVEXC_BANNER_TIMEOUT_MS;
  while (got < DRAVEXC_BANNER_LEN && left > 0) {
    int eof;
    int r = dravexc__timed_recv(sock, banner + got,
                                (size_t)(DRAVEXC_BANNER_LEN - got), 0, left,
                                &eof);
    if (r > 0) {
      got += r;
      if (udp) break;
    } else if (eof || (r < 0 && errno != EINTR)) {
      break;
    }
    left = (int)((end - dravexc__monotonic()) * 1000.0);
  }
  return got;
}

/* Printable characters up to the first zero byte, and nothing but zeros
 * after it. */
static int banner_is_text(const char* banner) {
  int i = 0;
  for (; i < DRAVEXC_BANNER_LEN && banner[i]; i++)
    if (!isprint((unsigned char)banner[i])) return 0;
  for (; i < DRAVEXC_BANNER_LEN; i++)
    if (banner[i]) return 0;
  return 1;
}

static void close_socket(int sock) {
  int e = errno;
  close(sock);
  errno = e;
}

int dravexc_client_connect(dravexc_client_t* client) {
  int udp = client->transport == DRAVEXC_TRANSPORT_UDP;
  /* A new connection has no bytes and no pull request of the old one. */
  client->read_xdrdata_len = 0;
  client->data_requested = 0;
  client->data_received = 0;

  int sock = socket(AF_INET, udp ? SOCK_DGRAM : SOCK_STREAM, 0);
  if (sock < 0) {
    dravexc__error("socket() failed with error [%d: %s]", errno,
                   strerror(errno));
    return -1;
  }
  if (udp) {
    struct sockaddr_in any;
    memset(&any, 0, sizeof any);
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    any.sin_port = 0;
    if (bind(sock, (struct sockaddr*)&any, sizeof any) < 0) {
      int e = errno;
      close_socket(sock);
      dravexc__error("bind() failed with error [%d: %s]", e, strerror(e));
      return -1;
    }
  }

  memset(&client->server_addr, 0, sizeof client->server_addr);
  client->server_addr.sin_family = AF_INET;
  client->server_addr.sin_port = htons((uint16_t)client->port);
  /* The socket is IPv4: ask for IPv4 addresses only, so that a name whose
   * first answer would be ::1 still reaches 127.0.0.1. */
  struct addrinfo hints;
  memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET;
  hints.ai_socktype = udp ? SOCK_DGRAM : SOCK_STREAM;
  struct addrinfo* res = NULL;
  if (getaddrinfo(client->host, NULL, &hints, &res) != 0 || !res ||
      !res->ai_addr) {
    if (res) freeaddrinfo(res);
    close_socket(sock);
    dravexc__error("getaddrinfo() failed with error");
    return -1;
  }
  if (res->ai_family != AF_INET) {
    freeaddrinfo(res);
    close_socket(sock);
    dravexc__error("unsupported internet address family");
    return -1;
  }
  client->server_addr.sin_addr = ((struct sockaddr_in*)res->ai_addr)->sin_addr;
  freeaddrinfo(res);

  client->sock = sock;
  if (set_nonblocking(sock, 1) < 0) {
    dravexc_client_disconnect(client);
    return -1;
  }
  if (connect_within(sock, &client->server_addr,
                     dravexc__request_timeout_ms(client)) < 0) {
    int e = errno;
    dravexc_client_disconnect(client);
    dravexc__error("connect call on [%s:%d] failed with error [%d:%s]",
                   client->host, client->port, e, strerror(e));
    return -1;
  }
  if (set_nonblocking(sock, 0) < 0) {
    dravexc_client_disconnect(client);
    return -1;
  }
  /* An empty datagram opens a client record on the server, which answers
   * with the banner. */
  if (udp && send(sock, NULL, 0, MSG_NOSIGNAL) < 0) {
    int e = errno;
    dravexc_client_disconnect(client);
    dravexc__error("send() failed with error [%d: %s]", e, strerror(e));
    return -1;
  }

  char banner[DRAVEXC_BANNER_LEN + 1];
  memset(banner, 0, sizeof banner);
  if (read_banner(sock, udp, banner) != DRAVEXC_BANNER_LEN) {
    dravexc_client_disconnect(client);
    dravexc__error("incomplete initialization string");
    return -1;
  }
  /* The banner is printed below: a peer that is no server of ours must not
   * reach the terminal with raw bytes. */
  if (!banner_is_text(banner)) {
    dravexc_client_disconnect(client);
    dravexc__error("initialization string is not text");
    return -1;
  }

  /* The switch to pull mode is a request; its failure is not the
   * connection's, and must not start the reconnect procedure. */
  int guard = client->reconnecting;
  client->reconnecting = 1;
  dravexc_client_datamode(client, DRAVEX_DATAMODE_PULL);
  client->reconnecting = guard;

  dravexc__warning("warning : [%s] connected on [%s:%d] with sock %d\n",
                   banner, client->host, client->port, client->sock);
  client->connected = 1;
  return 0;
}

int dravexc_client_disconnect(dravexc_client_t* client) {
  /* Already closed (by the library or an earlier call): nothing to close,
   * and nothing to say about it. */
  if (client->sock < 0) {
    client->connected = 0;
    return -1;
  }
  int r = close(client->sock);
  client->sock = -1;
  if (r != 0) {
    dravexc__error("close failed with error [%s]", strerror(errno));
    return -1;
  }
  client->connected = 0;
  return 0;
}

static void pause_seconds(double seconds) {
  if (seconds < 1) return;
  struct timespec ts = {(time_t)seconds, 0};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

/* Reopens every proxy that was open; 0 when all are. */
static int resubscribe(dravexc_client_t* client) {
  for (int i = 0; i < client->device_count; i++) {
    dravexc_device_t* d = client->device[i];
    if (!d->subscribed) continue;
    if (dravexc_device_subscribe(d, DRAVEX_OPEN_MODE) != 0) {
      dravexc__warning("warning : dravexc_device_subscribe() failed for %d:%d",
                       d->addr.interf, d->addr.index);
      if (dravexc_client_disconnect(client) != 0)
        dravexc__warning("warning : dravexc_client_disconnect() failed");
      return -1;
    }
  }
  return 0;
}

int dravexc_client_disconnect_retry(dravexc_client_t* client) {
  if (client->reconnecting) return -1;
  client->reconnecting = 1;
  if (client->sock >= 0 && dravexc_client_disconnect(client) != 0)
    dravexc__warning("warning : dravexc_client_disconnect() failed");
  int ok = 0;
  for (int i = 0; client->retry_limit < 0 || i < client->retry_limit; i++) {
    if (i > 0) pause_seconds(client->retry_time);
    dravexc__warning("warning : Reconnecting, attempt %d", i);
    if (dravexc_client_connect(client) != 0) {
      dravexc__warning("warning : dravexc_client_connect() failed");
      continue;
    }
    if (resubscribe(client) == 0) {
      ok = 1;
      break;
    }
  }
  client->reconnecting = 0;
  if (!ok) {
    dravexc__warning("warning : failed to reconnect");
    return -1;
  }
  dravexc__warning("warning : successfully reconnected");
  return 0;
}
