/* Compiled as C with -Wpedantic -Werror: each data proxy's header must be
 * valid C, each record must begin with the device record, and the second
 * names of a field must reach the same field. */
#include <stddef.h>

#include "dravex/dravexc_aio.h"
#include "dravex/dravexc_blinkenlight.h"
#include "dravex/dravexc_blobfinder.h"
#include "dravex/dravexc_dio.h"
#include "dravex/dravexc_fiducial.h"
#include "dravex/dravexc_gps.h"
#include "dravex/dravexc_health.h"
#include "dravex/dravexc_imu.h"
#include "dravex/dravexc_ir.h"
#include "dravex/dravexc_joystick.h"
#include "dravex/dravexc_opaque.h"
#include "dravex/dravexc_pointcloud3d.h"
#include "dravex/dravexc_position1d.h"
#include "dravex/dravexc_power.h"
#include "dravex/dravexc_rfid.h"
#include "dravex/dravexc_sonar.h"
#include "dravex/dravexc_speech.h"
#include "dravex/dravexc_speech_recognition.h"
#include "dravex/dravexc_wifi.h"
#include "dravex/dravexc_wsn.h"

/* Counts the layout rules that do not hold and returns the sum, so 0 means that all of them do.
   With info at offset 0, a pointer to a proxy record, suitably converted, also points to its
   device record, and a field placed before info would break that. The last checks write through
   one name of a field and read through the other. */
int dravexc_data_proxies_c_header_check(void) {
  int bad = 0;
  dravexc_power_t power = {0};
  dravexc_dio_t dio = {0};
  dravexc_aio_t aio = {0};
  /* Each comparison yields 0 or 1, so the sum tells how many records fail but not which. */
  bad += offsetof(dravexc_aio_t, info) != 0;
  bad += offsetof(dravexc_blinkenlight_t, info) != 0;
  bad += offsetof(dravexc_blobfinder_t, info) != 0;
  bad += offsetof(dravexc_dio_t, info) != 0;
  bad += offsetof(dravexc_fiducial_t, info) != 0;
  bad += offsetof(dravexc_gps_t, info) != 0;
  bad += offsetof(dravexc_health_t, info) != 0;
  bad += offsetof(dravexc_imu_t, info) != 0;
  bad += offsetof(dravexc_ir_t, info) != 0;
  bad += offsetof(dravexc_joystick_t, info) != 0;
  bad += offsetof(dravexc_opaque_t, info) != 0;
  bad += offsetof(dravexc_pointcloud3d_t, info) != 0;
  bad += offsetof(dravexc_position1d_t, info) != 0;
  bad += offsetof(dravexc_power_t, info) != 0;
  bad += offsetof(dravexc_rfid_t, info) != 0;
  bad += offsetof(dravexc_sonar_t, info) != 0;
  bad += offsetof(dravexc_speech_t, info) != 0;
  bad += offsetof(dravexc_speechrecognition_t, info) != 0;
  bad += offsetof(dravexc_wifi_t, info) != 0;
  bad += offsetof(dravexc_wsn_t, info) != 0;
  /* The records start zeroed. If the two names were separate fields, volts would still read 0 and
     the mismatch would be counted. */
  power.charge = 12.5;
  bad += power.volts != 12.5;
  dio.digin = 170;
  bad += dio.bits != 170;
  aio.voltages_count = 5;
  bad += aio.count != 5;
  return bad;
}
