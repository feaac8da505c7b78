<?php
// Quenlo's Laravel provider: the PHP agent adds it to a Laravel app's package list, and it tells
// the Monitor and the Dumps screen what the app does. Every listener swallows its own errors, so
// the app never behaves differently because of it.

namespace Quenlo\Laravel;

use Quenlo\Monitor\Dumps;
use Quenlo\Monitor\Monitor;

class InsightsProvider extends \Illuminate\Support\ServiceProvider
{
    private const WORKERS = ['queue:work', 'queue:listen', 'horizon', 'horizon:work', 'octane:start', 'octane:frankenphp',
                             'octane:roadrunner', 'octane:swoole', 'schedule:work', 'serve', 'tinker', 'reverb:start',
                             'pail', 'pulse:check', 'pulse:work'];

    private $calls = [];
    private $reported;
    private $documentLogs;

    public function register()
    {
    }

    public function boot()
    {
        $this->reported = new \WeakMap();
        $this->documentLogs = new \WeakMap();
        $this->guard(function () {
            $this->resolveSites();
        });
        if (!\class_exists(Monitor::class, false) || !Monitor::LARAVEL) {
            return;
        }
        Monitor::set('framework', 'laravel');
        $this->guard(function () {
            $this->watchEvents();
        });
    }

    private function guard(callable $run, ...$args)
    {
        try {
            return $run(...$args);
        } catch (\Throwable $e) {
            return null;
        }
    }

    private function on(string $event, callable $handle): void
    {
        if (\strpos($event, '*') !== false || \class_exists($event)) {
            $this->app['events']->listen($event, function (...$args) use ($handle) {
                $this->guard($handle, ...$args);
            });
        }
    }

