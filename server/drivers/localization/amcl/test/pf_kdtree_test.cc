// The pose kd-tree: bins, splits, the pool's limit and clustering.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <numeric>
#include <random>
#include <vector>

#include "pf/pf_kdtree.h"

namespace {

// Exercises the pose kd-tree through its functions and its visible fields. Poses are floored to
// bins of 0.5 by 0.5 by 10 degrees, poses of one bin add their weights in one leaf, and a
// clustering pass gives touching bins a common label. Labels are read after pf_kdtree_cluster,
// which has to follow the inserts it should cover. Nodes come from a pool sized at allocation, so
// many checks count nodes, leaves and refused inserts.
pf_vector_t V(double x, double y, double t) {
  pf_vector_t v = {{x, y, t}};
  return v;
}

// The centre of bin (i, j, k).
pf_vector_t Bin(int i, int j, int k) {
  // The half-bin offset keeps flooring away from bin edges: i = 4 gives 2.25, and 2.25 / 0.5 = 4.5
  // floors back to 4. The heading factor is 10 degrees in radians.
  return V((i + 0.5) * 0.5, (j + 0.5) * 0.5, (k + 0.5) * 0.17453292519943295);
}

// Frees the tree at the end of the scope, also when a failed ASSERT returns early. The size n
// counts pool nodes, not poses.
struct Tree {
  pf_kdtree_t* t;
  explicit Tree(int n) : t(pf_kdtree_alloc(n)) {}
  ~Tree() { pf_kdtree_free(t); }
};

TEST(PfKdtree, ClearedTreeHasNothing) {
  Tree tree(10);
  ASSERT_NE(tree.t, nullptr);
  EXPECT_EQ(tree.t->bin_size[0], 0.5);
  EXPECT_EQ(tree.t->bin_size[1], 0.5);
  EXPECT_EQ(tree.t->bin_size[2], 10 * M_PI / 180);
  pf_kdtree_insert(tree.t, V(1, 1, 1), 1.0);
  pf_kdtree_clear(tree.t);
  for (pf_vector_t p : {V(0, 0, 0), V(1, 1, 1), V(-3, 2, -1)}) {
    EXPECT_EQ(pf_kdtree_get_prob(tree.t, p), 0.0);
    EXPECT_EQ(pf_kdtree_get_cluster(tree.t, p), -1);
  }
  EXPECT_EQ(tree.t->root, nullptr);
  EXPECT_EQ(tree.t->node_count, 0);
  EXPECT_EQ(tree.t->leaf_count, 0);
}

TEST(PfKdtree, PosesOfOneBinShareALeaf) {
  Tree tree(10);
  pf_kdtree_insert(tree.t, V(0.1, 0.1, 0.01), 0.2);
  // 0.4 and 0.3 are below 0.5, and 0.15 is below 10 degrees (about 0.1745), so this is bin (0, 0,
  // 0) again and the weights add to 0.5.
  pf_kdtree_insert(tree.t, V(0.4, 0.3, 0.15), 0.3);
  EXPECT_EQ(tree.t->node_count, 1);
  EXPECT_EQ(tree.t->leaf_count, 1);
  EXPECT_DOUBLE_EQ(pf_kdtree_get_prob(tree.t, V(0.2, 0.2, 0.1)), 0.5);
  // Binning floors: -0.1 lies in bin -1, not 0.
  pf_kdtree_insert(tree.t, V(-0.1, 0, 0), 0.7);
  EXPECT_DOUBLE_EQ(pf_kdtree_get_prob(tree.t, V(-0.4, 0.2, 0.1)), 0.7);
  EXPECT_DOUBLE_EQ(pf_kdtree_get_prob(tree.t, V(0.1, 0.2, 0.1)), 0.5);
  // The split puts the smaller key, -1, in children[0].
  EXPECT_EQ(tree.t->root->children[0]->key[0], -1);
}

TEST(PfKdtree, SplitOnTheLargestKeyDifference) {
  Tree tree(10);
  pf_kdtree_insert(tree.t, V(0.1, 0, 0), 1.0);
  pf_kdtree_insert(tree.t, V(1.1, 0, 0), 2.0);
  pf_kdtree_node_t* root = tree.t->root;
  EXPECT_EQ(root->leaf, 0);
  EXPECT_EQ(root->pivot_dim, 0);
  // 0.1 and 1.1 have keys 0 and 2 (1.1 / 0.5 = 2.2); the pivot is their midpoint.
  EXPECT_EQ(root->pivot_value, 1.0);
  // Each split adds two nodes and one leaf, so n leaves take 2n - 1 nodes: 3 for two leaves here,
  // 5 for three further down.
  EXPECT_EQ(tree.t->node_count, 3);
  EXPECT_EQ(tree.t->leaf_count, 2);
  EXPECT_EQ(root->children[0]->key[0], 0);
  EXPECT_EQ(root->children[0]->value, 1.0);
  EXPECT_EQ(root->children[1]->key[0], 2);
  EXPECT_EQ(root->children[0]->depth, 1);

  // Key (1, 0, 0) equals the pivot and goes to the upper side.
  pf_kdtree_insert(tree.t, V(0.6, 0, 0), 3.0);
  // Only the upper leaf, which held key 2, was split. The root pointer taken before this insert is
  // still in use, so nodes must stay in place as the tree grows.
  EXPECT_EQ(root->children[0]->leaf, 1);
  EXPECT_EQ(root->children[1]->leaf, 0);
  EXPECT_DOUBLE_EQ(pf_kdtree_get_prob(tree.t, V(0.7, 0, 0)), 3.0);
  EXPECT_DOUBLE_EQ(pf_kdtree_get_prob(tree.t, V(1.2, 0, 0)), 2.0);
  EXPECT_EQ(tree.t->leaf_count, 3);
  EXPECT_EQ(tree.t->node_count, 5);

  // Equal differences in x and y: x wins.
  Tree tie(10);
  pf_kdtree_insert(tie.t, Bin(0, 0, 0), 1.0);
  pf_kdtree_insert(tie.t, Bin(1, 1, 0), 1.0);
  EXPECT_EQ(tie.t->root->pivot_dim, 0);
  EXPECT_EQ(tie.t->root->pivot_value, 0.5);
  Tree heading(10);
  pf_kdtree_insert(heading.t, Bin(0, 1, 0), 1.0);
  pf_kdtree_insert(heading.t, Bin(1, 0, 4), 1.0);
  // The keys differ by 1, 1 and 4, so the heading is split although x and y differ too.
  EXPECT_EQ(heading.t->root->pivot_dim, 2);
}

// Bins touch when no key differs by more than 1, so a shared corner is enough, while a difference
// of 2 in a single key separates them.
TEST(PfKdtree, ClusterAdjacency) {
  struct Case {
    pf_vector_t a, b;
    bool same;
  } cases[] = {
      {Bin(0, 0, 0), Bin(1, 1, 1), true},   // corner
      {Bin(0, 0, 0), Bin(0, -1, 0), true},  // face
      {Bin(0, 0, 0), Bin(2, 0, 0), false},
      {Bin(0, 0, 0), Bin(1, 1, 2), false},
      {V(0, 0, 3.1), V(0, 0, -3.1), false},  // bins 17 and -18: headings are not wrapped
  };
  for (const Case& c : cases) {
    Tree tree(10);
    pf_kdtree_insert(tree.t, c.a, 1.0);
    pf_kdtree_insert(tree.t, c.b, 1.0);
    pf_kdtree_cluster(tree.t);
    int ca = pf_kdtree_get_cluster(tree.t, c.a), cb = pf_kdtree_get_cluster(tree.t, c.b);
    // Without these two checks, a pair left at -1 would compare equal and pass as one cluster.
    EXPECT_GE(ca, 0);
    EXPECT_GE(cb, 0);
    EXPECT_EQ(ca == cb, c.same) << c.a.v[0] << "," << c.a.v[1] << "," << c.a.v[2] << " / "
                                << c.b.v[0] << "," << c.b.v[1] << "," << c.b.v[2];
  }
}

TEST(PfKdtree, LabelsFollowDescendingPoolIndexOfTheSeedingLeaf) {
  Tree tree(20);
  pf_kdtree_insert(tree.t, Bin(0, 0, 0), 1.0);
  pf_kdtree_insert(tree.t, Bin(5, 0, 0), 1.0);
  pf_kdtree_insert(tree.t, Bin(10, 0, 0), 1.0);
  pf_kdtree_cluster(tree.t);
  EXPECT_EQ(pf_kdtree_get_cluster(tree.t, Bin(10, 0, 0)), 0);
  EXPECT_EQ(pf_kdtree_get_cluster(tree.t, Bin(5, 0, 0)), 1);
  EXPECT_EQ(pf_kdtree_get_cluster(tree.t, Bin(0, 0, 0)), 2);

  // A leaf created after the clustering reads 0 until the next one; then
  // the new leaf (the last in the pool) seeds cluster 0 with its neighbour.
  pf_kdtree_insert(tree.t, Bin(6, 0, 0), 1.0);
  EXPECT_EQ(pf_kdtree_get_cluster(tree.t, Bin(6, 0, 0)), 0);
  pf_kdtree_cluster(tree.t);
  EXPECT_EQ(pf_kdtree_get_cluster(tree.t, Bin(6, 0, 0)), 0);
  EXPECT_EQ(pf_kdtree_get_cluster(tree.t, Bin(5, 0, 0)), 0);
  // Each pass numbers the clusters afresh: bin 10 moves from 0 to 1 because bin 6 now comes after
  // it in the pool.
  EXPECT_EQ(pf_kdtree_get_cluster(tree.t, Bin(10, 0, 0)), 1);
  EXPECT_EQ(pf_kdtree_get_cluster(tree.t, Bin(0, 0, 0)), 2);
}

// Random bins against labels worked out from the bins alone: clusters are
// the connected groups of adjacent bins, numbered by descending pool index of
// their first leaf.
TEST(PfKdtree, ClustersMatchAdjacencyOfRandomBins) {
  std::mt19937 gen(9);
  std::uniform_int_distribution<int> xy(-6, 6), th(-3, 3);
  for (int round = 0; round < 20; round++) {
    // 300 inserts make at most 300 leaves and 599 nodes, so none is refused for lack of room.
    Tree tree(2 * 300);
    // 13 * 13 * 7 = 1183 bins are possible, enough for separate groups, while repeated draws
    // simply share a leaf.
    for (int i = 0; i < 300; i++) pf_kdtree_insert(tree.t, Bin(xy(gen), xy(gen), th(gen)), 1.0);
    pf_kdtree_cluster(tree.t);

    using Key = std::array<int, 3>;
    std::map<Key, int> expected;  // bin -> label, -1 unlabelled
    std::vector<Key> by_pool;
    // Walking the pool by index lists the leaves in the order that decides the labels.
    for (int i = 0; i < tree.t->node_count; i++) {
      const pf_kdtree_node_t& n = tree.t->nodes[i];
      if (!n.leaf) continue;
      Key k = {n.key[0], n.key[1], n.key[2]};
      by_pool.push_back(k);
      expected[k] = -1;
    }
    ASSERT_EQ((int)by_pool.size(), tree.t->leaf_count);
    int label = 0;
    for (auto it = by_pool.rbegin(); it != by_pool.rend(); ++it) {
      // Already reached from a leaf with a higher pool index.
      if (expected[*it] >= 0) continue;
      // Flood fill with an explicit stack, over the bins in the map only.
      std::vector<Key> todo = {*it};
      expected[*it] = label;
      while (!todo.empty()) {
        Key k = todo.back();
        todo.pop_back();
        for (int dx = -1; dx <= 1; dx++)
          for (int dy = -1; dy <= 1; dy++)
            for (int dt = -1; dt <= 1; dt++) {
              auto nb = expected.find({k[0] + dx, k[1] + dy, k[2] + dt});
              if (nb != expected.end() && nb->second < 0) {
                // Labelled before it is pushed, so no bin is stacked twice. The zero offset finds
                // k itself, which already has its label.
                nb->second = label;
                todo.push_back(nb->first);
              }
            }
      }
      label++;
    }
    for (const auto& [k, l] : expected)
      ASSERT_EQ(pf_kdtree_get_cluster(tree.t, Bin(k[0], k[1], k[2])), l)
          << "round " << round << " bin " << k[0] << "," << k[1] << "," << k[2];
  }
}

TEST(PfKdtree, FullPoolRefusesNewBins) {
  Tree tree(3);
  pf_kdtree_insert(tree.t, Bin(0, 0, 0), 1.0);
  pf_kdtree_insert(tree.t, Bin(4, 0, 0), 2.0);
  pf_kdtree_insert(tree.t, Bin(8, 0, 0), 3.0);
  // Two bins use all 3 nodes. A third needs two more, so it is turned away whole and the tree
  // stays as it was.
  EXPECT_EQ(tree.t->refused_count, 1);
  EXPECT_EQ(tree.t->node_count, 3);
  EXPECT_EQ(tree.t->leaf_count, 2);
  EXPECT_EQ(pf_kdtree_get_prob(tree.t, Bin(8, 0, 0)), 0.0);
  // Bins already present still take value.
  pf_kdtree_insert(tree.t, Bin(0, 0, 0), 0.5);
  EXPECT_EQ(pf_kdtree_get_prob(tree.t, Bin(0, 0, 0)), 1.5);
  EXPECT_EQ(pf_kdtree_get_prob(tree.t, Bin(4, 0, 0)), 2.0);
  pf_kdtree_cluster(tree.t);
  // Clustering does not give a refused bin a label.
  EXPECT_EQ(pf_kdtree_get_cluster(tree.t, Bin(8, 0, 0)), -1);

  pf_kdtree_clear(tree.t);
  EXPECT_EQ(tree.t->refused_count, 0);
  pf_kdtree_insert(tree.t, Bin(8, 0, 0), 3.0);
  EXPECT_EQ(tree.t->node_count, 1);
  // Clearing hands the pool out again from its first node.
  EXPECT_EQ(tree.t->root, &tree.t->nodes[0]);
  EXPECT_EQ(pf_kdtree_get_prob(tree.t, Bin(8, 0, 0)), 3.0);

  // A pool of one takes one bin and nothing more.
  Tree one(1);
  pf_kdtree_insert(one.t, Bin(0, 0, 0), 1.0);
  pf_kdtree_insert(one.t, Bin(1, 0, 0), 1.0);
  // A second bin would take 3 nodes, and the pool has 1.
  EXPECT_EQ(one.t->refused_count, 1);
  EXPECT_EQ(one.t->leaf_count, 1);
  // An empty pool still yields a valid tree that refuses each insert.
  Tree none(0);
  ASSERT_NE(none.t, nullptr);
  pf_kdtree_insert(none.t, Bin(0, 0, 0), 1.0);
  EXPECT_EQ(none.t->refused_count, 1);
  EXPECT_EQ(none.t->root, nullptr);
}

TEST(PfKdtree, PosesWithoutABinAreRefused) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  Tree tree(10);
  // 1e300 is finite, but its bin number, 2e300, does not fit the integer key.
  for (pf_vector_t p : {V(nan, 0, 0), V(0, inf, 0), V(0, 0, -inf), V(1e300, 0, 0)}) {
    pf_kdtree_insert(tree.t, p, 1.0);
    EXPECT_EQ(pf_kdtree_get_prob(tree.t, p), 0.0);
    EXPECT_EQ(pf_kdtree_get_cluster(tree.t, p), -1);
  }
  EXPECT_EQ(tree.t->refused_count, 4);
  EXPECT_EQ(tree.t->node_count, 0);
}

