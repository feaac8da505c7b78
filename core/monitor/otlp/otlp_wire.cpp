/*
 * Decodes the protobuf bodies of OTLP trace and log exports into plain structs, without generated
 * code. Each decode function makes one Decoder and hands it the body as a Cursor; Decoder::message
 * then walks the fields of a message and lets a callback store those it knows, while the rest are
 * skipped. Nested messages are read by calling message again on the slice that length_field cut
 * out. A failure is recorded once, with its path, and travels back as false or -1 through every
 * caller. Text and bytes are copied, so the result does not depend on the body afterwards.
 */
#include "core/monitor/otlp/otlp_wire.hpp"

#include "core/base/utf8.hpp"

#include <fmt/format.h>

#include <cstring>

namespace wyvel::monitor::otlp {
namespace {

// The low three bits of a field key. The values 6 and 7 are refused before a key's wire type is
// used.
enum Wire : std::uint8_t { varint = 0, fixed64 = 1, length = 2, group_start = 3, group_end = 4, fixed32 = 5 };

// The unread part of a slice, from `at` up to but not including `end`. It owns nothing, so the
// body must outlive the decoding. Readers take it by reference to move it on; message takes a
// copy.
struct Cursor {
    const unsigned char* at;
    const unsigned char* end;
    bool empty() const { return at == end; }
    std::size_t left() const { return static_cast<std::size_t>(end - at); }
};

// An empty body gives an empty cursor, which message reads as a message without fields, so it
// decodes to an empty request and not to an error.
Cursor cursor_of(std::string_view bytes) {
    auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    return {p, p + bytes.size()};
}

// One message level: its name and the field being read in it.
struct Level {
    // Views, not copies: names given to message and expect must outlive the decoder's use of them.
    // The callers here pass string literals.
    std::string_view message;
    std::string_view field;
};

// Good for one body. After a failure the open levels and the error stay as they are, so a Decoder
// cannot be used again.
class Decoder {
public:
    // The first fault, with where it happened; every later step stops at once.
    bool fail(std::string_view fault) {
        // Callers on the way out may report again, and the innermost report is the one to keep.
        // The result is false in either case, so a reader can write `return fail(...)`. A wrong
        // wire type for a span's kind ends in "ResourceSpans.scope_spans > ScopeSpans.spans >
        // Span.kind".
        if (!error_.empty()) return false;
        std::string where;
        for (const auto& level : levels_) {
            if (!where.empty()) where += " > ";
            where += level.message;
            if (!level.field.empty()) {
                where += '.';
                where += level.field;
            }
        }
        error_ = fmt::format("{} in {}", fault, where);
        return false;
    }
    // A body past the message bound is too large rather than broken.
    Error error() const {
        return Error(error_, too_many_ ? std::make_error_code(std::errc::value_too_large) : std::error_code());
    }

    // Reads the fields of one message; `on_field(number, wire, cursor)` returns 1 for a field it
    // took, 0 for one to skip and -1 after a failure.
    template <class OnField>
    bool message(std::string_view name, Cursor in, OnField&& on_field) {
        // Pushed before the checks, so that a message refused for its depth is itself named in the
        // error. The depth bound also limits the recursion of the readers.
        levels_.push_back({name, {}});
        if (static_cast<int>(levels_.size()) > max_nesting) return fail("messages nested deeper than 100 levels");
        // Counted over the whole body, not per level. An empty nested message can take as little
        // as two bytes but still costs a whole struct in the result, so the size of the body alone
        // does not bound the memory.
        if (++messages_ > max_messages) {
            too_many_ = true;
            return fail(fmt::format("more than {} messages", max_messages));
        }
        while (!in.empty()) {
            // Without this, a fault in the next key or in an unknown field would be blamed on the
            // field read before it.
            levels_.back().field = {};
            std::uint64_t key = 0;
            if (!read_varint(in, key)) return fail("a field key runs past the end");
            // A 32-bit key leaves 29 bits for the field number, so the narrowing below loses
            // nothing.
            if (key > 0xffffffffu) return fail("a field key is larger than 32 bits");
            // Key 10 is binary 1010: the low three bits give wire type 2, the rest field number 1.
            const auto wire = static_cast<unsigned>(key & 7);
            const auto number = static_cast<std::uint32_t>(key >> 3);
            if (wire > 5) return fail(fmt::format("wire type {} is unknown", wire));
            if (number == 0) return fail("field number 0 is not allowed");
            // The callback shares this cursor. It must leave it just past the value when it
            // returns 1, and untouched when it returns 0, since skip then starts from there.
            const int taken = on_field(number, wire, in);
            if (taken < 0) return false;
            if (taken == 0 && !skip(number, wire, in)) return false;
        }
        // Reached on success alone. The early returns leave the level in place, which is harmless
        // because the path was already written into the error.
        levels_.pop_back();
        return true;
    }

