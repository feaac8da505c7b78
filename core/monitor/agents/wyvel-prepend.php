<?php
// Quenlo's PHP agent, loaded before every script of this computer's PHP. It gives the script
// dump() and dd() that reach the Dumps screen, reports each request's or command's time, memory
// and fatal error to the Monitor, and brings the Laravel provider into Laravel apps. Every hook
// swallows its own errors: the app must behave as if the agent weren't there.

namespace Quenlo\Monitor {

final class Dumps
{
    public static function cli(): bool
    {
        return \in_array(\PHP_SAPI, ['cli', 'phpdbg', 'embed'], true);
    }

    // A variable of the request. Naming $_SERVER in this file would make PHP build that array
    // before every script; PHP's FastCGI servers answer getenv() from the request's variables.
    public static function server(string $name)
    {
        if (\PHP_SAPI === 'cgi-fcgi' || \PHP_SAPI === 'fpm-fcgi') {
            $value = \getenv($name);
            return $value === false ? null : $value;
        }
        $server = $GLOBALS['_SERVER'] ?? eval('return $_SERVER;');
        return \is_array($server) ? ($server[$name] ?? null) : null;
    }

    public static function site(): string
    {
        $site = self::server('WYVEL_SITE');
        if (!\is_string($site) || $site === '') {
            $site = \getenv('WYVEL_SITE');
        }
        return \is_string($site) && $site !== '' ? $site : \basename((string) \getcwd());
    }

    public static function request(): string
    {
        if (self::cli()) {
            return \implode(' ', \array_map('strval', self::server('argv') ?? []));
        }
        return (self::server('REQUEST_METHOD') ?? 'GET') . ' ' . (self::server('REQUEST_URI') ?? '/');
    }

    public static function root(): string
    {
        $root = self::cli() ? '' : (string) self::server('DOCUMENT_ROOT');
        if ($root === '') {
            $root = (string) \getcwd();
        }
        $real = \realpath($root);
        if ($real !== false) {
            $root = $real;
        }
        if (\basename($root) === 'public') {
            $root = \dirname($root);
        }
        return $root;
    }

    public static function context(): array
    {
        return ['site' => self::site(), 'request' => self::request(), 'root' => self::root()];
    }

    public static function requestId(): ?int
    {
        $open = Monitor::openRequestId();
        if ($open !== null) {
            return $open;
        }
        if (self::cli()) {
            return null;
        }
        $header = self::server('HTTP_X_WYVEL_REQUEST');
        $length = \is_string($header) ? \strlen($header) : 0;
        return $length > 0 && $length <= 18 && \strspn($header, '0123456789') === $length ? (int) $header : null;
    }

    private static $scratch = null;

    public static function scratchFile(): string
    {
        if (self::$scratch === null) {
            $file = \getenv('WYVEL_SCRATCH_EVENTS');
            self::$scratch = \is_string($file) ? $file : '';
        }
        return self::$scratch;
    }

    public static function scratch(array $event): bool
    {
        $file = self::scratchFile();
        if ($file === '') {
            return false;
        }
        $line = self::json(['type' => 'dump'] + $event) . "\n";
        @\file_put_contents($file, $line, \FILE_APPEND | \LOCK_EX);
        return true;
    }

    public static function relative(string $file, string $root): string
    {
        $real = \realpath($file);
        if ($real !== false) {
            $file = $real;
        }
        if ($root !== '' && \strncmp($file, $root . '/', \strlen($root) + 1) === 0) {
            return \substr($file, \strlen($root) + 1);
        }
        return $file;
    }

    // Framework code: Composer's vendor/ and the system's PHP folders (Debian's packaged Laravel,
    // PEAR), which the include path names, unless the project itself lies inside one.
    public static function framework(string $file, string $root): bool
    {
        if (\strpos($file, '/vendor/') !== false || \strpos($file, 'vendor/') === 0) {
            return true;
        }
        static $folders = null;
        if ($folders === null) {
            $folders = [];
            $listed = \explode(\PATH_SEPARATOR, (string) \get_include_path());
            foreach (\array_merge($listed, ['/usr/share/php', '/usr/share/pear']) as $folder) {
                $real = $folder !== '' && $folder[0] === '/' ? \realpath($folder) : false;
                if ($real === false || $real === '/') {
                    continue;
                }
                if ($root !== '' && ($root === $real || \strncmp($root . '/', $real . '/', \strlen($real) + 1) === 0)) {
                    continue;
                }
                $folders[] = $real . '/';
            }
        }
        if ($file === '' || $file[0] !== '/') {
            return false;
        }
        $real = \realpath($file);
        $file = $real !== false ? $real : $file;
        foreach ($folders as $folder) {
            if (\strncmp($file, $folder, \strlen($folder)) === 0) {
                return true;
            }
        }
        return false;
    }

