<?php
// Quenlo's PHP agent while requests aren't recorded. A web request then needs the agent only
// when it calls dump() or dd(), or when it is a Laravel app's (its provider feeds the Dumps
// screen): PHP loads the agent beside this file for those, and otherwise runs next to nothing.

namespace Quenlo\Monitor\Lazy {

// Whether the document root is a Laravel app's `public` folder, or the app's own.
function laravel_app(): bool
{
    $root = (string) ($_SERVER['DOCUMENT_ROOT'] ?? '');
    if ($root === '') {
        return false;
    }
    return \is_file((\basename($root) === 'public' ? \dirname($root) : $root) . '/artisan');
}
}

namespace {

if (\in_array(\PHP_SAPI, ['cli', 'phpdbg', 'embed'], true) || \getenv('WYVEL_SCRATCH_EVENTS') !== false
    || (__WYVEL_LARAVEL__ && \Quenlo\Monitor\Lazy\laravel_app())) {
    require_once __DIR__ . '/wyvel-agent.php';
} else {
    if (!\function_exists('wyvel_tag')) {
        // Tags go with a request's record, and none is made.
        function wyvel_tag(array $fields): void
        {
        }
    }

    if (!\function_exists('dump')) {
        function dump(...$values)
        {
            require_once __DIR__ . '/wyvel-agent.php';
            return \Quenlo\Monitor\Dumps::dump($values);
        }
    }

    if (!\function_exists('dd')) {
        function dd(...$values): void
        {
            require_once __DIR__ . '/wyvel-agent.php';
            \Quenlo\Monitor\Dumps::dd($values);
        }
    }
}
}
