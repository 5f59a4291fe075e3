/* What the modules of rings of single-beam sensors share: the sonar, ir and
 * bumper modules (one figure per transducer or bumper, on the robot frame)
 * and the ranger's per-element figures.
 *
 * A ring's figure array grows and is never shrunk: its figures are made
 * when first needed and live until the module is destroyed. The family's
 * update runs the contract's steps over a table of the interface's proxy
 * calls (dv_ring_ops_t), so each module gives only its geometry and its
 * drawing of one element.
 *
 * Everything runs in the viewer's one thread. */
#ifndef RORUDUD_DV_RING_H
#define RORUDUD_DV_RING_H

#include <stdlib.h>

#include "dv_dev.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct dv_ring {
  rtk_fig_t** figs; /* fig_count figures on robot_fig, layer 1; NULL: none */
  int fig_count;
} dv_ring_t;

/* Makes the array hold at least n figures, the new ones children of the
 * window's robot frame at layer 1. 0, or -1 when memory ran out (the array
 * is then as it was). */
int dv_ring_grow(dv_ring_t* ring, mainwnd_t* mainwnd, int n);
/* Destroys every figure and frees the array. */
void dv_ring_free(dv_ring_t* ring);
/* Hides and clears the figures from `first` on. */
void dv_ring_hide_from(dv_ring_t* ring, int first);

/* The cone of a single beam of range r along the figure's x axis, 10
 * degrees either side, filled in the figure's current colour. */
void dv_ring_cone(rtk_fig_t* fig, double r);

/* A sensor's beam: the sensor's body, 0.01 x 0.05 m, in 0xc0c080, and its
 * cone of range r in cone_color. */
void dv_ring_beam(rtk_fig_t* fig, double r, int cone_color);

/* A proxy's unsigned count as the int the family counts in. */
int dv_ring_count(uint32_t n);

/* What the family's update needs of an interface. */
typedef struct dv_ring_ops {
  /* The geometry request: 0 on success. */
  int (*get_geom)(void* proxy);
  /* The number of poses of the geometry, and pose i. */
  int (*pose_count)(const void* proxy);
  const dravex_pose3d_t* (*pose)(const void* proxy, int i);
  /* The number of elements that can be drawn now. */
  int (*draw_count)(const void* proxy);
  /* Draws element i on its figure, shown and cleared already. */
  void (*draw)(const void* proxy, int i, rtk_fig_t* fig);
  /* Whether the device record's fresh_geom flag asks for new places. */
  int follow_fresh_geom;
} dv_ring_ops_t;

/* One cycle of a sonar, ir or bumper module: subscription with the
 * geometry request, new places whenever asked for, and the drawing of the
 * elements on new data; the figures are hidden while unsubscribed. */
void dv_ring_update(dv_dev_t* dev, dv_ring_t* ring, const dv_ring_ops_t* ops);

/* The record and the three functions of a ring module over the table
 * `ops` of its interface: the module's file gives the table, then this,
 * which ends it with its DV_MODULE row. Errors name the failed call. */
#define DV_RING_MODULE(iface, code, ops)                                                  \
  struct iface {                                                                          \
    dv_dev_t dev;                                                                         \
    dravexc_##iface##_t* proxy;                                                           \
    dv_ring_t ring;                                                                       \
  };                                                                                      \
  DV_PROXY_CALLS(iface)                                                                   \
  iface##_t* iface##_create(mainwnd_t* mainwnd, dravexc_client_t* client, int index,      \
                            const char* drivername, int subscribe) {                      \
    iface##_t* dev;                                                                       \
    DV_MODULE_NEW(iface, dev, mainwnd, client, index, drivername);                        \
    dev->dev.errors = DV_ERRORS_NAMED;                                                    \
    rtk_menuitem_check(dev->dev.subscribe_item, subscribe);                               \
    return dev;                                                                           \
  }                                                                                       \
  void iface##_update(iface##_t* dev) { dv_ring_update(&dev->dev, &dev->ring, &(ops)); }  \
  void iface##_destroy(iface##_t* dev) {                                                  \
    if (!dev) return;                                                                     \
    dv_dev_term(&dev->dev);                                                               \
    dravexc_##iface##_destroy(dev->proxy);                                                \
    dv_ring_free(&dev->ring);                                                             \
    free(dev);                                                                            \
  }                                                                                       \
  DV_MODULE(iface, code)

#ifdef __cplusplus
}
#endif

#endif