    // The first frame of the app's own code: not the framework's, not the agent's.
    public static function caller(string $root): array
    {
        static $snippet = null;
        if ($snippet === null) {
            $path = \getenv('WYVEL_SCRATCH_SNIPPET');
            $snippet = \is_string($path) && $path !== '' ? \realpath($path) : false;
        }
        // A query WordPress itself makes is named by the core line that asked, past the hook runner.
        $core = null;
        foreach (\debug_backtrace(\DEBUG_BACKTRACE_IGNORE_ARGS, 40) as $frame) {
            $file = $frame['file'] ?? '';
            if ($file === '') {
                continue;
            }
            if ($snippet !== false && \realpath($file) === $snippet) {
                return ['Scratchpad', (int) ($frame['line'] ?? 0)];
            }
            if (self::framework($file, $root) || $file === __FILE__ || $file === __DIR__ . '/wyvel-prepend.php'
                || \str_ends_with($file, '/scratch/runner.php')
                || \str_ends_with($file, 'wyvel-laravel.php') || \strpos($file, "eval()'d code") !== false) {
                continue;
            }
            $relative = self::relative($file, $root);
            $kind = WordPress::core($relative);
            if ($kind === 'plumbing') {
                continue;
            }
            if ($kind === 'core') {
                $core = $core ?? [$relative, (int) ($frame['line'] ?? 0)];
                continue;
            }
            return [$relative, (int) ($frame['line'] ?? 0)];
        }
        return $core ?? ['', 0];
    }

    public static function json($value): string
    {
        $flags = \JSON_INVALID_UTF8_SUBSTITUTE | \JSON_PARTIAL_OUTPUT_ON_ERROR | \JSON_UNESCAPED_SLASHES | \JSON_UNESCAPED_UNICODE;
        $text = \json_encode($value, $flags);
        return \is_string($text) ? $text : '';
    }

    public static function cut(string $text): string
    {
        return \strlen($text) > Monitor::MAX_TEXT + 4 ? \substr($text, 0, Monitor::MAX_TEXT + 4) : $text;
    }

    private static function hasDumper(): bool
    {
        return \class_exists('Symfony\Component\VarDumper\Cloner\VarCloner')
            && \class_exists('Symfony\Component\VarDumper\Dumper\CliDumper');
    }

    public static function render($value): string
    {
        if (self::hasDumper()) {
            $dumper = new \Symfony\Component\VarDumper\Dumper\CliDumper(null, null, 0);
            $dumper->setColors(false);
            $text = $dumper->dump((new \Symfony\Component\VarDumper\Cloner\VarCloner())->cloneVar($value), true);
            return \rtrim((string) $text);
        }
        if ($value === null) {
            return 'null';
        }
        if (\is_bool($value)) {
            return $value ? 'true' : 'false';
        }
        if (\is_float($value)) {
            return \var_export($value, true);
        }
        return \rtrim(\print_r($value, true));
    }

    public static function send(array $values, string $kind): void
    {
        try {
            $context = self::context();
            [$file, $line] = self::caller($context['root']);
            $texts = [];
            foreach ($values as $key => $value) {
                $text = self::render($value);
                $texts[] = self::cut(\is_string($key) ? $key . ': ' . $text : $text);
            }
            $dump = ['site' => $context['site'], 'request' => $context['request'], 'requestId' => self::requestId(),
                     'kind' => $kind, 'file' => $file, 'line' => $line, 'values' => $texts];
            if (self::scratch($dump)) {
                return;
            }
            Monitor::event($kind, ['file' => $file, 'line' => $line, 'attrs' => ['values' => $texts]]);
            if ($kind === 'dd') {
                Monitor::flush();
            }
        } catch (\Throwable $e) {
        }
    }

    // What the other hooks record for queries, views, calls, logs and jobs.
    public static function collect(string $kind, string $text, string $meta, bool $slow, array $extra = [], array $event = []): void
    {
        try {
            // A hook that reports after the fact names the caller it saw at the time.
            [$file, $line] = isset($event['file']) ? [$event['file'], (int) ($event['line'] ?? 0)] : self::caller(self::root());
            $text = self::cut($text);
            // The record's context is the scratchpad's alone: a request's batch names its own.
            if (self::scratchFile() !== '') {
                $context = self::context();
                self::scratch(['site' => $context['site'], 'request' => $context['request'], 'requestId' => self::requestId(),
                               'kind' => $kind, 'file' => $file, 'line' => $line, 'values' => [$text], 'meta' => $meta,
                               'slow' => $slow] + $extra);
                return;
            }
            $attrs = ($event['attrs'] ?? []) + ['text' => $text, 'meta' => $meta, 'slow' => $slow];
            $query = $extra['query'] ?? null;
            if (\is_array($query)) {
                $event['name'] = $event['name'] ?? ($query['sql'] ?? null);
                $attrs['bindings'] = $query['bindings'] ?? null;
                unset($query['sql'], $query['bindings']);
                $attrs['query'] = $query;
            }
            $event['attrs'] = $attrs;
            $event['name'] = $event['name'] ?? \strtok($text, "\n");
            $event['file'] = $file;
            $event['line'] = $line;
            Monitor::event($kind, $event);
        } catch (\Throwable $e) {
        }
    }