    // Names the field being read, for errors, and checks its wire type.
    bool expect(std::string_view field, unsigned wire, unsigned wanted) {
        // Set before the check, so that a mismatch names this field. A known field with another
        // wire type fails the whole body; it is not skipped as unknown.
        levels_.back().field = field;
        if (wire == wanted) return true;
        return fail(fmt::format("wire type {} where {} belongs", wire, wanted));
    }

    // Seven bits per byte, lowest group first, the high bit meaning that more follow: AC 02 is 44
    // + (2 << 7) = 300. It records no error itself; the callers do, each in its own words. After
    // false the cursor may already have moved.
    bool read_varint(Cursor& in, std::uint64_t& out) {
        out = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            if (in.empty()) return false;
            const unsigned char byte = *in.at++;
            out |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
            if ((byte & 0x80) == 0) return true;
        }
        return false;  // more than ten bytes
    }

    bool varint_field(Cursor& in, std::uint64_t& out) {
        if (read_varint(in, out)) return true;
        return fail("a varint runs past the end or past ten bytes");
    }

    bool fixed64_field(Cursor& in, std::uint64_t& out) {
        if (in.left() < 8) return fail("a 64-bit value runs past the end");
        out = 0;
        // Builds the number from the last byte down, as the wire is little-endian. The result is
        // the same whatever the host's byte order.
        for (int i = 7; i >= 0; --i) out = (out << 8) | in.at[i];
        in.at += 8;
        return true;
    }

    bool length_field(Cursor& in, Cursor& out) {
        std::uint64_t size = 0;
        if (!read_varint(in, size)) return fail("a length runs past the end");
        // Compared with what is left before any pointer is formed, since a huge length added to
        // `at` would go out of range.
        if (size > in.left()) return fail(fmt::format("a length of {} bytes runs past the {} left", size, in.left()));
        // The parent moves past the slice at once. A nested reader therefore cannot read beyond
        // its own slice, and the parent goes on at the right place however the slice is read.
        out = {in.at, in.at + size};
        in.at += size;
        return true;
    }

    bool bytes_field(Cursor& in, std::string& out) {
        Cursor piece{};
        if (!length_field(in, piece)) return false;
        // Assigns, so when a single field is repeated the last arrival wins.
        out.assign(reinterpret_cast<const char*>(piece.at), piece.left());
        return true;
    }

