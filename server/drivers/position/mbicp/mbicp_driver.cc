// The scan-matching odometry driver: the scans and the corrected pose, the
// odometry republished with it, and what passes through to the base.
#include "mbicp_driver.h"

#include <stdio.h>
#include <string.h>

#include <memory>

#include "dravex/configfile.h"
#include "dravex/devicetable.h"
#include "dravex/drivertable.h"
#include "dravex/error.h"
#include "dravex/globals.h"
#include "dravex/requestrelay.h"
#include "geometry2d.h"

namespace {

// Arguments come by value because the geometry functions take non-const pointers; this lets calls
// nest on temporaries.
Tsc Compose(Tsc a, Tsc b) {
  Tsc out;
  composicion_sis(&a, &b, &out);
  return out;
}

Tsc Invert(Tsc a) {
  Tsc out;
  inversion_sis(&a, &out);
  return out;
}

bool SamePose(const dravex_pose2d_t& a, const dravex_pose2d_t& b) {
  return a.x == b.x && a.y == b.y && a.yaw == b.yaw;
}

}  // namespace

mbicp::mbicp(ConfigFile* cf, int section)
    : ThreadedDriver(cf, section, true, DRAVEX_MSGQUEUE_DEFAULT_MAXLEN, DRAVEX_POSITION2D_CODE),
      requiredPosDev(NULL),
      laserDev(NULL),
      initialized(false) {
  memset(&posAddr, 0, sizeof posAddr);
  memset(&requiredPosAddr, 0, sizeof requiredPosAddr);
  memset(&laserAddr, 0, sizeof laserAddr);
  memset(&lastPoseOdom, 0, sizeof lastPoseOdom);
  memset(&currentPose, 0, sizeof currentPose);
  memset(&previousPoseOdom, 0, sizeof previousPoseOdom);
  memset(&previousPose, 0, sizeof previousPose);
  max_laser_range = (float)cf->ReadFloat(section, "max_laser_range", 7.9);
  angular_window = (float)cf->ReadFloat(section, "angular_window", 0.5233333333);
  radial_window = (float)cf->ReadFloat(section, "radial_window", 0.3);
  L = (float)cf->ReadFloat(section, "L", 3.0);
  laserStep = cf->ReadInt(section, "laserStep", 1);
  MaxDistInter = (float)cf->ReadFloat(section, "MaxDistInter", 0.5);
  filter = (float)cf->ReadFloat(section, "filter", 0.85);
  ProjectionFilter = cf->ReadInt(section, "ProjectionFilter", 1);
  AsocError = (float)cf->ReadFloat(section, "AsocError", 0.1);
  MaxIter = cf->ReadInt(section, "MaxIter", 50);
  errorRatio = (float)cf->ReadFloat(section, "errorRatio", 0.0001);
  errx_out = (float)cf->ReadFloat(section, "errx_out", 0.0001);
  erry_out = (float)cf->ReadFloat(section, "erry_out", 0.0001);
  errt_out = (float)cf->ReadFloat(section, "errt_out", 0.0001);
  IterSmoothConv = cf->ReadInt(section, "IterSmoothConv", 2);
  laserPose.x = (float)cf->ReadFloat(section, "laserPose_x", 0.16);
  laserPose.y = (float)cf->ReadFloat(section, "laserPose_y", 0);
  laserPose.theta = (float)cf->ReadFloat(section, "laserPose_th", 0);
  // The matcher's parameters are shared by the process, so each driver keeps its own record and
  // hands it over with each match.
  MbICP_MakeParams(&match_params, angular_window, radial_window, L, laserStep, MaxDistInter,
                   filter, ProjectionFilter, AsocError, MaxIter, errorRatio, errx_out, erry_out,
                   errt_out, IterSmoothConv);
  if (GetError() != 0) return;
  if (cf->ReadDeviceAddr(&posAddr, section, "provides", DRAVEX_POSITION2D_CODE, -1, NULL) != 0 ||
      cf->ReadDeviceAddr(&requiredPosAddr, section, "requires", DRAVEX_POSITION2D_CODE, -1,
                         NULL) != 0 ||
      cf->ReadDeviceAddr(&laserAddr, section, "requires", DRAVEX_LASER_CODE, -1, NULL) != 0) {
    SetError(-1);
    return;
  }
}

mbicp::~mbicp() {}