    // What dump() returns: its one value, all of them, or null.
    public static function dump(array $values)
    {
        self::send($values, 'dump');
        self::output($values);
        if (!$values) {
            return null;
        }
        return \count($values) === 1 ? \reset($values) : $values;
    }

    public static function dd(array $values): void
    {
        $scratch = self::scratchFile() !== '';
        if (!self::cli() && !\headers_sent()) {
            \header('HTTP/1.1 500 Internal Server Error');
        }
        self::send($values, 'dd');
        self::output($values);
        exit($scratch ? 0 : 1);
    }

    public static function output(array $values): void
    {
        if (self::scratchFile() !== '') {
            return;
        }
        try {
            foreach ($values as $value) {
                if (self::hasDumper()) {
                    $cloned = (new \Symfony\Component\VarDumper\Cloner\VarCloner())->cloneVar($value);
                    $dumper = self::cli() ? new \Symfony\Component\VarDumper\Dumper\CliDumper()
                                          : new \Symfony\Component\VarDumper\Dumper\HtmlDumper();
                    $dumper->dump($cloned);
                } elseif (self::cli()) {
                    echo self::render($value), "\n";
                } else {
                    echo '<pre>', \htmlspecialchars(self::render($value), \ENT_QUOTES | \ENT_SUBSTITUTE), '</pre>';
                }
            }
        } catch (\Throwable $e) {
        }
    }
}

final class Monitor
{
    const TOKEN = '__WYVEL_MONITOR_TOKEN__';
    const PORT = __WYVEL_DUMPS_PORT__;
    const SLOW_QUERY_MS = __WYVEL_SLOW_QUERY_MS__;
    const LARAVEL_MANIFEST = '__WYVEL_LARAVEL_MANIFEST__';
    const LARAVEL = __WYVEL_LARAVEL__;
    const MAX_TEXT = __WYVEL_MAX_TEXT__;
    const EXPLAIN_MAX = __WYVEL_EXPLAIN_MAX__;
    const BATCH_BYTES = __WYVEL_BATCH_BYTES__;
    // The collector's datagram socket; a batch up to DATAGRAM_BYTES goes there in one write.
    const BATCH_SOCKET = '__WYVEL_BATCH_SOCKET__';
    const DATAGRAM_BYTES = 65536;
    // Off while requests aren't recorded: then only dump() and dd() remain, and no request opens a
    // connection or registers anything.
    const RECORD = __WYVEL_RECORD__;
    const BATCH_EVENTS = 500;

    public static $start = 0.0;
    public static $stack = [];
    public static $worker = false;
    public static $framework = null;
    public static $tags = [];
    public static $token = self::TOKEN;
    public static $socket = self::BATCH_SOCKET;
    // The process that loaded this file for this request.
    public static $pid = 0;
    private static $registered = false;
    private static $last = false;
    private static $firstRequest = true;

    public static function now(): float
    {
        return \hrtime(true) / 1000;
    }

    public static function requestName(): string
    {
        $uri = (string) (Dumps::server('REQUEST_URI') ?? '/');
        $cut = \strpos($uri, '?');
        return (Dumps::server('REQUEST_METHOD') ?? 'GET') . ' ' . ($cut === false ? $uri : \substr($uri, 0, $cut));
    }

    public static function register(): void
    {
        if (!self::$registered) {
            self::$registered = true;
            \register_shutdown_function([self::class, 'shutdown']);
        }
    }

    public static function begin(string $source, string $name, $origin = null, ?int $requestId = null, ?string $key = null,
                                 $queuedAtUs = null): void
    {
        if (self::RECORD) {
            self::open($source, $name, $origin, $requestId, $key, $queuedAtUs);
        }
    }

    // Also while nothing is recorded: a dump travels in its execution's batch.
    private static function open(string $source, string $name, $origin, ?int $requestId, ?string $key, $queuedAtUs): void
    {
        self::register();
        $now = self::now();
        $first = $source === 'request' && self::$firstRequest;
        $t0 = $first ? self::$start : $now;
        if ($first) {
            self::$firstRequest = false;
            $requestId = $requestId ?? Dumps::requestId();
        }
        $wallUs = \microtime(true) * 1e6;
        self::$stack[] = [
            'id' => self::executionId($wallUs), 'key' => $key, 'source' => $source, 'name' => $name,
            'requestId' => $requestId, 'origin' => $origin, 'queuedAtUs' => $queuedAtUs,
            'startedAtUs' => (int) \round($wallUs - ($now - $t0)), 't0' => $t0,
            'events' => [], 'size' => 0, 'marks' => [], 'framework' => self::$framework, 'route' => null,
            'status' => null, 'userId' => null, 'fields' => [],
        ];
    }

    // Time first, so the history's index of ids grows at its end: random ids spread every
    // batch's rows over the whole index, which grew the writer's cost with the history.
    private static function executionId(float $wallUs): string
    {
        return \sprintf('%013x', (int) $wallUs) . \bin2hex(\random_bytes(4));
    }

