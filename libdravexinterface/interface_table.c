/* The interface table: interface codes and their names, and the printable
 * names of the message types. */
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dravex/dravex.h"

/* Maps interface codes to names and back through a heap table built from this static one. A row's
   index is its code; unassigned codes hold a 0xFFFF placeholder, so rows must stay in code order
   without gaps. itable_init must succeed before the lookups find anything, itable_add and
   itable_grow extend the table, and itable_destroy empties it until the next init. Functions that
   change the table share one mutex, and the table owns its name strings. */
const dravex_interface_record_t interfaces[] = {
    {0xFFFF, "nointerf0"},     {1, "dravex"},
    {2, "power"},              {3, "gripper"},
    {4, "position2d"},         {5, "sonar"},
    {6, "laser"},              {7, "blobfinder"},
    {8, "ptz"},                {9, "audio"},
    {10, "fiducial"},          {0xFFFF, "nointerf11"},
    {12, "speech"},            {13, "gps"},
    {14, "bumper"},            {0xFFFF, "nointerf15"},
    {0xFFFF, "nointerf16"},    {0xFFFF, "nointerf17"},
    {0xFFFF, "nointerf18"},    {0xFFFF, "nointerf19"},
    {20, "dio"},               {21, "aio"},
    {22, "ir"},                {23, "wifi"},
    {0xFFFF, "nointerf24"},    {25, "localize"},
    {0xFFFF, "nointerf26"},    {0xFFFF, "nointerf27"},
    {0xFFFF, "nointerf28"},    {0xFFFF, "nointerf29"},
    {30, "position3d"},        {31, "simulation"},
    {0xFFFF, "nointerf32"},    {33, "blinkenlight"},
    {0xFFFF, "nointerf34"},    {0xFFFF, "nointerf35"},
    {0xFFFF, "nointerf36"},    {0xFFFF, "nointerf37"},
    {0xFFFF, "nointerf38"},    {0xFFFF, "nointerf39"},
    {40, "camera"},            {0xFFFF, "nointerf41"},
    {42, "map"},               {0xFFFF, "nointerf43"},
    {44, "planner"},           {45, "log"},
    {0xFFFF, "nointerf46"},    {0xFFFF, "nointerf47"},
    {0xFFFF, "nointerf48"},    {49, "joystick"},
    {50, "speech_recognition"}, {51, "opaque"},
    {52, "position1d"},        {53, "actarray"},
    {54, "limb"},              {55, "graphics2d"},
    {56, "rfid"},              {57, "wsn"},
    {58, "graphics3d"},        {59, "health"},
    {60, "imu"},               {61, "pointcloud3d"},
    {62, "ranger"},            {63, "vectormap"},
    {64, "blackboard"},        {65, "stereo"},
    {0, NULL}};

/* Indexed by DRAVEX_MSGTYPE_ value, 1 to 6; both converters below start at 1 and stop at 6, so a
   new type needs their bounds raised too. */
const char* const msgTypeStrTable[] = {"",        "data", "command",
                                       "request", "resp_ack", "sync",
                                       "resp_nack"};

dravex_interface_record_t* itable = NULL;
int itable_len = 0;

/* Gives each row a heap name of its own, so that replacing or destroying rows can free names that
   began as literals. */
static char* dup_string(const char* s) {
  size_t n = strlen(s) + 1;
  char* d = (char*)malloc(n);
  if (d) memcpy(d, s, n);
  return d;
}

/* Init, destroy, grow and add are serialised; the first build runs once
 * whichever threads ask at the same time. */
static pthread_mutex_t itable_mutex = PTHREAD_MUTEX_INITIALIZER;
static pthread_once_t itable_once = PTHREAD_ONCE_INIT;

/* Needs itable_mutex held. An existing table counts as success and keeps its added rows. */
static int itable_build(void) {
  if (itable) return 0;
  int n = 0;
  while (interfaces[n].interf != 0 || interfaces[n].name != NULL) n++;
  dravex_interface_record_t* t =
      (dravex_interface_record_t*)calloc((size_t)n, sizeof *t);
  if (!t) {
    printf("itable_init: Failed to allocate memory for interface table\n");
    return -1;
  }
  for (int i = 0; i < n; i++) {
    t[i].interf = interfaces[i].interf;
    t[i].name = dup_string(interfaces[i].name);
    if (!t[i].name) {
      printf("itable_init: Failed to allocate memory for interface table\n");
      /* Row i has no name yet, so only the rows before it are released. */
      for (int j = 0; j < i; j++) free(t[j].name);
      free(t);
      return -1;
    }
  }
  /* Published only once complete, so a failed build leaves itable NULL and can be retried. */
  itable = t;
  itable_len = n;
  return 0;
}

/* pthread_once takes a function without a result, so the outcome is dropped here and itable_init
   asks itable_build again. */
static void itable_first_build(void) {
  pthread_mutex_lock(&itable_mutex);
  itable_build();
  pthread_mutex_unlock(&itable_mutex);
}

int itable_init(void) {
  pthread_once(&itable_once, itable_first_build);
  pthread_mutex_lock(&itable_mutex);
  /* Built again only after itable_destroy, or when the first build failed. */
  int r = itable_build();
  pthread_mutex_unlock(&itable_mutex);
  return r;
}

