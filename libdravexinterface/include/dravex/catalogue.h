/* Every message structure of the system, declared from its description. */
#ifndef DRAVEX_CATALOGUE_H
#define DRAVEX_CATALOGUE_H

#include "dravex/xdr.h"

#ifdef __cplusplus
extern "C" {
#endif

#include "dravex/msg/declare_begin.h"
#include "dravex/msg/all.def"
#include "dravex/msg/declare_end.h"

#ifdef __cplusplus
}
#endif

#endif