    public static function requestId(): ?int
    {
        return Dumps::requestId();
    }

    public static function openRequestId(): ?int
    {
        for ($i = \count(self::$stack) - 1; $i >= 0; $i--) {
            if (self::$stack[$i]['source'] === 'request' && self::$stack[$i]['requestId'] !== null) {
                return self::$stack[$i]['requestId'];
            }
        }
        return null;
    }

    // Drops what is open without sending it: a worker's own boot is not an execution.
    public static function discard(): void
    {
        self::$stack = [];
    }

    public static function isOpen(?string $key = null): bool
    {
        $top = \end(self::$stack);
        return $top !== false && ($key === null || $top['key'] === $key);
    }

    public static function worker(bool $on = true): void
    {
        self::$worker = $on;
    }

    private static function top(): int
    {
        if (!self::$stack) {
            if (Dumps::cli()) {
                self::open('command', Dumps::request(), null, null, null, null);
            } else {
                self::open('request', self::requestName(), null, null, null, null);
            }
        }
        return \count(self::$stack) - 1;
    }

    public static function event(string $kind, array $details = []): void
    {
        try {
            if (self::$worker && !self::$stack) {
                return;
            }
            $at = self::top();
            $e = &self::$stack[$at];
            $duration = isset($details['durationUs']) ? \max(0, (int) \round($details['durationUs'])) : null;
            $offset = isset($details['offsetUs']) ? $details['offsetUs'] : self::now() - $e['t0'] - ($duration ?? 0);
            $event = ['kind' => $kind, 'offsetUs' => \max(0, (int) \round($offset))];
            if ($duration !== null) {
                $event['durationUs'] = $duration;
            }
            foreach (['stage', 'name', 'file', 'line', 'status', 'attrs'] as $member) {
                if (isset($details[$member]) && $details[$member] !== '' && $details[$member] !== []) {
                    $event[$member] = $details[$member];
                }
            }
            if (isset($event['name'])) {
                $event['name'] = Dumps::cut((string) $event['name']);
            }
            if (isset($event['status'])) {
                $event['status'] = (string) $event['status'];
            }
            // Kept as the text that measured it, which goes into the batch as it is.
            $json = Dumps::json($event);
            if ($json === '') {
                return;
            }
            $e['events'][] = $json;
            $e['size'] += \strlen($json);
            if (\count($e['events']) >= self::BATCH_EVENTS || $e['size'] >= self::BATCH_BYTES) {
                self::send($e, null);
            }
        } catch (\Throwable $ignored) {
        }
    }

    public static function mark(string $name): void
    {
        if (self::$stack) {
            $at = \count(self::$stack) - 1;
            self::$stack[$at]['marks'][$name] = (self::now() - self::$stack[$at]['t0']) / 1000;
        }
    }

    public static function set(string $key, $value): void
    {
        if ($key === 'framework') {
            self::$framework = $value;
        }
        if (self::$stack && \in_array($key, ['route', 'framework', 'status', 'userId', 'fields'], true)) {
            self::$stack[\count(self::$stack) - 1][$key] = $value;
        }
    }

    public static function end($status = null, array $extra = []): void
    {
        try {
            $e = \array_pop(self::$stack);
            if ($e === null) {
                return;
            }
            $total = self::now() - $e['t0'];
            $stages = [];
            if ($e['marks']) {
                $names = ['booted' => 'boot', 'routed' => 'middleware', 'preparing' => 'action', 'prepared' => 'render',
                          'handled' => 'response'];
                $marks = $e['marks'];
                \asort($marks);
                $previous = 0.0;
                foreach ($marks as $mark => $ms) {
                    $stages[$names[$mark] ?? $mark] = \round(\max(0, $ms - $previous), 3);
                    $previous = $ms;
                }
                $stages['terminating'] = \round(\max(0, $total / 1000 - $previous), 3);
            }
            $status = $status ?? $e['status'];
            $end = $extra + ['durationUs' => (int) \round($total), 'status' => $status === null ? null : (string) $status,
                             'route' => $e['route'], 'memoryKb' => \intdiv(\memory_get_peak_usage(), 1024),
                             'stages' => $stages, 'userId' => $e['userId']];
            foreach ($end as $key => $value) {
                if ($value === null || $value === []) {
                    unset($end[$key]);
                }
            }
            self::send($e, $end);
        } catch (\Throwable $ignored) {
        }
    }

    // Sends the innermost execution's events at once.
    public static function flush(): void
    {
        if (self::$stack) {
            self::send(self::$stack[\count(self::$stack) - 1], null);
        }
    }