    private function watchEvents(): void
    {
        $this->app->booted(function () {
            Monitor::mark('booted');
        });
        $this->on('Illuminate\Routing\Events\RouteMatched', function ($event) {
            Monitor::mark('routed');
            Monitor::set('route', '/' . \ltrim((string) $event->route->uri(), '/'));
        });
        $this->on('Illuminate\Routing\Events\PreparingResponse', function () {
            Monitor::mark('preparing');
        });
        $this->on('Illuminate\Routing\Events\ResponsePrepared', function () {
            Monitor::mark('prepared');
        });
        $this->on('Illuminate\Foundation\Http\Events\RequestHandled', function ($event) {
            Monitor::mark('handled');
            Monitor::set('status', (string) $event->response->getStatusCode());
            $this->userAndContext();
            $this->emptyDocumentLogs();
        });
        $this->on('Laravel\Octane\Events\RequestReceived', function ($event) {
            $request = $event->request;
            $id = (string) $request->headers->get('X-Wyvel-Request', '');
            Monitor::begin('request', $request->getMethod() . ' ' . $request->getPathInfo(), null,
                           \preg_match('/^\d{1,18}$/', $id) ? (int) $id : null);
            Monitor::set('framework', 'laravel');
        });
        $this->on('Laravel\Octane\Events\RequestTerminated', function ($event) {
            $this->emptyDocumentLogs();
            Monitor::end((string) $event->response->getStatusCode());
        });

        $this->on('Illuminate\Database\Events\QueryExecuted', function ($event) {
            $this->recordQuery($event);
        });
        $this->on('Illuminate\Database\Events\ConnectionEstablished', function ($event) {
            $this->logDocuments($event->connection);
        });
        foreach (\array_keys((array) $this->app['db']->getConnections()) as $name) {
            $this->guard(function () use ($name) {
                $this->logDocuments($this->app['db']->connection($name));
            });
        }

        $this->on('composing: *', function ($name, $data = []) {
            $view = \is_array($data) ? ($data[0] ?? null) : null;
            if (!\is_object($view) || !\method_exists($view, 'name')) {
                return;
            }
            $name = (string) $view->name();
            if (\strpos($name, 'laravel-exceptions') === 0) {
                return;
            }
            $keys = \array_map(static function ($key) {
                return '$' . $key;
            }, \array_keys((array) $view->getData()));
            $text = $keys ? $name . "\n  " . \implode(', ', $keys) : $name;
            Dumps::collect('view', $text, '', false, [], ['name' => $name]);
        });

        $this->on('Illuminate\Http\Client\Events\RequestSending', function ($event) {
            $this->calls[$event->request->method() . ' ' . $event->request->url()] = Monitor::now();
        });
        $this->on('Illuminate\Http\Client\Events\ResponseReceived', function ($event) {
            $call = $event->request->method() . ' ' . $event->request->url();
            $code = (int) $event->response->status();
            Dumps::collect('http', $call, (string) $code, $code >= 400, [],
                           $this->callTiming($call) + ['name' => $call, 'status' => (string) $code]);
        });
        $this->on('Illuminate\Http\Client\Events\ConnectionFailed', function ($event) {
            $call = $event->request->method() . ' ' . $event->request->url();
            Dumps::collect('http', $call, 'Connection failed', true, [], $this->callTiming($call) + ['name' => $call, 'status' => 'failed']);
        });

        foreach (['CacheHit' => 'hit', 'CacheMissed' => 'miss', 'KeyWritten' => 'write', 'KeyForgotten' => 'forget'] as $class => $status) {
            $this->on('Illuminate\Cache\Events\\' . $class, function ($event) use ($status) {
                $store = \property_exists($event, 'storeName') ? $event->storeName : null;
                Monitor::event('cache', ['name' => (string) $event->key, 'status' => $status,
                                         'attrs' => $store !== null ? ['store' => (string) $store] : []]);
            });
        }

        $this->on('Illuminate\Mail\Events\MessageSending', function ($event) {
            $id = Monitor::requestId();
            if ($id === null) {
                return;
            }
            $message = $event->message;
            if (\method_exists($message, 'getHeaders')) {
                $headers = $message->getHeaders();
                if (\method_exists($headers, 'addTextHeader')) {
                    $headers->addTextHeader('X-Wyvel-Request', (string) $id);
                }
            }
        });
        $this->on('Illuminate\Mail\Events\MessageSent', function ($event) {
            $message = $event->message;
            $subject = \method_exists($message, 'getSubject') ? (string) $message->getSubject() : '';
            $to = [];
            foreach ((\method_exists($message, 'getTo') ? (array) $message->getTo() : []) as $key => $address) {
                // SwiftMailer maps address to name; Symfony Mime lists Address objects.
                $to[] = \is_object($address) && \method_exists($address, 'getAddress') ? $address->getAddress() : (string) $key;
            }
            Monitor::event('mail', ['name' => $subject !== '' ? $subject : 'Mail', 'attrs' => ['to' => $to]]);
        });
        $this->on('Illuminate\Notifications\Events\NotificationSent', function ($event) {
            Monitor::event('notification', ['name' => \get_class($event->notification),
                                            'attrs' => ['channel' => (string) $event->channel]]);
        });
        $this->on('Illuminate\Log\Events\MessageLogged', function ($event) {
            $this->recordLog($event->level, (string) $event->message, (array) $event->context);
        });

        $this->app->afterResolving('Illuminate\Contracts\Debug\ExceptionHandler', function ($handler) {
            $this->guard(function () use ($handler) {
                $this->reportable($handler);
            });
        });
        if ($this->app->resolved('Illuminate\Contracts\Debug\ExceptionHandler')) {
            $this->reportable($this->app->make('Illuminate\Contracts\Debug\ExceptionHandler'));
        }

        $this->watchJobs();
        $this->watchCommands();
    }

    private function callTiming(string $call): array
    {
        $started = $this->calls[$call] ?? null;
        unset($this->calls[$call]);
        return $started === null ? [] : ['durationUs' => Monitor::now() - $started];
    }

    private function reportable($handler): void
    {
        static $done = null;
        $done = $done ?? new \WeakMap();
        if (isset($done[$handler]) || !\method_exists($handler, 'reportable')) {
            return;
        }
        $done[$handler] = true;
        $handler->reportable(function (\Throwable $e) {
            $this->guard(function () use ($e) {
                $this->exception($e);
            });
        });
    }

    private function userAndContext(): void
    {
        if ($this->app->bound('auth') && $this->app->resolved('auth')) {
            $auth = $this->app['auth'];
            if (\method_exists($auth, 'hasResolvedGuards') && $auth->hasResolvedGuards()) {
                $guard = $auth->guard();
                if (\method_exists($guard, 'hasUser') && $guard->hasUser()) {
                    Monitor::set('userId', (string) $guard->id());
                }
            }
        }
        $context = 'Illuminate\Log\Context\Repository';
        if (\class_exists($context) && $this->app->bound($context)) {
            $fields = [];
            foreach ((array) $this->app->make($context)->all() as $key => $value) {
                if (\is_string($key) && ($value === null || \is_scalar($value))) {
                    $fields[$key] = $value;
                }
            }
            if ($fields) {
                Monitor::set('fields', $fields);
            }
        }
    }

