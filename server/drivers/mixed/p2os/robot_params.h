/* The built-in parameters of 32 P2OS robot models (Pioneer bases and their
 * variants), copied into the process-wide table by initialize_robot_params.
 * Which row a driver uses, and how it reads the columns, is its business. */
#ifndef P2OS_ROBOT_PARAMS_H
#define P2OS_ROBOT_PARAMS_H

#ifdef __cplusplus
extern "C" {
#endif

#define DRAVEX_ROBOT_MODEL_COUNT 32
#define DRAVEX_ROBOT_MAX_SONARS 32
#define DRAVEX_ROBOT_MAX_BUMPERS 12

/* One sonar: x, y (mm) and heading (degrees) in the robot frame. */
typedef struct {
  double x, y, th;
} sonar_pose_t;

/* One bumper segment: x, y (m), heading (degrees), length (m), radius (m;
 * 0 for a straight one). */
typedef struct {
  double x, y, th, length, radius;
} bumper_def_t;

/* One robot model. angle_factor is in radians per controller angle unit. */
typedef struct {
  double angle_factor;
  const char* column2;
  double column3;
  double column4;
  int column5;
  double column6;
  int column7;
  int column8;
  int column9;
  int column10;
  int column11;
  const char* column12;
  const char* serial_port;
  int column14;
  int column15;
  int column16;
  int column17;
  const char* column18;
  int column19;
  int column20;
  int column21;
  int column22;
  int column23;
  double column24;
  int column25;
  int column26;
  int column27;
  int column28;
  int column29;
  int column30;
  int column31;
  int column32;
  int column33;
  int column34;
  int column35;
  int sonar_count;
  const char* model_name;
  int serial_speed;
  int column39;
  int column40;
  int column41;
  int column42;
  sonar_pose_t sonar_pose[DRAVEX_ROBOT_MAX_SONARS];
  bumper_def_t bumper_geometry[DRAVEX_ROBOT_MAX_BUMPERS];
} RobotModelParams;

/* Zero until initialize_robot_params runs; then rows 0 to 31 in the order
 * amigo-sh, amigo, p2at, p2at8+, p2at8, p2ce, p2d8+, p2d8, p2de, p2df, p2dx,
 * p2it, p2pb, p2pp, p3at-sh, p3at, p3atiw-sh, p3dx-sh, p3dx, patrolbot-sh,
 * peoplebot-sh, perfpb+, perfpb, pion1m, pion1x, pionat, powerbot-sh,
 * powerbot, psos1m, psos1x, psos43m, wheelchair-sh. */
extern RobotModelParams DravexRobotParams[DRAVEX_ROBOT_MODEL_COUNT];

/* Copies the built-in rows into DravexRobotParams; calling it again copies
 * the same values again. */
void initialize_robot_params(void);

#ifdef __cplusplus
}
#endif

#endif
