/* tracecut: cuts a time-stamped text log into chunk files wherever two
 * consecutive time stamps are further apart than a threshold. */
#ifndef TRACECUT_H
#define TRACECUT_H

#ifdef __cplusplus
extern "C" {
#endif

/* The program with its command line; returns the exit status (0 after a
 * scan, 255 on a failure). Chunk files go to the current directory. */
int tracecut_main(int argc, char** argv);

#ifdef __cplusplus
}
#endif

#endif