    bool text_field(Cursor& in, std::string& out) {
        if (!bytes_field(in, out)) return false;
        // Applies to text alone. Trace ids, span ids and bytes_value go through bytes_field, as
        // they may hold any bytes.
        if (!is_utf8(out)) return fail("a text is not valid UTF-8");
        return true;
    }

private:
    // Moves past one value without keeping it. The inside of a length-delimited field is not
    // looked at, so a broken unknown message goes unnoticed if its length fits.
    bool skip(std::uint32_t number, unsigned wire, Cursor& in) {
        std::uint64_t ignored = 0;
        Cursor piece{};
        switch (wire) {
        case varint: return varint_field(in, ignored);
        case fixed64:
            if (in.left() < 8) return fail("a 64-bit value runs past the end");
            in.at += 8;
            return true;
        case length: return length_field(in, piece);
        case fixed32:
            if (in.left() < 4) return fail("a 32-bit value runs past the end");
            in.at += 4;
            return true;
        case group_start: return skip_group(number, in);
        // Wire types above 5 were refused earlier, so this is a group end met outside its group;
        // skip_group handles its own end before calling skip.
        default: return fail(fmt::format("a group of field {} ends without starting", number));
        }
    }

    // Skips to the group's end, counting its nesting like a message's.
    bool skip_group(std::uint32_t number, Cursor& in) {
        // Shares the stack with messages, so groups inside messages count towards the same bound.
        // skip and skip_group call each other, and this bound is what stops them.
        levels_.push_back({"group", {}});
        if (static_cast<int>(levels_.size()) > max_nesting) return fail("messages nested deeper than 100 levels");
        while (true) {
            std::uint64_t key = 0;
            if (!read_varint(in, key)) return fail(fmt::format("the group of field {} has no end", number));
            if (key > 0xffffffffu) return fail("a field key is larger than 32 bits");
            const auto wire = static_cast<unsigned>(key & 7);
            const auto inner = static_cast<std::uint32_t>(key >> 3);
            if (wire > 5) return fail(fmt::format("wire type {} is unknown", wire));
            if (inner == 0) return fail("field number 0 is not allowed");
            // Must come before the call to skip, which treats a group end as a fault. Field 3
            // opens its group with key 27 and closes it with key 28; an end with another number is
            // refused.
            if (wire == group_end) {
                if (inner != number) return fail(fmt::format("the group of field {} ends as field {}", number, inner));
                levels_.pop_back();
                return true;
            }
            if (!skip(inner, wire, in)) return false;
        }
    }

