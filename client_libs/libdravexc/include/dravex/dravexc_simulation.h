/* The simulation proxy: the controls of a simulator (interface 31).
 *
 * The record keeps nothing beyond the device record: the requests move and
 * read the simulated objects by name and set and read their properties, the
 * commands pause, reset and save the simulation. The output pointers of the
 * getters must not be NULL. */
#ifndef DRAVEX_DRAVEXC_SIMULATION_H
#define DRAVEX_DRAVEXC_SIMULATION_H

#include "dravex/dravexc.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct dravexc_simulation {
  dravexc_device_t info;
} dravexc_simulation_t;

DRAVEXC_EXPORT dravexc_simulation_t* dravexc_simulation_create(
    dravexc_client_t* client, uint32_t index);
DRAVEXC_EXPORT void dravexc_simulation_destroy(dravexc_simulation_t* device);
DRAVEXC_EXPORT int dravexc_simulation_subscribe(dravexc_simulation_t* device,
                                                int access);
DRAVEXC_EXPORT int dravexc_simulation_unsubscribe(dravexc_simulation_t* device);
/* The data handler: the simulation sends nothing the record keeps. */
DRAVEXC_EXPORT void dravexc_simulation_putmsg(dravexc_simulation_t* device,
                                              dravex_msghdr_t* header,
                                              void* data);

/* Setters: 0, -1, or -2 when refused. Getters: 0, or -1 (outputs
 * untouched). */
DRAVEXC_EXPORT int dravexc_simulation_set_pose2d(dravexc_simulation_t* device,
                                                 const char* name, double gx,
                                                 double gy, double ga);
DRAVEXC_EXPORT int dravexc_simulation_get_pose2d(dravexc_simulation_t* device,
                                                 const char* identifier,
                                                 double* x, double* y,
                                                 double* a);
DRAVEXC_EXPORT int dravexc_simulation_set_pose3d(dravexc_simulation_t* device,
                                                 const char* name, double gx,
                                                 double gy, double gz,
                                                 double groll, double gpitch,
                                                 double gyaw);
/* The outputs take the pose and the simulation's time (s). */
DRAVEXC_EXPORT int dravexc_simulation_get_pose3d(
    dravexc_simulation_t* device, const char* identifier, double* x, double* y,
    double* z, double* roll, double* pitch, double* yaw, double* time);
/* Sends value_len bytes of value as the object's property. */
DRAVEXC_EXPORT int dravexc_simulation_set_property(dravexc_simulation_t* device,
                                                   const char* name,
                                                   const char* property,
                                                   void* value,
                                                   size_t value_len);
/* Copies the property's value into value: at most value_len bytes, and no
 * more than the reply holds; the rest of the buffer is left as it was. */
DRAVEXC_EXPORT int dravexc_simulation_get_property(dravexc_simulation_t* device,
                                                   const char* name,
                                                   const char* property,
                                                   void* value,
                                                   size_t value_len);

/* Commands; each returns the write result. */
DRAVEXC_EXPORT int dravexc_simulation_pause(dravexc_simulation_t* device);
DRAVEXC_EXPORT int dravexc_simulation_reset(dravexc_simulation_t* device);
DRAVEXC_EXPORT int dravexc_simulation_save(dravexc_simulation_t* device);

#ifdef __cplusplus
}
#endif

#endif
