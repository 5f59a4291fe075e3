/* The bumper module: each bumper at its pose on the robot, a straight
 * segment or an arc of its curvature, lit while pressed. */
#include "dravex/dravexc_bumper.h"
#include "dv_ring.h"

#define PRESSED_COLOR 0x00ff00
#define RELEASED_COLOR 0xc080c0
#define LINE_WIDTH 4
/* The arc stops this far (rad) short of the bumper's ends. */
#define ARC_INSET 0.04

static int get_geom(void* p) { return dravexc_bumper_get_geom(p); }

static int pose_count(const void* p) {
  const dravexc_bumper_t* b = p;
  return b->poses && b->pose_count > 0 ? b->pose_count : 0;
}

static const dravex_pose3d_t* pose(const void* p, int i) {
  return &((const dravexc_bumper_t*)p)->poses[i].pose;
}

/* A state needs its bumper's geometry too: a later, smaller geometry
 * leaves the states past its end undrawn. */
static int draw_count(const void* p) {
  const dravexc_bumper_t* b = p;
  int n = b->bumpers ? b->bumper_count : 0;
  int g = pose_count(p);
  return n < g ? n : g;
}

static void draw(const void* p, int i, rtk_fig_t* fig) {
  const dravexc_bumper_t* b = p;
  const dravex_bumper_define_t* d = &b->poses[i];
  double len = d->length, rho = d->radius;
  rtk_fig_color_rgb32(fig, b->bumpers[i] ? PRESSED_COLOR : RELEASED_COLOR);
  rtk_fig_linewidth(fig, LINE_WIDTH);
  if (rho == 0) {
    rtk_fig_line(fig, 0, -len / 2, 0, len / 2);
  } else {
    /* An arc of the circle of radius rho through the origin, centred
     * behind it. */
    double beta = len / (2 * rho) - ARC_INSET;
    rtk_fig_ellipse_arc(fig, -rho, 0, 0, 2 * rho, 2 * rho, -beta, beta);
  }
}

static const dv_ring_ops_t ops = {get_geom, pose_count, pose, draw_count, draw, 0};

DV_RING_MODULE(bumper, DRAVEX_BUMPER_CODE, ops);