    // The open messages and groups, outermost first.
    std::vector<Level> levels_;
    std::size_t messages_ = 0;
    // Empty as long as nothing has failed; fail relies on this to keep the first fault.
    std::string error_;
    bool too_many_ = false;
};

// Declared ahead because the two readers call each other: a value may hold a list of keys, each
// with a value of its own.
bool read_key_value(Decoder& d, Cursor in, KeyValue& out);

bool read_any_value(Decoder& d, Cursor in, AnyValue& out) {
    using K = AnyValue::Kind;
    // A second member of another kind replaces the first; one of the same kind merges or replaces.
    auto become = [&out](K kind) {
        // Returning early keeps what is there, so two array_value fields with one element each
        // give an array of two. An integer after an array clears the array first.
        if (out.kind == kind) return;
        out = AnyValue{};
        out.kind = kind;
    };
    return d.message("AnyValue", in, [&](std::uint32_t number, unsigned wire, Cursor& c) -> int {
        std::uint64_t raw = 0;
        Cursor piece{};
        switch (number) {
        case 1:
            if (!d.expect("string_value", wire, length)) return -1;
            // Has to come before the text is stored, since the reset would wipe it.
            become(K::string);
            return d.text_field(c, out.text) ? 1 : -1;
        case 2:
            if (!d.expect("bool_value", wire, varint) || !d.varint_field(c, raw)) return -1;
            become(K::boolean);
            out.boolean = raw != 0;
            return 1;
        case 3:
            if (!d.expect("int_value", wire, varint) || !d.varint_field(c, raw)) return -1;
            become(K::integer);
            // Negative numbers arrive as their 64-bit two's complement: -1 is a ten-byte varint
            // with all 64 bits set.
            out.integer = static_cast<std::int64_t>(raw);
            return 1;
        case 4:
            if (!d.expect("double_value", wire, fixed64) || !d.fixed64_field(c, raw)) return -1;
            become(K::floating);
            // Copies the bits as they are; a cast would convert the integer's value instead.
            std::memcpy(&out.floating, &raw, sizeof raw);
            return 1;
        case 5:
            // Each array inside an array costs two levels, AnyValue and ArrayValue, and a kvlist
            // costs three with its KeyValue. Deep values reach the nesting bound that much sooner.
            if (!d.expect("array_value", wire, length) || !d.length_field(c, piece)) return -1;
            become(K::array);
            return d.message("ArrayValue", piece, [&](std::uint32_t n, unsigned w, Cursor& cc) -> int {
                if (n != 1) return 0;
                Cursor element{};
                if (!d.expect("values", w, length) || !d.length_field(cc, element)) return -1;
                // The reference stays valid during the call, because nested reads grow the
                // element's own vectors and not this one.
                return read_any_value(d, element, out.array.emplace_back()) ? 1 : -1;
            }) ? 1 : -1;
        case 6:
            if (!d.expect("kvlist_value", wire, length) || !d.length_field(c, piece)) return -1;
            become(K::kvlist);
            return d.message("KeyValueList", piece, [&](std::uint32_t n, unsigned w, Cursor& cc) -> int {
                if (n != 1) return 0;
                Cursor element{};
                if (!d.expect("values", w, length) || !d.length_field(cc, element)) return -1;
                return read_key_value(d, element, out.kvlist.emplace_back()) ? 1 : -1;
            }) ? 1 : -1;
        case 7:
            if (!d.expect("bytes_value", wire, length)) return -1;
            become(K::bytes);
            // Shares `text` with string_value; the kind is what tells them apart.
            return d.bytes_field(c, out.text) ? 1 : -1;
        default: return 0;
        }
    });
}

bool read_key_value(Decoder& d, Cursor in, KeyValue& out) {
    return d.message("KeyValue", in, [&](std::uint32_t number, unsigned wire, Cursor& c) -> int {
        Cursor piece{};
        switch (number) {
        case 1: return d.expect("key", wire, length) && d.text_field(c, out.key) ? 1 : -1;
        case 2:
            if (!d.expect("value", wire, length) || !d.length_field(c, piece)) return -1;
            // A repeated value goes into the one already there and follows the merge rules of
            // read_any_value. A key that came without a value keeps the optional empty.
            if (!out.value) out.value.emplace();
            return read_any_value(d, piece, *out.value) ? 1 : -1;
        default: return 0;
        }
    });
}

// A repeated KeyValue field: each arrival appends one.
int key_value_field(Decoder& d, std::string_view field, unsigned wire, Cursor& c, std::vector<KeyValue>& into) {
    Cursor piece{};
    if (!d.expect(field, wire, length) || !d.length_field(c, piece)) return -1;
    return read_key_value(d, piece, into.emplace_back()) ? 1 : -1;
}

int resource_field(Decoder& d, unsigned wire, Cursor& c, std::optional<Resource>& into) {
    Cursor piece{};
    if (!d.expect("resource", wire, length) || !d.length_field(c, piece)) return -1;
    // Created on the first arrival; a second resource field adds its attributes to the same one.
    if (!into) into.emplace();
    return d.message("Resource", piece, [&](std::uint32_t number, unsigned w, Cursor& cc) -> int {
        if (number != 1) return 0;
        return key_value_field(d, "attributes", w, cc, into->attributes);
    }) ? 1 : -1;
}

int fixed64_member(Decoder& d, std::string_view field, unsigned wire, Cursor& c, std::uint64_t& into) {
    return d.expect(field, wire, fixed64) && d.fixed64_field(c, into) ? 1 : -1;
}

int int32_member(Decoder& d, std::string_view field, unsigned wire, Cursor& c, std::int32_t& into) {
    std::uint64_t raw = 0;
    if (!d.expect(field, wire, varint) || !d.varint_field(c, raw)) return -1;
    // Keeps the low 32 bits. A negative int32 is sent extended to 64 bits, so -1 arrives with all
    // bits set and comes out as -1 again.
    into = static_cast<std::int32_t>(static_cast<std::uint32_t>(raw));
    return 1;
}

bool read_span_event(Decoder& d, Cursor in, SpanEvent& out) {
    return d.message("Event", in, [&](std::uint32_t number, unsigned wire, Cursor& c) -> int {
        switch (number) {
        case 1: return fixed64_member(d, "time_unix_nano", wire, c, out.time_unix_nano);
        case 2: return d.expect("name", wire, length) && d.text_field(c, out.name) ? 1 : -1;
        case 3: return key_value_field(d, "attributes", wire, c, out.attributes);
        default: return 0;
        }
    });
}

bool read_status(Decoder& d, Cursor in, Status& out) {
    return d.message("Status", in, [&](std::uint32_t number, unsigned wire, Cursor& c) -> int {
        switch (number) {
        case 2: return d.expect("message", wire, length) && d.text_field(c, out.message) ? 1 : -1;
        case 3: return int32_member(d, "code", wire, c, out.code);
        default: return 0;
        }
    });
}

// Fields may come in any order, and those that are absent keep the struct's defaults. Numbers
// without a case, such as 3 or 13, are skipped by Decoder::message.
bool read_span(Decoder& d, Cursor in, Span& out) {
    return d.message("Span", in, [&](std::uint32_t number, unsigned wire, Cursor& c) -> int {
        Cursor piece{};
        switch (number) {
        // The ids are kept as raw bytes, and their length is not checked here.
        case 1: return d.expect("trace_id", wire, length) && d.bytes_field(c, out.trace_id) ? 1 : -1;
        case 2: return d.expect("span_id", wire, length) && d.bytes_field(c, out.span_id) ? 1 : -1;
        case 4: return d.expect("parent_span_id", wire, length) && d.bytes_field(c, out.parent_span_id) ? 1 : -1;
        case 5: return d.expect("name", wire, length) && d.text_field(c, out.name) ? 1 : -1;
        case 6: return int32_member(d, "kind", wire, c, out.kind);
        case 7: return fixed64_member(d, "start_time_unix_nano", wire, c, out.start_time_unix_nano);
        case 8: return fixed64_member(d, "end_time_unix_nano", wire, c, out.end_time_unix_nano);
        case 9: return key_value_field(d, "attributes", wire, c, out.attributes);
        case 11:
            if (!d.expect("events", wire, length) || !d.length_field(c, piece)) return -1;
            return read_span_event(d, piece, out.events.emplace_back()) ? 1 : -1;
        case 15:
            if (!d.expect("status", wire, length) || !d.length_field(c, piece)) return -1;
            // A repeated status merges: a later one that carries just a code leaves the earlier
            // message in place.
            if (!out.status) out.status.emplace();
            return read_status(d, piece, *out.status) ? 1 : -1;
        default: return 0;
        }
    });
}

// The body is an AnyValue, so a log line may be plain text or a nested structure. As in read_span,
// the order of the cases has no bearing on the order on the wire.
bool read_log_record(Decoder& d, Cursor in, LogRecord& out) {
    return d.message("LogRecord", in, [&](std::uint32_t number, unsigned wire, Cursor& c) -> int {
        Cursor piece{};
        switch (number) {
        case 1: return fixed64_member(d, "time_unix_nano", wire, c, out.time_unix_nano);
        case 11: return fixed64_member(d, "observed_time_unix_nano", wire, c, out.observed_time_unix_nano);
        case 2: return int32_member(d, "severity_number", wire, c, out.severity_number);
        case 3: return d.expect("severity_text", wire, length) && d.text_field(c, out.severity_text) ? 1 : -1;
        case 5:
            if (!d.expect("body", wire, length) || !d.length_field(c, piece)) return -1;
            if (!out.body) out.body.emplace();
            return read_any_value(d, piece, *out.body) ? 1 : -1;
        case 6: return key_value_field(d, "attributes", wire, c, out.attributes);
        case 9: return d.expect("trace_id", wire, length) && d.bytes_field(c, out.trace_id) ? 1 : -1;
        case 10: return d.expect("span_id", wire, length) && d.bytes_field(c, out.span_id) ? 1 : -1;
        default: return 0;
        }
    });
}

// A repeated message field: each arrival appends one, read by `read`.
template <class T, class Read>
int repeated_message(Decoder& d, std::string_view field, unsigned wire, Cursor& c, std::vector<T>& into, Read read) {
    Cursor piece{};
    if (!d.expect(field, wire, length) || !d.length_field(c, piece)) return -1;
    // The element is added before it is read, so a message of length zero still appends one with
    // default values. A half-read element does no harm, as a failed decode returns the error and
    // not the request.
    return read(d, piece, into.emplace_back()) ? 1 : -1;
}

} // namespace