TEST(PfKdtree, OneLongClusterNeedsNoDeepStack) {
  const int n = 20000;
  // Exactly the nodes that n distinct bins need: 39999 for 20000.
  Tree tree(2 * n - 1);
  std::vector<int> order(n);
  std::iota(order.begin(), order.end(), 0);
  // In ascending order each new bin would split the topmost leaf, and the tree would become a
  // chain one level deeper per bin. Shuffling keeps it shallow, so the test is about the
  // clustering.
  std::shuffle(order.begin(), order.end(), std::mt19937(3));
  for (int i : order) pf_kdtree_insert(tree.t, Bin(i, 0, 0), 1.0);
  EXPECT_EQ(tree.t->leaf_count, n);
  EXPECT_EQ(tree.t->refused_count, 0);
  // Bin i touches i + 1, so all the bins form one cluster; a recursive walk could go down
  // thousands of calls.
  pf_kdtree_cluster(tree.t);
  for (int i = 0; i < n; i += 97) ASSERT_EQ(pf_kdtree_get_cluster(tree.t, Bin(i, 0, 0)), 0) << i;
  // The stride of 97 stops at 19982, so the last bin is checked on its own.
  EXPECT_EQ(pf_kdtree_get_cluster(tree.t, Bin(n - 1, 0, 0)), 0);
}

}  // namespace
