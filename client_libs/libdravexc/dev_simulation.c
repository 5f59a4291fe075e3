/* The simulation proxy (see dravex/dravexc_simulation.h). */
#include <stdlib.h>
#include <string.h>

#include "dravex/dravexc_simulation.h"
#include "proxy.h"

/* Sends pose, property and control messages to a simulation and hands replies straight to the
   caller. The proxy keeps no simulation state, so messages passed to dravexc_simulation_putmsg are
   ignored. Pose and property calls build a record on the stack, point it at the caller's strings
   and go through request, which can bring back a reply to be freed here. Pause, reset and save are
   commands without a body and go through command instead. */
static void putmsg(void* device, dravex_msghdr_t* header, void* data) {
  dravexc_simulation_putmsg((dravexc_simulation_t*)device, header, data);
}

dravexc_simulation_t* dravexc_simulation_create(dravexc_client_t* client,
                                                uint32_t index) {
  return dravexc__proxy_create(client, sizeof(dravexc_simulation_t), DRAVEX_SIMULATION_CODE, index,
                               putmsg);
}

void dravexc_simulation_destroy(dravexc_simulation_t* device) {
  if (!device) return;
  dravexc_device_term(&device->info);
  free(device);
}

int dravexc_simulation_subscribe(dravexc_simulation_t* device, int access) {
  return dravexc_device_subscribe(&device->info, access);
}

int dravexc_simulation_unsubscribe(dravexc_simulation_t* device) {
  return dravexc_device_unsubscribe(&device->info);
}

void dravexc_simulation_putmsg(dravexc_simulation_t* device,
                               dravex_msghdr_t* header, void* data) {
  (void)device;
  (void)header;
  (void)data;
}

/* Passes the client's result on unchanged. The get functions treat a negative value as failure and
   return -1, whereas the set functions return the value as it is. */
static int request(dravexc_simulation_t* device, uint8_t subtype, void* body,
                   void** reply) {
  return dravexc_client_request(device->info.client, &device->info, subtype,
                                body, reply);
}

/* A name as the records carry it: counted with its NUL. The record only
 * reads it. */
static void set_name(uint32_t* count, char** field, const char* name) {
  *count = (uint32_t)strlen(name) + 1;
  *field = (char*)name;
}

int dravexc_simulation_set_pose2d(dravexc_simulation_t* device,
                                  const char* name, double gx, double gy,
                                  double ga) {
  dravex_simulation_pose2d_req_t req;
  /* Clearing the record gives the fields not set below a defined value of zero before it is sent. */
  memset(&req, 0, sizeof req);
  /* The record borrows the caller's string, so it must not be freed here. The name must not be
     NULL, as its length is taken: "robot" is counted as 6. */
  set_name(&req.name_count, &req.name, name);
  req.pose.x = gx;
  req.pose.y = gy;
  req.pose.yaw = ga;
  return request(device, DRAVEX_SIMULATION_REQ_SET_POSE2D, &req, NULL);
}

int dravexc_simulation_get_pose2d(dravexc_simulation_t* device,
                                  const char* identifier, double* x, double* y,
                                  double* a) {
  dravex_simulation_pose2d_req_t req;
  memset(&req, 0, sizeof req);
  set_name(&req.name_count, &req.name, identifier);
  dravex_simulation_pose2d_req_t* reply = NULL;
  if (request(device, DRAVEX_SIMULATION_REQ_GET_POSE2D, &req, (void**)&reply) < 0)
    return -1;
  /* Without a reply body the outputs are left untouched and the result is still 0, so a caller
     should initialise them. With one, the three pointers are written without a NULL test and must
     be valid. */
  if (reply) {
    *x = reply->pose.x;
    *y = reply->pose.y;
    *a = reply->pose.yaw;
    dravex_simulation_pose2d_req_t_free(reply);
  }
  return 0;
}

