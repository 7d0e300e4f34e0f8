// The program: the machine, the TCP library's start-up step, the server.
#include "platform/boot.h"
#include "server/startup.h"
#include "tcp/tcp.h"

int main(int argc, char** argv) {
  pc::keepDescriptorsFromChildren();
  // Before the machine: asking for the usage must work whatever the settings.
  if (argc == 2 && answerOption(argv[1])) return 0;
  if (int rc = pc::boot(argc, argv); rc != 0) return rc;
  tcpLibraryStartup();
  startServer();
}