int mbicp::SetupDevice() {
  // Its own device as the base would feed its data back into its queue.
  if (Device::MatchDeviceAddress(requiredPosAddr, posAddr)) {
    DRAVEX_ERROR("error   : attempt to subscribe to self\n");
    return -1;
  }
  requiredPosDev = deviceTable->GetDevice(requiredPosAddr, true);
  if (!requiredPosDev) {
    DRAVEX_ERROR("error   : Unable to locate suitable position device\n");
    return -1;
  }
  if (requiredPosDev->Subscribe(incoming_queue) != 0) {
    DRAVEX_ERROR("error   : Unable to subscribe to position device\n");
    // Cleared so that a later ShutdownDevice neither sends a stop to nor unsubscribes from a
    // device that was not subscribed.
    requiredPosDev = NULL;
    return -1;
  }
  laserDev = deviceTable->GetDevice(laserAddr, true);
  if (!laserDev) {
    DRAVEX_ERROR("error   : Unable to locate suitable laser device\n");
    ShutdownDevice();
    return -1;
  }
  if (laserDev->Subscribe(incoming_queue) != 0) {
    DRAVEX_ERROR("error   : Unable to subscribe to laser device\n");
    // Only the laser pointer is cleared: ShutdownDevice then skips the laser and undoes the
    // subscription to the position device made above.
    laserDev = NULL;
    ShutdownDevice();
    return -1;
  }
  return 0;
}

void mbicp::ShutdownDevice() {
  if (requiredPosDev) {
    // Zero velocity goes out before the unsubscribe, so that the last command passed on does not
    // stay in force. Clearing the pointers makes a second call do nothing and lets ForwardRequest
    // refuse.
    dravex_position2d_cmd_vel_t stop;
    memset(&stop, 0, sizeof stop);
    requiredPosDev->PutMsg(incoming_queue, DRAVEX_MSGTYPE_CMD, DRAVEX_POSITION2D_CMD_VEL, &stop,
                           sizeof stop, NULL);
    requiredPosDev->Unsubscribe(incoming_queue);
    requiredPosDev = NULL;
  }
  if (laserDev) laserDev->Unsubscribe(incoming_queue);
  laserDev = NULL;
}

void mbicp::setupScanMatching() {
  // Sets the process-wide parameters; compute passes match_params itself and does not rely on
  // them.
  Init_MbICP_ScanMatching(max_laser_range, angular_window, radial_window, L, laserStep,
                          MaxDistInter, filter, ProjectionFilter, AsocError, MaxIter, errorRatio,
                          errx_out, erry_out, errt_out, IterSmoothConv);
  puts("Setup Scanmatching");
  fflush(stdout);
}

int mbicp::MainSetup() {
  // A restart must anchor afresh: without this reset the first new scan would be matched against
  // the state of the run before.
  initialized = false;
  currentScan = StoredScan();
  previousScan = StoredScan();
  if (SetupDevice() != 0) return -1;
  setupScanMatching();
  return 0;
}

void mbicp::MainQuit() {
  ShutdownDevice();
  puts("Shutdown mbicp");
  fflush(stdout);
}

void mbicp::Main() {
  for (;;) {
    Wait();
    TestCancel();
    ProcessMessages();
  }
}

void mbicp::ProcessSubtypeLaser(const dravex_laser_data_scanpose_t& scan) {
  // previousScan, previousPoseOdom and previousPose belong together: a scan, the raw odometry pose
  // it came with and the corrected pose. They are replaced as a set, here and in compute.
  currentPose = scan.pose;
  currentScan = StoreScan(scan.scan);
  if (!initialized) {
    // The first scan anchors the corrected pose to the odometry.
    previousScan = std::move(currentScan);
    currentScan = StoredScan();
    previousPoseOdom = currentPose;
    previousPose = currentPose;
    initialized = true;
    return;
  }
  // The comparison is with the scan last taken as reference, not the last received. Equality is
  // exact, so the smallest change leads to a match.
  if (SamePose(currentPose, previousPoseOdom)) {
    // Not moved: nothing to match.
    currentScan = StoredScan();
    return;
  }
  compute();
}

void mbicp::compute() {
  // S is the laser's pose on the robot, P0 and P1 are raw odometry and K0 is the corrected pose.
  // The mount matters when the robot turns: with S = (0.16, 0, 0), P0 at the origin and P1 = (0,
  // 0, pi/2), the laser itself moves by m = (-0.16, 0.16, pi/2), although the robot's centre stays
  // put.
  Tsc S = laserPose;
  Tsc P0 = dravexPose2Tsc(previousPoseOdom);
  Tsc P1 = dravexPose2Tsc(currentPose);
  Tsc K0 = dravexPose2Tsc(previousPose);
  // The laser's motion by the odometry, as the first estimate.
  Tsc m = Compose(Invert(Compose(P0, S)), Compose(P1, S));

  Tpfp reference[MAXLASERPOINTS];
  Tpfp current[MAXLASERPOINTS];
  dravexLaser2Tpfp(previousScan, max_laser_range, reference);
  dravexLaser2Tpfp(currentScan, max_laser_range, current);
  // Preset because the matcher leaves it untouched when MaxIter is 0 or less or the first
  // iteration fails.
  Tsc q = m;
  int result =
      MbICPmatcherWith(&match_params, max_laser_range, reference, current, &m, &q);

  // Only a converged match replaces the odometry's motion; on the other results, running out of
  // iterations included, the pose advances by m.
  Tsc laser_motion = m;
  if (result == 1) {
    laser_motion = q;
  } else if (result == 2) {
    fputs("2 : Everything OK but reached the Maximum number of iterations\n", stderr);
  } else if (result == -1) {
    fputs("Failure in the association step\n", stderr);
  } else if (result == -2) {
    fputs("Failure in the minimization step\n", stderr);
  }
  // The robot's motion: the laser's, seen from the robot's centre.
  Tsc delta = Compose(Compose(S, laser_motion), Invert(S));
  // In the example above, S (+) m is (0, 0.16, pi/2) and the inverse mount takes off the 0.16,
  // which leaves (0, 0, pi/2), a turn in place. Composing onto K0 makes the corrections accumulate
  // from scan to scan.
  previousPose = Tsc2dravexPose(Compose(K0, delta));

  // Done after a failed match too: previousPose has already advanced by this motion, and keeping
  // the old odometry pose would count it again next time.
  previousScan = std::move(currentScan);
  currentScan = StoredScan();
  previousPoseOdom = currentPose;
}

