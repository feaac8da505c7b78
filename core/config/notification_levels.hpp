#pragma once
// How far each category of notification reaches the user, as config.toml and notifications name it.

#include <boost/describe.hpp>

namespace wyvel::config {

// How far a notification of one category reaches the user.
enum class Level { off, app, system };
BOOST_DESCRIBE_ENUM(Level, off, app, system)

enum class NotificationCategory { processes, terminals, mail, webhooks, dumps, sharing, monitor, tasks };
BOOST_DESCRIBE_ENUM(NotificationCategory, processes, terminals, mail, webhooks, dumps, sharing, monitor, tasks)

// What a notification's action does with its target.
enum class ActionKind { open, restart, start, logs, copy, fix };
BOOST_DESCRIBE_ENUM(ActionKind, open, restart, start, logs, copy, fix)

struct Levels {
    Level processes = Level::system;
    Level terminals = Level::system;
    Level mail = Level::app;
    Level webhooks = Level::app;
    Level dumps = Level::app;
    Level sharing = Level::system;
    Level monitor = Level::app;
    Level tasks = Level::app;

    bool operator==(const Levels&) const = default;
};
BOOST_DESCRIBE_STRUCT(Levels, (), (processes, terminals, mail, webhooks, dumps, sharing, monitor, tasks))

// The level a category is set to.
Level level_for(const Levels& levels, NotificationCategory category);

} // namespace wyvel::config
