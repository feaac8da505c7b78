#pragma once
// The notes' routes: list and search, tags, titles, one note, writes and pictures.

namespace wyvel::api {
class Router;
}

namespace wyvel::notes {

void add_routes(api::Router& router);

} // namespace wyvel::notes
