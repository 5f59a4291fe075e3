/* The module table and the steps of the module contract that every module
 * shares (see dv_dev.h). */
#include "dv_dev.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Declares the row that DV_MODULE defines in each module's file; the power entry becomes "extern
   const dv_module_t dv_module_power;". The same list then fills the table, so declarations and
   rows cannot drift apart. */
#define DV_EXTERN_ROW(iface, code) extern const dv_module_t dv_module_##iface;
DV_MODULE_LIST(DV_EXTERN_ROW)
#undef DV_EXTERN_ROW

#define DV_ROW(iface, code) &dv_module_##iface,
static const dv_module_t* const modules[] = {DV_MODULE_LIST(DV_ROW)};
#undef DV_ROW

const dv_module_t* dv_module_find(int interf) {
  for (size_t i = 0; i < sizeof modules / sizeof modules[0]; i++)
    if (modules[i]->interf == interf) return modules[i];
  return NULL;
}

const dv_module_t* dv_module_find_name(const char* name) {
  for (size_t i = 0; i < sizeof modules / sizeof modules[0]; i++)
    if (strcmp(modules[i]->name, name) == 0) return modules[i];
  return NULL;
}

void dv_dev_label(char out[64], const char* name, int index, const char* drivername) {
  snprintf(out, 64, "%s:%d (%s)", name, index, drivername);
}

/* Clears the whole record, so dv_dev_proxy must run after it. Only the driver name is copied;
   source is kept as a pointer and must outlive the record. On -1 no menu has been created yet. */
int dv_dev_init(dv_dev_t* dev, mainwnd_t* mainwnd, const char* source, const char* name,
                int index, const char* drivername) {
  memset(dev, 0, sizeof *dev);
  dev->mainwnd = mainwnd;
  dev->source = source;
  dev->errors = DV_ERRORS_LIBRARY;
  dev->drivername = strdup(drivername ? drivername : "");
  if (!dev->drivername) return -1;
  dev->datatime = 0;
  char label[64];
  dv_dev_label(label, name, index, dev->drivername);
  dev->menu = rtk_menu_create_sub(mainwnd->device_menu, label);
  dev->subscribe_item = rtk_menuitem_create(dev->menu, "Subscribe", 1);
  return 0;
}

void dv_dev_proxy(dv_dev_t* dev, void* proxy, dravexc_device_t* info,
                  int (*subscribe)(void*, int), int (*unsubscribe)(void*)) {
  dev->proxy = proxy;
  /* info is an address inside the proxy, so without a proxy it would be meaningless; NULL makes
     the other steps treat the device as unsubscribed. */
  dev->info = proxy ? info : NULL;
  dev->subscribe = subscribe;
  dev->unsubscribe = unsubscribe;
}

/* Must run before the module destroys its proxy, whose record and unsubscribe call are used here. */
void dv_dev_term(dv_dev_t* dev) {
  if (dev->info && dev->info->subscribed) dev->unsubscribe(dev->proxy);
  rtk_menuitem_destroy(dev->subscribe_item);
  rtk_menu_destroy(dev->menu);
  free(dev->drivername);
  dev->subscribe_item = NULL;
  dev->menu = NULL;
  dev->drivername = NULL;
}

void dv_dev_error(const dv_dev_t* dev, const char* ending) {
  printf("rorudud : error in %s", dev->source);
  printf(ending, dravexc_error_str());
}

void dv_dev_call_error(const dv_dev_t* dev, const char* what) {
  if (dev->errors == DV_ERRORS_NAMED) {
    printf("rorudud : error in %s\n  %s failed : %s\n", dev->source, what, dravexc_error_str());
  } else {
    dv_dev_error(dev, "\n  libdravexc error: %s\n");
  }
}

/* Compares the check mark with the proxy's state and acts only when they differ, so calling it
   each cycle costs no request while they agree. Unsubscribing returns 0, as does doing nothing. */
int dv_dev_subscription(dv_dev_t* dev) {
  if (!dev->info) return 0;
  int want = rtk_menuitem_ischecked(dev->subscribe_item);
  if (want && !dev->info->subscribed) {
    if (dev->subscribe(dev->proxy, 1) != 0) dv_dev_call_error(dev, "subscribe");
    return 1;
  }
  if (!want && dev->info->subscribed) {
    if (dev->unsubscribe(dev->proxy) != 0) dv_dev_call_error(dev, "unsubscribe");
  }
  return 0;
}

void dv_dev_show_subscription(dv_dev_t* dev) {
  rtk_menuitem_check(dev->subscribe_item, dev->info ? dev->info->subscribed != 0 : 0);
}

/* The order matters: the user's click is read first, because showing the real state overwrites the
   mark. After a failed subscribe the mark is cleared, so the attempt is not repeated every cycle. */
void dv_dev_sync(dv_dev_t* dev) {
  dv_dev_subscription(dev);
  dv_dev_show_subscription(dev);
}

/* Needs a proxy, as info is used unchecked. The kept time starts at 0, so a proxy whose data time
   is still 0 does not count as fresh. */
int dv_dev_fresh(dv_dev_t* dev) {
  double t = dev->info->datatime;
  /* An exact comparison; a NaN compares unequal to everything. */
  if (t == dev->datatime) return 0;
  dev->datatime = t;
  return 1;
}
