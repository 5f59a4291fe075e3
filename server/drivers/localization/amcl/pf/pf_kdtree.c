/* kd-tree of binned poses. Nodes come from one pool allocated with the tree,
 * so a clear is constant-time and inserts never allocate. Descents and the
 * clustering's flood fill use loops and explicit work lists: a long chain of
 * bins or one large cluster cannot exhaust the stack. */
#include "pf_kdtree.h"

#include <limits.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

pf_kdtree_t* pf_kdtree_alloc(int max_size) {
  if (max_size < 0) max_size = 0;
  pf_kdtree_t* self = calloc(1, sizeof *self);
  if (!self) return NULL;
  self->bin_size[0] = 0.50;
  self->bin_size[1] = 0.50;
  self->bin_size[2] = 0.17453292519943295; /* 10 degrees */
  self->node_max_count = max_size;
  self->nodes = calloc(max_size > 0 ? (size_t)max_size : 1, sizeof *self->nodes);
  if (!self->nodes) {
    free(self);
    return NULL;
  }
  return self;
}

void pf_kdtree_free(pf_kdtree_t* self) {
  if (!self) return;
  free(self->nodes);
  free(self);
}

void pf_kdtree_clear(pf_kdtree_t* self) {
  self->root = NULL;
  self->node_count = 0;
  self->leaf_count = 0;
  self->refused_count = 0;
}

/* The bin of a pose. A pose that is not finite, or so far out that its bin
 * or a neighbour's would not fit an int, has no bin. */
static int pf_kdtree_key(const pf_kdtree_t* self, pf_vector_t pose, int key[3]) {
  for (int i = 0; i < 3; i++) {
    double k = floor(pose.v[i] / self->bin_size[i]);
    if (!(k > (double)INT_MIN + 1 && k < (double)INT_MAX - 1)) return 0;
    key[i] = (int)k;
  }
  return 1;
}

static int pf_kdtree_equal(const int a[3], const int b[3]) {
  return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
}

static int pf_kdtree_side(const pf_kdtree_node_t* node, const int key[3]) {
  /* key[d] < pivot_value, exactly, without a conversion on the path. */
  return 2 * (long long)key[node->pivot_dim] < node->pivot_twice ? 0 : 1;
}

/* The leaf with this key under node, or NULL. */
static pf_kdtree_node_t* pf_kdtree_find_node(pf_kdtree_node_t* node, const int key[3]) {
  while (node && !node->leaf) node = node->children[pf_kdtree_side(node, key)];
  if (node && pf_kdtree_equal(key, node->key)) return node;
  return NULL;
}

static pf_kdtree_node_t* pf_kdtree_new_leaf(pf_kdtree_t* self, pf_kdtree_node_t* parent,
                                            const int key[3], double value) {
  pf_kdtree_node_t* node = self->nodes + self->node_count++;
  memset(node, 0, sizeof *node);
  node->leaf = 1;
  node->depth = parent ? parent->depth + 1 : 0;
  memcpy(node->key, key, sizeof node->key);
  node->value = value;
  self->leaf_count++;
  return node;
}

/* Adds value to the bin of key in the subtree of node (NULL: an empty
 * subtree) and returns the subtree's root. The caller has made sure the pool
 * holds the two nodes a split may take. */
static pf_kdtree_node_t* pf_kdtree_insert_node(pf_kdtree_t* self, pf_kdtree_node_t* parent,
                                               pf_kdtree_node_t* node, const int key[3],
                                               double value) {
  if (!node) return pf_kdtree_new_leaf(self, parent, key, value);

  pf_kdtree_node_t* leaf = node;
  while (!leaf->leaf) leaf = leaf->children[pf_kdtree_side(leaf, key)];

  if (pf_kdtree_equal(key, leaf->key)) {
    leaf->value += value;
    return node;
  }

  /* Split on the dimension of the largest key difference; ties go to the
   * lowest dimension. */
  int dim = 0;
  int max_diff = 0;
  for (int i = 0; i < 3; i++) {
    int diff = abs(key[i] - leaf->key[i]);
    if (diff > max_diff) {
      max_diff = diff;
      dim = i;
    }
  }
  leaf->pivot_dim = dim;
  leaf->pivot_twice = (long long)key[dim] + leaf->key[dim];
  leaf->pivot_value = (double)leaf->pivot_twice / 2.0;

  if (pf_kdtree_side(leaf, key) == 0) {
    leaf->children[0] = pf_kdtree_new_leaf(self, leaf, key, value);
    leaf->children[1] = pf_kdtree_new_leaf(self, leaf, leaf->key, leaf->value);
  } else {
    leaf->children[0] = pf_kdtree_new_leaf(self, leaf, leaf->key, leaf->value);
    leaf->children[1] = pf_kdtree_new_leaf(self, leaf, key, value);
  }
  leaf->leaf = 0;
  self->leaf_count--;
  return node;
}