    private function logDocuments($connection): void
    {
        if (!\is_object($connection) || !\method_exists($connection, 'getDriverName') || $connection->getDriverName() !== 'mongodb') {
            return;
        }
        if (!$connection->logging()) {
            $connection->enableQueryLog();
            $this->documentLogs[$connection] = true;
        }
    }

    private function emptyDocumentLogs(): void
    {
        foreach ($this->documentLogs as $connection => $on) {
            $this->guard(function () use ($connection) {
                $connection->flushQueryLog();
            });
        }
    }

    // The values as JSON the database can take back, or null when one can't be passed back.
    public static function bindings(array $values, $connection): ?array
    {
        $format = 'Y-m-d H:i:s';
        try {
            $format = $connection->getQueryGrammar()->getDateFormat();
        } catch (\Throwable $e) {
        }
        $out = [];
        foreach ($values as $value) {
            if ($value instanceof \BackedEnum) {
                $value = $value->value;
            }
            if ($value instanceof \DateTimeInterface) {
                $out[] = $value->format($format);
            } elseif (\is_bool($value)) {
                $out[] = $value ? 1 : 0;
            } elseif ($value === null || \is_int($value)) {
                $out[] = $value;
            } elseif (\is_float($value)) {
                $out[] = \is_finite($value) ? $value : (string) $value;
            } elseif (\is_string($value)) {
                $out[] = \preg_match('//u', $value) ? $value : ['base64' => \base64_encode($value)];
            } elseif (\is_object($value) && \method_exists($value, '__toString')) {
                $out[] = (string) $value;
            } else {
                return null;
            }
        }
        return $out;
    }

    private static function literal($value): string
    {
        if ($value === null) {
            return 'null';
        }
        if (\is_int($value) || \is_float($value)) {
            return (string) $value;
        }
        if (\is_array($value)) {
            $bytes = (string) \base64_decode(\substr((string) ($value['base64'] ?? ''), 0, Monitor::MAX_TEXT));
            return "x'" . \bin2hex($bytes) . "'";
        }
        return "'" . \str_replace("'", "''", \substr((string) $value, 0, Monitor::MAX_TEXT)) . "'";
    }

    // The SQL with its values filled in, for reading only.
    public static function shown(string $sql, ?array $bindings): string
    {
        $bindings = $bindings ?? [];
        $out = '';
        $next = 0;
        $length = \strlen($sql);
        $quoted = false;
        for ($i = 0; $i < $length; $i++) {
            if ($next >= \count($bindings)) {
                return $out . \substr($sql, $i);
            }
            $c = $sql[$i];
            $pair = \substr($sql, $i, 2);
            if ($pair === "\\'" || $pair === "''" || $pair === '??') {
                $out .= $pair;
                $i++;
            } elseif ($c === "'") {
                $quoted = !$quoted;
                $out .= $c;
            } elseif ($c === '?' && !$quoted) {
                $out .= self::literal($bindings[$next++]);
            } else {
                $out .= $c;
            }
            if (\strlen($out) > Monitor::MAX_TEXT) {
                return $out;
            }
        }
        return $out;
    }

    private function recordQuery($event): void
    {
        $connection = $event->connection;
        $bindings = self::bindings((array) $event->bindings, $connection);
        $sql = (string) $event->sql;
        $extra = [];
        $json = Dumps::json($bindings);
        if (\strlen($sql) <= Monitor::EXPLAIN_MAX && \strlen($json) <= Monitor::EXPLAIN_MAX) {
            $config = (array) $connection->getConfig();
            $host = $config['host'] ?? null;
            if (\is_array($host)) {
                $host = $host ? \reset($host) : null;
            }
            $port = $config['port'] ?? null;
            $socket = $config['unix_socket'] ?? null;
            $extra['query'] = ['sql' => $sql, 'bindings' => $bindings, 'driver' => (string) $connection->getDriverName(),
                               'database' => (string) ($config['database'] ?? $connection->getDatabaseName()),
                               'host' => $host === null || $host === '' ? null : (string) $host,
                               'port' => \is_numeric($port) ? (int) $port : null,
                               'socket' => \is_string($socket) && $socket !== '' ? $socket : null];
        }
        $ms = (float) $event->time;
        Dumps::collect('query', self::shown($sql, $bindings), \sprintf('%.2f ms', $ms), $ms >= Monitor::SLOW_QUERY_MS,
                       $extra, ['name' => $sql, 'durationUs' => $ms * 1000,
                                'attrs' => ['connection' => (string) $event->connectionName]]);
    }