    private static function send(array &$e, ?array $end): void
    {
        $events = $e['events'];
        $e['events'] = [];
        $e['size'] = 0;
        if (self::$token === '' || Dumps::scratchFile() !== '') {
            return;
        }
        if (!$events && $end === null) {
            return;
        }
        $execution = ['id' => $e['id'], 'source' => $e['source'], 'name' => $e['name'], 'requestId' => $e['requestId'],
                      'originRequestId' => $e['origin'], 'queuedAtUs' => $e['queuedAtUs'],
                      'startedAtUs' => $e['startedAtUs'], 'framework' => $e['framework'] ?? self::$framework];
        foreach ($execution as $key => $value) {
            if ($value === null) {
                unset($execution[$key]);
            }
        }
        $batch = ['v' => 2, 'token' => self::$token, 'site' => Dumps::site(), 'execution' => $execution, 'events' => []];
        if ($end !== null) {
            $batch['end'] = (object) $end;
        }
        $fields = $e['fields'] + ($end !== null ? self::$tags : []);
        if ($fields) {
            $batch['fields'] = $fields;
        }
        if (self::post(self::batchText($batch, $events)) === 401 && self::rereadToken()) {
            $batch['token'] = self::$token;
            self::post(self::batchText($batch, $events));
        }
    }

    // A string's quotes are escaped in JSON: the first "events":[] is the batch's own member.
    private static function batchText(array $batch, array $events): string
    {
        $text = Dumps::json($batch);
        $at = $events ? \strpos($text, '"events":[]') : false;
        return $at === false ? $text : \substr_replace($text, \implode(',', $events), $at + 10, 0);
    }

    // A long-running worker outlives a daemon restart; the new token is in this file.
    private static function rereadToken(): bool
    {
        $text = @\file_get_contents(__FILE__, false, null, 0, 65536);
        if (!\is_string($text) || !\preg_match("/^ *const TOKEN = '([0-9a-f]{16,128})';/m", $text, $m)) {
            return false;
        }
        if ($m[1] === self::$token) {
            return false;
        }
        self::$token = $m[1];
        self::$socket = \preg_match("/^ *const BATCH_SOCKET = '([^'\\\\]*)';/m", $text, $s) ? $s[1] : '';
        return true;
    }

    // One datagram, written without waiting: the worker neither waits for an answer nor for a
    // busy collector. A full or missing socket says no, and the batch goes over HTTP.
    private static function datagram(string $body): bool
    {
        try {
            $flags = \STREAM_CLIENT_CONNECT | (\getmypid() === self::$pid ? \STREAM_CLIENT_PERSISTENT : 0);
            $socket = @\stream_socket_client('udg://' . self::$socket, $errno, $error, 0, $flags);
            if ($socket === false) {
                return false;
            }
            \stream_set_blocking($socket, false);
            if (@\fwrite($socket, $body) === \strlen($body)) {
                return true;
            }
            @\fclose($socket);
        } catch (\Throwable $e) {
        }
        return false;
    }

    // One connection a PHP process keeps across its requests (HTTP/1.1 keep-alive): a post then
    // costs neither side a connect and a close. A forked child opens its own, never its parent's.
    private static function post(string $body): int
    {
        if (self::$socket !== '' && \strlen($body) <= self::DATAGRAM_BYTES && self::datagram($body)) {
            return 204;
        }
        try {
            $request = "POST /v2/batch HTTP/1.1\r\nHost: wyvel\r\nX-Wyvel-Token: " . self::$token
                . "\r\nContent-Type: application/json\r\nContent-Length: "
                . \strlen($body) . "\r\n\r\n" . $body;
            $kept = \getmypid() === self::$pid;
            for ($try = 0; $try < 2; $try++) {
                $flags = \STREAM_CLIENT_CONNECT | ($kept ? \STREAM_CLIENT_PERSISTENT : 0);
                $socket = @\stream_socket_client('tcp://127.0.0.1:' . self::PORT, $errno, $error, 0.2, $flags);
                if ($socket === false) {
                    return 0;
                }
                [$status, $clean, $again] = self::exchange($socket, $request);
                if (!$clean || !$kept) {
                    @\fclose($socket);
                }
                // A kept connection the collector closed meanwhile fails before any answer:
                // the batch goes once more on a new one.
                if (!$again || !$kept) {
                    return $status;
                }
            }
            return 0;
        } catch (\Throwable $e) {
            return 0;
        }
    }

