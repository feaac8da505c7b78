#include "core/base/task.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/system_error.hpp>

#include <system_error>

namespace wyvel::detail {

void TaskCore::request_abort() {
    abort_requested = true;
    asio::post(strand, [self = shared_from_this()] {
        // Done is set on this strand too, so a finished task is never signalled.
        if (!self->done) self->signal.emit(asio::cancellation_type::terminal);
    });
}

Error TaskCore::failure(std::exception_ptr e) const {
    try {
        std::rethrow_exception(e);
    } catch (const boost::system::system_error& ex) {
        if (abort_requested && ex.code() == asio::error::operation_aborted) {
            return Error("task aborted", std::make_error_code(std::errc::operation_canceled));
        }
        return Error("task failed").caused_by(ex.what());
    } catch (const std::exception& ex) {
        return Error("task failed").caused_by(ex.what());
    } catch (...) {
        return Error("task failed");
    }
}

} // namespace wyvel::detail