    private function recordLog($level, string $message, array $context): void
    {
        $level = (string) $level;
        $text = $message;
        $exception = $context['exception'] ?? null;
        unset($context['exception']);
        if ($exception instanceof \Throwable) {
            $text .= "\n" . \get_class($exception) . ' at ' . $exception->getFile() . ':' . $exception->getLine();
        }
        if ($context) {
            $text .= "\n" . \json_encode($context, \JSON_PRETTY_PRINT | \JSON_UNESCAPED_SLASHES | \JSON_PARTIAL_OUTPUT_ON_ERROR
                                                  | \JSON_INVALID_UTF8_SUBSTITUTE);
        }
        $slow = \in_array(\strtolower($level), ['error', 'critical', 'alert', 'emergency'], true);
        Dumps::collect('log', $text, \strtoupper($level), $slow, [],
                       ['name' => $message, 'status' => \strtolower($level), 'attrs' => $context ? ['context' => $context] : []]);
    }

    public function exception(\Throwable $e): void
    {
        if (isset($this->reported[$e])) {
            return;
        }
        $this->reported[$e] = true;
        $root = Dumps::root();
        $raw = [['file' => $e->getFile(), 'line' => $e->getLine(), 'function' => null]];
        foreach (\array_slice($e->getTrace(), 0, 60) as $frame) {
            $raw[] = ['file' => $frame['file'] ?? null, 'line' => $frame['line'] ?? 0,
                      'function' => ($frame['class'] ?? '') . ($frame['type'] ?? '') . ($frame['function'] ?? '')];
        }
        $trace = [];
        $count = \count($raw);
        for ($i = 0; $i < $count; $i++) {
            if (!\is_string($raw[$i]['file']) || $raw[$i]['file'] === '') {
                continue;
            }
            $file = Dumps::relative($raw[$i]['file'], $root);
            $trace[] = ['file' => $file, 'line' => (int) $raw[$i]['line'],
                        'function' => $i + 1 < $count ? (string) $raw[$i + 1]['function'] : '{main}',
                        'inApp' => !Dumps::framework($raw[$i]['file'], $root)];
        }
        $attrs = ['message' => Dumps::cut($e->getMessage()), 'trace' => $trace, 'root' => $root];
        if ($e->getCode() !== 0) {
            $attrs['code'] = $e->getCode();
        }
        $previous = $e->getPrevious();
        if ($previous !== null) {
            $attrs['previous'] = \get_class($previous) . ': ' . $previous->getMessage();
        }
        Monitor::event('exception', ['name' => \get_class($e), 'file' => Dumps::relative($e->getFile(), $root),
                                     'line' => $e->getLine(),
                                     'attrs' => \array_filter($attrs, static function ($v) {
                                         return $v !== '' && $v !== [];
                                     })]);
    }

    private static function jobName($job): string
    {
        if ($job instanceof \Closure || (\is_object($job) && \get_class($job) === 'Illuminate\Queue\CallQueuedClosure')) {
            return 'Closure';
        }
        if (\is_object($job)) {
            return \method_exists($job, 'displayName') ? (string) $job->displayName() : \get_class($job);
        }
        return (string) $job;
    }

