/* The device-module contract of the viewer, and what the modules share.
 *
 * One module per interface, in a file dv_dev_<interface>.c, with three
 * functions named by the interface: <interface>_create (window, client,
 * index, driver name, subscribe flag) makes the proxy, the module's submenu
 * in the Devices menu and its figures; <interface>_update runs once per
 * cycle (subscription, drawing when the data time changed, menu actions and
 * mouse commands); <interface>_destroy releases all of it.
 *
 * The modules the viewer knows stand in one list, DV_MODULE_LIST below.
 * Adding a module takes its file (which ends with DV_MODULE), one row in
 * that list and one source line in the CMake list; nothing else names it.
 *
 * Every module record begins with its dv_dev_t (below), so the viewer and
 * its tests reach any module's proxy record alike.
 *
 * Diagnostics go to standard output: "rorudud : error in <source>" and an
 * ending with the client library's error text. */
#ifndef RORUDUD_DV_DEV_H
#define RORUDUD_DV_DEV_H

#include <stdlib.h>

#include "dravex/dravexc.h"
#include "mainwnd.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Every module the viewer has: X(interface, interface code). */
#define DV_MODULE_LIST(X)            \
  X(power, DRAVEX_POWER_CODE)        \
  X(wifi, DRAVEX_WIFI_CODE)          \
  X(dio, DRAVEX_DIO_CODE)            \
  X(aio, DRAVEX_AIO_CODE)            \
  X(position2d, DRAVEX_POSITION2D_CODE) \
  X(ranger, DRAVEX_RANGER_CODE)      \
  X(laser, DRAVEX_LASER_CODE)        \
  X(sonar, DRAVEX_SONAR_CODE)        \
  X(ir, DRAVEX_IR_CODE)              \
  X(bumper, DRAVEX_BUMPER_CODE)      \
  X(localize, DRAVEX_LOCALIZE_CODE)  \
  X(ptz, DRAVEX_PTZ_CODE)            \
  X(actarray, DRAVEX_ACTARRAY_CODE)  \
  X(gripper, DRAVEX_GRIPPER_CODE)    \
  X(map, DRAVEX_MAP_CODE)            \
  X(vectormap, DRAVEX_VECTORMAP_CODE) \
  X(camera, DRAVEX_CAMERA_CODE)      \
  X(blobfinder, DRAVEX_BLOBFINDER_CODE) \
  X(fiducial, DRAVEX_FIDUCIAL_CODE)

/* The three functions of each module, over its own record type. */
#define DV_DECLARE_MODULE(iface, code)                                                  \
  typedef struct iface iface##_t;                                                       \
  iface##_t* iface##_create(mainwnd_t* mainwnd, dravexc_client_t* client, int index,    \
                            const char* drivername, int subscribe);                     \
  void iface##_update(iface##_t* dev);                                                  \
  void iface##_destroy(iface##_t* dev);
DV_MODULE_LIST(DV_DECLARE_MODULE)
#undef DV_DECLARE_MODULE

/* A row of the module table: the module's functions over untyped records. */
typedef struct dv_module {
  int interf;
  const char* name;
  void* (*create)(mainwnd_t* mainwnd, dravexc_client_t* client, int index,
                  const char* drivername, int subscribe);
  void (*update)(void* dev);
  void (*destroy)(void* dev);
} dv_module_t;

/* The row of an interface code; NULL when no module shows it. */
const dv_module_t* dv_module_find(int interf);
/* The row of an interface name; NULL when no module shows it. */
const dv_module_t* dv_module_find_name(const char* name);

/* Ends a module's file: its row of the table. */
#define DV_MODULE(iface, code)                                                            \
  static void* iface##_create_row(mainwnd_t* w, dravexc_client_t* c, int i, const char* n, \
                                  int s) {                                                \
    return iface##_create(w, c, i, n, s);                                                 \
  }                                                                                       \
  static void iface##_update_row(void* d) { iface##_update((iface##_t*)d); }              \
  static void iface##_destroy_row(void* d) { iface##_destroy((iface##_t*)d); }            \
  const dv_module_t dv_module_##iface = {code, #iface, iface##_create_row,                \
                                         iface##_update_row, iface##_destroy_row}

/* ---- What every module keeps for the contract's common steps ---- */

/* The endings of a module's error lines. */
typedef enum dv_error_style {
  DV_ERRORS_LIBRARY, /* "\n  libdravexc error: %s\n" for every failure */
  DV_ERRORS_NAMED    /* "\n  subscribe failed : %s\n" and the like */
} dv_error_style_t;

