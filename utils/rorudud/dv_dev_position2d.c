/* The position2d module: a mobile base's footprint, its pose and velocity
 * as text, the robot frame following its odometry, motor power, and a drag
 * handle that drives it in velocity, car or position mode. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include "dravex/dravexc_position2d.h"
#include "dv_dev.h"

/* Handle offset to command: forward speed per metre, turn per metre (a rate
 * in velocity mode, a steering angle in car mode), and their limits. */
#define SPEED_GAIN 0.5
#define TURN_GAIN (M_PI / 4)
#define SPEED_MIN -0.1
#define SPEED_MAX 0.5
#define TURN_LIMIT (M_PI / 4)
/* The straight stub of the drawn path. */
#define PATH_STUB 0.3

struct position2d {
  dv_dev_t dev;
  dravexc_position2d_t* proxy;
  rtk_menuitem_t* command_item;
  rtk_menuitem_t* pose_mode_item;
  rtk_menuitem_t* car_mode_item;
  rtk_menuitem_t* enable_item;
  rtk_menuitem_t* disable_item;
  rtk_menuitem_t* values_item;
  rtk_menuitem_t* frame_item; /* in the View menu */
  rtk_fig_t* footprint_fig;   /* layer 10 */
  rtk_fig_t* handle_fig;      /* layer 11 */
  rtk_fig_t* path_fig;        /* layer 2 */
  rtk_fig_t* values_fig;      /* layer 2 */
  double goal[3];             /* position mode's goal: x, y, a */
};

DV_PROXY_CALLS(position2d)

static double clamp(double v, double lo, double hi) { return v < lo ? lo : v > hi ? hi : v; }

position2d_t* position2d_create(mainwnd_t* mainwnd, dravexc_client_t* client, int index,
                                const char* drivername, int subscribe) {
  position2d_t* dev;
  DV_MODULE_NEW(position2d, dev, mainwnd, client, index, drivername);
  rtk_menu_t* menu = dev->dev.menu;
  dev->command_item = rtk_menuitem_create(menu, "Command", 1);
  dev->pose_mode_item = rtk_menuitem_create(menu, "Position mode", 1);
  dev->car_mode_item = rtk_menuitem_create(menu, "Car mode", 1);
  dev->enable_item = rtk_menuitem_create(menu, "Enable", 0);
  dev->disable_item = rtk_menuitem_create(menu, "Disable", 0);
  dev->values_item = rtk_menuitem_create(menu, "Show values", 1);
  char label[64];
  snprintf(label, sizeof label, "Frame position2d:%d (%s)", index, dev->dev.drivername);
  dev->frame_item = rtk_menuitem_create(mainwnd->view_menu, label, 1);
  rtk_menuitem_check(dev->dev.subscribe_item, subscribe);
  rtk_menuitem_check(dev->frame_item, 0);

  dev->footprint_fig = rtk_fig_create(mainwnd->canvas, mainwnd->robot_fig, 10);
  dev->handle_fig = rtk_fig_create(mainwnd->canvas, mainwnd->robot_fig, 11);
  dev->path_fig = rtk_fig_create(mainwnd->canvas, mainwnd->robot_fig, 2);
  dev->values_fig = rtk_fig_create(mainwnd->canvas, mainwnd->robot_fig, 2);

  rtk_fig_show(dev->handle_fig, 0);
  rtk_fig_color_rgb32(dev->handle_fig, 0xff0000);
  rtk_fig_line(dev->handle_fig, -0.2, 0, 0.2, 0);
  rtk_fig_line(dev->handle_fig, 0, -0.2, 0, 0.2);
  rtk_fig_ellipse(dev->handle_fig, 0, 0, 0, 0.2, 0.2, 0);
  rtk_fig_movemask(dev->handle_fig, 1);
  rtk_fig_movemask(dev->values_fig, 1);
  rtk_fig_origin(dev->values_fig, -3, 2, 0);
  return dev;
}

void position2d_destroy(position2d_t* dev) {
  if (!dev) return;
  dv_dev_term(&dev->dev);
  dravexc_position2d_destroy(dev->proxy);
  rtk_fig_destroy(dev->path_fig);
  rtk_fig_destroy(dev->handle_fig);
  rtk_fig_destroy(dev->footprint_fig);
  rtk_fig_destroy(dev->values_fig);
  rtk_menuitem_t* items[] = {dev->command_item, dev->pose_mode_item, dev->car_mode_item,
                             dev->enable_item,  dev->disable_item,   dev->values_item,
                             dev->frame_item};
  for (size_t i = 0; i < sizeof items / sizeof items[0]; i++) rtk_menuitem_destroy(items[i]);
  free(dev);
}

static void draw_footprint(position2d_t* dev) {
  const dravexc_position2d_t* p = dev->proxy;
  rtk_fig_clear(dev->footprint_fig);
  rtk_fig_color_rgb32(dev->footprint_fig, 0xc00000);
  rtk_fig_rectangle(dev->footprint_fig, p->geom_pose[0], p->geom_pose[1], p->geom_pose[2],
                    p->geom_size[0], p->geom_size[1], 0);
}

