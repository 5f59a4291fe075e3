/* A kd-tree over binned poses: one leaf per occupied bin of 0.5 m x 0.5 m x
 * 10 degrees holding the summed weight of the poses inserted into it, and
 * the clustering of occupied bins into groups of adjacent bins. The filter
 * clears it, inserts its particles, clusters, then looks bins up. */
#ifndef PF_KDTREE_H
#define PF_KDTREE_H

#include "pf_vector.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct pf_kdtree_node {
  int leaf;
  int depth;
  int pivot_dim;
  double pivot_value;
  /* Twice pivot_value, so that descents compare integers. */
  long long pivot_twice;
  /* Bin indices; an internal node keeps the key of the leaf it was. */
  int key[3];
  /* For a leaf, the summed value of its bin. */
  double value;
  /* Cluster label of a leaf. */
  int cluster;
  /* [0] takes keys below the pivot, [1] the rest. */
  struct pf_kdtree_node* children[2];
} pf_kdtree_node_t;

typedef struct {
  /* Bin edge per dimension: 0.5 m, 0.5 m, 10 degrees. */
  double bin_size[3];
  pf_kdtree_node_t* root;
  int node_count;
  int node_max_count;
  pf_kdtree_node_t* nodes;
  int leaf_count;
  /* Inserts refused since the last clear because the pool could not hold
   * the nodes they needed; such an insert changes nothing else. n distinct
   * bins need 2n - 1 nodes. */
  int refused_count;
} pf_kdtree_t;

/* NULL when the record or its pool cannot be allocated. */
pf_kdtree_t* pf_kdtree_alloc(int max_size);
void pf_kdtree_free(pf_kdtree_t* self);
void pf_kdtree_clear(pf_kdtree_t* self);
void pf_kdtree_insert(pf_kdtree_t* self, pf_vector_t pose, double value);
/* Summed value of the pose's bin, 0 when unoccupied. */
double pf_kdtree_get_prob(pf_kdtree_t* self, pf_vector_t pose);
/* Cluster label of the pose's bin, -1 when unoccupied. */
int pf_kdtree_get_cluster(pf_kdtree_t* self, pf_vector_t pose);
/* Labels every leaf 0, 1, ... by cluster of adjacent bins. Leaves the
 * labels as they were when its work lists cannot be allocated. */
void pf_kdtree_cluster(pf_kdtree_t* self);

#ifdef __cplusplus
}
#endif

#endif
