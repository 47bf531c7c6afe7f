// padbridge: serves up to two game controllers over HTTP on port 4000 of every IPv4 interface,
// to peers on this machine and on the networks of its own interfaces. No arguments, no
// configuration; runs until it is killed. Exits with status 1, silently, when the port cannot
// be opened.
#include <netinet/in.h>

#include "korvane_padbridge/controller_manager.hpp"
#include "korvane_padbridge/http_interface.hpp"
#include "korvane_padbridge/http_server.hpp"

int main()
{
  korvane_padbridge::ControllerManager manager;
  // Without SDL the daemon still serves, with no controllers.
  manager.init_sdl();
  const int listener = korvane_padbridge::open_listener(INADDR_ANY, korvane_padbridge::kHttpPort);
  if (listener < 0) {
    return 1;
  }
  korvane_padbridge::HttpServer server(listener, manager);
  for (;;) {
    server.serve_pass();
  }
}
