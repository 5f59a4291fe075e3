/* Sort of the matcher's associations by metric distance. */
#ifndef MBICP_HEAPSORT_H
#define MBICP_HEAPSORT_H

#include "mbicp_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Sorts records[1] to records[n] (1-based) by metric_dist, smallest first.
 * records[0] is the caller's sentinel (metric_dist -1) and is not moved. */
void heapsort(Tpair* records, int n);

#ifdef __cplusplus
}
#endif

#endif