typedef struct dv_dev {
  mainwnd_t* mainwnd;
  const char* source;       /* the module's source path, for error lines */
  dv_error_style_t errors;
  char* drivername;         /* owned copy */
  void* proxy;              /* the interface's proxy */
  dravexc_device_t* info;   /* its device record */
  int (*subscribe)(void* proxy, int access);
  int (*unsubscribe)(void* proxy);
  double datatime;          /* time of the data drawn last */
  rtk_menu_t* menu;         /* "<interface>:<index> (<driver>)" */
  rtk_menuitem_t* subscribe_item;
} dv_dev_t;

/* The proxy calls of an interface over untyped proxies, for dv_dev_init. */
#define DV_PROXY_CALLS(iface)                                             \
  static int iface##_proxy_subscribe(void* p, int access) {               \
    return dravexc_##iface##_subscribe((dravexc_##iface##_t*)p, access);  \
  }                                                                       \
  static int iface##_proxy_unsubscribe(void* p) {                         \
    return dravexc_##iface##_unsubscribe((dravexc_##iface##_t*)p);        \
  }
#define DV_PROXY_INIT(dev, iface, proxyptr) \
  dv_dev_proxy((dev), (proxyptr), &(proxyptr)->info, iface##_proxy_subscribe, \
               iface##_proxy_unsubscribe)

/* The first steps of a module's create, for a record `rec` with the members
 * `dev` (dv_dev_t) and `proxy`: allocates the record zeroed, creates the
 * proxy and runs dv_dev_init and DV_PROXY_INIT. Returns NULL from the
 * enclosing create when any of it fails, with nothing left behind. */
#define DV_MODULE_NEW(iface, rec, mainwnd, client, index, drivername)                         \
  do {                                                                                      \
    (rec) = calloc(1, sizeof *(rec));                                                       \
    if (!(rec)) return NULL;                                                                \
    (rec)->proxy = dravexc_##iface##_create((client), (uint32_t)(index));                  \
    if (!(rec)->proxy || dv_dev_init(&(rec)->dev, (mainwnd), "utils/rorudud/dv_dev_" #iface, \
                                     #iface, (index), (drivername)) != 0) {                 \
      dravexc_##iface##_destroy((rec)->proxy);                                              \
      free(rec);                                                                            \
      return NULL;                                                                          \
    }                                                                                       \
    DV_PROXY_INIT(&(rec)->dev, iface, (rec)->proxy);                                        \
  } while (0)

/* The common part of create: copies the driver name, appends the submenu
 * "<name>:<index> (<driver>)" (cut at 63 characters) to the Devices menu
 * with its "Subscribe" check item, and zeroes the kept data time. The proxy
 * comes next, through DV_PROXY_INIT. 0, or -1 when memory ran out. */
int dv_dev_init(dv_dev_t* dev, mainwnd_t* mainwnd, const char* source, const char* name,
                int index, const char* drivername);
void dv_dev_proxy(dv_dev_t* dev, void* proxy, dravexc_device_t* info,
                  int (*subscribe)(void*, int), int (*unsubscribe)(void*));
/* The common part of destroy: unsubscribes when subscribed, releases the
 * "Subscribe" item and the submenu records and the name copy. The module
 * destroys its proxy and figures itself. */
void dv_dev_term(dv_dev_t* dev);

/* The label of a device, "<name>:<index> (<driver>)", in 64 bytes. */
void dv_dev_label(char out[64], const char* name, int index, const char* drivername);

/* Contract step 1: subscribes when "Subscribe" is checked and the proxy is
 * not subscribed, unsubscribes in the opposite case, printing the error
 * line of a failure. Returns 1 when it tried to subscribe (whatever the
 * result): the module then makes its geometry requests. */
int dv_dev_subscription(dv_dev_t* dev);
/* Contract step 2: "Subscribe" shows the proxy's real state. */
void dv_dev_show_subscription(dv_dev_t* dev);
/* Both steps, for modules without geometry requests. */
void dv_dev_sync(dv_dev_t* dev);

/* Contract step 3's test: 1 when the proxy's data time differs from the
 * kept one (a NaN differs from everything), and keeps the new time. */
int dv_dev_fresh(dv_dev_t* dev);

/* Prints "rorudud : error in <source>" and the ending, whose one %s takes
 * the client library's error text. */
void dv_dev_error(const dv_dev_t* dev, const char* ending);
/* The ending of a module's failed call: "\n  libdravexc error: %s\n", or
 * with named errors "\n  <what> failed : %s\n". */
void dv_dev_call_error(const dv_dev_t* dev, const char* what);

#ifdef __cplusplus
}
#endif

#endif