static void draw(position2d_t* dev) {
  const dravexc_position2d_t* p = dev->proxy;
  rtk_fig_show(dev->footprint_fig, 1);
  rtk_fig_clear(dev->values_fig);
  if (!rtk_menuitem_ischecked(dev->values_item)) return;
  char text[256];
  snprintf(text, sizeof text,
           "pose\n x:%.3f\n y:%.3f\n a:%.3f\nvelocity\n x:%.3f\n y:%.3f\n a:%.3f\n %s", p->pos_x,
           p->pos_y, p->pos_a, p->vel_x, p->vel_y, p->vel_a, p->stall ? "STALL" : "");
  rtk_fig_text(dev->values_fig, 0, 0, 0, text);
}

/* Whether the servo may command; hides the handle and path when not. */
static int servo_on(position2d_t* dev) {
  if (!dev->proxy->info.subscribed || !rtk_menuitem_ischecked(dev->command_item)) {
    rtk_fig_show(dev->handle_fig, 0);
    rtk_fig_show(dev->path_fig, 0);
    return 0;
  }
  rtk_fig_show(dev->handle_fig, 1);
  rtk_fig_show(dev->path_fig, 1);
  return 1;
}

/* The held handle is a goal in the robot frame; the goal is sent in the
 * odometric frame, and the handle then stays on it as the base moves. */
static void servo_pose(position2d_t* dev) {
  const dravexc_position2d_t* p = dev->proxy;
  if (rtk_fig_mouse_selected(dev->handle_fig)) {
    double hx, hy, ha;
    rtk_fig_get_origin(dev->handle_fig, &hx, &hy, &ha);
    dev->goal[0] = p->pos_x + hx * cos(p->pos_a) - hy * sin(p->pos_a);
    dev->goal[1] = p->pos_y + hx * sin(p->pos_a) + hy * cos(p->pos_a);
    dev->goal[2] = p->pos_a + ha;
    printf("goal %.3f %.3f %.0f\n", dev->goal[0], dev->goal[1], dev->goal[2] * 180 / M_PI);
    dravexc_position2d_set_cmd_pose(dev->proxy, dev->goal[0], dev->goal[1], dev->goal[2], 1);
  }
  double dx = dev->goal[0] - p->pos_x, dy = dev->goal[1] - p->pos_y;
  rtk_fig_origin(dev->handle_fig, dx * cos(p->pos_a) + dy * sin(p->pos_a),
                 -dx * sin(p->pos_a) + dy * cos(p->pos_a), dev->goal[2] - p->pos_a);
  rtk_fig_clear(dev->path_fig);
}

/* The handle's offset is a speed and a turn, sent every cycle: a released
 * handle springs back and keeps sending zero. */
static void servo_vel(position2d_t* dev, int car) {
  double hx = 0, hy = 0, ha;
  if (rtk_fig_mouse_selected(dev->handle_fig))
    rtk_fig_get_origin(dev->handle_fig, &hx, &hy, &ha);
  else
    rtk_fig_origin(dev->handle_fig, 0, 0, 0);
  double v = SPEED_GAIN * hx;
  double w = TURN_GAIN * hy;
  if (v < 0) w = -w; /* steering mirrors when reversing */
  v = clamp(v, SPEED_MIN, SPEED_MAX);
  w = clamp(w, -TURN_LIMIT, TURN_LIMIT);
  if (car)
    dravexc_position2d_set_cmd_car(dev->proxy, v, w);
  else
    dravexc_position2d_set_cmd_vel(dev->proxy, v, 0, w, 1);
  double stub = hx >= 0 ? PATH_STUB : -PATH_STUB;
  rtk_fig_clear(dev->path_fig);
  rtk_fig_color_rgb32(dev->path_fig, 0xff0000);
  rtk_fig_line(dev->path_fig, 0, 0, stub, 0);
  rtk_fig_line(dev->path_fig, stub, 0, hx, hy);
}

static void motor_power(position2d_t* dev, rtk_menuitem_t* item, int on) {
  if (!rtk_menuitem_isactivated(item) || !dev->proxy->info.subscribed) return;
  if (dravexc_position2d_enable(dev->proxy, on) != 0) dv_dev_call_error(&dev->dev, "enable");
}

void position2d_update(position2d_t* dev) {
  dravexc_position2d_t* p = dev->proxy;
  if (dv_dev_subscription(&dev->dev)) {
    /* Whatever the subscription gave: a fresh proxy draws an empty
     * footprint. */
    if (dravexc_position2d_get_geom(p) != 0) dv_dev_call_error(&dev->dev, "get_geom");
    draw_footprint(dev);
  }
  dv_dev_show_subscription(&dev->dev);

  if (rtk_menuitem_ischecked(dev->frame_item))
    rtk_fig_origin(dev->dev.mainwnd->robot_fig, p->pos_x, p->pos_y, p->pos_a);

  motor_power(dev, dev->enable_item, 1);
  motor_power(dev, dev->disable_item, 0);

  if (rtk_menuitem_isactivated(dev->pose_mode_item)) {
    dev->goal[0] = p->pos_x;
    dev->goal[1] = p->pos_y;
    dev->goal[2] = p->pos_a;
    rtk_fig_origin(dev->handle_fig, 0, 0, 0);
  }

  if (servo_on(dev)) {
    if (rtk_menuitem_ischecked(dev->pose_mode_item))
      servo_pose(dev);
    else
      servo_vel(dev, rtk_menuitem_ischecked(dev->car_mode_item));
  }

  if (p->info.subscribed) {
    if (dv_dev_fresh(&dev->dev)) draw(dev);
  } else {
    rtk_fig_show(dev->footprint_fig, 0);
    rtk_fig_clear(dev->values_fig);
  }
}

DV_MODULE(position2d, DRAVEX_POSITION2D_CODE);