    private function watchJobs(): void
    {
        $queue = 'Illuminate\Queue\Queue';
        if (\class_exists($queue) && \method_exists($queue, 'createPayloadUsing')) {
            $queue::createPayloadUsing(function () {
                return $this->guard(function () {
                    $payload = ['wyvelQueuedAt' => \microtime(true) * 1e6];
                    $id = Monitor::requestId();
                    if ($id === null && Monitor::$stack) {
                        $id = Monitor::$stack[\count(Monitor::$stack) - 1]['origin'];
                    }
                    if ($id !== null) {
                        $payload['wyvelRequest'] = $id;
                    }
                    return $payload;
                }) ?? [];
            });
        }
        $this->on('Illuminate\Queue\Events\JobQueued', function ($event) {
            $name = self::jobName($event->job);
            $queue = \property_exists($event, 'queue') ? $event->queue : null;
            $text = $name . "\n  connection: " . $event->connectionName . ($queue ? "\n  queue: " . $queue : '');
            $attrs = ['connection' => (string) $event->connectionName];
            if ($queue) {
                $attrs['queue'] = (string) $queue;
            }
            Dumps::collect('job', $text, 'Queued', false, [], ['name' => $name, 'status' => 'queued', 'attrs' => $attrs]);
        });
        $this->on('Illuminate\Queue\Events\JobProcessing', function ($event) {
            $payload = (array) $event->job->payload();
            $origin = $payload['wyvelRequest'] ?? null;
            $queued = $payload['wyvelQueuedAt'] ?? null;
            Monitor::begin('job', (string) $event->job->resolveName(), \is_int($origin) ? $origin : null, null,
                           'job:' . $event->job->getJobId(), \is_numeric($queued) ? (int) $queued : null);
            Monitor::set('framework', 'laravel');
        });
        $finish = function ($event, string $status, ?\Throwable $e) {
            if (!Monitor::isOpen('job:' . $event->job->getJobId())) {
                return;
            }
            if ($e !== null) {
                $this->exception($e);
            }
            $text = $event->job->resolveName() . "\n  queue: " . $event->job->getQueue() . "\n  attempts: " . $event->job->attempts();
            if ($status === 'failed' && $e !== null) {
                $text .= "\n  " . \get_class($e) . ': ' . $e->getMessage();
            }
            Dumps::collect('job', $text, \ucfirst($status), $status === 'failed', [],
                           ['name' => (string) $event->job->resolveName(), 'status' => $status]);
            $this->emptyDocumentLogs();
            Monitor::end($status);
        };
        $this->on('Illuminate\Queue\Events\JobProcessed', function ($event) use ($finish) {
            $finish($event, 'processed', null);
        });
        $this->on('Illuminate\Queue\Events\JobFailed', function ($event) use ($finish) {
            $finish($event, 'failed', $event->exception);
        });
        $this->on('Illuminate\Queue\Events\JobExceptionOccurred', function ($event) use ($finish) {
            $finish($event, 'released', $event->exception);
        });
    }

    private function watchCommands(): void
    {
        $this->on('Illuminate\Console\Events\CommandStarting', function ($event) {
            $command = (string) $event->command;
            if ($command === '') {
                return;
            }
            if (\in_array($command, self::WORKERS, true)) {
                Monitor::worker();
                Monitor::discard();
                return;
            }
            Monitor::begin('command', 'artisan ' . $command, null, null, 'command:' . $command);
        });
        $this->on('Illuminate\Console\Events\CommandFinished', function ($event) {
            $this->emptyDocumentLogs();
            if (Monitor::isOpen('command:' . $event->command)) {
                Monitor::end((int) $event->exitCode === 0 ? 'ok' : 'failed');
            }
        });
        $this->on('Illuminate\Console\Events\ScheduledTaskStarting', function ($event) {
            $task = $event->task;
            $name = (string) ($task->description ?? '');
            if ($name === '') {
                $name = (string) ($task->command ?? '');
            }
            Monitor::begin('schedule', $name !== '' ? $name : 'Scheduled task', null, null, 'schedule:' . \spl_object_id($task));
        });
        $this->on('Illuminate\Console\Events\ScheduledTaskFinished', function ($event) {
            if (Monitor::isOpen('schedule:' . \spl_object_id($event->task))) {
                $code = $event->task->exitCode ?? null;
                Monitor::end($code === null || (int) $code === 0 ? 'ok' : 'failed');
            }
        });
        $this->on('Illuminate\Console\Events\ScheduledTaskFailed', function ($event) {
            $this->exception($event->exception);
            if (Monitor::isOpen('schedule:' . \spl_object_id($event->task))) {
                Monitor::end('failed');
            }
        });
    }

    // PHP's curl resolves names itself, without the system's resolver for the local domain.
    private function resolveSites(): void
    {
        $hosts = __DIR__ . '/wyvel-hosts.php';
        $factory = 'Illuminate\Http\Client\Factory';
        if (!\defined('CURLOPT_RESOLVE') || !\is_file($hosts) || !\class_exists($factory)) {
            return;
        }
        $this->app->afterResolving($factory, function ($http) use ($hosts) {
            $this->guard(function () use ($http, $hosts) {
                if (!\method_exists($http, 'globalOptions')) {
                    return;
                }
                $resolve = [];
                foreach ((array) (require $hosts) as $host) {
                    $resolve[] = $host . ':443:127.0.0.1';
                    $resolve[] = $host . ':80:127.0.0.1';
                }
                $http->globalOptions(['curl' => [\CURLOPT_RESOLVE => $resolve]]);
            });
        });
    }
}
