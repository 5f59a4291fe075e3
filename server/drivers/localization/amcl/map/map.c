/*
 * Allocates maps zeroed and releases them with their cells, accepting null.
 */
#include "map.h"

#include <stdlib.h>

map_t* map_alloc(void) { return calloc(1, sizeof(map_t)); }

void map_free(map_t* map) {
  if (!map) return;
  free(map->cells);
  free(map);
}
