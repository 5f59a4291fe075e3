/* The viewer's start-up, cycle and shutdown (see viewer.h).
 *
 * Order matters at both ends: the modules hang their figures on the
 * window's robot frame and their submenus on its Devices menu, so they go
 * before the window; the menu records go only once no GTK event can reach
 * their widgets any more, which is after the last cycle. */
#include "viewer.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int viewer_parse_device(const char* text, viewer_device_t* out) {
  const char* colon = strchr(text, ':');
  if (!colon || colon == text || (size_t)(colon - text) >= 64) return -1;
  char name[64];
  memcpy(name, text, (size_t)(colon - text));
  name[colon - text] = '\0';
  const dv_module_t* m = dv_module_find_name(name);
  if (!m) return -1;
  const char* digits = colon + 1;
  if (*digits < '0' || *digits > '9') return -1;
  char* end = NULL;
  unsigned long index = strtoul(digits, &end, 10);
  if (*end != '\0' || index > 65535) return -1;
  out->interf = m->interf;
  out->index = (int)index;
  return 0;
}

static int listed_in(const viewer_device_t* listed, int n, int interf, int index) {
  for (int i = 0; i < n; i++)
    if (listed[i].interf == interf && listed[i].index == index) return 1;
  return 0;
}

viewer_t* viewer_open(const char* host, int port, const viewer_device_t* listed,
                      int listed_count) {
  if (rtk_init(NULL, NULL) != 0) {
    fprintf(stderr, "dravexv: cannot open the display\n");
    return NULL;
  }
  viewer_t* v = calloc(1, sizeof *v);
  if (!v) return NULL;
  v->client = dravexc_client_create(NULL, host, port);
  if (!v->client) {
    fprintf(stderr, "dravexv: %s\n", dravexc_error_str());
    free(v);
    return NULL;
  }
  if (dravexc_client_connect(v->client) != 0 ||
      dravexc_client_datamode(v->client, DRAVEX_DATAMODE_PUSH) != 0 ||
      dravexc_client_get_devlist(v->client) != 0) {
    fprintf(stderr, "dravexv: no server at %s:%d: %s\n", host, port, dravexc_error_str());
    if (v->client->sock >= 0) dravexc_client_disconnect(v->client);
    dravexc_client_destroy(v->client);
    free(v);
    return NULL;
  }

  v->app = rtk_app_create();
  v->mainwnd = v->app ? mainwnd_create(v->app, host, port) : NULL;
  v->modules = calloc((size_t)v->client->devinfo_count + 1, sizeof *v->modules);
  if (!v->mainwnd || !v->modules) {
    fprintf(stderr, "dravexv: out of memory\n");
    viewer_close(v);
    return NULL;
  }
  for (int i = 0; i < v->client->devinfo_count; i++) {
    const dravexc_devinfo_t* d = &v->client->devinfo[i];
    const dv_module_t* m = dv_module_find(d->addr.interf);
    if (!m) continue;
    int subscribe = listed_in(listed, listed_count, d->addr.interf, d->addr.index);
    void* dev = m->create(v->mainwnd, v->client, d->addr.index, d->drivername, subscribe);
    if (!dev) continue;
    viewer_module_t* slot = &v->modules[v->module_count++];
    slot->module = m;
    slot->dev = dev;
    slot->interf = d->addr.interf;
    slot->index = d->addr.index;
  }
  return v;
}

/* Notes a lost connection once, with the text of the failure. */
static int lost(viewer_t* v) {
  if (!v->lost) fprintf(stderr, "dravexv: lost the server: %s\n", dravexc_error_str());
  v->lost = 1;
  return -1;
}

int viewer_cycle(viewer_t* v) {
  if (v->lost) return -1;
  rtk_app_pump(v->app);
  /* A write of the last cycle may have closed the connection already. */
  if (v->client->sock < 0) return lost(v);
  int r = dravexc_client_peek(v->client, 10);
  while (r > 0) r = dravexc_client_read_nonblock(v->client);
  if (r < 0 || v->client->sock < 0) return lost(v);
  for (int i = 0; i < v->module_count; i++) v->modules[i].module->update(v->modules[i].dev);
  return mainwnd_update(v->mainwnd);
}

void viewer_close(viewer_t* v) {
  if (!v) return;
  for (int i = 0; i < v->module_count; i++) v->modules[i].module->destroy(v->modules[i].dev);
  free(v->modules);
  mainwnd_destroy(v->mainwnd);
  if (v->client->sock >= 0) dravexc_client_disconnect(v->client);
  dravexc_client_destroy(v->client);
  rtk_app_destroy(v->app);
  free(v);
}
