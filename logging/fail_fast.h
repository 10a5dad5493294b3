#pragma once
// The one way this library ends the process: where going on would hang the
// host or use what is gone. Kept for the failures docs/DESIGN.md lists.

namespace logging {

// Writes an error record for function with the reason (and the text of the
// exception being handled, if any), then calls std::terminate. Called from
// a catch block, the terminate handler still sees that exception and can
// say what it was.
[[noreturn]] void fail_fast(const wchar_t* function, const wchar_t* reason) noexcept;

}  // namespace logging
