/* Binary max-heap over one preallocated array (see heap.h). */
#include "heap.h"

#include <stdlib.h>

heap_t* heap_alloc(int size) {
  if (size <= 0) return NULL;
  heap_t* h = (heap_t*)calloc(1, sizeof(heap_t));
  if (!h) return NULL;
  h->items = (heap_entry_t*)malloc((size_t)size * sizeof(heap_entry_t));
  if (!h->items) {
    free(h);
    return NULL;
  }
  h->size = size;
  return h;
}

void heap_free(heap_t* h) {
  if (!h) return;
  free(h->items);
  free(h);
}

void heap_reset(heap_t* h) { h->len = 0; }

int heap_empty(heap_t* h) { return h->len == 0; }

int heap_insert(heap_t* h, double key, void* data) {
  if (h->len >= h->size) return -1;
  /* Sift up: move parents with smaller keys down until the new entry fits. */
  int i = h->len++;
  while (i > 0) {
    int parent = (i - 1) / 2;
    if (h->items[parent].key >= key) break;
    h->items[i] = h->items[parent];
    i = parent;
  }
  h->items[i].key = key;
  h->items[i].data = data;
  return 0;
}

void* heap_extract_max(heap_t* h) {
  if (h->len == 0) return NULL;
  void* top = h->items[0].data;
  heap_entry_t last = h->items[--h->len];
  int n = h->len;
  if (n == 0) return top;
  /* Move the hole at the root down along the larger children to a leaf, then
   * sift the former last entry up from there: it usually belongs near the
   * bottom, so this costs about half the comparisons of a plain sift-down. */
  heap_entry_t* a = h->items;
  int i = 0;
  for (;;) {
    int child = 2 * i + 1;
    if (child >= n) break;
    child += (child + 1 < n) & (a[child + 1].key > a[child].key);
    a[i] = a[child];
    i = child;
  }
  while (i > 0) {
    int parent = (i - 1) / 2;
    if (a[parent].key >= last.key) break;
    a[i] = a[parent];
    i = parent;
  }
  a[i] = last;
  return top;
}
