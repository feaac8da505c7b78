#pragma once
// The PHP runtime's routes: a site's extension check, installs, the PHP limits, Xdebug and the
// command-line record.

namespace wyvel::api {
class Router;
}

namespace wyvel::runtimes::php {

void add_routes(api::Router& router);

} // namespace wyvel::runtimes::php
