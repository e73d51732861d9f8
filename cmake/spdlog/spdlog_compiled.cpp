// spdlog built once as a static library for the Windows cross build: with SPDLOG_COMPILED_LIB
// the headers only declare, and this file holds the definitions and the template instances
// (the mutex and console-mutex variants of every sink, the logger factories). Header-only mode
// recompiles all of it in every translation unit that logs (about 10 s each with mingw g++).
#ifndef SPDLOG_COMPILED_LIB
#error SPDLOG_COMPILED_LIB must be defined
#endif

#include <spdlog/async.h>
#include <spdlog/async_logger-inl.h>
#include <spdlog/cfg/helpers-inl.h>
#include <spdlog/common-inl.h>
#include <spdlog/details/backtracer-inl.h>
#include <spdlog/details/file_helper-inl.h>
#include <spdlog/details/log_msg-inl.h>
#include <spdlog/details/log_msg_buffer-inl.h>
#include <spdlog/details/null_mutex.h>
#include <spdlog/details/os-inl.h>
#include <spdlog/details/periodic_worker-inl.h>
#include <spdlog/details/registry-inl.h>
#include <spdlog/details/thread_pool-inl.h>
#include <spdlog/logger-inl.h>
#include <spdlog/pattern_formatter-inl.h>
#include <spdlog/sinks/base_sink-inl.h>
#include <spdlog/sinks/basic_file_sink-inl.h>
#include <spdlog/sinks/rotating_file_sink-inl.h>
#include <spdlog/sinks/sink-inl.h>
#include <spdlog/sinks/stdout_color_sinks-inl.h>
#include <spdlog/sinks/stdout_sinks-inl.h>
#include <spdlog/spdlog-inl.h>
#ifdef _WIN32
#include <spdlog/sinks/wincolor_sink-inl.h>
#else
#include <spdlog/sinks/ansicolor_sink-inl.h>
#endif

#include <mutex>

namespace spdlog {

// The constructor from an iterator range is a member template, so compiling the logger class does
// not emit it. It has to be instantiated for the iterator type in use, here that of an initializer
// list of sinks; a range of another iterator type would need its own line.
template SPDLOG_API logger::logger(std::string name, sinks_init_list::iterator begin,
                                   sinks_init_list::iterator end);

namespace sinks {
// An explicit instantiation emits the members of the class template for one mutex type. With
// std::mutex a sink locks around its work and may be shared between threads; null_mutex has empty
// lock functions, for sinks used from one thread. A sink with any other mutex type needs a further
// line.
template class SPDLOG_API base_sink<std::mutex>;
template class SPDLOG_API base_sink<details::null_mutex>;
template class SPDLOG_API basic_file_sink<std::mutex>;
template class SPDLOG_API basic_file_sink<details::null_mutex>;
template class SPDLOG_API rotating_file_sink<std::mutex>;
template class SPDLOG_API rotating_file_sink<details::null_mutex>;
// Console sinks take a tag type that supplies the mutex instead of a mutex of their own. With
// console_mutex they share one lock across the process, so that lines for stdout and stderr do not
// mix on a terminal; console_nullmutex supplies a lock that does nothing.
template class SPDLOG_API stdout_sink_base<details::console_mutex>;
template class SPDLOG_API stdout_sink_base<details::console_nullmutex>;
template class SPDLOG_API stdout_sink<details::console_mutex>;
template class SPDLOG_API stdout_sink<details::console_nullmutex>;
template class SPDLOG_API stderr_sink<details::console_mutex>;
template class SPDLOG_API stderr_sink<details::console_nullmutex>;
#ifdef _WIN32
// Colours are set through the Windows console API here. The choice of branch must match the
// include above, which brings in the definitions that these lines instantiate.
template class SPDLOG_API wincolor_sink<details::console_mutex>;
template class SPDLOG_API wincolor_sink<details::console_nullmutex>;
template class SPDLOG_API wincolor_stdout_sink<details::console_mutex>;
template class SPDLOG_API wincolor_stdout_sink<details::console_nullmutex>;
template class SPDLOG_API wincolor_stderr_sink<details::console_mutex>;
template class SPDLOG_API wincolor_stderr_sink<details::console_nullmutex>;
#else
// Colours are written as ANSI escape codes into the stream, so these sinks need no console handle.
template class SPDLOG_API ansicolor_sink<details::console_mutex>;
template class SPDLOG_API ansicolor_sink<details::console_nullmutex>;
template class SPDLOG_API ansicolor_stdout_sink<details::console_mutex>;
template class SPDLOG_API ansicolor_stdout_sink<details::console_nullmutex>;
template class SPDLOG_API ansicolor_stderr_sink<details::console_mutex>;
template class SPDLOG_API ansicolor_stderr_sink<details::console_nullmutex>;
#endif
}  // namespace sinks

// The factories are function templates over the way a logger is created, so each one needs an
// instance per Factory. One use of the macro gives eight: stdout and stderr, plain and coloured,
// each in a locking (mt) and a non-locking (st) form.
#define VANTREL_SPDLOG_FACTORIES(Factory)                                                    \
  template SPDLOG_API std::shared_ptr<logger> stdout_logger_mt<Factory>(const std::string&); \
  template SPDLOG_API std::shared_ptr<logger> stdout_logger_st<Factory>(const std::string&); \
  template SPDLOG_API std::shared_ptr<logger> stderr_logger_mt<Factory>(const std::string&); \
  template SPDLOG_API std::shared_ptr<logger> stderr_logger_st<Factory>(const std::string&); \
  template SPDLOG_API std::shared_ptr<logger> stdout_color_mt<Factory>(const std::string&,   \
                                                                       color_mode);          \
  template SPDLOG_API std::shared_ptr<logger> stdout_color_st<Factory>(const std::string&,   \
                                                                       color_mode);          \
  template SPDLOG_API std::shared_ptr<logger> stderr_color_mt<Factory>(const std::string&,   \
                                                                       color_mode);          \
  template SPDLOG_API std::shared_ptr<logger> stderr_color_st<Factory>(const std::string&,   \
                                                                       color_mode);
// The synchronous factory makes loggers that write in the calling thread; the async one makes
// loggers that queue messages for the thread pool. With both, sixteen functions are emitted.
VANTREL_SPDLOG_FACTORIES(synchronous_factory)
VANTREL_SPDLOG_FACTORIES(async_factory)
#undef VANTREL_SPDLOG_FACTORIES

}  // namespace spdlog