    // Writes the request and reads the whole answer within the read limit. Gives the status (0
    // for none), whether the connection may carry the next post, and whether nothing came back
    // because the connection had closed (so the request may go again).
    private static function exchange($socket, string $request): array
    {
        \stream_set_timeout($socket, 0, 300000);
        for ($written = 0; $written < \strlen($request); $written += $n) {
            $n = @\fwrite($socket, $written === 0 ? $request : \substr($request, $written));
            if ($n === false || $n === 0) {
                return [0, false, $written === 0];
            }
        }
        $deadline = \hrtime(true) + 300000000;
        $answer = '';
        $length = null;
        $head = 0;
        while (true) {
            if ($length === null && ($end = \strpos($answer, "\r\n\r\n")) !== false) {
                $head = $end + 4;
                $length = \preg_match('/\r\ncontent-length: *(\d{1,6})\r\n/i', \substr($answer, 0, $head), $m) ? (int) $m[1]
                    : (\in_array(self::status($answer), [204, 304], true) ? 0 : -1);
            }
            if ($length !== null && ($length < 0 || \strlen($answer) >= $head + $length)) {
                break;
            }
            if (\hrtime(true) >= $deadline || \strlen($answer) >= 65536) {
                return [self::status($answer), false, false];
            }
            $chunk = @\fread($socket, 8192);
            if (!\is_string($chunk) || $chunk === '') {
                $closed = $answer === '' && !\stream_get_meta_data($socket)['timed_out'];
                return [self::status($answer), false, $closed];
            }
            $answer .= $chunk;
        }
        $clean = $length >= 0 && \strlen($answer) === $head + $length
            && !\preg_match('/\r\nconnection: *close\r\n/i', \substr($answer, 0, $head));
        return [self::status($answer), $clean, false];
    }

    private static function status(string $answer): int
    {
        return \preg_match('#^HTTP/\d\.\d (\d{3})#', $answer, $m) ? (int) $m[1] : 0;
    }

    public static function shutdown(): void
    {
        // Registered at load, this runs before the app's own shutdown functions (WordPress
        // reports its saved queries in one): going to the end of the queue once sends the
        // record after all of them.
        if (!self::$last) {
            self::$last = true;
            \register_shutdown_function([self::class, 'shutdown']);
            return;
        }
        try {
            WordPress::finish();
            $error = \error_get_last();
            $fatal = $error !== null
                && ($error['type'] & (\E_ERROR | \E_PARSE | \E_CORE_ERROR | \E_COMPILE_ERROR | \E_USER_ERROR)) !== 0;
            $scratch = Dumps::scratchFile() !== '';
            if (!Dumps::cli() && !self::$stack && !$scratch) {
                self::begin('request', self::requestName());
            }
            if ($fatal) {
                $message = (string) $error['message'];
                $name = \preg_match('/^Uncaught ([A-Za-z_\\\\][A-Za-z0-9_\\\\]*)/', $message, $m) ? $m[1] : 'Fatal error';
                $root = Dumps::root();
                self::event('exception', ['name' => $name, 'file' => Dumps::relative((string) $error['file'], $root),
                                          'line' => (int) $error['line'],
                                          'attrs' => ['message' => Dumps::cut((string) \strtok($message, "\n")), 'root' => $root]]);
            }
            while (self::$stack) {
                $top = self::$stack[\count(self::$stack) - 1];
                if ($top['source'] === 'request') {
                    $code = \http_response_code();
                    self::end((string) ($code === false ? 200 : $code));
                } else {
                    self::end($fatal && $error['type'] === \E_ERROR ? 'failed' : null);
                }
            }
        } catch (\Throwable $e) {
        }
    }
}

final class WordPress
{
    private static $calls = [];
    // Where the site's WordPress lies inside it ('' at the top), once it has been found.
    private static $base = null;
    // The query the `query` filter let through and that hasn't been seen to end yet.
    private static $pending = null;

    public static function hook(string $root): void
    {
        foreach (['', 'wp/', 'web/wp/'] as $base) {
            if (self::$base === null && \is_file($root . '/' . $base . 'wp-includes/version.php')) {
                self::$base = $base;
            }
        }
        if (self::$base === null) {
            return;
        }
        Monitor::set('framework', 'wordpress');
        $hooks = [['query', 1, 10], ['pre_http_request', 3, 10], ['http_api_debug', 5, 10],
                  ['wp_mail_succeeded', 1, 10], ['rest_dispatch_request', 3, 10], ['shutdown', 0, 1], ['all', 0, 10]];
        foreach ($hooks as [$hook, $args, $priority]) {
            $GLOBALS['wp_filter'][$hook][$priority]['wyvel_' . $hook] = [
                'function' => [self::class, \str_replace('_', '', \ucwords($hook, '_'))], 'accepted_args' => $args];
        }
    }

    // WordPress's own files, by a path relative to the site: 'plumbing' for the hook runner and the
    // database class every query passes through, 'core' for the rest and for what starts it, '' for
    // the site's code (the themes and plugins under wp-content).
    public static function core(string $relative): string
    {
        if (self::$base === null || ($relative !== '' && $relative[0] === '/')) {
            return '';
        }
        // The config and the front script only start WordPress: every query of its boot passes
        // through them, so they name a query only when nothing inside WordPress asked for it.
        $outer = \substr(self::$base, 0, (int) \strrpos(\rtrim('/' . self::$base, '/'), '/'));
        if (\in_array($relative, [self::$base . 'wp-config.php', $outer . 'wp-config.php', $outer . 'index.php'], true)) {
            return 'core';
        }
        if (self::$base !== '') {
            if (\strncmp($relative, self::$base, \strlen(self::$base)) !== 0) {
                return '';
            }
            $relative = \substr($relative, \strlen(self::$base));
        }
        if (\in_array($relative, ['wp-includes/class-wp-hook.php', 'wp-includes/plugin.php',
                                  'wp-includes/class-wpdb.php', 'wp-includes/wp-db.php'], true)) {
            return 'plumbing';
        }
        if (\strncmp($relative, 'wp-includes/', 12) === 0 || \strncmp($relative, 'wp-admin/', 9) === 0
            || \preg_match('~^(wp-[^/]*\.php|index\.php|xmlrpc\.php)$~', $relative)) {
            return 'core';
        }
        return '';
    }