void mbicp::ProcessOdom(dravex_msghdr_t* hdr, const dravex_position2d_data_t& odom) {
  // Only the position is replaced; the rest of the record goes out as received, and before the
  // first scan the position does too.
  dravex_position2d_data_t out = odom;
  lastPoseOdom = odom.position;
  if (initialized) {
    // The corrected pose carried forward by the odometry since the scan.
    Tsc since = Compose(Invert(dravexPose2Tsc(previousPoseOdom)), dravexPose2Tsc(lastPoseOdom));
    // Odometry of (1, 0, 0) at the scan and (1.2, 0, 0) now, with a corrected pose of (1, 0.1, 0),
    // gives (1.2, 0.1, 0). Composing, rather than adding differences, turns the motion into the
    // corrected heading.
    out.position = Tsc2dravexPose(Compose(dravexPose2Tsc(previousPose), since));
  }
  Publish(posAddr, DRAVEX_MSGTYPE_DATA, DRAVEX_POSITION2D_DATA_STATE, &out, 0, &hdr->timestamp,
          true);
}

int mbicp::ForwardRequest(QueuePointer& reply_queue, dravex_msghdr_t* hdr, void* data) {
  if (!requiredPosDev) return -1;
  std::unique_ptr<Message> reply(requiredPosDev->Request(
      incoming_queue, hdr->type, hdr->subtype, data, hdr->size, &hdr->timestamp, true));
  if (!reply) {
    DRAVEX_WARN("warning : failed to forward config request with subtype: %d\n\n", hdr->subtype);
    return -1;
  }
  // The header is copied so that its address can be changed: the client asked this device, and the
  // answer must not name the base.
  dravex_msghdr_t h = *reply->GetHeader();
  h.addr = posAddr;
  Publish(reply_queue, &h, reply->GetPayload(), true);
  return 0;
}

int mbicp::ProcessMessage(QueuePointer& reply_queue, dravex_msghdr_t* hdr, void* data) {
  if (Message::MatchMessage(hdr, DRAVEX_MSGTYPE_DATA, DRAVEX_LASER_DATA_SCANPOSE, laserAddr)) {
    auto* sp = RecordOf<dravex_laser_data_scanpose_t>(hdr, data);
    // A scan that claims readings but has no array is refused before StoreScan; one with no
    // readings passes.
    if (!sp || (sp->scan.ranges_count && !sp->scan.ranges)) {
      DRAVEX_WARN("warning : laser data 2 without a whole scan; dropped\n");
      return 0;
    }
    ProcessSubtypeLaser(*sp);
    return 0;
  }
  if (Message::MatchMessage(hdr, DRAVEX_MSGTYPE_DATA, DRAVEX_POSITION2D_DATA_STATE,
                            requiredPosAddr)) {
    auto* d = RecordOf<dravex_position2d_data_t>(hdr, data);
    if (d) ProcessOdom(hdr, *d);
    return 0;
  }
  if (Message::MatchMessage(hdr, DRAVEX_MSGTYPE_DATA, DRAVEX_POSITION2D_DATA_GEOM,
                            requiredPosAddr)) {
    if (data)
      Publish(posAddr, DRAVEX_MSGTYPE_DATA, DRAVEX_POSITION2D_DATA_GEOM, data, 0,
              &hdr->timestamp, true);
    return 0;
  }
  if (Message::MatchMessage(hdr, DRAVEX_MSGTYPE_CMD, -1, posAddr)) {
    // Commands go on to the base unchanged, and are dropped while it is not subscribed.
    if (requiredPosDev) requiredPosDev->PutMsg(incoming_queue, hdr, data, true);
    return 0;
  }
  if (Message::MatchMessage(hdr, DRAVEX_MSGTYPE_REQ, -1, posAddr))
    return ForwardRequest(reply_queue, hdr, data);
  return 0;
}

Driver* mbicp_Init(ConfigFile* cf, int section) { return new mbicp(cf, section); }

void mbicp_Register(DriverTable* table) { table->AddDriver("mbicp", mbicp_Init); }
