# The monitor's agent for Rack and Rails sites, loaded through RUBYOPT before Bundler and the app.
# It requires nothing at load (a default gem activated this early could clash with the app's
# lock file) and hooks each framework once the app defines it.

module Wyvel
  module Monitor
    BATCH_EVENTS = 500
    MAX_TEXT = 16_384
    MAX_FRAMES = 60
    QUEUE_BATCHES = 1000
    QUEUE_BYTES = 16_777_216
    LEVELS = { 2 => 'warning', 3 => 'error', 4 => 'critical' }.freeze
    STACK_KEY = :__wyvel_monitor

    Execution = Struct.new(:id, :source, :name, :request_id, :origin, :started_at_us, :t0, :events, :framework,
                           :route, :status, :user_id, :fields, :marks, :reported, :handled, :done, :queued_at,
                           keyword_init: true)

    class << self
      attr_accessor :collector_host, :collector_port, :token, :site, :debug, :root, :rails_hooked, :rails_looked_for,
                    :net_http_hooked, :rack_builder_hooked

      def guard
        yield
      rescue Exception => e # rubocop:disable Lint/RescueException
        raise if e.is_a?(SystemExit) || e.is_a?(Interrupt) || e.is_a?(NoMemoryError)
        warn "Quenlo Monitor: #{e.class}: #{e.message} (#{e.backtrace&.first})" if debug
        nil
      end

      def now_us
        Process.clock_gettime(Process::CLOCK_MONOTONIC, :microsecond)
      end

      def cut(text)
        text = text.to_s
        text = text.byteslice(0, MAX_TEXT) if text.bytesize > MAX_TEXT
        text = text.dup.force_encoding(Encoding::UTF_8) unless text.encoding == Encoding::UTF_8
        text.valid_encoding? ? text : text.scrub('?')
      end

      # Open executions of this thread, innermost last; fibers a request starts share them.
      def stack
        holder = Thread.current[STACK_KEY]
        if holder.nil? || holder[:thread] != Thread.current
          holder = { thread: Thread.current, list: [] }
          Thread.current[STACK_KEY] = holder
        end
        holder[:list]
      end

      def current
        stack.reverse_each { |e| return e unless e.done }
        nil
      end

      def begin_execution(source, name, request_id: nil, origin: nil, framework: nil, queued_at: nil)
        e = Execution.new(id: format('%016x', rand(2**64)), source: source, name: cut(name), request_id: request_id,
                          origin: origin, started_at_us: (Time.now.to_r * 1_000_000).to_f, t0: now_us, events: [],
                          framework: framework, fields: {}, marks: {}, reported: [], handled: false, done: false,
                          queued_at: queued_at)
        stack << e
        e
      end

      def app_file?(path)
        return false if path.nil? || root.nil?
        return false if path == __FILE__ || path.include?('/gems/')
        prefixes.any? do |prefix|
          path.start_with?(prefix) && !path.start_with?("#{prefix}vendor/") && !path.start_with?("#{prefix}node_modules/")
        end
      end

      def prefixes
        @prefixes ||= [root, (File.realpath(root) rescue root)].uniq.map { |p| p.end_with?('/') ? p : "#{p}/" }
      end

      def relative(path)
        prefix = prefixes.find { |p| path.start_with?(p) }
        cut(prefix ? path.delete_prefix(prefix) : path)
      end

      def caller_place
        caller_locations(2, 80)&.each do |loc|
          path = loc.absolute_path || loc.path
          return [relative(path), loc.lineno] if app_file?(path)
        end
        [nil, nil]
      end

      def event(kind, name, duration: nil, offset: nil, status: nil, attrs: nil, at: nil, target: nil)
        e = target || current
        return if e.nil? || e.done
        duration_us = duration && [duration.round, 0].max
        offset = (now_us - e.t0 - (duration || 0)) if offset.nil?
        record = { kind: kind, offsetUs: [offset.round, 0].max }
        name = cut(name)
        record[:name] = name unless name.empty?
        record[:durationUs] = duration_us if duration_us
        record[:status] = status.to_s if status
        record[:attrs] = attrs if attrs && !attrs.empty?
        file, line = at || caller_place
        if file
          record[:file] = file
          record[:line] = line.to_i
        end
        e.events << record
        send_batch(e, nil) if e.events.size >= BATCH_EVENTS
      end

      def frames_of(error)
        locations = error.backtrace_locations
        frames = if locations
                   locations.first(MAX_FRAMES).map do |loc|
                     path = loc.absolute_path || loc.path.to_s
                     { file: relative(path), line: loc.lineno.to_i, function: cut(loc.label.to_s), inApp: app_file?(path) }
                   end
                 else
                   (error.backtrace || []).first(MAX_FRAMES).filter_map do |line|
                     m = /\A(.+?):(\d+)(?::in [`'](.*)')?\z/.match(line)
                     next unless m
                     { file: relative(m[1]), line: m[2].to_i, function: cut(m[3].to_s), inApp: app_file?(m[1]) }
                   end
                 end
        frames
      end

      def exception(error, target: nil)
        e = target || current
        return if e.nil? || error.nil? || e.reported.include?(error.object_id)
        e.reported << error.object_id
        frames = frames_of(error)
        place = frames.find { |f| f[:inApp] } || frames.first
        attrs = { message: cut(error.message), trace: frames, root: root }
        attrs[:previous] = cut("#{error.cause.class}: #{error.cause.message}") if error.cause
        event('exception', error.class.name || 'Exception', attrs: attrs, at: place ? [place[:file], place[:line]] : [nil, nil],
                                                            target: e)
      end

      def memory_kb
        pages = GC.stat(:heap_allocated_pages) rescue nil
        return nil unless pages
        size = (GC::INTERNAL_CONSTANTS[:HEAP_PAGE_SIZE] rescue nil) || 65_536
        (pages * size / 1024).to_i
      end

      def stages(e, total_ms)
        start = e.marks[:controller]
        return nil unless start
        action = (e.marks[:process] || 0) - (e.marks[:view] || 0)
        { middleware: start.round(3), action: [action, 0].max.round(3), render: (e.marks[:view] || 0).round(3),
          response: [total_ms - start - (e.marks[:process] || 0), 0].max.round(3) }
      end

      def finish(e, status)
        return if e.done
        e.status = status.to_s if status
        duration = [now_us - e.t0, 0].max
        end_record = { durationUs: duration, status: e.status, route: e.route, memoryKb: memory_kb,
                       stages: e.source == 'request' ? stages(e, duration / 1000.0) : nil, userId: e.user_id }
        end_record.reject! { |_, v| v.nil? || (v.is_a?(Hash) && v.empty?) }
        send_batch(e, end_record)
        e.done = true
        stack.delete(e)
      end

      def send_batch(e, end_record)
        events = e.events
        e.events = []
        execution = { id: e.id, source: e.source, requestId: e.request_id, name: e.name, startedAtUs: e.started_at_us }
        execution[:originRequestId] = e.origin if e.origin
        execution[:framework] = e.framework if e.framework
        execution[:queuedAtUs] = e.queued_at if e.queued_at
        batch = { v: 2, token: token, site: site, execution: execution, events: events }
        if end_record
          batch[:end] = end_record
          batch[:fields] = e.fields unless e.fields.empty?
        end
        Sender.put(batch, 1024 + events.sum { |ev| 200 + ev[:name].to_s.bytesize })
      end

      def field_value(v)
        case v
        when Integer, nil, true, false then v
        when Float then v.finite? ? v : v.to_s
        when String, Symbol then cut(v.to_s)
        else cut(v.to_s)
        end
      end

      def request_id_of(value)
        value.is_a?(String) && value.match?(/\A\d{1,18}\z/) ? value.to_i : nil
      end
    end

    # Batches leave from a thread of their own; a full queue drops the new one.
    module Sender
      @queue = []
      @bytes = 0
      @lock = Mutex.new
      @ready = ConditionVariable.new
      @thread = nil
      @pid = Process.pid

      class << self
        def put(batch, size)
          @lock.synchronize do
            if @pid != Process.pid
              @queue = []
              @bytes = 0
              @thread = nil
              @pid = Process.pid
            end
            return if @queue.size >= QUEUE_BATCHES || @bytes + size > QUEUE_BYTES
            @queue << [batch, size]
            @bytes += size
            start unless @thread&.alive?
            @ready.signal
          end
        end

        def start
          @thread = Thread.new { run }
          @thread.name = 'wyvel-monitor'
          @thread.report_on_exception = false
        end

        def run
          require 'json'
          require 'socket'
          loop do
            batch, size = @lock.synchronize do
              @ready.wait(@lock) while @queue.empty?
              @queue.first
            end
            Monitor.guard { post(batch) }
            @lock.synchronize do
              @queue.shift
              @bytes -= size
            end
          end
        end

        def encode(batch)
          JSON.generate(batch)
        rescue StandardError
          JSON.generate(repair(batch))
        end

        def repair(value)
          case value
          when Hash then value.to_h { |k, v| [k, repair(v)] }
          when Array then value.map { |v| repair(v) }
          when String then Monitor.cut(value)
          when Float then value.finite? ? value : value.to_s
          else value
          end
        end

        def post(batch)
          body = encode(batch)
          host = Monitor.collector_host
          port = Monitor.collector_port
          socket = Socket.tcp(host, port, connect_timeout: 0.3)
          begin
            socket.write("POST /v2/batch HTTP/1.0\r\nHost: #{host.include?(':') ? "[#{host}]" : host}:#{port}\r\n" \
                         "Content-Type: application/json\r\nX-Wyvel-Token: #{Monitor.token}\r\n" \
                         "Content-Length: #{body.bytesize}\r\nConnection: close\r\n\r\n#{body}")
            socket.read_nonblock(64, exception: false) if IO.select([socket], nil, nil, 0.5)
          ensure
            socket.close
          end
        end
      end
    end

    # Times a whole Rack request.
    class Middleware
      MARKER = 'wyvel.monitor'

      def initialize(app, framework = 'rack')
        @app = app
        @framework = framework
      end

      def call(env)
        return @app.call(env) if env[MARKER]
        e = Monitor.guard do
          env[MARKER] = true
          # A body the server never closed ends when the same fiber begins its next request.
          Monitor.stack.select { |open| open.source == 'request' && !open.done }.each { |open| Monitor.finish(open, open.status) }
          path = "#{env['SCRIPT_NAME']}#{env['PATH_INFO']}"
          path = '/' if path.empty?
          Monitor.begin_execution('request', "#{env['REQUEST_METHOD']} #{path}",
                                  request_id: Monitor.request_id_of(env['HTTP_X_WYVEL_REQUEST']), framework: @framework)
        end
        return @app.call(env) unless e
        begin
          status, headers, body = @app.call(env)
        rescue Exception => error # rubocop:disable Lint/RescueException
          Monitor.guard do
            Monitor.exception(error, target: e)
            Monitor.finish(e, '500')
          end
          raise
        end
        Monitor.guard do
          e.status = status.to_s
          e.route ||= route_of(env)
          read_current_attributes(e)
        end
        [status, headers, Body.new(body, e)]
      end

      def route_of(env)
        route = nil
        if (pattern = env['action_dispatch.route_uri_pattern'])
          route = pattern.to_s
        elsif (sinatra = env['sinatra.route'])
          route = sinatra.to_s.split(' ', 2).last
        end
        return nil unless route
        route = route.sub(/\(\.:format\)\z/, '')
        route.start_with?('/') ? route : "/#{route}"
      end

      def read_current_attributes(e)
        return unless defined?(::Current) && ::Current.respond_to?(:attributes)
        attributes = ::Current.attributes
        user = attributes[:user]
        e.user_id ||= user.id if user.respond_to?(:id)
        e.user_id ||= attributes[:user_id] if [Integer, String].any? { |t| attributes[:user_id].is_a?(t) }
        attributes.each do |k, v|
          next unless v.nil? || [Integer, Float, String, Symbol, true, false].any? { |t| t === v }
          e.fields[k.to_s] = Monitor.field_value(v) unless e.fields.key?(k.to_s)
        end
      end
    end

    # Ends the request when the server closes its body.
    class Body
      def initialize(body, e)
        @body = body
        @e = e
      end

      def each(&block)
        @body.each(&block)
      end

      def close
        @body.close if @body.respond_to?(:close)
      ensure
        Monitor.guard { Monitor.finish(@e, @e.status) }
      end

      def respond_to_missing?(name, include_private = false)
        @body.respond_to?(name, include_private)
      end

      def method_missing(name, *args, &block)
        @body.__send__(name, *args, &block)
      end

      def to_ary
        nil
      end
    end

    def self.rack(app, framework = 'rack')
      Middleware.new(app, framework)
    end

    def self.hook_net_http
      return if net_http_hooked || !defined?(::Net::HTTP)
      self.net_http_hooked = true
      ::Net::HTTP.prepend(Module.new do
        def request(req, body = nil, &block)
          e = Wyvel::Monitor.current
          collector = Wyvel::Monitor.collector_port == port &&
                      [Wyvel::Monitor.collector_host, 'localhost', '127.0.0.1'].include?(address)
          return super if e.nil? || !started? || collector
          start = Wyvel::Monitor.now_us
          scheme = use_ssl? ? 'https' : 'http'
          host = address.to_s.include?(':') ? "[#{address}]" : address.to_s
          default = use_ssl? ? 443 : 80
          url = "#{scheme}://#{host}#{port == default ? '' : ":#{port}"}#{req.path}"
          begin
            response = super
            Wyvel::Monitor.guard do
              Wyvel::Monitor.event('http', "#{req.method} #{url}", duration: Wyvel::Monitor.now_us - start,
                                                                   status: response.code)
            end
            response
          rescue Exception # rubocop:disable Lint/RescueException
            Wyvel::Monitor.guard do
              Wyvel::Monitor.event('http', "#{req.method} #{url}", duration: Wyvel::Monitor.now_us - start, status: 'failed')
            end
            raise
          end
        end
      end)
    end

    def self.hook_rack_builder
      return if rack_builder_hooked || !defined?(::Rack::Builder)
      return if ::Rack.autoload?(:Builder)
      self.rack_builder_hooked = true
      ::Rack::Builder.prepend(Module.new do
        def to_app
          app = super
          return app if Wyvel::Monitor.rails_hooked || app.is_a?(Wyvel::Monitor::Middleware)
          Wyvel::Monitor.guard { Wyvel::Monitor::Middleware.new(app, 'rack') } || app
        end
      end)
    end

    def self.web_server?
      return false if defined?(::Rails::Console)
      %w[Rails::Server Puma::Launcher Puma::Server Rackup::Server Rack::Server Unicorn Falcon Thin Pitchfork PhusionPassenger]
        .any? { |name| Object.const_defined?(name) rescue false }
    end

    def self.hook_rails
      return if rails_hooked
      self.rails_looked_for = true
      return unless web_server?
      self.rails_hooked = true
      monitor = self
      railtie = Class.new(::Rails::Railtie)
      const_set(:Railtie, railtie)
      railtie.class_eval do
        initializer 'wyvel_monitor', after: :load_config_initializers do |app|
          monitor.guard do
            monitor.root = ::Rails.root.to_s
            app.middleware.insert(0, Wyvel::Monitor::Middleware, 'rails')
            monitor.subscribe_rails
          end
        end
      end
    end

    def self.adapter_driver(name)
      name = name.to_s.downcase
      return 'pgsql' if name.include?('postg')
      return 'mysql' if name.include?('mysql') || name.include?('trilogy') || name.include?('maria')
      return 'sqlite' if name.include?('sqlite')
      name
    end

    def self.binding_value(v)
      v = v.value_for_database if v.respond_to?(:value_for_database)
      case v
      when nil, true, false, Integer then v
      when Float then v.finite? ? v : v.to_s
      when String
        if v.encoding == Encoding::BINARY && !v.dup.force_encoding(Encoding::UTF_8).valid_encoding?
          { base64: [v].pack('m0') }
        else
          cut(v)
        end
      when Symbol then v.to_s
      else
        defined?(::BigDecimal) && v.is_a?(::BigDecimal) ? v.to_s('F') : v.to_s
      end
    end

    def self.sql_literal(v)
      case v
      when nil then 'NULL'
      when true then 'TRUE'
      when false then 'FALSE'
      when Numeric then v.to_s
      when Hash then "x'#{v[:base64].unpack1('m0').unpack1('H*')}'"
      else "'#{cut(v.to_s).gsub("'", "''")}'"
      end
    end

    def self.readable(sql, values)
      return sql if values.empty?
      if sql.include?('$1')
        text = sql.gsub(/\$(\d+)/) { |mark| (v = values[Regexp.last_match(1).to_i - 1]).nil? && values.size < Regexp.last_match(1).to_i ? mark : sql_literal(v) }
        return cut(text)
      end
      out = +''
      quoted = false
      index = 0
      sql.each_char do |c|
        if c == "'"
          quoted = !quoted
        elsif c == '?' && !quoted && index < values.size && out.bytesize <= MAX_TEXT
          out << sql_literal(values[index])
          index += 1
          next
        end
        out << c
      end
      cut(out)
    end

    def self.subscribe_rails
      notifications = ::ActiveSupport::Notifications
      notifications.subscribe('sql.active_record') do |*, payload|
        guard { record_sql(payload, notifications) }
      end
      notifications.subscribe('start_processing.action_controller') do |*|
        guard { (e = current) && e.source == 'request' && (e.marks[:controller] ||= (now_us - e.t0) / 1000.0) }
      end
      notifications.subscribe('process_action.action_controller') do |_, started, finished, _, payload|
        guard do
          if (e = current)
            e.marks[:process] = (finished - started) * 1000.0
            e.marks[:view] = payload[:view_runtime].to_f
            exception(payload[:exception_object]) if payload[:exception_object]
          end
        end
      end
      notifications.subscribe(/\Arender_(template|partial)\.action_view\z/) do |_, started, finished, _, payload|
        guard do
          path = payload[:identifier].to_s
          next if path.include?('/actionpack') || path.include?('/web-console')
          event('view', relative(path), duration: (finished - started) * 1_000_000)
        end
      end
    end

    def self.record_sql(payload, _notifications)
      return if %w[SCHEMA EXPLAIN CACHE].include?(payload[:name]) || payload[:cached]
      e = current
      return unless e
      values = Array(payload[:type_casted_binds]).map { |v| binding_value(v) }
      connection = payload[:connection]
      config = connection.respond_to?(:pool) ? (connection.pool.db_config rescue nil) : nil
      hash = config.respond_to?(:configuration_hash) ? config.configuration_hash : {}
      database = hash[:database].to_s
      adapter = hash[:adapter] || (connection.adapter_name rescue '')
      database = File.expand_path(database, root) if adapter_driver(adapter) == 'sqlite' && database != ':memory:' && root
      query = { driver: adapter_driver(adapter), database: database, host: hash[:host], port: hash[:port]&.to_i, socket: hash[:socket] }
                .reject { |k, v| v.nil? && k != :database }
      attrs = { bindings: values, query: query, text: readable(payload[:sql].to_s, values) }
      attrs[:connection] = config.name if config.respond_to?(:name)
      started = payload[:__wyvel_started]
      event('query', payload[:sql].to_s, attrs: attrs, duration: started ? now_us - started : nil)
    end

    def self.watch_constant(owner, name)
      if name == :HTTP && defined?(::Net) && owner == ::Net
        hook_net_http
      elsif name == :Builder && defined?(::Rack) && owner == ::Rack
        hook_rack_builder
      elsif !rails_looked_for && defined?(::Rails::Application)
        klass = (owner.const_get(name, false) rescue nil)
        hook_rails if klass.is_a?(Class) && klass < ::Rails::Application
      end
    end

    def self.enabled_by_environment?
      url = ENV.fetch('WYVEL_MONITOR_URL', '')
      token = ENV.fetch('WYVEL_MONITOR_TOKEN', '')
      return false if url.empty? || token.empty? || ENV.fetch('PORT', '').empty?
      m = %r{\Ahttp://(127\.0\.0\.1|localhost|\[::1\]):(\d{1,5})/?\z}.match(url)
      return false unless m
      self.collector_host = { 'localhost' => '127.0.0.1', '[::1]' => '::1' }.fetch(m[1], m[1])
      self.collector_port = m[2].to_i
      self.token = token
      self.debug = !ENV.fetch('WYVEL_MONITOR_DEBUG', '').empty?
      self.site = ENV['WYVEL_SITE'] || File.basename(Dir.pwd)
      self.root = Dir.pwd
      true
    end

    # Ruby 3.2 tells every module of each constant it defines; on older Rubies a class trace
    # point sees the classes and modules as they open, which is where the hooks look.
    def self.watch_definitions
      if Module.method_defined?(:const_added) || Module.private_method_defined?(:const_added)
        Module.prepend(Module.new do
          def const_added(name)
            super
            Wyvel::Monitor.guard { Wyvel::Monitor.watch_constant(self, name) }
          end
        end)
      else
        TracePoint.new(:class) do |tp|
          Wyvel::Monitor.guard do
            klass = tp.self
            full = klass.name.to_s
            next if full.empty?
            owner_name, _, name = full.rpartition('::')
            owner = owner_name.empty? ? Object : (Object.const_get(owner_name) rescue nil)
            Wyvel::Monitor.watch_constant(owner, name.to_sym) if owner
          end
        end.enable
      end
      hook_net_http
      hook_rack_builder if defined?(::Rack::Builder)
      hook_rails if defined?(::Rails) && ::Rails.respond_to?(:application) && ::Rails.application
    end
  end

  def self.tag(map = {}, **fields)
    e = Monitor.current
    return nil unless e
    map.merge(fields).each do |k, v|
      next unless v.nil? || v == true || v == false || v.is_a?(Numeric) || v.is_a?(String) || v.is_a?(Symbol)
      e.fields[k.to_s] = Monitor.field_value(v)
    end
    nil
  end
end

if !defined?(Wyvel::Monitor::LOADED) && Wyvel::Monitor.enabled_by_environment?
  Wyvel::Monitor::LOADED = true
  Wyvel::Monitor.guard { Wyvel::Monitor.watch_definitions }
end
