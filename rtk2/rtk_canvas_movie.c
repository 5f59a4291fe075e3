/* Movie capture of a canvas. This build has no movie support: starting
 * says so and fails, frames and stopping do nothing. */
#include <stdio.h>

#include "rtk2/rtk.h"

int rtk_canvas_movie_start(rtk_canvas_t* canvas, const char* filename, double fps, double speed) {
  (void)canvas;
  (void)filename;
  (void)fps;
  (void)speed;
  printf("\rrtk error : %s %s\n  movie support disabled at compile time\n",
         "rtk2/rtk_canvas_movie", "");
  return -1;
}

void rtk_canvas_movie_frame(rtk_canvas_t* canvas) { (void)canvas; }

void rtk_canvas_movie_stop(rtk_canvas_t* canvas) { (void)canvas; }
