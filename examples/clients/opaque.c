/* opaque: reads ten data messages from opaque:0 of the server on this
 * machine (port 6665) and prints the test record at the start of each:
 *
 *   offset 0 uint8, 1 int8, 2 uint16, 4 int16, (6: two unused bytes),
 *   8 int32, 12 int32, 16 double, in the machine's own byte order.
 *
 * A read that brought no data, or data shorter than the record, prints only
 * its "test data" line. Exit status 0, or 255 when the server cannot be
 * reached or the device cannot be opened. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "dravex/dravexc.h"
#include "dravex/dravexc_opaque.h"

/* Bytes of the test record. */
#define TEST_RECORD_BYTES 24

static void print_record(const uint8_t* bytes) {
  uint8_t u8;
  int8_t i8;
  uint16_t u16;
  int16_t i16;
  int32_t a, b;
  double d;
  memcpy(&u8, bytes + 0, sizeof u8);
  memcpy(&i8, bytes + 1, sizeof i8);
  memcpy(&u16, bytes + 2, sizeof u16);
  memcpy(&i16, bytes + 4, sizeof i16);
  memcpy(&a, bytes + 8, sizeof a);
  memcpy(&b, bytes + 12, sizeof b);
  memcpy(&d, bytes + 16, sizeof d);
  printf("%i\n%i\n%i\n%i\n%i\n%i\n%0.3f\n", u8, i8, u16, i16, a, b, d);
}

int main(void) {
  dravexc_client_t* client = dravexc_client_create(NULL, "localhost", 6665);
  if (!client) return -1;
  if (dravexc_client_connect(client) != 0) {
    dravexc_client_destroy(client);
    return -1;
  }
  dravexc_opaque_t* opaque = dravexc_opaque_create(client, 0);
  if (!opaque || dravexc_opaque_subscribe(opaque, 1) != 0) {
    dravexc_opaque_destroy(opaque);
    dravexc_client_disconnect(client);
    dravexc_client_destroy(client);
    return -1;
  }
  for (int i = 0; i < 10; i++) {
    opaque->info.fresh = 0;
    void* got = dravexc_client_read(client);
    printf("test data %i\n", i);
    if (got && opaque->info.fresh && opaque->data && opaque->data_count >= TEST_RECORD_BYTES)
      print_record(opaque->data);
    fflush(stdout);
  }
  dravexc_opaque_unsubscribe(opaque);
  dravexc_opaque_destroy(opaque);
  dravexc_client_disconnect(client);
  dravexc_client_destroy(client);
  return 0;
}