    private static function saving(): bool
    {
        return \defined('SAVEQUERIES') && \SAVEQUERIES;
    }

    // The filter runs just before the query goes to the database, and the next hook WordPress
    // runs (or the script's end) comes right after its answer: the time between is the query's.
    public static function Query($sql)
    {
        try {
            self::finish();
            if (!self::saving() && \is_string($sql)) {
                [$file, $line] = Dumps::caller(Dumps::root());
                self::$pending = [$sql, Monitor::now(), $file, $line];
            }
        } catch (\Throwable $e) {
        }
        return $sql;
    }

    public static function All(...$ignored): void
    {
        if (self::$pending !== null) {
            self::finish();
        }
    }

    public static function finish(): void
    {
        try {
            $pending = self::$pending;
            if ($pending === null) {
                return;
            }
            self::$pending = null;
            [$sql, $started, $file, $line] = $pending;
            $us = \max(0, Monitor::now() - $started);
            $ms = $us / 1000;
            Dumps::collect('query', $sql, \sprintf('%.2f ms', $ms), $ms >= Monitor::SLOW_QUERY_MS,
                           ['query' => ['sql' => $sql, 'driver' => 'mysql']],
                           ['durationUs' => $us, 'file' => $file, 'line' => $line]);
        } catch (\Throwable $e) {
        }
    }

    public static function PreHttpRequest($pre, $args = null, $url = null)
    {
        if (\is_string($url)) {
            self::$calls[$url] = Monitor::now();
        }
        return $pre;
    }

    public static function HttpApiDebug($response, $context = null, $class = null, $args = null, $url = null): void
    {
        try {
            $url = (string) $url;
            $method = \strtoupper((string) ($args['method'] ?? 'GET'));
            $failed = \is_object($response) && \is_a($response, 'WP_Error');
            $code = $failed ? 0 : (int) ($response['response']['code'] ?? 0);
            $status = $failed ? 'failed' : (string) $code;
            $started = self::$calls[$url] ?? null;
            unset(self::$calls[$url]);
            $event = ['name' => $method . ' ' . $url, 'status' => $status];
            if ($started !== null) {
                $event['durationUs'] = Monitor::now() - $started;
            }
            Dumps::collect('http', $method . ' ' . $url, $status, $failed || $code >= 400, [], $event);
        } catch (\Throwable $e) {
        }
    }

    public static function WpMailSucceeded($mail): void
    {
        try {
            $to = (array) ($mail['to'] ?? []);
            $subject = (string) ($mail['subject'] ?? '');
            Monitor::event('mail', ['name' => $subject !== '' ? $subject : 'Mail', 'attrs' => ['to' => \array_values($to)]]);
        } catch (\Throwable $e) {
        }
    }

    public static function RestDispatchRequest($result, $request = null, $route = null)
    {
        if (\is_string($route)) {
            Monitor::set('route', '/wp-json' . \preg_replace('/\(\?P<([A-Za-z0-9_]+)>[^)]*\)/', '{$1}', $route));
        }
        return $result;
    }

    public static function Shutdown(): void
    {
        try {
            self::finish();
            global $wpdb;
            if (self::saving() && \is_object($wpdb) && \is_array($wpdb->queries ?? null)) {
                $start = $GLOBALS['_SERVER']['REQUEST_TIME_FLOAT'] ?? null;
                foreach ($wpdb->queries as $q) {
                    $sql = (string) ($q[0] ?? '');
                    $ms = (float) ($q[1] ?? 0) * 1000;
                    $event = ['name' => $sql, 'durationUs' => $ms * 1000,
                              'attrs' => ['text' => Dumps::cut($sql), 'meta' => \sprintf('%.2f ms', $ms),
                                          'slow' => $ms >= Monitor::SLOW_QUERY_MS, 'query' => ['driver' => 'mysql'],
                                          'caller' => (string) ($q[2] ?? '')]];
                    if ($start !== null && isset($q[3])) {
                        $event['offsetUs'] = \max(0, ((float) $q[3] - (float) $start) * 1e6);
                    }
                    Monitor::event('query', $event);
                }
            }
            if (\function_exists('get_current_user_id') && \get_current_user_id() > 0) {
                Monitor::set('userId', (string) \get_current_user_id());
            }
        } catch (\Throwable $e) {
        }
    }
}

final class Laravel
{
    private static $autoload = false;

