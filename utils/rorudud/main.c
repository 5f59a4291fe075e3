/* dravexv: the viewer's command line.
 *
 *   dravexv [--host H] [--port P] [interface:index ...]
 *
 * Connects to H:P (localhost:6665 by default), shows every device of the
 * server that the viewer has a module for, and starts the listed devices
 * subscribed. Exits 0 when the user ends it, 1 on a bad command line, a
 * missing display or server, or a lost connection. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "viewer.h"

static int usage(void) {
  fprintf(stderr, "usage: dravexv [--host H] [--port P] [interface:index ...]\n");
  return 1;
}

static int parse_port(const char* text, int* port) {
  char* end = NULL;
  if (*text < '0' || *text > '9') return -1;
  long p = strtol(text, &end, 10);
  if (*end != '\0' || p < 1 || p > 65535) return -1;
  *port = (int)p;
  return 0;
}

int main(int argc, char** argv) {
  /* Diagnostics and saved-file lines reach a pipe as they happen. */
  setvbuf(stdout, NULL, _IOLBF, 0);

  const char* host = "localhost";
  int port = 6665;
  viewer_device_t* listed = calloc((size_t)argc, sizeof *listed);
  int listed_count = 0;
  if (!listed) return 1;
  for (int i = 1; i < argc; i++) {
    if (strcmp(argv[i], "--host") == 0 && i + 1 < argc) {
      host = argv[++i];
    } else if (strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
      if (parse_port(argv[++i], &port) != 0) {
        free(listed);
        return usage();
      }
    } else if (argv[i][0] != '-' && viewer_parse_device(argv[i], &listed[listed_count]) == 0) {
      listed_count++;
    } else {
      /* Say which word was refused: a device the viewer cannot show looks
       * like any other device. */
      if (argv[i][0] != '-')
        fprintf(stderr,
                "dravexv: cannot show \"%s\": not interface:index of an interface the "
                "viewer has a module for\n",
                argv[i]);
      free(listed);
      return usage();
    }
  }

  viewer_t* viewer = viewer_open(host, port, listed, listed_count);
  free(listed);
  if (!viewer) return 1;
  int r;
  while ((r = viewer_cycle(viewer)) == 0) {
  }
  viewer_close(viewer);
  return r > 0 ? 0 : 1;
}
