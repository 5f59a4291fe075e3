/* The graphics3d proxy (see dravex/dravexc_graphics3d.h). */
#include <stdlib.h>

#include "dravex/dravexc_graphics3d.h"
#include "proxy.h"

/* Sends 3D drawing and transform commands and receives no data. The device record keeps a current
   colour, with red at 255 from the start, that setcolor changes and draw copies into its command.
   Translate and rotate are forwarded without being recorded here, so the device record cannot tell
   which transforms have been sent. */
dravexc_graphics3d_t* dravexc_graphics3d_create(dravexc_client_t* client,
                                                uint32_t index) {
  /* Commands only: no data handler. */
  dravexc_graphics3d_t* device = dravexc__proxy_create(client, sizeof(dravexc_graphics3d_t),
                                                DRAVEX_GRAPHICS3D_CODE, index, NULL);
  if (device) device->color.red = 255;
  return device;
}

void dravexc_graphics3d_destroy(dravexc_graphics3d_t* device) {
  if (!device) return;
  dravexc_device_term(&device->info);
  free(device);
}

int dravexc_graphics3d_subscribe(dravexc_graphics3d_t* device, int access) {
  return dravexc_device_subscribe(&device->info, access);
}

int dravexc_graphics3d_unsubscribe(dravexc_graphics3d_t* device) {
  return dravexc_device_unsubscribe(&device->info);
}

/* This is a local change that sends nothing; the colour travels with the next draw. */
int dravexc_graphics3d_setcolor(dravexc_graphics3d_t* device, dravex_color_t col) {
  device->color = col;
  return 0;
}

/* Commands share this path, and its result tells how the write went. The body has to be the record
   type that belongs to the subtype, as the compiler cannot check it. */
static int command(dravexc_graphics3d_t* device, uint8_t subtype, void* body) {
  return dravexc_client_write(device->info.client, &device->info, subtype, body,
                              NULL);
}

int dravexc_graphics3d_clear(dravexc_graphics3d_t* device) {
  return command(device, DRAVEX_GRAPHICS3D_CMD_CLEAR, NULL);
}

int dravexc_graphics3d_draw(dravexc_graphics3d_t* device, int mode,
                            dravex_point_3d_t* pts, int count) {
  dravex_graphics3d_cmd_draw_t cmd;
  /* The mode is passed on unchecked, so a negative value would go out as a large unsigned one. */
  cmd.draw_mode = (uint32_t)mode;
  /* Counts below zero are sent as 0 instead of wrapping to a huge unsigned number. */
  cmd.points_count = count > 0 ? (uint32_t)count : 0;
  /* The points stay the caller's: the command refers to them only for the length of this call. */
  cmd.points = pts;
  cmd.color = device->color;
  return command(device, DRAVEX_GRAPHICS3D_CMD_DRAW, &cmd);
}

int dravexc_graphics3d_translate(dravexc_graphics3d_t* device, double x,
                                 double y, double z) {
  dravex_graphics3d_cmd_translate_t cmd;
  cmd.x = x;
  cmd.y = y;
  cmd.z = z;
  return command(device, DRAVEX_GRAPHICS3D_CMD_TRANSLATE, &cmd);
}

/* The four values are forwarded as given, with no normalising of x, y and z and no conversion of
   a. */
int dravexc_graphics3d_rotate(dravexc_graphics3d_t* device, double a, double x,
                              double y, double z) {
  dravex_graphics3d_cmd_rotate_t cmd;
  cmd.a = a;
  cmd.x = x;
  cmd.y = y;
  cmd.z = z;
  return command(device, DRAVEX_GRAPHICS3D_CMD_ROTATE, &cmd);
}