// The readers are defined from the inside out, as each is handed to repeated_message by the next.
// The result is the whole request or an error, never the part read so far.
Result<ExportTraceServiceRequest> decode_otlp_traces(std::string_view body) {
    Decoder d;
    ExportTraceServiceRequest out;
    auto read_scope = [](Decoder& d, Cursor in, ScopeSpans& scope) {
        return d.message("ScopeSpans", in, [&](std::uint32_t number, unsigned wire, Cursor& c) -> int {
            // Returning 0 for other numbers hands them to skip, so the scope's own description is
            // not kept.
            return number == 2 ? repeated_message(d, "spans", wire, c, scope.spans, read_span) : 0;
        });
    };
    auto read_resource = [&read_scope](Decoder& d, Cursor in, ResourceSpans& rs) {
        return d.message("ResourceSpans", in, [&](std::uint32_t number, unsigned wire, Cursor& c) -> int {
            switch (number) {
            case 1: return resource_field(d, wire, c, rs.resource);
            case 2: return repeated_message(d, "scope_spans", wire, c, rs.scope_spans, read_scope);
            default: return 0;
            }
        });
    };
    const bool ok = d.message("ExportTraceServiceRequest", cursor_of(body), [&](std::uint32_t number, unsigned wire, Cursor& c) -> int {
        return number == 1 ? repeated_message(d, "resource_spans", wire, c, out.resource_spans, read_resource) : 0;
    });
    // This is the free function that makes a failed Result, not Decoder::fail.
    if (!ok) return fail(d.error());
    return out;
}