    private static function autoload(): void
    {
        if (self::$autoload) {
            return;
        }
        self::$autoload = true;
        \spl_autoload_register(static function ($class) {
            if ($class === 'Quenlo\Laravel\InsightsProvider') {
                require_once __DIR__ . '/wyvel-laravel.php';
            }
        });
    }

    public static function hook(string $root): void
    {
        try {
            if (\getenv('APP_PACKAGES_CACHE') === Monitor::LARAVEL_MANIFEST) {
                self::autoload();
            }
            $installed = $root . '/vendor/composer/installed.json';
            if (!\is_file($root . '/artisan') || !\is_file($installed) || !\is_writable($root . '/bootstrap/cache')) {
                return;
            }
            if (Dumps::cli() && (Dumps::server('argv')[1] ?? '') === 'package:discover') {
                if (\getenv('APP_PACKAGES_CACHE') === Monitor::LARAVEL_MANIFEST) {
                    \putenv('APP_PACKAGES_CACHE');
                    unset($GLOBALS['_ENV']['APP_PACKAGES_CACHE'], $GLOBALS['_SERVER']['APP_PACKAGES_CACHE']);
                }
                return;
            }
            $composer = $root . '/composer.json';
            $stamp = '// Quenlo: ' . @\filemtime($installed) . ':' . @\filemtime($composer);
            $manifest = $root . '/' . Monitor::LARAVEL_MANIFEST;
            $current = @\file_get_contents($manifest);
            if (!\is_string($current) || \strpos($current, $stamp . "\n") === false) {
                if (!self::build($installed, $composer, $manifest, $stamp)) {
                    return;
                }
            }
            \putenv('APP_PACKAGES_CACHE=' . Monitor::LARAVEL_MANIFEST);
            // Arrays PHP builds later take it from the environment.
            foreach (['_ENV', '_SERVER'] as $global) {
                if (isset($GLOBALS[$global])) {
                    $GLOBALS[$global]['APP_PACKAGES_CACHE'] = Monitor::LARAVEL_MANIFEST;
                }
            }
            self::autoload();
        } catch (\Throwable $e) {
        }
    }

    private static function build(string $installed, string $composer, string $manifest, string $stamp): bool
    {
        $read = \json_decode((string) @\file_get_contents($installed), true);
        if (!\is_array($read)) {
            return false;
        }
        $packages = isset($read['packages']) && \is_array($read['packages']) ? $read['packages'] : $read;
        $project = \json_decode((string) @\file_get_contents($composer), true);
        $ignore = (array) ($project['extra']['laravel']['dont-discover'] ?? []);
        foreach ($packages as $package) {
            if (\is_array($package)) {
                $ignore = \array_merge($ignore, (array) ($package['extra']['laravel']['dont-discover'] ?? []));
            }
        }
        $list = [];
        if (!\in_array('*', $ignore, true)) {
            foreach ($packages as $package) {
                $name = \is_array($package) ? ($package['name'] ?? null) : null;
                $laravel = \is_array($package) ? ($package['extra']['laravel'] ?? null) : null;
                if (\is_string($name) && \is_array($laravel) && $laravel && !\in_array($name, $ignore, true)) {
                    $list[$name] = $laravel;
                }
            }
        }
        $list['wyvel/insights'] = ['providers' => ['Quenlo\Laravel\InsightsProvider']];
        $temporary = $manifest . '.' . \getmypid();
        $text = "<?php\n" . $stamp . "\nreturn " . \var_export($list, true) . ";\n";
        if (@\file_put_contents($temporary, $text) === false || !@\rename($temporary, $manifest)) {
            @\unlink($temporary);
            return false;
        }
        return true;
    }
}

Monitor::$start = Monitor::now();
Monitor::$pid = \getmypid();
if (Monitor::RECORD && !Dumps::cli() && Dumps::scratchFile() === '') {
    Monitor::begin('request', Monitor::requestName());
}
}

namespace {

if (!\function_exists('wyvel_tag')) {
    function wyvel_tag(array $fields): void
    {
        foreach ($fields as $key => $value) {
            if (\is_string($key) && ($value === null || \is_scalar($value))) {
                \Quenlo\Monitor\Monitor::$tags[$key] = $value;
            }
        }
    }
}

if (!\function_exists('dump')) {
    function dump(...$values)
    {
        return \Quenlo\Monitor\Dumps::dump($values);
    }
}

if (!\function_exists('dd')) {
    function dd(...$values): void
    {
        \Quenlo\Monitor\Dumps::dd($values);
    }
}

if (\Quenlo\Monitor\Monitor::LARAVEL || \Quenlo\Monitor\Dumps::scratchFile() !== '') {
    $wyvel_root = \Quenlo\Monitor\Dumps::root();
    \Quenlo\Monitor\Laravel::hook($wyvel_root);
    if (\Quenlo\Monitor\Monitor::RECORD && \Quenlo\Monitor\Monitor::LARAVEL && !\Quenlo\Monitor\Dumps::cli()) {
        \Quenlo\Monitor\WordPress::hook($wyvel_root);
    }
    unset($wyvel_root);
}
}
