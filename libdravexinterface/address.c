/* IPv4 address helpers. */
#include <arpa/inet.h>
#include <netdb.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "dravex/dravex.h"
#include "dravex/error.h"

/* Converts packed IPv4 addresses to dotted text and host names to packed addresses, both in
   network byte order, so reading the bytes in memory order gives the right digits whatever the
   host's endianness. */
int packedaddr_to_dottedip(char* dest, size_t len, uint32_t addr) {
  const unsigned char* b = (const unsigned char*)&addr;
  return snprintf(dest, len < 16 ? len : 16, "%u.%u.%u.%u", b[0], b[1], b[2],
                  b[3]);
}

int hostname_to_packedaddr(uint32_t* addr, const char* hostname) {
  char name[256];
  if (hostname) {
    /* strncpy adds no terminator when the name has 255 or more characters, so the last byte is set
       by hand. */
    strncpy(name, hostname, 255);
    name[255] = '\0';
  } else if (gethostname(name, sizeof name) != 0) {
    DRAVEX_ERROR("error   : couldn't get hostname\n");
    return -1;
  } else {
    /* POSIX leaves open whether a truncated host name is terminated. */
    name[255] = '\0';
  }
  struct addrinfo hints;
  memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET;  /* IPv4 only, even where ::1 is listed first */
  hints.ai_socktype = SOCK_STREAM;
  struct addrinfo* res = NULL;
  int rc = getaddrinfo(name, NULL, &hints, &res);
  if (rc != 0 || !res) {
    printf("getaddrinfo() failed: %s", gai_strerror(rc));
    if (res) freeaddrinfo(res);
    return -1;
  }
  *addr = ((struct sockaddr_in*)res->ai_addr)->sin_addr.s_addr;
  freeaddrinfo(res);
  return 0;
}