// The same walk as for traces, with log records as the innermost messages. Both share
// resource_field, so resources are merged alike in the two kinds of export.
Result<ExportLogsServiceRequest> decode_otlp_logs(std::string_view body) {
    Decoder d;
    ExportLogsServiceRequest out;
    auto read_scope = [](Decoder& d, Cursor in, ScopeLogs& scope) {
        return d.message("ScopeLogs", in, [&](std::uint32_t number, unsigned wire, Cursor& c) -> int {
            return number == 2 ? repeated_message(d, "log_records", wire, c, scope.log_records, read_log_record) : 0;
        });
    };
    auto read_resource = [&read_scope](Decoder& d, Cursor in, ResourceLogs& rl) {
        return d.message("ResourceLogs", in, [&](std::uint32_t number, unsigned wire, Cursor& c) -> int {
            switch (number) {
            case 1: return resource_field(d, wire, c, rl.resource);
            case 2: return repeated_message(d, "scope_logs", wire, c, rl.scope_logs, read_scope);
            default: return 0;
            }
        });
    };
    const bool ok = d.message("ExportLogsServiceRequest", cursor_of(body), [&](std::uint32_t number, unsigned wire, Cursor& c) -> int {
        return number == 1 ? repeated_message(d, "resource_logs", wire, c, out.resource_logs, read_resource) : 0;
    });
    if (!ok) return fail(d.error());
    return out;
}

} // namespace wyvel::monitor::otlp
