/*
 * Makes the compiled-in drivers known to the server by passing the global driverTable to one
 * registration function after another. main() calls this once, after dravex_globals_init() and
 * before it reads its options, because the usage text lists the table and the driver blocks of the
 * configuration name its entries. Naming each function here also gives the linker a reference to
 * it, which pulls the driver in when it is linked from a static library. A new driver needs its
 * header among the includes and a call in the list. Drivers loaded through a plugin line of the
 * configuration need neither.
 */
#include "blobfinder/cmvision/cmvisionbf.h"
#include "camera/camfilter/camfilter.h"
#include "camera/compress/cameracompress.h"
#include "camera/uvc/camerauvc.h"
#include "camera/v4l/camerav4l.h"
#include "camera/v4l2/camerav4l2.h"
#include "dio/diodelay/diodelay.h"
#include "dio/diolatch/diolatch.h"
#include "dio/todio/blobtodio.h"
#include "dio/todio/bumpertodio.h"
#include "dio/todio/rangertodio.h"
#include "dio/todio/stalltodio.h"
#include "dravex/drivertable.h"
#include "dravex/globals.h"
#include "fiducial/laserbar/laserbar.h"
#include "fiducial/laserbarcode/laserbarcode.h"
#include "gps/rt3xxx/rt3xxx.h"
#include "laser/bumper2laser/bumper2laser.h"
#include "laser/lasertransform/lasercspace.h"
#include "laser/lasertransform/laserrescan.h"
#include "laser/poseinterp/laserposeinterp.h"
#include "laser/poseinterp/rangerposeinterp.h"
#include "laser/rangertolaser/rangertolaser.h"
#include "laser/rs4leuze/rs4leuze.h"
#include "laser/sickldmrs/sickldmrs.h"
#include "laser/sicklms400/sicklms400.h"
#include "laser/sicks3000/sicks3000.h"
#include "localization/fakelocalize/fakelocalize.h"
#include "map/mapcspace/mapcspace.h"
#include "map/vmapfile/vmapfile.h"
#include "mixed/botrics/obot.h"
#include "mixed/clodbuster/clodbuster.h"
#include "mixed/cmucam2/cmucam2.h"
#include "mixed/epuck/epuckDriver.h"
#include "mixed/irobot/create/create_driver.h"
#include "mixed/irobot/roomba/roomba_driver.h"
#include "opaque/serialstream.h"
#include "opaque/tcpstream.h"
#include "pointcloud3d/laserptzcloud/laserptzcloud.h"
#include "position/blobposition/blobposition.h"
#include "position/bumpersafe/bumpersafe.h"
#include "position/deadstop/deadstop.h"
#include "position/flockofbirds/flockofbirds.h"
#include "position/globalize/globalize.h"
#include "position/lasersafe/lasersafe.h"
#include "position/mbicp/mbicp_driver.h"
#include "position/microstrain3dmg/microstrain3dmg.h"
#include "position/motionmind/motionmind.h"
#include "position/segwayrmp400/segwayrmp400.h"
#include "ptz/canonvcc4/canonvcc4.h"
#include "ranger/toranger/lasertoranger.h"
#include "ranger/toranger/sonartoranger.h"
#include "rfid/insidem300/insidem300.h"
#include "rfid/sickrfi341/sickrfi341.h"
#include "rfid/skyetekm1/skyetekm1.h"
#include "shell/cmdsplitter/cmdsplitter.h"
#include "shell/dummy/dummy.h"
#include "shell/inhibitor/inhibitor.h"
#include "shell/periodiccmd/diocmd.h"
#include "shell/periodiccmd/gripcmd.h"
#include "shell/periodiccmd/opaquecmd.h"
#include "shell/periodiccmd/speechcmd.h"
#include "shell/periodiccmd/velcmd.h"
#include "sonar/aiotosonar/aiotosonar.h"
#include "vectormap/vec2map/vec2map.h"

// Every compiled-in driver, in the order of the registry's fixed list.
void dravex_register_drivers() {
  // The pointer is handed on without a null test, so driverTable must be set before the first
  // call. All the calls run before ErrorInit(), hence before the -d level and the -l file take
  // effect.
  cmvision_Register(driverTable);
  camerav4l_Register(driverTable);
  camerav4l2_Register(driverTable);
  camfilter_Register(driverTable);
  cameracompress_Register(driverTable);
  // No include carries this driver's name; the declaration comes in through one of the other
  // headers. It is the counterpart of the compressor registered just before it, and a chain that
  // compresses images and serves them decoded needs both.
  camerauncompress_Register(driverTable);
  camerauvc_Register(driverTable);
  blobtodio_Register(driverTable);
  bumpertodio_Register(driverTable);
  diodelay_Register(driverTable);
  diolatch_Register(driverTable);
  rangertodio_Register(driverTable);
  stalltodio_Register(driverTable);
  laserbar_Register(driverTable);
  laserbarcode_Register(driverTable);
  rt3xxx_Register(driverTable);
  bumper2laser_Register(driverTable);
  sicklms400_Register(driverTable);
  sicks3000_Register(driverTable);
  // The configuration name is laserposeinterpolator, longer than the name of the header. It can
  // sit between a laser and mbicp, taking laser:0 and position2d:0 and providing laser:1.
  laserposeinterpolator_Register(driverTable);
  lasercspace_Register(driverTable);
  laserrescan_Register(driverTable);
  rs4leuze_Register(driverTable);
  // Configurations write this name with the same capitals, although the header is all lower case.
  sickLDMRS_Register(driverTable);
  fakelocalize_Register(driverTable);
  mapcspace_Register(driverTable);
  vmapfile_Register(driverTable);
  obot_Register(driverTable);
  clodbuster_Register(driverTable);
  cmucam2_Register(driverTable);
  epuck_Register(driverTable);
  create_Register(driverTable);
  roomba_Register(driverTable);
  // This driver and tcpstream provide the opaque byte streams that sicks3000 and sickLDMRS
  // require. Those two are registered earlier, which does no harm: the requires lines of the
  // configuration join the devices, not the order of these calls.
  serialstream_Register(driverTable);
  tcpstream_Register(driverTable);
  laserptzcloud_Register(driverTable);
  flockofbirds_Register(driverTable);
  blobposition_Register(driverTable);
  bumpersafe_Register(driverTable);
  deadstop_Register(driverTable);
  globalize_Register(driverTable);
  lasersafe_Register(driverTable);
  mbicp_Register(driverTable);
  microstrain_Register(driverTable);
  motionmind_Register(driverTable);
  segwayrmp400_Register(driverTable);
  canonvcc4_Register(driverTable);
  lasertoranger_Register(driverTable);
  sonartoranger_Register(driverTable);
  rangertolaser_Register(driverTable);
  rangerposeinterpolator_Register(driverTable);
  insideM300_Register(driverTable);
  sickRFI341_Register(driverTable);
  skyetekM1_Register(driverTable);
  cmdsplitter_Register(driverTable);
  diocmd_Register(driverTable);
  // The integration tests configure this driver for laser, position2d, audio and joystick devices,
  // so taking it out breaks them.
  dummy_Register(driverTable);
  gripcmd_Register(driverTable);
  inhibitor_Register(driverTable);
  velcmd_Register(driverTable);
  opaquecmd_Register(driverTable);
  speechcmd_Register(driverTable);
  AioToSonar_Register(driverTable);
  vec2map_Register(driverTable);
}
