// The server program: registers the compiled-in drivers, reads the
// configuration file, listens on the ports of its devices over TCP and UDP
// and moves messages between clients and drivers until told to quit.
#include <errno.h>
#include <getopt.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <vector>

#include "dravex/configfile.h"
#include "dravex/device.h"
#include "dravex/devicetable.h"
#include "dravex/drivertable.h"
#include "dravex/error.h"
#include "dravex/filewatcher.h"
#include "dravex/globals.h"
#include "dravex/server_loop.h"
#include "dravex/tcp.h"
#include "dravex/tcp_remote_driver.h"
#include "dravex/udp.h"
#include "dravex/xdr.h"

// These three globals let Shutdown() tear down whatever main() has built so far. Each is null
// until main() creates its object and is set back to null once deleted; deleting a null pointer
// does nothing.
DravexTCP* ptcp = nullptr;
DravexUDP* pudp = nullptr;
ConfigFile* cf = nullptr;

namespace {

// Sets the flag and no more, because a signal handler must not allocate, lock or use stdio. The
// teardown is left to main(), after loop.Run() returns.
void Quit(int) { dravex_quit = true; }

// Reads driverTable, so it must not be called before dravex_register_drivers() has run.
void Usage() {
  fprintf(stderr, "USAGE:  dravex [options] [<configfile>]\n\n");
  fprintf(stderr, "Where [options] can be:\n");
  fprintf(stderr, "  -h             : print this message.\n");
  fprintf(stderr,
          "  -d <level>     : debug message level (0 = none, 1 = default, 9 = "
          "all).\n");
  fprintf(stderr, "  -p <port>      : port where Dravex will listen. Default: %d\n",
          DRAVEX_PORTNUM);
  fprintf(stderr,
          "  -q             : quiet mode: minimizes the console output on "
          "startup.\n");
  fprintf(stderr, "  -l <logfile>   : log dravex output to the specified file\n");
  fprintf(stderr, "  <configfile>   : load the the indicated config file\n");
  fprintf(stderr, "\nThe following %d drivers were compiled into Dravex:\n\n    ",
          driverTable->Size());
  // The array comes from the table and is freed here; the strings it points to are not.
  char** names = driverTable->SortDrivers();
  size_t total = 0;
  for (int i = 0; i < driverTable->Size(); i++) {
    size_t len = strlen(names[i]);
    // The total counts letters without the spaces between names. Names of 30, 30 and 10 letters
    // give 30, 60, then 70, which is over the limit, so the third starts a new line with a total
    // of 10. The test for a total above 0 keeps a very long first name from leaving an empty line
    // before it.
    if (total + len >= 66 && total > 0) {
      fprintf(stderr, "\n    ");
      total = 0;
    }
    total += len;
    fprintf(stderr, "%s ", names[i]);
  }
  free(names);
  fprintf(stderr, "\n\n");
}

void Notice() {
  fprintf(stderr,
          "\n* dravex: a network server for robots and their sensors.\n"
          "* See the README of your distribution for the licence terms.\n"
          "* This program comes with ABSOLUTELY NO WARRANTY.\n\n");
}

// Takes the server down in a fixed order: transports first, then the alwayson drivers, the library
// globals and last the configuration. The drivers therefore stop with both transports already
// gone. A driver that fails to stop is reported, and the rest still goes ahead.
void Shutdown() {
  // No remote driver is made for a transport that is going; those that
  // exist see that it is gone.
  if (deviceTable) deviceTable->SetRemoteDriverFn(nullptr, nullptr);
  delete ptcp;
  ptcp = nullptr;
  delete pudp;
  pudp = nullptr;
  if (deviceTable && deviceTable->StopAlwaysonDrivers() != 0)
    DRAVEX_ERROR("error   : failed to stop alwayson drivers\n");
  dravex_globals_fini();
  delete cf;
  cf = nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  dravex_argc = argc;
  dravex_argv = argv;

  // SA_RESTART is not set, so a blocking system call interrupted by the signal can return with
  // EINTR. The handler is reset per signal number: a SIGTERM after a SIGINT still goes to Quit().
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = Quit;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESETHAND;  // a second signal ends the process at once
  // With SIGPIPE ignored, writing to a connection the client has closed fails with EPIPE instead
  // of killing the server.
  if (sigaction(SIGINT, &sa, nullptr) < 0 || sigaction(SIGTERM, &sa, nullptr) < 0 ||
      signal(SIGPIPE, SIG_IGN) == SIG_ERR) {
    DRAVEX_ERROR("error   : signal() failed: %s\n", strerror(errno));
    return -1;
  }

  dravex_globals_init();
  dravex_register_drivers();
  dravexxdr_ftable_init();
  itable_init();

  ptcp = new DravexTCP();
  // Devices of other servers are reached as TCP clients of theirs.
  deviceTable->SetRemoteDriverFn(TCPRemoteDriver::TCPRemoteDriver_Init, ptcp);
  pudp = new DravexUDP();

  fprintf(stderr, "Dravex v.%s\n", dravexversion);

  int debug = 1;
  int port = DRAVEX_PORTNUM;
  const char* logname = nullptr;
  int ch;
  while ((ch = getopt(argc, argv, "d:p:l:hq")) != -1) {
    switch (ch) {
      case 'd':
        debug = atoi(optarg);
        break;
      case 'p':
        port = atoi(optarg);
        break;
      case 'l':
        logname = optarg;
        break;
      case 'q':
        dravex_quiet_startup = true;
        break;
      case 'h':
      default:
        Usage();
        return -1;
    }
  }
  // getopt() leaves optind at the first argument that is not an option. The configuration file is
  // required: without it the usage text is printed and the run ends.
  if (optind >= argc) {
    Usage();
    return -1;
  }
  const char* configfile = argv[optind];

  FILE* logfile = nullptr;
  if (logname) {
    // A log that cannot be opened does not stop the server. The warning waits until ErrorInit()
    // has been given the level and the file.
    logfile = fopen(logname, "a");
    if (logfile)
      setvbuf(logfile, nullptr, _IOLBF, 0);  // lines reach the file as written
  }
  ErrorInit(debug, logfile);
  if (logname && !logfile)
    DRAVEX_WARN("warning : could not open log file %s: %s\n", logname,
                strerror(errno));

  Notice();

  cf = new ConfigFile("localhost", (unsigned)port);
  if (!cf->Load(configfile)) {
    DRAVEX_ERROR("error   : failed to load config file %s\n", configfile);
    return -1;
  }
  if (!cf->ParseAllInterfaces()) {
    DRAVEX_ERROR("error   : failed to parse config file %s interface blocks\n",
                 configfile);
    return -1;
  }
  if (!cf->ParseAllDrivers()) {
    DRAVEX_ERROR("error   : failed to parse config file %s driver blocks\n",
                 configfile);
    return -1;
  }
  cf->WarnUnused();

  if (deviceTable->Size() == 0) {
    DRAVEX_ERROR(
        "error   : No devices read in configuration file. Is it correct?\n"
        "Exiting...\n");
    return -1;
  }

  // Drivers start before any port is opened, so a failure here ends the run before a client can
  // connect.
  if (deviceTable->StartAlwaysonDrivers() != 0) {
    DRAVEX_ERROR("error   : failed to start alwayson drivers\n");
    Shutdown();
    return -1;
  }

  // Collects each port once, taking addr.robot as the port number: devices on 6665, 6665 and 6666
  // give {6665, 6666}. Devices of the "remote" driver belong to another server, so their ports are
  // not opened here.
  std::vector<int> ports;
  for (Device* d = deviceTable->GetFirstDevice(); d;
       d = deviceTable->GetNextDevice(d)) {
    if (strcmp(d->driver_name, "remote") == 0) continue;
    bool seen = false;
    for (int p : ports) seen = seen || p == (int)d->addr.robot;
    if (!seen) ports.push_back((int)d->addr.robot);
  }
  std::vector<int> new_ports(ports.size());
  if (ptcp->Listen(ports.data(), (int)ports.size(), new_ports.data()) < 0) {
    DRAVEX_ERROR("error   : failed to listen on requested TCP ports\n");
    Shutdown();
    return -1;
  }
  // The devices carry the port in use, and UDP listens on that port too.
  for (size_t i = 0; i < ports.size(); i++) {
    // Both vectors share their indexes. If a requested 0 came back as 40123, the local devices
    // that carry 0 would now carry 40123.
    if (new_ports[i] == ports[i]) continue;
    for (Device* d = deviceTable->GetFirstDevice(); d;
         d = deviceTable->GetNextDevice(d))
      if ((int)d->addr.robot == ports[i] && strcmp(d->driver_name, "remote") != 0)
        d->addr.robot = (uint32_t)new_ports[i];
  }
  if (pudp->Listen(new_ports.data(), (int)new_ports.size()) < 0) {
    DRAVEX_ERROR("error   : failed to listen on requested UDP ports\n");
    Shutdown();
    return -1;
  }
  // Printed after both transports listen, and flushed because stdout to a pipe is block buffered
  // and a waiting parent would not see the line.
  printf("Listening on ports: ");
  for (int p : new_ports) printf("%d ", p);
  printf("\n");
  fflush(stdout);

  // The loop object outlives the transports: Shutdown() deletes them, while the destructor of loop
  // runs when main() returns, so it must not touch them.
  ServerLoop loop(ptcp, pudp);
  loop.Run();

  printf("Quitting.\n");
  fflush(stdout);
  Shutdown();
  // Closed last, since Shutdown() can still report an error to the log.
  if (logfile) fclose(logfile);
  return 0;
}
