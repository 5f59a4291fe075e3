/* Binary max-heap of (key, data) pairs: the priority queue of the wavefront
 * search. Its storage is allocated once for a fixed number of entries (one
 * per grid cell), so a search never allocates. */
#ifndef DRAVEX_WAVEFRONT_HEAP_H
#define DRAVEX_WAVEFRONT_HEAP_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct heap {
  int size;     /* capacity in entries */
  int len;      /* entries held */
  double* key;  /* key[0 .. len-1], key[0] the largest; kept apart from the */
  void** data;  /* data so that a sift compares within few cache lines */
} heap_t;

/* A heap for at most size entries (size > 0); NULL when memory runs out.
 * The caller frees it with heap_free. */
heap_t* heap_alloc(int size);
void heap_free(heap_t* h);

/* Empties the heap. */
void heap_reset(heap_t* h);

/* Adds data under key: 0, or -1 (nothing added) when the heap is full. */
int heap_insert(heap_t* h, double key, void* data);

/* Non-zero when the heap holds nothing. */
int heap_empty(heap_t* h);

/* Removes the entry of the largest key and returns its data (NULL when the
 * heap is empty). Among equal keys the order is unspecified. */
void* heap_extract_max(heap_t* h);

#ifdef __cplusplus
}
#endif

#endif