int dravexc_simulation_set_pose3d(dravexc_simulation_t* device,
                                  const char* name, double gx, double gy,
                                  double gz, double groll, double gpitch,
                                  double gyaw) {
  dravex_simulation_pose3d_req_t req;
  memset(&req, 0, sizeof req);
  set_name(&req.name_count, &req.name, name);
  req.pose.x = gx;
  req.pose.y = gy;
  req.pose.z = gz;
  req.pose.roll = groll;
  req.pose.pitch = gpitch;
  req.pose.yaw = gyaw;
  return request(device, DRAVEX_SIMULATION_REQ_SET_POSE3D, &req, NULL);
}

/* Works like the 2D query but also gives the reply's simulation time. The seven output pointers
   must be valid whenever a reply body arrives, and they keep their old contents when none does. */
int dravexc_simulation_get_pose3d(dravexc_simulation_t* device,
                                  const char* identifier, double* x, double* y,
                                  double* z, double* roll, double* pitch,
                                  double* yaw, double* time) {
  dravex_simulation_pose3d_req_t req;
  memset(&req, 0, sizeof req);
  set_name(&req.name_count, &req.name, identifier);
  dravex_simulation_pose3d_req_t* reply = NULL;
  if (request(device, DRAVEX_SIMULATION_REQ_GET_POSE3D, &req, (void**)&reply) < 0)
    return -1;
  if (reply) {
    *x = reply->pose.x;
    *y = reply->pose.y;
    *z = reply->pose.z;
    *roll = reply->pose.roll;
    *pitch = reply->pose.pitch;
    *yaw = reply->pose.yaw;
    *time = reply->simtime;
    /* The reply belongs to this function, so it is freed once the plain numbers have been taken
       out. */
    dravex_simulation_pose3d_req_t_free(reply);
  }
  return 0;
}

/* Fills a property record shared by set and get. Name, property and value are borrowed pointers,
   so the caller's buffers must outlive the request. The two strings are counted with their
   terminator, but the value is raw bytes of the given length. */
static void property_req(dravex_simulation_property_req_t* req, const char* name,
                         const char* property, void* value, size_t value_len) {
  memset(req, 0, sizeof *req);
  set_name(&req->name_count, &req->name, name);
  set_name(&req->prop_count, &req->prop, property);
  req->value_count = (uint32_t)value_len;
  req->value = (uint8_t*)value;
}

int dravexc_simulation_set_property(dravexc_simulation_t* device,
                                    const char* name, const char* property,
                                    void* value, size_t value_len) {
  dravex_simulation_property_req_t req;
  property_req(&req, name, property, value, value_len);
  return request(device, DRAVEX_SIMULATION_REQ_SET_PROPERTY, &req, NULL);
}

/* The caller's buffer serves twice: its current contents go out as the request's value, then the
   reply overwrites it. It should therefore be initialised before the call. */
int dravexc_simulation_get_property(dravexc_simulation_t* device,
                                    const char* name, const char* property,
                                    void* value, size_t value_len) {
  dravex_simulation_property_req_t req;
  property_req(&req, name, property, value, value_len);
  dravex_simulation_property_req_t* reply = NULL;
  if (request(device, DRAVEX_SIMULATION_REQ_GET_PROPERTY, &req, (void**)&reply) < 0)
    return -1;
  if (reply) {
    /* The smaller length limits the copy to the caller's buffer. A 12-byte reply to an 8-byte
       buffer gives the first 8 bytes; a 4-byte reply changes the first 4 and leaves the rest. The
       number copied is not returned. */
    size_t n = reply->value_count < value_len ? reply->value_count : value_len;
    if (n && reply->value) memcpy(value, reply->value, n);
    dravex_simulation_property_req_t_free(reply);
  }
  return 0;
}

/* A result here concerns writing the command; no reply is requested from the simulation. */
static int command(dravexc_simulation_t* device, uint8_t subtype) {
  return dravexc_client_write(device->info.client, &device->info, subtype, NULL,
                              NULL);
}

int dravexc_simulation_pause(dravexc_simulation_t* device) {
  return command(device, DRAVEX_SIMULATION_CMD_PAUSE);
}

int dravexc_simulation_reset(dravexc_simulation_t* device) {
  return command(device, DRAVEX_SIMULATION_CMD_RESET);
}

int dravexc_simulation_save(dravexc_simulation_t* device) {
  return command(device, DRAVEX_SIMULATION_CMD_SAVE);
}
