/* Binary max-heap over preallocated arrays (see heap.h). */
#include "heap.h"

#include <stdlib.h>

heap_t* heap_alloc(int size) {
  if (size <= 0) return NULL;
  heap_t* h = (heap_t*)calloc(1, sizeof(heap_t));
  if (!h) return NULL;
  h->key = (double*)malloc((size_t)size * sizeof(double));
  h->data = (void**)malloc((size_t)size * sizeof(void*));
  if (!h->key || !h->data) {
    heap_free(h);
    return NULL;
  }
  h->size = size;
  return h;
}

void heap_free(heap_t* h) {
  if (!h) return;
  free(h->key);
  free(h->data);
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
    if (h->key[parent] >= key) break;
    h->key[i] = h->key[parent];
    h->data[i] = h->data[parent];
    i = parent;
  }
  h->key[i] = key;
  h->data[i] = data;
  return 0;
}

void* heap_extract_max(heap_t* h) {
  if (h->len == 0) return NULL;
  void* top = h->data[0];
  int n = --h->len;
  if (n == 0) return top;
  double last_key = h->key[n];
  void* last_data = h->data[n];
  /* Move the hole at the root down along the larger children to a leaf, then
   * sift the former last entry up from there: it usually belongs near the
   * bottom, so this costs about half the comparisons of a plain sift-down. */
  double* key = h->key;
  void** data = h->data;
  int i = 0;
  for (;;) {
    int child = 2 * i + 1;
    if (child >= n) break;
    child += (child + 1 < n) & (key[child + 1] > key[child]);
    key[i] = key[child];
    data[i] = data[child];
    i = child;
  }
  while (i > 0) {
    int parent = (i - 1) / 2;
    if (key[parent] >= last_key) break;
    key[i] = key[parent];
    data[i] = data[parent];
    i = parent;
  }
  key[i] = last_key;
  data[i] = last_data;
  return top;
}
