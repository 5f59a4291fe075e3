// The command set and report reader of the rFLEX robot controller. Every
// function takes the descriptor of rflex_open_connection; commands return
// once the line has been quiet for 10 ms, having decoded every report that
// came meanwhile into the one status record of the process (one process
// talks to one controller). The read functions copy from that record after
// draining the line.
#ifndef DRAVEX_DRIVERS_RFLEX_COMMANDS_H
#define DRAVEX_DRIVERS_RFLEX_COMMANDS_H

int rflex_open_connection(char* device, int* fd);
int rflex_close_connection(int* fd);
void rflex_initialize(int fd, int trans_acceleration, int rot_acceleration, int trans_pos,
                      int rot_pos);

void rflex_sonars_on(int fd);
void rflex_sonars_off(int fd);
void rflex_digital_io_on(int fd, int period);
void rflex_digital_io_off(int fd);
void rflex_ir_on(int fd);
void rflex_ir_off(int fd);
void rflex_brake_on(int fd);
void rflex_brake_off(int fd);
void rflex_motion_set_defaults(int fd);
void rflex_odometry_on(int fd, long period);
void rflex_odometry_off(int fd);
void rflex_set_velocity(int fd, long trans_velocity, long rot_velocity, long acceleration);
void rflex_stop_robot(int fd, int deceleration);

void rflex_update_status(int fd, int* distance, int* bearing, int* trans_velocity,
                         int* rot_velocity);
int rflex_update_sonar(int fd, int count, int* ranges);
void rflex_update_bumpers(int fd, int count, char* values);
void rflex_update_ir(int fd, int count, unsigned char* values);
void rflex_update_system(int fd, int* battery, int* brake);

// For tests and the fuzz target: checks one frame and hands it to its
// report reader (1 when it passed the checks), and puts the status record
// and the report reader's state back as at start (arrays freed).
int rflex_parse_frame_for_test(int fd, unsigned char* frame, unsigned int len);
void rflex_reset_for_test();

#endif
