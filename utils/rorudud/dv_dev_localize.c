/* The localize module: what a localizer believes about the robot's pose, in
 * the world frame: each hypothesis as its uncertainty ellipse (three
 * standard deviations either side) with the ellipse's axes, and on request
 * the particle set as small crosses. "Reset" starts the localizer over at a
 * pose of no knowledge; the frame item in the View menu keeps the robot's
 * frame, and every sensor drawn on it, on the first hypothesis.
 *
 * While "Show Particles" is checked the particles are requested in every
 * cycle, and each request waits for its answer up to the client's request
 * time-out. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include "dravex/dravexc_localize.h"
#include "dv_dev.h"
#include "dv_eigen.h"

#define HYPOTH_COLOR 0xff00ff
#define PARTICLE_COLOR 0x0000ff
#define LAYER 85
/* Drawn axes never shrink below this (m). */
#define MIN_AXIS 0.1
/* The arms of a particle's cross (m). */
#define PARTICLE_SIZE 0.03
/* A reset: the origin, with a variance of a million on every axis. */
#define RESET_VARIANCE 1e6

struct localize {
  dv_dev_t dev;
  dravexc_localize_t* proxy;
  rtk_menuitem_t* reset_item;
  rtk_menuitem_t* particles_item;
  rtk_menuitem_t* frame_item; /* in the View menu */
  rtk_fig_t* hypoth_fig;      /* world frame, layer 85 */
  rtk_fig_t* particles_fig;   /* child of hypoth_fig, layer 85 */
};

DV_PROXY_CALLS(localize)

void eigen(const double m[2][2], double values[2], double vectors[2][2]) {
  double a = m[0][0], b = m[0][1], d = m[1][1];
  /* sqrt((a - d)^2 + 4 b^2), exact when b is 0, so that a diagonal
   * matrix gives an angle of exactly 0 or -pi/2. */
  double s = hypot(a - d, 2 * b);
  values[0] = (a + d + s) / 2;
  values[1] = (a + d - s) / 2;
  vectors[0][0] = (a - d + s) / 2;
  vectors[0][1] = (a - d - s) / 2;
  vectors[1][0] = b;
  vectors[1][1] = b;
}

localize_t* localize_create(mainwnd_t* mainwnd, dravexc_client_t* client, int index,
                            const char* drivername, int subscribe) {
  localize_t* dev;
  DV_MODULE_NEW(localize, dev, mainwnd, client, index, drivername);
  dev->dev.errors = DV_ERRORS_NAMED;
  rtk_menuitem_check(dev->dev.subscribe_item, subscribe);
  dev->reset_item = rtk_menuitem_create(dev->dev.menu, "Reset", 0);
  dev->particles_item = rtk_menuitem_create(dev->dev.menu, "Show Particles", 1);
  rtk_menuitem_check(dev->particles_item, 1);
  char label[64];
  snprintf(label, sizeof label, "Frame localize:%d (%s)", index, dev->dev.drivername);
  dev->frame_item = rtk_menuitem_create(mainwnd->view_menu, label, 1);
  rtk_menuitem_check(dev->frame_item, 0);
  dev->hypoth_fig = rtk_fig_create(mainwnd->canvas, NULL, LAYER);
  dev->particles_fig = rtk_fig_create(mainwnd->canvas, dev->hypoth_fig, LAYER);
  return dev;
}

void localize_destroy(localize_t* dev) {
  if (!dev) return;
  dv_dev_term(&dev->dev);
  dravexc_localize_destroy(dev->proxy);
  rtk_fig_destroy(dev->particles_fig);
  rtk_fig_destroy(dev->hypoth_fig);
  rtk_menuitem_destroy(dev->reset_item);
  rtk_menuitem_destroy(dev->particles_item);
  rtk_menuitem_destroy(dev->frame_item);
  free(dev);
}

static void localize_reset_pose(localize_t* dev) {
  double mean[3] = {0, 0, 0};
  double cov[3] = {RESET_VARIANCE, RESET_VARIANCE, RESET_VARIANCE};
  if (dravexc_localize_set_pose(dev->proxy, mean, cov) != 0)
    dv_dev_call_error(&dev->dev, "set pose");
}

static void localize_draw_hypoth(localize_t* dev) {
  const dravexc_localize_t* p = dev->proxy;
  rtk_fig_t* fig = dev->hypoth_fig;
  rtk_fig_clear(fig);
  rtk_fig_color_rgb32(fig, HYPOTH_COLOR);
  int n = p->hypoths ? p->hypoth_count : 0;
  for (int i = 0; i < n; i++) {
    const dravex_localize_hypoth_t* h = &p->hypoths[i];
    /* The cross terms are taken as 0; the yaw variance is not drawn. */
    double m[2][2] = {{h->cov[0], 0}, {0, h->cov[1]}};
    double values[2], vectors[2][2];
    eigen(m, values, vectors);
    double phi = atan2(vectors[0][1], vectors[0][0]);
    double major = 6 * sqrt(values[0]), minor = 6 * sqrt(values[1]);
    /* Comparisons keep a NaN (a negative variance) a NaN, so that the
     * hypothesis is skipped below. */
    if (major < MIN_AXIS) major = MIN_AXIS;
    if (minor < MIN_AXIS) minor = MIN_AXIS;
    if (!(major > 0.001 && minor > 0.001)) continue;
    double x = h->mean.x, y = h->mean.y;
    rtk_fig_line_ex(fig, x, y, phi, major);
    rtk_fig_line_ex(fig, x, y, phi + M_PI / 2, minor);
    rtk_fig_ellipse(fig, x, y, phi, major, minor, 0);
  }
}

static void localize_draw_particles(localize_t* dev) {
  const dravexc_localize_t* p = dev->proxy;
  rtk_fig_t* fig = dev->particles_fig;
  rtk_fig_clear(fig);
  rtk_fig_color_rgb32(fig, PARTICLE_COLOR);
  int n = p->particles ? p->num_particles : 0;
  for (int i = 0; i < n; i++) {
    const dravex_pose2d_t* q = &p->particles[i].pose;
    rtk_fig_line_ex(fig, q->x, q->y, q->yaw, PARTICLE_SIZE);
    rtk_fig_line_ex(fig, q->x, q->y, q->yaw + M_PI / 2, PARTICLE_SIZE);
  }
}

void localize_update(localize_t* dev) {
  dravexc_localize_t* p = dev->proxy;
  dv_dev_sync(&dev->dev);

  /* Whether subscribed or not. */
  if (rtk_menuitem_isactivated(dev->reset_item)) localize_reset_pose(dev);

  if (!p->info.subscribed) {
    rtk_fig_show(dev->hypoth_fig, 0);
    rtk_fig_show(dev->particles_fig, 0);
    /* So that the first data of the next subscription are drawn. */
    dev->dev.datatime = 0;
    return;
  }
  int particles = rtk_menuitem_ischecked(dev->particles_item);
  rtk_fig_show(dev->particles_fig, particles);
  rtk_fig_show(dev->hypoth_fig, 1);

  if (dv_dev_fresh(&dev->dev)) localize_draw_hypoth(dev);
  /* A failed request leaves the particles as they were, silently. */
  if (particles && dravexc_localize_get_particles(p) == 0) localize_draw_particles(dev);

  if (rtk_menuitem_ischecked(dev->frame_item) && p->hypoths && p->hypoth_count > 0)
    rtk_fig_origin(dev->dev.mainwnd->robot_fig, p->hypoths[0].mean.x, p->hypoths[0].mean.y,
                   p->hypoths[0].mean.yaw);
}

DV_MODULE(localize, DRAVEX_LOCALIZE_CODE);
