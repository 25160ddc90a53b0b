// The sanitizer builds switch fibers through Boost.Context's ucontext
// back-end, the one that tells ASan and TSan of each stack switch. Debian's
// Boost.Context library is built for the assembler back-end and lacks the one
// out-of-line function that the ucontext back-end calls, so it lives here.
#if defined(BOOST_USE_UCONTEXT)

#include <memory>

#include <boost/context/fiber.hpp>

namespace boost::context::detail {

fiber_activation_record*& fiber_activation_record::current() noexcept {
  // The record of the thread's own stack, made when the thread first switches.
  thread_local const auto thread_record = std::make_unique<fiber_activation_record>();
  thread_local fiber_activation_record* running = thread_record.get();
  return running;
}

}  // namespace boost::context::detail

#endif
