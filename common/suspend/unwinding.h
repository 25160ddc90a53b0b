// What Boost.Context throws through a fiber's stack when it destroys a fiber
// that is still suspended: the stack unwinds to the fiber's entry. A
// catch-all that can run on a fiber must let it pass (scripts/check-catch-all.py
// finds those that do not); one that swallows it leaves the fiber running on a
// stack that is being freed.
#pragma once

#include <boost/context/fiber.hpp>

namespace suspend {

// The back-end's own type: the assembler back-end and the ucontext one (the
// sanitizer builds) each define theirs.
using FiberUnwinding = boost::context::detail::forced_unwind;

}  // namespace suspend
