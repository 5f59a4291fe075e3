/* The gripper module: the gripper's body, paddles and break beams seen from
 * above, and the open and close commands. */
#include <stdio.h>
#include <stdlib.h>

#include "dravex/dravexc_gripper.h"
#include "dv_dev.h"

#define FILL_COLOR 0xaaaaaa
#define OUTLINE_COLOR 0x101010

struct gripper {
  dv_dev_t dev;
  dravexc_gripper_t* proxy;
  rtk_menuitem_t* open_item;
  rtk_menuitem_t* close_item;
  rtk_fig_t* gripper_fig; /* layer 1 */
};

DV_PROXY_CALLS(gripper)

gripper_t* gripper_create(mainwnd_t* mainwnd, dravexc_client_t* client, int index,
                          const char* drivername, int subscribe) {
  gripper_t* dev;
  DV_MODULE_NEW(gripper, dev, mainwnd, client, index, drivername);
  dev->dev.errors = DV_ERRORS_NAMED;
  rtk_menuitem_check(dev->dev.subscribe_item, subscribe);
  /* The 0 makes these plain actions with no check mark; command() picks up each choice on the next
     update. */
  dev->open_item = rtk_menuitem_create(dev->dev.menu, "Open Gripper", 0);
  dev->close_item = rtk_menuitem_create(dev->dev.menu, "Close Gripper", 0);
  dev->gripper_fig = rtk_fig_create(mainwnd->canvas, mainwnd->robot_fig, 1);
  return dev;
}

void gripper_destroy(gripper_t* dev) {
  if (!dev) return;
  rtk_fig_clear(dev->gripper_fig);
  rtk_fig_destroy(dev->gripper_fig);
  dv_dev_term(&dev->dev);
  dravexc_gripper_destroy(dev->proxy);
  rtk_menuitem_destroy(dev->open_item);
  rtk_menuitem_destroy(dev->close_item);
  /* Last, because the calls above still reach the proxy, the items and the embedded dev through
     this block. */
  free(dev);
}

/* A filled rectangle, square to the figure. */
static void block(rtk_fig_t* fig, double x, double y, double sx, double sy) {
  rtk_fig_rectangle(fig, x, y, 0, sx, sy, 1);
}

/* Only adds shapes, so the caller clears the figure first. L runs along x and W along y: the body
   fills the rear third and the paddles the front two thirds. With L = 0.3 the body spans -0.15 to
   -0.05 and the paddles -0.05 to 0.15. A state other than 1, 2 or 3 gets no paddles, but still the
   beams. */
static void draw(gripper_t* dev) {
  const dravexc_gripper_t* p = dev->proxy;
  rtk_fig_t* fig = dev->gripper_fig;
  double L = p->geom_size.width, W = p->geom_size.length;
  double pl = 2 * L / 3, pw = 0.15 * W, x0 = L / 6;

  rtk_fig_color_rgb32(fig, FILL_COLOR);
  block(fig, -L / 3, 0, L / 3, W);
  rtk_fig_color_rgb32(fig, OUTLINE_COLOR);
  rtk_fig_rectangle(fig, -L / 3, 0, 0, L / 3, W, 0);

  if (p->state == 1 || p->state == 2) {
    /* Paddles apart (1) or together (2). */
    double y = p->state == 1 ? W / 2 - pw / 2 : pw / 2;
    /* With W = 0.2, pw is 0.03 and y is 0.085 when apart, flush with the body's sides, or 0.015
       when together, the inner faces meeting on the centre line. */
    rtk_fig_color_rgb32(fig, FILL_COLOR);
    block(fig, x0, y, pl, pw);
    block(fig, x0, -y, pl, pw);
    rtk_fig_color_rgb32(fig, OUTLINE_COLOR);
    rtk_fig_rectangle(fig, x0, y, 0, pl, pw, 0);
    rtk_fig_rectangle(fig, x0, -y, 0, pl, pw, 0);
  } else if (p->state == 3) {
    /* A single block over the full width stands for both paddles, without an outline. */
    rtk_fig_color_rgb32(fig, FILL_COLOR);
    block(fig, x0, 0, pl, W);
  }

  /* The inner and the outer beam, each a pair of boxes, in the colour last
   * set; filled while the beam is broken. */
  double s = pw / 2;
  /* The paddles' inner face, so o + s is the middle of a paddle's thickness: 0.07 + 0.015 = 0.085
     for W = 0.2 in state 1. */
  double o = p->state == 1 ? W / 2 - pw : 0;
  double xs[2] = {x0 - 0.3 * pl, x0 + 0.3 * pl};
  for (int b = 0; b < 2; b++) {
    /* Bit 0 is the inner beam, bit 1 the outer. */
    int filled = (p->beams >> b) & 1u;
    rtk_fig_rectangle(fig, xs[b], o + s, 0, s, s, filled);
    rtk_fig_rectangle(fig, xs[b], -o - s, 0, s, s, filled);
  }
}

static void command(gripper_t* dev, rtk_menuitem_t* item, const char* what,
                    int (*send)(dravexc_gripper_t*), const char* ending) {
  if (!rtk_menuitem_isactivated(item)) return;
  printf("%s\n", what);
  /* The ending keeps its %s for dv_dev_error to fill. */
  if (send(dev->proxy) != 0) dv_dev_error(&dev->dev, ending);
}

void gripper_update(gripper_t* dev) {
  dravexc_gripper_t* p = dev->proxy;
  if (dv_dev_subscription(&dev->dev)) {
    if (dravexc_gripper_get_geom(p) != 0) dv_dev_call_error(&dev->dev, "get_geom");
    rtk_fig_origin(dev->gripper_fig, p->geom_pose.x, p->geom_pose.y, p->geom_pose.yaw);
    /* An outline of the whole gripper stands in until the first data is drawn. */
    rtk_fig_rectangle(dev->gripper_fig, 0, 0, 0, p->geom_size.width, p->geom_size.length, 0);
  }
  dv_dev_show_subscription(&dev->dev);

  if (p->info.subscribed) {
    if (dv_dev_fresh(&dev->dev)) {
      rtk_fig_clear(dev->gripper_fig);
      draw(dev);
    }
  } else {
    rtk_fig_clear(dev->gripper_fig);
  }

  /* Unread while unsubscribed, so a choice waits for the subscription. */
  if (p->info.subscribed) {
    /* With both items chosen in one cycle, both commands go out, close last. */
    command(dev, dev->open_item, "opening gripper...", dravexc_gripper_open_cmd,
            "\n  libdravexc error opening gripper: %s\n");
    command(dev, dev->close_item, "closing gripper...", dravexc_gripper_close_cmd,
            "\n  libdravexc error closing gripper: %s\n");
  }
}

DV_MODULE(gripper, DRAVEX_GRIPPER_CODE);
