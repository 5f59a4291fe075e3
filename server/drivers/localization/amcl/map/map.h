/* The occupancy map the localization models read. */
#ifndef AMCL_MAP_H
#define AMCL_MAP_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
  /* -1 free, 0 unknown, +1 occupied. */
  int occupancy;
  /* Distance to the nearest occupied cell (m). */
  double obstacle_distance;
} map_cell_t;

typedef struct {
  /* World position of the map's centre (m). */
  double origin_x, origin_y;
  /* m per cell. */
  double scale;
  /* Cells. */
  int size_x, size_y;
  /* size_x * size_y cells, row-major, from malloc. */
  map_cell_t* cells;
} map_t;

/* An empty map (no cells); NULL when it cannot be allocated. */
map_t* map_alloc(void);
/* Releases the map and its cells. */
void map_free(map_t* map);

#ifdef __cplusplus
}
#endif

#endif
