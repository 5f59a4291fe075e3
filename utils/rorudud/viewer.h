/* The viewer program's start-up, cycle and shutdown, apart from its command
 * line: a connection to one server in push mode, the main window, and one
 * device module per device of the server that has a module.
 *
 * One thread. viewer_cycle never waits longer than 10 ms for data. */
#ifndef RORUDUD_VIEWER_H
#define RORUDUD_VIEWER_H

#include "dravex/dravexc.h"
#include "dv_dev.h"
#include "mainwnd.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A device named on the command line: interface code and index. */
typedef struct viewer_device {
  int interf;
  int index;
} viewer_device_t;

/* One module of the viewer and the device it shows. */
typedef struct viewer_module {
  const dv_module_t* module;
  void* dev;
  int interf;
  int index;
} viewer_module_t;

typedef struct viewer {
  dravexc_client_t* client;
  rtk_app_t* app;
  mainwnd_t* mainwnd;
  viewer_module_t* modules; /* in the order of the server's device list */
  int module_count;
  int lost; /* the connection failed; its text was printed */
} viewer_t;

/* Reads "interface:index" (an interface that has a module, an index from 0
 * to 65535). 0, or -1 for anything else. */
int viewer_parse_device(const char* text, viewer_device_t* out);

/* Opens the display, connects to host:port, switches to push mode, fetches
 * the device list and makes the window and the modules; the listed devices
 * start subscribed. NULL after one line on standard error when the display
 * or the server cannot be had. The record keeps the host pointer. */
viewer_t* viewer_open(const char* host, int port, const viewer_device_t* listed,
                      int listed_count);
/* One cycle: GTK events, the data the server sent, every module in the
 * device list's order, then the main window. 0 to go on; 1 when the user
 * ended the viewer; -1 when the connection was lost (its error text is
 * printed once, on standard error). */
int viewer_cycle(viewer_t* viewer);
/* Destroys the modules, the window and the client in turn. */
void viewer_close(viewer_t* viewer);

#ifdef __cplusplus
}
#endif

#endif
