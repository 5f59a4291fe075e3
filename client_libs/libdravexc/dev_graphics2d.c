/* The graphics2d proxy (see dravex/dravexc_graphics2d.h). */
#include <stdlib.h>
#include <string.h>

#include "dravex/dravexc_graphics2d.h"
#include "proxy.h"

/* Sends 2D drawing commands and receives no data. The device record carries a current colour,
   which starts with red at 255 and is changed locally by setcolor. The drawing calls read that
   colour, put it in a command record with the caller's points, and pass it to the shared command
   helper. Setting a colour therefore affects later calls, not what has already been sent. */
dravexc_graphics2d_t* dravexc_graphics2d_create(dravexc_client_t* client,
                                                uint32_t index) {
  /* Commands only: no data handler. */
  dravexc_graphics2d_t* device = dravexc__proxy_create(client, sizeof(dravexc_graphics2d_t),
                                                DRAVEX_GRAPHICS2D_CODE, index, NULL);
  if (device) device->color.red = 255;
  return device;
}

void dravexc_graphics2d_destroy(dravexc_graphics2d_t* device) {
  if (!device) return;
  dravexc_device_term(&device->info);
  free(device);
}

int dravexc_graphics2d_subscribe(dravexc_graphics2d_t* device, int access) {
  return dravexc_device_subscribe(&device->info, access);
}

int dravexc_graphics2d_unsubscribe(dravexc_graphics2d_t* device) {
  return dravexc_device_unsubscribe(&device->info);
}

/* Nothing is sent, so this cannot fail and returns 0. */
int dravexc_graphics2d_setcolor(dravexc_graphics2d_t* device, dravex_color_t col) {
  device->color = col;
  return 0;
}

/* A null body stands for a command without data, as clear uses it. The return value is that of the
   write. */
static int command(dravexc_graphics2d_t* device, uint8_t subtype, void* body) {
  return dravexc_client_write(device->info.client, &device->info, subtype, body,
                              NULL);
}

int dravexc_graphics2d_clear(dravexc_graphics2d_t* device) {
  return command(device, DRAVEX_GRAPHICS2D_CMD_CLEAR, NULL);
}

/* Points (command 2) and a polyline (command 3): records of one layout,
 * the points and the colour. */
static int draw(dravexc_graphics2d_t* device, uint8_t subtype,
                dravex_point_2d_t* pts, int count) {
  dravex_graphics2d_cmd_points_t cmd;
  /* A negative count becomes 0; cast directly, -5 would turn into 4294967291 points. */
  cmd.points_count = count > 0 ? (uint32_t)count : 0;
  /* The record borrows the caller's array without copying it, so pts must hold at least count
     points during the call. */
  cmd.points = pts;
  cmd.color = device->color;
  return command(device, subtype, &cmd);
}

int dravexc_graphics2d_draw_points(dravexc_graphics2d_t* device,
                                   dravex_point_2d_t* pts, int count) {
  return draw(device, DRAVEX_GRAPHICS2D_CMD_POINTS, pts, count);
}

int dravexc_graphics2d_draw_polyline(dravexc_graphics2d_t* device,
                                     dravex_point_2d_t* pts, int count) {
  return draw(device, DRAVEX_GRAPHICS2D_CMD_POLYLINE, pts, count);
}

/* The outline uses the device's current colour, while the fill colour is given per call and is not
   remembered. */
int dravexc_graphics2d_draw_polygon(dravexc_graphics2d_t* device,
                                    dravex_point_2d_t* pts, int count,
                                    int filled, dravex_color_t fill_color) {
  dravex_graphics2d_cmd_polygon_t cmd;
  /* Zeroing matters for an unfilled polygon: fill_color is then never assigned and would otherwise
     carry stack garbage. */
  memset(&cmd, 0, sizeof cmd);
  cmd.points_count = count > 0 ? (uint32_t)count : 0;
  cmd.points = pts;
  cmd.color = device->color;
  if (filled) cmd.fill_color = fill_color;
  /* Comparing with 0 first reduces the flag to 0 or 1; a plain cast to uint8_t would turn 256 into
     0. */
  cmd.filled = (uint8_t)(filled != 0);
  return command(device, DRAVEX_GRAPHICS2D_CMD_POLYGON, &cmd);
}
