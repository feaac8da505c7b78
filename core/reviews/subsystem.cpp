/*
 * Hands the engine a descriptor that ties the name "reviews" to add_routes.
 */
#include "core/reviews/subsystem.hpp"

#include "core/reviews/comment_routes.hpp"

namespace wyvel::reviews {

engine::Subsystem subsystem() {
    return {
        .name = "reviews",
        .add_routes = add_routes,
    };
}

} // namespace wyvel::reviews
