/* Compiled as C: the filter's and the map's headers must be valid C. */
#include "map/map.h"
#include "map/map_range.h"
#include "pf/eig3.h"
#include "pf/pf.h"
#include "pf/pf_kdtree.h"
#include "pf/pf_pdf.h"
#include "pf/pf_vector.h"

int amcl_c_headers_bins(void) {
  pf_kdtree_t* tree = pf_kdtree_alloc(3);
  if (!tree) return -1;
  pf_vector_t pose = pf_vector_zero();
  pf_kdtree_insert(tree, pose, 1.0);
  int leaves = tree->leaf_count;
  pf_kdtree_free(tree);
  map_t* map = map_alloc();
  map_free(map);
  return leaves;
}
