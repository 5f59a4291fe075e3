/* The wifi module: one line per wireless link beside the robot. */
#include <stdio.h>
#include <stdlib.h>

#include "dravex/dravexc_wifi.h"
#include "dv_text.h"

/* "<ip> <qual> <level> <noise>" per link. The proxy's texts are not
 * terminated when they fill all 32 bytes, so the address is read no
 * further than its field. Whole lines only, at most size - 1 characters. */
static int wifi_text(const void* p, char* text, size_t size) {
  const dravexc_wifi_t* d = p;
  for (int i = 0; i < d->link_count; i++) {
    const dravexc_wifi_link_t* l = &d->links[i];
    char line[64];
    int n = snprintf(line, sizeof line, "%.*s %02d %02d %02d\n", (int)sizeof l->ip, l->ip,
                     l->qual, l->level, l->noise);
    if (n < 0 || dv_text_append_whole(text, size, line) != 0) break;
  }
  return 0;
}

DV_TEXT_MODULE(wifi, DRAVEX_WIFI_CODE, 1, 1, 1024, wifi_text);
