/* Message basics shared by the server and its clients: the device address,
 * the message header, message types, interface codes and the interface
 * table, and the IPv4 address helpers. */
#ifndef DRAVEX_DRAVEX_H
#define DRAVEX_DRAVEX_H

#include <stddef.h>
#include <stdint.h>

#include "dravex/xdr_describe.h"

#ifdef __cplusplus
extern "C" {
#endif

/* An XDR memory stream (big-endian, 4-byte items). op 0 encodes into buf,
 * op 1 decodes from it; pos counts the bytes done. */
typedef struct dravexxdr {
  unsigned char* buf;
  size_t len;
  size_t pos;
  int op;
} dravexxdr_t;

#define DRAVEXXDR_ENCODE 0
#define DRAVEXXDR_DECODE 1

#include "dravex/msg/declare_begin.h"
#include "dravex/msg/basic.def"
#include "dravex/msg/declare_end.h"

/* Bytes of an encoded header. */
#define DRAVEX_MSGHDR_WIRE_SIZE 40

/* Default port of servers. */
#define DRAVEX_PORTNUM 6665

/* Message types. */
#define DRAVEX_MSGTYPE_DATA 1
#define DRAVEX_MSGTYPE_CMD 2
#define DRAVEX_MSGTYPE_REQ 3
#define DRAVEX_MSGTYPE_RESP_ACK 4
#define DRAVEX_MSGTYPE_SYNC 5
#define DRAVEX_MSGTYPE_RESP_NACK 6

/* Interface codes. */
#define DRAVEX_DRAVEX_CODE 1
#define DRAVEX_POWER_CODE 2
#define DRAVEX_GRIPPER_CODE 3
#define DRAVEX_POSITION2D_CODE 4
#define DRAVEX_SONAR_CODE 5
#define DRAVEX_LASER_CODE 6
#define DRAVEX_BLOBFINDER_CODE 7
#define DRAVEX_PTZ_CODE 8
#define DRAVEX_AUDIO_CODE 9
#define DRAVEX_FIDUCIAL_CODE 10
#define DRAVEX_SPEECH_CODE 12
#define DRAVEX_GPS_CODE 13
#define DRAVEX_BUMPER_CODE 14
#define DRAVEX_DIO_CODE 20
#define DRAVEX_AIO_CODE 21
#define DRAVEX_IR_CODE 22
#define DRAVEX_WIFI_CODE 23
#define DRAVEX_LOCALIZE_CODE 25
#define DRAVEX_POSITION3D_CODE 30
#define DRAVEX_SIMULATION_CODE 31
#define DRAVEX_BLINKENLIGHT_CODE 33
#define DRAVEX_CAMERA_CODE 40
#define DRAVEX_MAP_CODE 42
#define DRAVEX_PLANNER_CODE 44
#define DRAVEX_LOG_CODE 45
#define DRAVEX_JOYSTICK_CODE 49
#define DRAVEX_SPEECH_RECOGNITION_CODE 50
#define DRAVEX_OPAQUE_CODE 51
#define DRAVEX_POSITION1D_CODE 52
#define DRAVEX_ACTARRAY_CODE 53
#define DRAVEX_LIMB_CODE 54
#define DRAVEX_GRAPHICS2D_CODE 55
#define DRAVEX_RFID_CODE 56
#define DRAVEX_WSN_CODE 57
#define DRAVEX_GRAPHICS3D_CODE 58
#define DRAVEX_HEALTH_CODE 59
#define DRAVEX_IMU_CODE 60
#define DRAVEX_POINTCLOUD3D_CODE 61
#define DRAVEX_RANGER_CODE 62
#define DRAVEX_VECTORMAP_CODE 63
#define DRAVEX_BLACKBOARD_CODE 64
#define DRAVEX_STEREO_CODE 65

/* Code of the placeholder records of the interface table. */
#define DRAVEX_NOINTERF_CODE 0xFFFF

typedef struct dravex_interface_record {
  uint16_t interf;
  char* name;
} dravex_interface_record_t;

/* The static table, in code order, ended by {0, NULL}. */
extern const dravex_interface_record_t interfaces[];
/* The live table, indexed by code. */
extern dravex_interface_record_t* itable;
extern int itable_len;
/* Printable names of the message types, indexed by type. */
extern const char* const msgTypeStrTable[];

int itable_init(void);
int itable_grow(int len);
void itable_destroy(void);
int itable_add(const char* name, unsigned code, int replace);
int lookup_interface(const char* name, dravex_interface_record_t* out);
int lookup_interface_code(int code, dravex_interface_record_t* out);
const char* lookup_interface_name(unsigned start, int code);
const char* interf_to_str(uint16_t code);
int str_to_interf(const char* name);
const char* msgtype_to_str(uint8_t type);
int str_to_msgtype(const char* name);

/* IPv4 helpers; addresses in network byte order. */
int packedaddr_to_dottedip(char* dest, size_t len, uint32_t addr);
int hostname_to_packedaddr(uint32_t* addr, const char* hostname);

#ifdef __cplusplus
}
#endif

#endif
