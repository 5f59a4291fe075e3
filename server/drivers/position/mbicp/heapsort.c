/*
 * Sorts in place: a max-heap is built bottom-up with sift_down, then its root, the largest record
 * left, is swapped behind the shrinking heap and the new root sifted down, which leaves ascending
 * order.
 */
#include "heapsort.h"

/* Moves records[i] down the max-heap of records[1..n]. */
static void sift_down(Tpair* records, int i, int n) {
  Tpair moving = records[i];
  for (;;) {
    int child = 2 * i;
    if (child > n) break;
    if (child < n && records[child + 1].metric_dist > records[child].metric_dist) child++;
    if (!(records[child].metric_dist > moving.metric_dist)) break;
    records[i] = records[child];
    i = child;
  }
  records[i] = moving;
}

void heapsort(Tpair* records, int n) {
  for (int i = n / 2; i >= 1; i--) sift_down(records, i, n);
  for (int last = n; last > 1; last--) {
    Tpair top = records[1];
    records[1] = records[last];
    records[last] = top;
    sift_down(records, 1, last - 1);
  }
}