/* Grows the table to len rows, or leaves it as it was. */
static int itable_grow_locked(int len) {
  /* Never shrinks: a smaller or equal len is a success that changes nothing. */
  if (len <= itable_len) return 0;
  int added = len - itable_len;
  /* All names are allocated before the table is touched, so a failure up to the realloc only has
     these to release. */
  char** names = (char**)calloc((size_t)added, sizeof *names);
  if (!names) {
    printf("itable_grow: Failed to allocate memory for name\n");
    return -1;
  }
  for (int i = 0; i < added; i++) {
    /* Room for "nointerf", up to seven digits and the terminator. */
    names[i] = (char*)malloc(16);
    if (!names[i]) {
      printf("itable_grow: Failed to allocate memory for name\n");
      for (int j = 0; j < i; j++) free(names[j]);
      free(names);
      return -1;
    }
    snprintf(names[i], 16, "nointerf%d", itable_len + i);
  }
  dravex_interface_record_t* t = (dravex_interface_record_t*)realloc(
      itable, (size_t)len * sizeof *itable);
  /* A failed realloc leaves the old block valid, and itable still points to it. */
  if (!t) {
    printf("itable_grow: Failed to reallocate table memory\n");
    for (int i = 0; i < added; i++) free(names[i]);
    free(names);
    return -1;
  }
  itable = t;
  for (int i = 0; i < added; i++) {
    itable[itable_len + i].interf = DRAVEX_NOINTERF_CODE;
    itable[itable_len + i].name = names[i];
  }
  /* Only the temporary pointer array goes; the strings now belong to the rows. */
  free(names);
  itable_len = len;
  return 0;
}

int itable_grow(int len) {
  pthread_mutex_lock(&itable_mutex);
  int r = itable_grow_locked(len);
  pthread_mutex_unlock(&itable_mutex);
  return r;
}

void itable_destroy(void) {
  pthread_mutex_lock(&itable_mutex);
  for (int i = 0; i < itable_len; i++) free(itable[i].name);
  free(itable);
  itable = NULL;
  itable_len = 0;
  pthread_mutex_unlock(&itable_mutex);
}

/* Codes past the end grow the table whatever replace says: with 66 rows, code 128 adds rows 66 to
   128 and then names the last. Codes within it need replace, even for a placeholder row. Returns
   0, or -1 with any existing row unchanged. */
int itable_add(const char* name, unsigned code, int replace) {
  if (!name || code > 0xFFFF) return -1;
  pthread_mutex_lock(&itable_mutex);
  int r = -1;
  if (code >= (unsigned)itable_len) {
    /* The mutex is already held and is not recursive, so itable_grow would deadlock here. */
    if (itable_grow_locked((int)code + 1) < 0) {
      printf("itable_add: Failed to grow interface table\n");
      goto out;
    }
  } else if (!replace) {
    goto out;
  }
  {
    /* Copied before the old name is freed, so a failed allocation keeps the row, and name may even
       be the row's own string. */
    char* copy = dup_string(name);
    if (!copy) {
      printf("itable_add: Failed to allocate memory for name\n");
      goto out;
    }
    free(itable[code].name);
    itable[code].interf = (uint16_t)code;
    itable[code].name = copy;
    r = 0;
  }
out:
  pthread_mutex_unlock(&itable_mutex);
  return r;
}

/* Case-sensitive search that also matches placeholder names. The record is copied but its name
   still points into the table, so it must not be freed or used after the row is replaced or the
   table destroyed. */
int lookup_interface(const char* name, dravex_interface_record_t* out) {
  for (int i = 0; name && i < itable_len; i++) {
    if (strcmp(itable[i].name, name) == 0) {
      *out = itable[i];
      return 0;
    }
  }
  return -1;
}

/* Compares the stored code, not the index, so 0xFFFF finds the first placeholder. */
int lookup_interface_code(int code, dravex_interface_record_t* out) {
  for (int i = 0; i < itable_len; i++) {
    if (itable[i].interf == code) {
      *out = itable[i];
      return 0;
    }
  }
  return -1;
}

const char* lookup_interface_name(unsigned start, int code) {
  /* Checked while unsigned, so a huge start cannot turn negative in the cast below; start equal to
     itable_len just finds nothing. */
  if (start > (unsigned)itable_len) return NULL;
  for (int i = (int)start; i < itable_len; i++)
    if (itable[i].interf == code) return itable[i].name;
  return NULL;
}

const char* interf_to_str(uint16_t code) {
  if (code >= itable_len || itable[code].interf == DRAVEX_NOINTERF_CODE)
    return "unknown";
  return itable[code].name;
}

/* A placeholder name gives 65535, distinct from the -1 of an unknown or NULL name. */
int str_to_interf(const char* name) {
  dravex_interface_record_t r;
  return lookup_interface(name, &r) == 0 ? r.interf : -1;
}

const char* msgtype_to_str(uint8_t type) {
  if (type < 1 || type > 6) return "unknown";
  return msgTypeStrTable[type];
}

int str_to_msgtype(const char* name) {
  for (int t = 1; name && t <= 6; t++)
    if (strcmp(msgTypeStrTable[t], name) == 0) return t;
  return -1;
}