void pf_kdtree_insert(pf_kdtree_t* self, pf_vector_t pose, double value) {
  int key[3];
  if (!pf_kdtree_key(self, pose, key)) {
    self->refused_count++;
    return;
  }
  pf_kdtree_node_t* found = pf_kdtree_find_node(self->root, key);
  if (found) {
    found->value += value;
    return;
  }
  /* A new bin takes one node in an empty tree, two (a split) otherwise. */
  int needed = self->root ? 2 : 1;
  if (self->node_count > self->node_max_count - needed) {
    self->refused_count++;
    return;
  }
  self->root = pf_kdtree_insert_node(self, NULL, self->root, key, value);
}

double pf_kdtree_get_prob(pf_kdtree_t* self, pf_vector_t pose) {
  int key[3];
  if (!pf_kdtree_key(self, pose, key)) return 0.0;
  pf_kdtree_node_t* node = pf_kdtree_find_node(self->root, key);
  return node ? node->value : 0.0;
}

int pf_kdtree_get_cluster(pf_kdtree_t* self, pf_vector_t pose) {
  int key[3];
  if (!pf_kdtree_key(self, pose, key)) return -1;
  pf_kdtree_node_t* node = pf_kdtree_find_node(self->root, key);
  return node ? node->cluster : -1;
}

/* Gives every unlabelled leaf reachable from seed through adjacent bins
 * (face, edge or corner) the seed's label. The neighbours of a bin are found
 * in one walk over the box of the 27 bins around it, which visits the leaves
 * that 27 separate lookups would find, at a fraction of their cost. work
 * has room for every leaf (a leaf is pushed once, when it takes the label)
 * and path for every node. */
static void pf_kdtree_cluster_node(pf_kdtree_t* self, pf_kdtree_node_t* seed,
                                   pf_kdtree_node_t** work, pf_kdtree_node_t** path) {
  int top = 0;
  work[top++] = seed;
  while (top > 0) {
    pf_kdtree_node_t* node = work[--top];
    long long lo[3], hi[3];
    for (int i = 0; i < 3; i++) {
      lo[i] = 2 * ((long long)node->key[i] - 1);
      hi[i] = 2 * ((long long)node->key[i] + 1);
    }
    int depth = 0;
    path[depth++] = self->root;
    while (depth > 0) {
      pf_kdtree_node_t* n = path[--depth];
      if (n->leaf) {
        if (n->cluster < 0 && 2LL * n->key[0] >= lo[0] && 2LL * n->key[0] <= hi[0] &&
            2LL * n->key[1] >= lo[1] && 2LL * n->key[1] <= hi[1] &&
            2LL * n->key[2] >= lo[2] && 2LL * n->key[2] <= hi[2]) {
          n->cluster = node->cluster;
          work[top++] = n;
        }
        continue;
      }
      /* The same rule as a lookup, for the lowest and the highest key. */
      if (lo[n->pivot_dim] < n->pivot_twice) path[depth++] = n->children[0];
      if (hi[n->pivot_dim] >= n->pivot_twice) path[depth++] = n->children[1];
    }
  }
}

void pf_kdtree_cluster(pf_kdtree_t* self) {
  size_t n = self->node_count > 0 ? (size_t)self->node_count : 1;
  pf_kdtree_node_t** queue = malloc(n * sizeof *queue);
  pf_kdtree_node_t** work = malloc(n * sizeof *work);
  pf_kdtree_node_t** path = malloc(n * sizeof *path);
  if (!queue || !work || !path) {
    free(queue);
    free(work);
    free(path);
    return;
  }

  int queue_count = 0;
  for (int i = 0; i < self->node_count; i++) {
    pf_kdtree_node_t* node = self->nodes + i;
    if (node->leaf) {
      node->cluster = -1;
      queue[queue_count++] = node;
    }
  }

  /* The queue is taken from its end: the leaf created last seeds the first
   * cluster. */
  int label = 0;
  while (queue_count > 0) {
    pf_kdtree_node_t* node = queue[--queue_count];
    if (node->cluster >= 0) continue;
    node->cluster = label++;
    pf_kdtree_cluster_node(self, node, work, path);
  }

  free(queue);
  free(work);
  free(path);
}
