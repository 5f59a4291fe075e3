#include "dravex/drivertable.h"
#include "dravex/globals.h"
#include "camera/camfilter/camfilter.h"
#include "camera/compress/cameracompress.h"
#include "camera/uvc/camerauvc.h"
#include "camera/v4l/camerav4l.h"
#include "camera/v4l2/camerav4l2.h"
#include "laser/rangertolaser/rangertolaser.h"
#include "opaque/serialstream.h"
#include "opaque/tcpstream.h"
#include "ranger/toranger/lasertoranger.h"
#include "ranger/toranger/sonartoranger.h"
#include "shell/dummy/dummy.h"

void dravex_register_drivers() {
  camerav4l_Register(driverTable);
  camerav4l2_Register(driverTable);
  camfilter_Register(driverTable);
  cameracompress_Register(driverTable);
  camerauncompress_Register(driverTable);
  camerauvc_Register(driverTable);
  serialstream_Register(driverTable);
  tcpstream_Register(driverTable);
  lasertoranger_Register(driverTable);
  sonartoranger_Register(driverTable);
  rangertolaser_Register(driverTable);
  dummy_Register(driverTable);
}
